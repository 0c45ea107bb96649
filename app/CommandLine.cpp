#include "app/CommandLine.h"

#include <cstdio>
#include <cstring>

namespace prisel {

int runCommandLine(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("prisel %s\n", PRISEL_VERSION);
        return 0;
    }
    std::fprintf(stderr, "usage: prisel --version\n");
    return 2;
}

} // namespace prisel
