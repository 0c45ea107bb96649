// The live preview's processor cost in its real window, beside a plain video viewer of the same
// stream. A private PipeWire daemon offers a 1280 x 720 YUY2 camera at 30 frames a second
// (GStreamer's moving ball); in turn, in the same run, `prisel` shows it in its default window
// under a private Xvfb, and GStreamer shows it scaled to the preview's size
// (`videoconvert ! videoscale ! ximagesink`). Each figure is the processor time (user and
// system, all threads) of that one process per second of wall time; the viewer's is taken less
// the cost of its source alone (the same stream received into `fakesink`), as the viewer's own
// work is what the app's window replaces. Rounds alternate, and medians are printed.
//
// Goal: `live preview CPU per second / GStreamer viewer CPU per second` at most 1.
#include "bench/support/BenchMain.h"
#include "tests/support/PipeWireTestDaemon.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::ChildProcess;
using testsupport::PipeWireTestDaemon;
using testsupport::ScopedEnvironment;

constexpr auto warmUp = std::chrono::seconds(4);
constexpr auto measured = std::chrono::seconds(8);
constexpr int rounds = 3;
// The preview of the default 390 x 844 point window at scale 1: a 3:4 area across its width.
constexpr int previewWidth = 390, previewHeight = 520;
const char* const cameraName = "bench-camera";

// User and system time of a process (or, with `task`, one of its threads) so far, in
// seconds; none once it has ended.
std::optional<double> processorSeconds(pid_t pid, std::optional<pid_t> task = std::nullopt) {
    std::ifstream file("/proc/" + std::to_string(pid) +
                       (task ? "/task/" + std::to_string(*task) : std::string()) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    // The command name may hold spaces; the fields after it are plain.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 3 to 15: utime is the 14th of the line, stime the 15th.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            utime = std::stod(field);
        if (index == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Links the camera's output to the input of the node named `node` once its port is there: the
// private daemon runs no session manager to do it (the app links its stream itself). pw-link
// reports failures for ports it could not pair even when it linked the one there is, so the
// listing of links tells whether it worked.
bool linkCamera(const std::string& node) {
    if (!testsupport::findProgram("pw-link"))
        return false;
    const std::string link = std::string("pw-link ") + cameraName + " " + node + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (std::system(link.c_str()) == -1)
            return false;
        std::string links;
        if (FILE* listing = ::popen("pw-link --links 2>/dev/null", "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, listing))
                links += buffer;
            ::pclose(listing);
        }
        if (links.find(node + ":") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Runs `args` (with `node`, the name of its PipeWire stream to link the camera to, when it
// does not link itself), lets it settle, then returns its processor seconds per wall second
// over the measured span; none when it ended early or could not be linked.
std::optional<double> costPerSecond(const std::vector<std::string>& args,
                                    const std::optional<std::string>& node = std::nullopt) {
    ChildProcess child;
    if (!child.start(args))
        return std::nullopt;
    if (node && !linkCamera(*node)) {
        std::fprintf(stderr, "live_preview_bench: could not link the camera to %s\n",
                     node->c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(warmUp);
    const pid_t pid = child.pid();
    // Where the time goes, thread by thread, for the record.
    std::map<pid_t, double> threadsBefore;
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/task",
             std::filesystem::directory_options::skip_permission_denied)) {
        const pid_t task = std::stoi(entry.path().filename().string());
        if (const auto seconds = processorSeconds(pid, task))
            threadsBefore[task] = *seconds;
    }
    const auto before = processorSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(measured);
    const auto after = processorSeconds(pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string threads;
    for (const auto& [task, seconds] : threadsBefore) {
        const auto now = processorSeconds(pid, task);
        std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + std::to_string(task) +
                           "/comm");
        std::string name;
        std::getline(comm, name);
        if (now && *now > seconds)
            threads += " " + name + " " +
                       std::to_string(static_cast<int>((*now - seconds) / wall * 1000)) + ";";
    }
    std::printf("  %s threads (ms/s):%s\n", std::filesystem::path(args[0]).filename().c_str(),
                threads.c_str());
    child.stop();
    if (!before || !after)
        return std::nullopt;
    return (*after - *before) / wall;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    testsupport::XvfbServer display;
    if (!display.start("1280x1024x24")) {
        std::fprintf(stderr,
                     "live_preview_bench: Xvfb did not start (scripts/setup installs it)\n");
        return 1;
    }
    const PipeWireTestDaemon::Camera camera{
        cameraName, "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1", "ball"};
    PipeWireTestDaemon daemon;
    if (daemon.start() != PipeWireTestDaemon::Start::started || !daemon.addCamera(camera)) {
        std::fprintf(stderr, "live_preview_bench: the PipeWire camera did not start\n%s\n",
                     daemon.log().c_str());
        return 1;
    }
    const auto gst = testsupport::findProgram("gst-launch-1.0");
    if (!gst) {
        std::fprintf(stderr, "live_preview_bench: gst-launch-1.0 is missing\n");
        return 1;
    }
    // Every process finds the daemon through the runtime folder, and the app keeps its
    // settings and pictures in a folder of its own.
    testsupport::TempDir home;
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", daemon.runtimeDir().string());
    ScopedEnvironment pipewireRuntime("PIPEWIRE_RUNTIME_DIR", std::nullopt);
    ScopedEnvironment remote("PIPEWIRE_REMOTE", std::nullopt);
    ScopedEnvironment homeDir("HOME", home.path().string());
    ScopedEnvironment config("XDG_CONFIG_HOME", (home.path() / "config").string());
    ScopedEnvironment cache("XDG_CACHE_HOME", (home.path() / "cache").string());
    ScopedEnvironment data("XDG_DATA_HOME", (home.path() / "data").string());
    ScopedEnvironment pictures("XDG_PICTURES_DIR", (home.path() / "Pictures").string());
    ScopedEnvironment registry("GST_REGISTRY", (home.path() / "gst-registry.bin").string());

    const auto stream = [](const std::string& name) {
        return "stream-properties=\"props,node.name=" + name + "\"";
    };
    const std::vector<std::string> app{PRISEL_BINARY, "--camera",
                                       std::string("pipewire:") + cameraName};
    const std::string size = "video/x-raw,width=" + std::to_string(previewWidth) +
                             ",height=" + std::to_string(previewHeight);
    const std::vector<std::string> viewer{
        *gst, "-q",           "pipewiresrc", stream("bench-viewer"),
        "!",  "videoconvert", "!",           "videoscale",
        "!",  size,           "!",           "ximagesink"};
    const std::vector<std::string> source{*gst, "-q",      "pipewiresrc", stream("bench-source"),
                                          "!",  "fakesink"};

    // A camera offered in provide mode stalls once its first consumer goes: each process gets a
    // camera started afresh.
    const auto freshCamera = [&] {
        return daemon.removeCamera(cameraName) && daemon.addCamera(camera);
    };
    const auto measure = [&](const std::vector<std::string>& args,
                             const std::optional<std::string>& node = std::nullopt) {
        return freshCamera() ? costPerSecond(args, node) : std::nullopt;
    };

    std::vector<double> appCosts, viewerCosts, sourceCosts;
    for (int round = 0; round < rounds; ++round) {
        const auto a = measure(app);
        const auto v = measure(viewer, "bench-viewer");
        const auto s = measure(source, "bench-source");
        if (!a || !v || !s) {
            std::fprintf(stderr,
                         "live_preview_bench: a process ended early (app %d, viewer %d, "
                         "source %d)\n%s\n",
                         a.has_value(), v.has_value(), s.has_value(), daemon.log().c_str());
            return 1;
        }
        appCosts.push_back(*a);
        viewerCosts.push_back(*v);
        sourceCosts.push_back(*s);
        std::printf("round %d: app %.1f ms/s, viewer %.1f ms/s, its source %.1f ms/s\n", round + 1,
                    *a * 1000, *v * 1000, *s * 1000);
    }
    const double appCost = median(appCosts) * 1000;
    const double viewerCost = median(viewerCosts) * 1000;
    const double sourceCost = median(sourceCosts) * 1000;
    std::printf("\n");
    benchsupport::printRatio("live preview CPU per second", "GStreamer viewer CPU per second",
                             appCost, std::max(0.1, viewerCost - sourceCost), "ms");
    benchsupport::printRatio("live preview CPU per second",
                             "GStreamer viewer with its source CPU per second", appCost, viewerCost,
                             "ms");
    return 0;
}
