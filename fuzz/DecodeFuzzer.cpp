// libFuzzer entry for the decoding and orientation path of one format, named at build time
// (PRISEL_FUZZ_FORMAT, an ImageFormat enumerator): bytes of that format go through decodeImage,
// the EXIF readers, upright() and scaled(); bytes of another are turned away, so that each
// decoder's corpus holds its own format. A crash, a sanitizer report or a broken promise of the
// API (see DecodeCheck.h) is a finding.
#include "fuzz/DecodeCheck.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (fuzzing::inputFormat(input) != kit::ImageFormat::PRISEL_FUZZ_FORMAT)
        return -1; // not kept in the corpus
    if (const auto broken = fuzzing::checkDecode(input)) {
        std::fprintf(stderr, "broken promise: %s\n", broken->c_str());
        std::abort();
    }
    return 0;
}
