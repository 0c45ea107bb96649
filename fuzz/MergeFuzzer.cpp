// libFuzzer entry for the streamed merge as `prisel merge` runs it: three passes decoded side by
// side into merged rows that the PNG or JPEG encoder writes as they come, with a sink that may
// refuse bytes. A crash, a sanitizer report or a broken promise (see MergeCheck.h) is a finding.
#include "fuzz/MergeCheck.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto broken = fuzzing::checkMerge({data, size})) {
        std::fprintf(stderr, "broken promise: %s\n", broken->c_str());
        std::abort();
    }
    return 0;
}
