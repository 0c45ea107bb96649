#pragma once

#include "kit/image/AssetBundle.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

// A catalogue folder of a test's own, filled from the application's built catalogue (found
// through the main bundle, i.e. PRISEL_RESOURCES or the executable's folder). Removed with
// everything in it when the object goes away.
class TestCatalogue {
  public:
    TestCatalogue();

    [[nodiscard]] const std::filesystem::path& folder() const { return m_dir.path(); }
    [[nodiscard]] std::shared_ptr<kit::AssetBundle> bundle() const;

    // Writes colors.json with `json` as its whole content.
    void writeColors(const std::string& json) const;
    // Copies the built catalogue's image file `sourceFile` (e.g. "Grid@2x.png") to `file`.
    void copyImage(const std::string& sourceFile, const std::string& file) const;
    void removeImage(const std::string& file) const;

    // The built catalogue's folder.
    [[nodiscard]] static std::filesystem::path builtFolder();

  private:
    TempDir m_dir;
};

} // namespace testsupport
