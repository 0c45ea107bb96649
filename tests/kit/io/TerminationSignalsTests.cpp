/*
 * Runs each case in a forked child, so signal dispositions and the terminating signal never reach
 * the test process, and checks that installing the termination handlers keeps an already ignored
 * signal ignored while the other one still ends the child.
 */
#include "kit/io/TerminationSignals.h"
#include "tests/support/ForkedChild.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using testsupport::runInChild;

TEST(TerminationSignals, ASignalIgnoredAtTheStartStaysIgnoredAndTheOtherIsHandled) {
    struct Case {
        int ignored;
        int other;
    };
    for (const Case c : {Case{SIGINT, SIGTERM}, Case{SIGTERM, SIGINT}}) {
        const auto outcome = runInChild([c] {
            std::signal(c.ignored, SIG_IGN);
            kit::installTerminationHandlers();
            // If the handlers had replaced SIG_IGN, this raise would end the child with the wrong
            // signal and the check below would fail.
            std::raise(c.ignored);
            struct sigaction kept {};
            sigaction(c.ignored, nullptr, &kept);
            if (kept.sa_handler != SIG_IGN)
                return std::string("the ignored signal got a handler");
            std::raise(c.other);
            return std::string("the other signal did not end the program");
        });
        EXPECT_EQ(outcome.signal, c.other) << strsignal(c.ignored) << ": " << outcome.failure;
    }
}
