/*
 * Fills a test's own catalogue folder, which starts with an empty images subfolder: colors.json is
 * written whole, and images are copied from the main bundle's built folder or removed. Each helper
 * reports failure through a gtest assertion.
 */
#include "tests/support/TestCatalogue.h"

#include <fstream>
#include <gtest/gtest.h>

namespace testsupport {

TestCatalogue::TestCatalogue() {
    std::filesystem::create_directories(folder() / "images");
}

std::shared_ptr<kit::AssetBundle> TestCatalogue::bundle() const {
    return std::make_shared<kit::AssetBundle>(folder());
}

void TestCatalogue::writeColors(const std::string& json) const {
    std::ofstream out(folder() / "colors.json", std::ios::binary | std::ios::trunc);
    out << json;
    // An ASSERT in a void helper ends only this function; the calling test goes on unless it
    // checks HasFatalFailure.
    ASSERT_TRUE(out.good()) << "writing colors.json";
}

void TestCatalogue::copyImage(const std::string& sourceFile, const std::string& file) const {
    std::error_code error;
    // An existing file of that name is overwritten, so copying twice to one name replaces it.
    std::filesystem::copy_file(builtFolder() / "images" / sourceFile, folder() / "images" / file,
                               std::filesystem::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << sourceFile << ": " << error.message();
}

void TestCatalogue::removeImage(const std::string& file) const {
    std::error_code error;
    std::filesystem::remove(folder() / "images" / file, error);
    ASSERT_FALSE(error) << file << ": " << error.message();
}

std::filesystem::path TestCatalogue::builtFolder() {
    return kit::AssetBundle::main()->folder();
}

} // namespace testsupport
