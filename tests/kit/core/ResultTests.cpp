#include "kit/core/Result.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>

using kit::Error;
using kit::Result;

TEST(Result, CarriesTheErrnoOfAFailedSystemCallWithTheSystemsWording) {
    struct Case {
        int number, code;
    };
    // A call that failed without saying why failed all the same.
    const Case cases[] = {{EACCES, EACCES}, {ENODEV, ENODEV}, {EAGAIN, EAGAIN}, {0, EIO}};
    for (const Case& c : cases) {
        const Result<std::unique_ptr<int>> failed = Error::fromErrno(c.number);
        ASSERT_FALSE(failed) << c.number;
        EXPECT_EQ(failed.error().code, c.code) << c.number;
        EXPECT_EQ(failed.error().message, kit::errorText(c.code)) << c.number;
        EXPECT_FALSE(failed.error().message.empty()) << c.number;
    }
    EXPECT_NE(kit::errorText(EACCES), kit::errorText(ENODEV));
    // Failures of our own carry no errno.
    const Result<void> own = Error{"photo.jpg: truncated JPEG data"};
    EXPECT_EQ(own.error().code, 0);
}
