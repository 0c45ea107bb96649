/*
 * Turns registry properties into camera records, picks which camera to stream, and lists a
 * daemon's cameras over a short-lived connection. listCameras connects through connectRemote,
 * builds a PipeWireSession on a private loop and iterates that loop until the session has synced
 * or the timeout passes. It then copies the cameras out and tears everything down in reverse
 * order. offersCamera answers from the portal when there is one, else from such a listing.
 */
#include "camera-library/PipeWireCameras.h"

#include "camera-library/CameraPortal.h"
#include "camera-library/PipeWireSession.h"

#include <pipewire/pipewire.h>

namespace camlib {

std::optional<PipeWireCamera> cameraFromNode(std::uint32_t id, const PropertyLookup& property) {
    // Only the exact class "Video/Source" counts; any other node, video or not, gives none.
    if (property("media.class") != std::optional<std::string_view>("Video/Source"))
        return std::nullopt;
    PipeWireCamera camera;
    camera.id = id;
    const auto text = [&](std::string_view key) { return std::string(property(key).value_or("")); };
    camera.serial = text("object.serial");
    camera.name = text("node.name");
    camera.description = text("node.description");
    // An empty description falls back to node.nick, so label() prefers the nick to the name.
    if (camera.description.empty())
        camera.description = text("node.nick");
    const auto location = property("api.libcamera.location");
    // Any other or missing location leaves front unset, which chooseCamera does not treat as a
    // back camera.
    if (location == "front")
        camera.front = true;
    else if (location == "back")
        camera.front = false;
    return camera;
}

std::optional<std::size_t> chooseCamera(const std::vector<PipeWireCamera>& cameras,
                                        std::string_view name, std::string_view preferred) {
    // Two passes, so that a node-name match wins over an earlier camera whose description happens
    // to equal the wanted text.
    const auto named = [&](std::string_view wanted) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < cameras.size(); ++i)
            if (cameras[i].name == wanted)
                return i;
        for (std::size_t i = 0; i < cameras.size(); ++i)
            if (cameras[i].description == wanted)
                return i;
        return std::nullopt;
    };
    // An explicit name has no fallback: when no camera matches it, the answer is none, not another
    // camera.
    if (!name.empty())
        return named(name);
    if (!preferred.empty())
        if (auto index = named(preferred))
            return index;
    // Only cameras known to face back count here. Example: [front, unknown, back] gives index 2;
    // [front, unknown] has no back camera and gives index 0.
    for (std::size_t i = 0; i < cameras.size(); ++i)
        if (cameras[i].front == false)
            return i;
    if (cameras.empty())
        return std::nullopt;
    return 0;
}

PipeWireListing listCameras(const std::filesystem::path& socket,
                            std::chrono::milliseconds timeout) {
    using Status = RemoteConnection::Status;
    // No portal and a default stop token that never fires, so the connect ends only on its own.
    RemoteConnection connection = connectRemote({socket, nullptr}, {});
    if (connection.status != Status::connected)
        return {connection.status, {}, connection.detail};
    PipeWireSession::initialise();
    pw_loop* loop = pw_loop_new(nullptr);
    if (!loop)
        return {Status::failed, {}, {}};
    PipeWireListing listing;
    {
        std::string error;
        // The loop is entered for the session's whole life and left only after the session is
        // destroyed.
        pw_loop_enter(loop);
        auto session = PipeWireSession::connect(loop, std::move(connection.fd), nullptr, error);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (session && !session->isSynced()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            // Each iteration waits at most the time still left; a loop error ends the wait early,
            // and the session then counts as not synced.
            if (pw_loop_iterate(loop, static_cast<int>(left.count())) < 0)
                break;
        }
        // Not synced in time counts as absent; `error` may be empty when the connection was made
        // but the daemon stayed silent.
        if (session && session->isSynced())
            listing = {Status::connected, session->cameras(), {}};
        else
            listing = {Status::absent, {}, error};
        session.reset();
        pw_loop_leave(loop);
    }
    pw_loop_destroy(loop);
    return listing;
}

bool offersCamera(const PipeWireRemote& remote, std::chrono::milliseconds timeout) {
    // The portal is asked only whether a camera is present, which needs no answer from the user.
    if (remote.portal)
        return remote.portal->isCameraPresent();
    if (remote.socket.empty())
        return false;
    return !listCameras(remote.socket, timeout).cameras.empty();
}

} // namespace camlib
