/*
 * File helpers for tests: both writers end in the text overload, which makes any missing parent
 * folders, replaces the whole file and records a non-fatal test failure when the write does not
 * succeed; the readers take the whole file in binary mode and give an empty result when it cannot
 * be opened.
 */
#include "tests/support/Files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <system_error>

namespace testsupport {

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void writeFile(const std::filesystem::path& path, std::string_view text) {
    // A folder that cannot be made is not reported here; it shows up as the failed write checked
    // below.
    std::error_code ignored;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the check makes a failed flush of buffered data count as a failed write.
    out.close();
    if (!out)
        ADD_FAILURE() << "could not write " << path;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace testsupport
