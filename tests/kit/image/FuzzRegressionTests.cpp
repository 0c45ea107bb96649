// The fuzz target's past findings (fuzz/regressions) replayed through its checks on every test
// run, so a finding stays fixed without a fuzz build.
#include "fuzz/DecodeCheck.h"
#include "kit/io/FileIO.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(FuzzRegressions, EveryPastFindingKeepsTheDecodersPromises) {
    const std::filesystem::path folder = PRISEL_FUZZ_REGRESSIONS;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto bytes = kit::readFileLimited(entry.path());
        ASSERT_TRUE(bytes) << bytes.error().message;
        any = true;
        const auto broken = fuzzing::checkDecode(bytes.value());
        EXPECT_FALSE(broken) << entry.path().filename() << ": " << broken.value_or("");
    }
    EXPECT_TRUE(any) << "no findings in " << folder;
}

} // namespace
