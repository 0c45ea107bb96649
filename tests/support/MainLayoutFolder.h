#pragma once

#include "kit/ui/LayoutLoader.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <string>
#include <string_view>

namespace testsupport {

// Points the main layout loader at a fresh temporary folder for the life of the object, and
// writes layout files into it. The loader keeps its catalogue lookups unless others are given.
class MainLayoutFolder {
  public:
    MainLayoutFolder()
        : m_previousFolder(kit::LayoutLoader::main().folder()),
          m_previousAssets(kit::LayoutLoader::main().assets()) {
        kit::LayoutLoader::main().setFolder(m_folder.path());
    }
    explicit MainLayoutFolder(kit::LayoutLoader::Assets assets) : MainLayoutFolder() {
        kit::LayoutLoader::main().setAssets(std::move(assets));
    }
    ~MainLayoutFolder() {
        kit::LayoutLoader::main().setFolder(m_previousFolder);
        kit::LayoutLoader::main().setAssets(m_previousAssets);
    }
    MainLayoutFolder(const MainLayoutFolder&) = delete;
    MainLayoutFolder& operator=(const MainLayoutFolder&) = delete;

    // Writes `<layoutName>.json`.
    void write(const std::string& layoutName, std::string_view json) const {
        std::ofstream(m_folder / (layoutName + ".json")) << json;
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_folder.path(); }

  private:
    TempDir m_folder;
    std::filesystem::path m_previousFolder;
    kit::LayoutLoader::Assets m_previousAssets;
};

} // namespace testsupport
