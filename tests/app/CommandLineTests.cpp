#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace {
int run(std::vector<std::string> args) {
    args.insert(args.begin(), "prisel");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return prisel::runCommandLine(static_cast<int>(args.size()), argv.data());
}
} // namespace

TEST(CommandLine, VersionSucceedsAndUnknownArgumentsAreAUsageError) {
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(run({"--no-such-option"}), 2);
    EXPECT_EQ(run({}), 2);
}
