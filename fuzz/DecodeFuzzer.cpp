// libFuzzer entry for the decoding and orientation path: any bytes go through decodeImage, the
// EXIF readers, upright() and scaled(). A crash, a sanitizer report or a broken promise of the
// API (see DecodeCheck.h) is a finding.
#include "fuzz/DecodeCheck.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto broken = fuzzing::checkDecode({data, size})) {
        std::fprintf(stderr, "broken promise: %s\n", broken->c_str());
        std::abort();
    }
    return 0;
}
