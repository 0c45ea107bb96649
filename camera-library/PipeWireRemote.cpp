/*
 * Turns a PipeWireRemote into a live connection to the daemon. socketPath derives the socket from
 * the environment, and current decides between that socket and the portal by whether the sandbox
 * marker file exists. connectRemote then either asks the portal for access and its descriptor, or
 * connects a Unix socket itself through connectSocket. Each failure is sorted into absent, refused
 * or failed, with a translated detail for the user.
 */
#include "camera-library/PipeWireRemote.h"

#include "camera-library/CameraPortal.h"
#include "camera-library/LibportalCameraPortal.h"
#include "kit/core/Result.h"
#include "kit/io/Translation.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace camlib {

namespace {

// The text is only marked with trNoop where it is written and is translated here; {socket} is then
// filled in with the path.
std::string socketDetail(const char* text, const std::filesystem::path& socket) {
    return kit::substitute(kit::tr(text), {{"socket", socket.string()}});
}

RemoteConnection connectSocket(const std::filesystem::path& socket) {
    using Status = RemoteConnection::Status;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // sun_path must also hold the terminating NUL, hence >=; a path that long fails with
    // ENAMETOOLONG before any socket is made.
    if (path.size() >= sizeof address.sun_path)
        return {
            Status::failed,
            {},
            kit::substitute(kit::tr("PipeWire: {reason}"),
                            {{"reason", socket.string() + ": " + kit::errorText(ENAMETOOLONG)}})};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return {
            Status::failed,
            {},
            kit::substitute(kit::tr("PipeWire: {reason}"), {{"reason", kit::errorText(errno)}})};
    int result = 0;
    // connect is retried as long as a signal interrupts it; any other result ends the loop.
    do
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return {Status::connected, std::move(fd), {}};
    // errno is saved at once, before translation calls can change it.
    const int error = errno;
    // A missing socket file, a socket nobody listens on, or a path running through a non-folder
    // all mean no daemon runs.
    if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR)
        return {
            Status::absent,
            {},
            socketDetail(kit::trNoop("PipeWire is not running ({socket} is missing)."), socket)};
    // Permission errors on the socket become refused, so the user is told access was denied rather
    // than that PipeWire is missing.
    if (error == EACCES || error == EPERM)
        return {
            Status::refused, {}, socketDetail(kit::trNoop("{socket}: access refused."), socket)};
    return {Status::failed,
            {},
            kit::substitute(kit::tr("PipeWire: {reason}"),
                            {{"reason", socket.string() + ": " + kit::errorText(error)}})};
}

} // namespace

// Example: with only XDG_RUNTIME_DIR=/run/user/1000 set, the result is /run/user/1000/pipewire-0;
// PIPEWIRE_RUNTIME_DIR, when set and non-empty, wins over XDG_RUNTIME_DIR.
std::filesystem::path PipeWireRemote::socketPath(const EnvironmentLookup& environment) {
    std::string name = "pipewire-0";
    // An empty PIPEWIRE_REMOTE is ignored, so `name` is never empty and front() below is always
    // valid.
    if (const auto remote = environment("PIPEWIRE_REMOTE"); remote && !remote->empty())
        name = *remote;
    // An absolute name, such as PIPEWIRE_REMOTE=/tmp/pw, is used as it stands, whatever the
    // runtime folders say.
    if (name.front() == '/')
        return name;
    for (const char* folder : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"})
        if (const auto dir = environment(folder); dir && !dir->empty())
            return std::filesystem::path(*dir) / name;
    return {};
}

PipeWireRemote PipeWireRemote::current(const EnvironmentLookup& environment,
                                       const std::filesystem::path& marker) {
    std::error_code error;
    // The error_code overload keeps a failed check from throwing; it then counts as no sandbox.
    if (!marker.empty() && std::filesystem::exists(marker, error))
        return {{}, std::make_shared<LibportalCameraPortal>()};
    return {socketPath(environment), nullptr};
}

PipeWireRemote PipeWireRemote::current() {
    // One portal for the process, so that its answer and its pending question are shared.
    static const PipeWireRemote sandboxed = [] {
        return current(processEnvironmentLookup(), sandboxMarker);
    }();
    // Outside a sandbox the socket path is read afresh on each call, so later environment changes
    // are seen.
    if (sandboxed.isPortal())
        return sandboxed;
    return current(processEnvironmentLookup(), {});
}

RemoteConnection connectRemote(const PipeWireRemote& remote, std::stop_token stop) {
    using Status = RemoteConnection::Status;
    if (remote.portal) {
        // The portal may wait on the user; `stop` ends that wait.
        CameraPortal::Access access = remote.portal->requestAccess(std::move(stop));
        switch (access.status) {
        case CameraPortal::Access::Status::granted:
            // A grant without a descriptor cannot be used, so it is reported as failed rather than
            // connected.
            if (access.remote)
                return {Status::connected, std::move(access.remote), {}};
            return {
                Status::failed,
                {},
                kit::tr(
                    "The desktop portal granted camera access but gave no PipeWire connection.")};
        case CameraPortal::Access::Status::refused:
            return {
                Status::refused,
                {},
                kit::tr(
                    "Camera access was refused. Allow Prisel to use the camera in your system’s "
                    "privacy settings.")};
        case CameraPortal::Access::Status::unavailable:
            // The portal's own reason is passed on inside the translated message.
            return {Status::absent,
                    {},
                    kit::substitute(kit::tr("The desktop portal could not be asked: {reason}"),
                                    {{"reason", access.detail}})};
        }
    }
    // An empty socket means socketPath found neither runtime folder, so there is nothing to
    // connect to.
    if (remote.socket.empty())
        return {Status::absent,
                {},
                kit::tr("PipeWire cannot be reached: the session sets no runtime folder "
                        "(XDG_RUNTIME_DIR).")};
    return connectSocket(remote.socket);
}

} // namespace camlib
