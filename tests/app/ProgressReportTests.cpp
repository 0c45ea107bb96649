/*
 * Feeds ProgressReport fractions done with their elapsed times and collects each piece it writes.
 * The lines style writes one line per tenth passed, with the time left. The bar style redraws a
 * 30-wide bar after a carriage return, only when its text changes, and a finish adds a single
 * newline.
 */
#include "app/ProgressReport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using prisel::ProgressReport;

namespace {

struct Written {
    std::vector<std::string> pieces;
    // The writer keeps a pointer to this object, so the object must outlive the report.
    ProgressReport::Write write() {
        return [this](std::string_view text) { pieces.emplace_back(text); };
    }
};

} // namespace

TEST(ProgressReport, WithoutATerminalEachTenthHasOneLineWithTheTimeLeft) {
    Written written;
    ProgressReport report(ProgressReport::Style::lines, "out.mp4", written.write());
    report.update(0.05, 1s);
    EXPECT_TRUE(written.pieces.empty());
    report.update(0.10, 2s); // a tenth done in 2 s: 18 s to go
    report.update(0.12, 2.5s);
    // 9 s for 0.45 leaves 9 * 0.55 / 0.45 = 11 s, which is written for each of 20, 30 and 40 %.
    report.update(0.45, 9s); // passes three tenths at once
    report.update(1.0, 20s);
    report.update(1.0, 20s);
    report.finish();
    const std::vector<std::string> expected = {
        "prisel: out.mp4: 10 %, 0:18 left\n", "prisel: out.mp4: 20 %, 0:11 left\n",
        "prisel: out.mp4: 30 %, 0:11 left\n", "prisel: out.mp4: 40 %, 0:11 left\n",
        "prisel: out.mp4: 50 %, done\n",      "prisel: out.mp4: 60 %, done\n",
        "prisel: out.mp4: 70 %, done\n",      "prisel: out.mp4: 80 %, done\n",
        "prisel: out.mp4: 90 %, done\n",      "prisel: out.mp4: 100 %, done\n",
    };
    EXPECT_EQ(written.pieces, expected);
}

TEST(ProgressReport, OnATerminalTheBarIsRedrawnInPlaceOnlyWhenItChanges) {
    Written written;
    ProgressReport report(ProgressReport::Style::bar, "out.mp4", written.write());
    report.update(0.005, 1s);
    report.update(0.5, 65s);
    report.update(0.5, 65.1s); // the same text: not drawn again
    report.update(1.0, 130s);
    report.finish();
    report.finish();
    const std::string empty(30, ' ');
    const std::string half = std::string(15, '#') + std::string(15, ' ');
    // Each redraw pads with spaces to cover the longer tail it replaces: 8 after "1:05 left" for
    // the 17 characters of "time left unknown", and 5 after "done" for the 9 of "1:05 left". The
    // second finish adds no second newline.
    const std::vector<std::string> expected = {
        "\rout.mp4 [" + empty + "]   0 %  time left unknown",
        "\rout.mp4 [" + half + "]  50 %  1:05 left" + std::string(8, ' '),
        "\rout.mp4 [" + std::string(30, '#') + "] 100 %  done" + std::string(5, ' '),
        "\n",
    };
    EXPECT_EQ(written.pieces, expected);
}
