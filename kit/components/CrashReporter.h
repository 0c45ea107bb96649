#pragma once

#include "kit/io/UserDirectories.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kit {

// A crash reporter that keeps everything on this machine. `configure()` installs handlers for
// the fatal signals (segmentation fault, bus error, illegal instruction, arithmetic fault,
// abort); when one arrives, the handler writes a report into `crash-<time>-<pid>.txt` in the
// reports folder, says on stderr where it wrote it (or where it tried and why it could not),
// then lets the signal end the process as it would have. A report holds the program, its
// version and build id, the signal, the time, the process id, a backtrace and the load address
// of every executable mapping (from /proc/self/maps), so that the backtrace can be resolved
// later against the same build. The handler only makes async-signal-safe calls; everything it
// needs is prepared by `configure()`.
class CrashReporter {
  public:
    // The reports folder: the default one below. Created when missing. Calling again moves the
    // reports to the folder given then.
    static void configure();
    static void configure(const std::filesystem::path& reportsFolder);

    // The program's version, written into every report. Any time before a crash.
    static void setProgramVersion(const std::string& version);

    [[nodiscard]] static bool isConfigured();
    [[nodiscard]] static std::optional<std::filesystem::path> reportsFolder();
    // <state folder>/<application id>/crashes (see stateFolder and ApplicationIdentity), else
    // the same below /tmp when the user has no home.
    [[nodiscard]] static std::filesystem::path
    defaultReportsFolder(const EnvironmentLookup& environment = processEnvironmentLookup());
};

} // namespace kit
