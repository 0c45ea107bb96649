/*
 * Shows progress either as one bar redrawn in place with carriage returns, or as one line per
 * tenth reached. update keeps the text last drawn and the count of tenths already written, so
 * repeated calls write only new text. finish ends a drawn bar's line with a newline.
 */
#include "app/ProgressReport.h"

#include "kit/io/Translation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace prisel {

namespace {

constexpr int barWidth = 30;

// "1:05" or "1:02:05".
std::string clockTime(double seconds) {
    // Negative times show as 0:00. Rounding makes 59.6 s show as "1:00".
    const long total = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// The time left at the rate so far, once there is enough done to judge it.
std::string timeLeft(double fraction, double elapsed) {
    // Below 1% done, the rate is too unsteady to judge. Example: 25% done after 20 s gives 20 ×
    // 0.75 / 0.25 = 60 s, shown as "1:00 left".
    if (fraction < 0.01 || elapsed <= 0)
        return kit::tr("time left unknown");
    if (fraction >= 1)
        return kit::tr("done");
    return kit::substitute(kit::tr("{time} left"),
                           {{"time", clockTime(elapsed * (1 - fraction) / fraction)}});
}

} // namespace

ProgressReport::ProgressReport(Style style, std::string label, Write write)
    : m_style(style), m_label(std::move(label)), m_write(std::move(write)) {}

ProgressReport::Style ProgressReport::styleForStderr() {
    return ::isatty(STDERR_FILENO) ? Style::bar : Style::lines;
}

void ProgressReport::update(double fraction, std::chrono::duration<double> elapsed) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int percent = static_cast<int>(std::floor(fraction * 100));
    if (m_style == Style::lines) {
        // Each tenth has its line, also when one update passes several.
        const std::string left = timeLeft(fraction, elapsed.count());
        // Percent is floored, so 9.99% writes nothing. A jump from 0 to 35% writes the 10, 20 and
        // 30 % lines in one call, all with the same time left.
        for (; m_tenthsReported < percent / 10; ++m_tenthsReported) {
            char line[16];
            std::snprintf(line, sizeof line, "%d %%", (m_tenthsReported + 1) * 10);
            m_write("prisel: " + m_label + ": " + line + ", " + left + "\n");
        }
        return;
    }
    // With 30 cells, 50% fills 15 with '#' and leaves 15 spaces.
    const int filled = static_cast<int>(std::floor(fraction * barWidth));
    char percentText[16];
    std::snprintf(percentText, sizeof percentText, "%3d %%", percent);
    std::string bar = m_label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(barWidth - filled), ' ') + "] " +
                      percentText + "  " + timeLeft(fraction, elapsed.count());
    // Text equal to what is already shown is not written again, so frequent updates at the same
    // percent and time cost no output.
    if (bar == m_shown)
        return;
    // Spaces cover whatever of a longer earlier line would show past the new one's end.
    std::string drawn = "\r" + bar;
    if (m_shown.size() > bar.size())
        drawn += std::string(m_shown.size() - bar.size(), ' ');
    m_shown = std::move(bar);
    m_open = true;
    m_write(drawn);
}

void ProgressReport::finish() {
    if (m_open)
        m_write("\n");
    m_open = false;
}

} // namespace prisel
