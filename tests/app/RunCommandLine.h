#pragma once

#include "app/CommandLine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace apptest {

// What one run of the `prisel` program's command line gave: its exit status and output.
struct Outcome {
    int status;
    std::string err;
    std::string out;
};

// Runs the command line in this process with `args` after the program name, capturing what
// it writes to stdout and stderr.
inline Outcome runCommandLine(std::vector<std::string> args) {
    args.insert(args.begin(), "prisel");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = prisel::runCommandLine(static_cast<int>(args.size()), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    return {status, testing::internal::GetCapturedStderr(), std::move(out)};
}

} // namespace apptest
