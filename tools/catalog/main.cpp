// Draws the catalogue's images: catalog_generator OUTPUT_FOLDER
// Writes the icons and the canned pictures as PNG files into OUTPUT_FOLDER (created if needed).
#include "tools/catalog/Icons.h"
#include "tools/catalog/Scenes.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: catalog_generator OUTPUT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "catalog_generator: %s: %s\n", folder.c_str(),
                     error.message().c_str());
        return 1;
    }
    for (auto write : {catalog::writeIcons, catalog::writeScenes}) {
        if (auto failure = write(folder)) {
            std::fprintf(stderr, "catalog_generator: %s\n", failure->c_str());
            return 1;
        }
    }
    return 0;
}
