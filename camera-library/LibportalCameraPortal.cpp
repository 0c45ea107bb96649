#include "camera-library/LibportalCameraPortal.h"

#include "kit/core/Result.h"
#include "kit/io/Translation.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <libportal/portal.h>
#include <memory>

namespace camlib {

namespace {

// A GLib main context of the calling thread's own for the life of the object, with the
// session bus and a portal object on it.
class PortalCall {
  public:
    PortalCall() : m_context(g_main_context_new()) {
        g_main_context_push_thread_default(m_context);
    }
    ~PortalCall() {
        if (m_portal)
            g_object_unref(m_portal);
        // Whatever the portal objects left queued on the context runs before it goes.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    PortalCall(const PortalCall&) = delete;
    PortalCall& operator=(const PortalCall&) = delete;

    // Connects; false with `detail` set when there is no bus to talk to. libportal aborts
    // without a session bus, so the bus is checked first, and never autolaunched.
    bool open(GCancellable* cancellable, std::string& detail) {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address) {
            detail = kit::tr("there is no session bus");
            return false;
        }
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
        if (!bus) {
            detail = error ? error->message : kit::errorText(EIO);
            g_clear_error(&error);
            return false;
        }
        g_object_unref(bus);
        m_portal = xdp_portal_new();
        if (!m_portal) {
            detail = kit::errorText(EIO);
            return false;
        }
        return true;
    }

    [[nodiscard]] XdpPortal* portal() const { return m_portal; }
    // Runs the context until `done` holds.
    void runUntil(const std::function<bool()>& done) {
        while (!done())
            g_main_context_iteration(m_context, TRUE);
    }
    void wakeUp() { g_main_context_wakeup(m_context); }

  private:
    GMainContext* m_context;
    XdpPortal* m_portal = nullptr;
};

struct Cancellable {
    GCancellable* object = g_cancellable_new();
    ~Cancellable() { g_object_unref(object); }
};

struct AccessAnswer {
    bool finished = false;
    bool granted = false;
    // The call itself failed (no portal on the bus, say), as opposed to a "no" from the user
    // or from a stored decision, which libportal reports as an I/O error of its own.
    bool callFailed = false;
    std::string error;
};

void accessFinished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* answer = static_cast<AccessAnswer*>(data);
    GError* error = nullptr;
    answer->granted = xdp_portal_access_camera_finish(XDP_PORTAL(source), result, &error);
    if (error) {
        answer->callFailed = error->domain != G_IO_ERROR;
        answer->error = error->message;
        g_error_free(error);
    }
    answer->finished = true;
}

using Status = CameraPortal::Access::Status;

// One round with the portal: the question (unless `ask` is false, after another caller's
// grant) and the PipeWire remote.
CameraPortal::Access askPortal(std::stop_token stop, bool ask) {
    Cancellable cancellable;
    PortalCall call;
    std::string detail;
    if (!call.open(cancellable.object, detail))
        return {Status::unavailable, {}, detail};
    if (ask) {
        AccessAnswer answer;
        xdp_portal_access_camera(call.portal(), nullptr, XDP_CAMERA_FLAG_NONE, cancellable.object,
                                 accessFinished, &answer);
        {
            std::stop_callback onStop(stop, [&] {
                g_cancellable_cancel(cancellable.object);
                call.wakeUp();
            });
            call.runUntil([&] { return answer.finished; });
        }
        if (!answer.granted) {
            if (g_cancellable_is_cancelled(cancellable.object))
                return {Status::unavailable, {}, kit::tr("the question was withdrawn")};
            if (answer.callFailed)
                return {Status::unavailable, {}, answer.error};
            return {Status::refused, {}, {}};
        }
    }
    UniqueFd remote(xdp_portal_open_pipewire_remote_for_camera(call.portal()));
    if (!remote)
        return {
            Status::unavailable,
            {},
            kit::tr("The desktop portal granted camera access but gave no PipeWire connection.")};
    return {Status::granted, std::move(remote), {}};
}

} // namespace

bool LibportalCameraPortal::isCameraPresent() {
    Cancellable cancellable;
    PortalCall call;
    std::string detail;
    return call.open(cancellable.object, detail) && xdp_portal_is_camera_present(call.portal());
}

CameraPortal::Access LibportalCameraPortal::requestAccess(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    if (m_asking) {
        // Another caller's question is on screen: share its answer instead of asking twice.
        if (!m_answered.wait(lock, stop, [this] { return !m_asking; }))
            return {Status::unavailable, {}, kit::tr("the question was withdrawn")};
        if (m_lastStatus != Status::granted)
            return {m_lastStatus, {}, m_lastDetail};
        lock.unlock();
        return askPortal(std::move(stop), false);
    }
    m_asking = true;
    lock.unlock();
    Access access = askPortal(std::move(stop), true);
    lock.lock();
    m_asking = false;
    m_lastStatus = access.status;
    m_lastDetail = access.detail;
    lock.unlock();
    m_answered.notify_all();
    return access;
}

} // namespace camlib
