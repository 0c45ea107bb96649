#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace prisel {

// How far a long command has come, on stderr: a bar redrawn in place with the time left when
// stderr is a terminal, else (a log, a pipe) one line each time another tenth is done.
class ProgressReport {
  public:
    enum class Style { bar, lines };
    // Takes each piece of text to show, as it is to be written.
    using Write = std::function<void(std::string_view text)>;

    ProgressReport(Style style, std::string label, Write write);
    // The style for stderr as it is: a bar on a terminal, else lines.
    [[nodiscard]] static Style styleForStderr();

    // `fraction` is from 0 to 1; `elapsed` is the time since the work began, from which the
    // time left is judged. Redraws only what changed.
    void update(double fraction, std::chrono::duration<double> elapsed);
    // Ends the bar's line, so that what follows starts on a line of its own. Idempotent.
    void finish();

  private:
    Style m_style;
    std::string m_label;
    Write m_write;
    std::string m_shown; // the bar as last drawn
    int m_tenthsReported = 0;
    bool m_open = false;
};

} // namespace prisel
