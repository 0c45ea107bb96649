#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kit {

// A crash reporter that keeps everything on this machine. `configure()` installs handlers for
// the fatal signals (segmentation fault, bus error, illegal instruction, arithmetic fault,
// abort); when one arrives, the handler writes a report (program, version, signal, time,
// process id and a backtrace) into `crash-<time>-<pid>.txt` in the reports folder, says on
// stderr where it wrote it (or where it tried and why it could not), then lets the signal end
// the process as it would have. The handler only makes async-signal-safe calls; everything it
// needs is prepared by `configure()`.
class CrashReporter {
  public:
    // The reports folder: $XDG_STATE_HOME/prisel/crashes, else ~/.local/state/prisel/crashes.
    // Created when missing. Calling again moves the reports to the folder given then.
    static void configure();
    static void configure(const std::filesystem::path& reportsFolder);

    // The program's version, written into every report. Any time before a crash.
    static void setProgramVersion(const std::string& version);

    [[nodiscard]] static bool isConfigured();
    [[nodiscard]] static std::optional<std::filesystem::path> reportsFolder();
    [[nodiscard]] static std::filesystem::path defaultReportsFolder();
};

} // namespace kit
