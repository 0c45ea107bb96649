// Draws the application icon: app_icon_generator HICOLOR_FOLDER NAME
// Writes the scalable icon and its pixel sizes into the icon theme folder (created if needed).
#include "tools/icon/AppIcon.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: app_icon_generator HICOLOR_FOLDER NAME\n");
        return 2;
    }
    if (auto failure = appicon::writeAppIcon(argv[1], argv[2])) {
        std::fprintf(stderr, "app_icon_generator: %s\n", failure->c_str());
        return 1;
    }
    return 0;
}
