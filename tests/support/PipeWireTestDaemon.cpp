/*
 * Runs a private PipeWire daemon and GStreamer-fed test cameras, each as a child process tied to
 * the test process's life. The daemon's configuration, logs, runtime folder and home all live
 * under one temporary folder, and spawn rebuilds the environment so that every child sees those
 * instead of the user's session. start must succeed before addCamera, which records each camera's
 * pid by name and waits until a listing over the daemon's socket shows it; removeCamera,
 * killDaemon and the destructor kill those children. Every wait is a polling loop bounded by the
 * twenty-second patience.
 */
#include "tests/support/PipeWireTestDaemon.h"

#include "camera-library/PipeWireCameras.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
// Long enough for a loaded machine; only a hang reaches it.
constexpr auto patience = std::chrono::seconds(20);

// The modules a daemon needs to carry video between two clients that link themselves.
constexpr const char* daemonConfig = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
}
context.spa-libs = {
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }
    }
]
)";

// Judges readiness by whether a stream connection to the Unix socket succeeds; the path is copied
// into sun_path with room kept for its terminating zero.
bool canConnect(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Polls `ready` every few milliseconds until it holds or `patience` has passed.
bool pollUntil(const std::function<bool()>& ready) {
    const auto deadline = Clock::now() + patience;
    // The condition is tried before the deadline, so one that already holds returns at once; poll
    // with no descriptors serves as a 10 ms sleep between tries.
    while (!ready()) {
        if (Clock::now() > deadline)
            return false;
        ::poll(nullptr, 0, 10);
    }
    return true;
}

void endProcess(pid_t pid) {
    // A non-positive pid means no process: -1 is what stop, killDaemon and a failed spawn leave,
    // so repeated calls do nothing.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait ends; reaping leaves no zombie, and waitpid is
    // retried only when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Forks and runs `args` with `environment`, its output into `logFile`; the child dies with its
// parent.
pid_t spawnTied(const std::vector<std::string>& args, std::vector<std::string> environment,
                const std::filesystem::path& logFile) {
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<char*> argv, envp;
    // argv and envp point into the strings of `args` and `environment`, which the child keeps in
    // its copy of this frame until execve.
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Taken before fork so that the child can tell whether its parent had already died.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The child dies with the test process, even if that crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG covers only a parent that dies after it is set; if the parent died in
    // between, the child has been re-parented and ends with 127 instead of running unowned.
    if (::getppid() != parent)
        ::_exit(127);
    // Opened for appending, so several children (every camera) can share one log; O_CLOEXEC closes
    // these originals at exec, while the dup2 copies stay open.
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
    }
    if (null >= 0)
        ::dup2(null, STDIN_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

} // namespace

bool TiedChild::start(const std::vector<std::string>& args, const std::filesystem::path& logFile) {
    stop();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    m_pid = spawnTied(args, std::move(environment), logFile);
    // False only when fork fails; a program that cannot be executed shows up later, as the child
    // exiting with 127.
    return m_pid > 0;
}

void TiedChild::stop() {
    endProcess(m_pid);
    // -1 marks no child, so a second stop, or a stop before any start, does nothing.
    m_pid = -1;
}

// m_runtime is built from m_temp, which relies on m_temp being declared, and so constructed,
// before it.
PipeWireTestDaemon::PipeWireTestDaemon() : m_runtime(m_temp / "runtime") {
    std::filesystem::create_directories(m_runtime);
    std::filesystem::create_directories(m_temp / "home");
    // Replaces the permissions create_directories gave with read, write and execute for the owner
    // alone.
    std::filesystem::permissions(m_runtime, std::filesystem::perms::owner_all);
}

PipeWireTestDaemon::~PipeWireTestDaemon() {
    // Cameras are ended first, then the daemon.
    for (const auto& [name, pid] : m_cameras)
        endProcess(pid);
    endProcess(m_daemon);
}

pid_t PipeWireTestDaemon::spawn(const std::vector<std::string>& args,
                                const std::filesystem::path& logFile) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        // Each entry is split at its first '='; an entry without one is taken whole as the name.
        const std::string_view name = text.substr(0, text.find('='));
        // The children see neither the user's session nor their files.
        static constexpr std::string_view replaced[] = {"XDG_RUNTIME_DIR",
                                                        "PIPEWIRE_RUNTIME_DIR",
                                                        "PIPEWIRE_REMOTE",
                                                        "HOME",
                                                        "XDG_CONFIG_HOME",
                                                        "XDG_CACHE_HOME",
                                                        "XDG_DATA_HOME",
                                                        "XDG_STATE_HOME",
                                                        "DBUS_SESSION_BUS_ADDRESS",
                                                        "DISPLAY",
                                                        "WAYLAND_DISPLAY",
                                                        "GST_REGISTRY"};
        // Listed variables are dropped; those pointing at a folder get private values appended
        // below, while DISPLAY, WAYLAND_DISPLAY, the session bus, PIPEWIRE_REMOTE and
        // PIPEWIRE_RUNTIME_DIR stay unset, as does GST_REGISTRY without PRISEL_TEST_CACHE.
        if (std::find(std::begin(replaced), std::end(replaced), name) == std::end(replaced))
            environment.emplace_back(text);
    }
    // Only home itself exists; the XDG folders under it are named here but not created.
    const std::filesystem::path home = m_temp / "home";
    environment.push_back("XDG_RUNTIME_DIR=" + m_runtime.string());
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    environment.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    environment.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    environment.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
#ifdef PRISEL_TEST_CACHE
    // GStreamer's plugin registry takes a moment to build; the tests share one.
    environment.push_back(std::string("GST_REGISTRY=") + PRISEL_TEST_CACHE + "/gst-registry.bin");
#endif
    return spawnTied(args, std::move(environment), logFile);
}

PipeWireTestDaemon::Start PipeWireTestDaemon::start() {
    // Both programs are looked up first, so a machine lacking either gives missing rather than
    // failed.
    const auto daemon = findProgram("pipewire");
    if (!daemon || !findProgram("gst-launch-1.0"))
        return Start::missing;
#ifdef PRISEL_TEST_CACHE
    std::error_code ignored;
    std::filesystem::create_directories(PRISEL_TEST_CACHE, ignored);
#endif
    const std::filesystem::path config = m_temp / "pipewire.conf";
    // The daemon is pointed at this file with -c below.
    std::ofstream(config) << daemonConfig;
    m_daemon = spawn({*daemon, "-c", config.string()}, m_temp / "pipewire.log");
    if (m_daemon < 0)
        return Start::failed;
    const bool up = pollUntil([&] {
        int status = 0;
        // WNOHANG keeps the check from blocking; a daemon that has exited is reaped here and set
        // to -1, which ends the wait and makes start report failed.
        if (::waitpid(m_daemon, &status, WNOHANG) == m_daemon) {
            m_daemon = -1;
            return true; // ended: reported below
        }
        return canConnect(socket());
    });
    return up && m_daemon > 0 ? Start::started : Start::failed;
}

bool PipeWireTestDaemon::waitForCamera(const std::string& name, bool present) {
    return pollUntil([&] {
        // Each listing may take up to five seconds, so the last try can run past the patience
        // deadline by that much.
        const auto listing = camlib::listCameras(socket(), std::chrono::seconds(5));
        const bool found =
            std::any_of(listing.cameras.begin(), listing.cameras.end(),
                        [&](const camlib::PipeWireCamera& c) { return c.name == name; });
        return found == present;
    });
}

bool PipeWireTestDaemon::addCamera(const Camera& camera) {
    const auto gst = findProgram("gst-launch-1.0");
    // Refuses without spawning anything when gst-launch is missing, the daemon is not running or a
    // camera of that name exists.
    if (!gst || m_daemon <= 0 || m_cameras.count(camera.name))
        return false;
    // gst-launch reads its arguments as one text: the structure is quoted as a whole, and so is
    // each value, so that values may hold spaces.
    std::string properties = "\"props,media.class=Video/Source,node.name=" + camera.name;
    // For name cam and one property a=b c, the text becomes
    // "props,media.class=Video/Source,node.name=cam,a=\"b c\"": inner quotes are escaped because
    // the whole is already quoted.
    for (const std::string& property : camera.properties) {
        const auto equals = property.find('=');
        properties +=
            "," + property.substr(0, equals) + "=\\\"" + property.substr(equals + 1) + "\\\"";
    }
    properties += "\"";
    const pid_t pid =
        spawn({*gst, "-q", "videotestsrc", "is-live=true", "pattern=" + camera.pattern, "!",
               camera.caps, "!", "pipewiresink", "mode=provide", "stream-properties=" + properties},
              m_temp / "gstreamer.log");
    if (pid < 0)
        return false;
    // Recorded even if the camera never appears, so removeCamera and the destructor still end the
    // process.
    m_cameras[camera.name] = pid;
    return waitForCamera(camera.name, true);
}

bool PipeWireTestDaemon::removeCamera(const std::string& name) {
    const auto found = m_cameras.find(name);
    if (found == m_cameras.end())
        return false;
    endProcess(found->second);
    // The entry goes even when the wait below times out, so the name can be added again.
    m_cameras.erase(found);
    return waitForCamera(name, false);
}

void PipeWireTestDaemon::killDaemon() {
    endProcess(m_daemon);
    // With m_daemon at -1, addCamera refuses new cameras; camera processes already running stay
    // until removed or destroyed.
    m_daemon = -1;
}

std::string PipeWireTestDaemon::log() const {
    std::ostringstream out;
    // Each log holds the appended output of every child that wrote to it, so these sections cover
    // the whole run so far.
    for (const char* name : {"pipewire.log", "gstreamer.log"}) {
        std::ifstream in(m_temp / name);
        out << "== " << name << "\n" << in.rdbuf() << "\n";
    }
    return out.str();
}

} // namespace testsupport
