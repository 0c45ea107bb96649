/*
 * Watches D-Bus for screen-lock changes on a dedicated thread and reports them on the main queue.
 * The constructor starts a thread that runs Shared::run, which connects to the session and system
 * buses, subscribes to the screen saver's and logind's signals, then publishes how many buses it
 * reached under the mutex before spinning its own GLib main loop. Signal callbacks run on that
 * thread, update saverActive or sessionLocked, and report() posts each change of the combined
 * state. The destructor asks the loop to quit and joins the thread, which unsubscribes and closes
 * every connection before Shared can be freed.
 */
#include "kit/platform/ScreenLockMonitor.h"

#include "kit/dispatch/DispatchQueue.h"
#include "kit/platform/MessageBus.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kit {

namespace {

constexpr const char* saverInterfaces[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};
constexpr const char* logindName = "org.freedesktop.login1";
constexpr const char* logindSessionInterface = "org.freedesktop.login1.Session";
// Bounds each synchronous call to logind or the bus, so an unresponsive service delays startup by
// at most about a second per call.
constexpr int logindCallTimeoutMs = 1000;

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

struct ScreenLockMonitor::Shared {
    Handler handler;
    Buses buses;
    // The thread's private context and a loop on it, so signal callbacks run only on the monitor's
    // thread; ~Shared releases the loop before its context.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable listeningChanged;
    // Set once run() has tried every bus, even when none was reached, so waitUntilListening does
    // not wait out its timeout.
    bool listening = false; // under mutex
    int listeningBuses = 0; // under mutex

    // The monitor's thread only.
    std::weak_ptr<Shared> self;
    // Each subscription id is kept with its connection, as unsubscribing needs both.
    std::vector<std::pair<GDBusConnection*, guint>> subscriptions;
    std::vector<GDBusConnection*> connections;
    // The two sources are kept apart because the screen counts as locked while either is true.
    bool saverActive = false;
    bool sessionLocked = false;
    bool reportedLocked = false;

    ~Shared() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void run() {
        g_main_context_push_thread_default(context);
        int count = 0;
        if (const auto address = buses.session ? buses.session : bus::sessionAddress())
            count += listenToScreenSaver(*address) ? 1 : 0;
        if (const auto address = buses.system ? buses.system : bus::systemAddress())
            count += listenToLogind(*address) ? 1 : 0;
        {
            const std::lock_guard lock(mutex);
            listening = true;
            listeningBuses = count;
        }
        listeningChanged.notify_all();
        // With no bus reached the loop is skipped and run() goes straight to cleanup.
        if (count > 0)
            g_main_loop_run(loop);
        for (const auto& [connection, id] : subscriptions)
            g_dbus_connection_signal_unsubscribe(connection, id);
        for (GDBusConnection* connection : connections) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        // Let unsubscribed callbacks' data go before the context does.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    bool listenToScreenSaver(const std::string& address) {
        GDBusConnection* connection = bus::connect(address);
        if (!connection)
            return false;
        connections.push_back(connection);
        // Sender and path are left open, so ActiveChanged from either interface, from any object,
        // is taken.
        for (const char* interface : saverInterfaces)
            subscriptions.emplace_back(
                connection, g_dbus_connection_signal_subscribe(
                                connection, nullptr, interface, "ActiveChanged", nullptr, nullptr,
                                G_DBUS_SIGNAL_FLAGS_NONE, &Shared::saverSignal, this, nullptr));
        return true;
    }

    bool listenToLogind(const std::string& address) {
        GDBusConnection* connection = bus::connect(address);
        if (!connection)
            return false;
        connections.push_back(connection);
        // Without a session path nothing is subscribed on the system bus, but the connection stays
        // in `connections` and is closed in run().
        const auto path = sessionPath(connection);
        if (!path)
            return false;
        subscriptions.emplace_back(
            connection, g_dbus_connection_signal_subscribe(
                            connection, logindName, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", path->c_str(), logindSessionInterface,
                            G_DBUS_SIGNAL_FLAGS_NONE, &Shared::logindSignal, this, nullptr));
        // A subscription to a well-known sender asks the bus who owns the name and drops
        // signals until the answer is in. The answer comes before the reply to a call made
        // after it, and is handled on this thread's context: then the subscription listens.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, logindCallTimeoutMs, nullptr,
            nullptr);
        // Only the reply's arrival matters; a failed or timed-out call still leaves the
        // subscription in place and counts the bus.
        if (reply)
            g_variant_unref(reply);
        while (g_main_context_iteration(context, FALSE)) {
        }
        return true;
    }

    // This process's login session: XDG_SESSION_ID, else what logind answers for "auto".
    static std::optional<std::string> sessionPath(GDBusConnection* connection) {
        // A set XDG_SESSION_ID is used without asking logind.
        if (const auto id = environmentValue("XDG_SESSION_ID"); !id.empty())
            return logindSessionPath(id);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, logindName, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "GetSession", g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, logindCallTimeoutMs, nullptr, &error);
        if (!reply) {
            g_error_free(error);
            return std::nullopt;
        }
        const gchar* path = nullptr;
        // The "&o" format borrows the string from the reply, so it is copied into `result` before
        // the reply is released.
        g_variant_get(reply, "(&o)", &path);
        std::string result = path;
        g_variant_unref(reply);
        return result;
    }

    static void saverSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
        // A signal whose arguments have another shape is ignored rather than misread.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
            return;
        gboolean active = FALSE;
        g_variant_get(parameters, "(b)", &active);
        auto* shared = static_cast<Shared*>(data);
        shared->saverActive = active;
        shared->report();
    }

    static void logindSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
            return;
        // Child 1 is the changed-properties dictionary; a PropertiesChanged that does not include
        // LockedHint leaves sessionLocked as it was.
        GVariant* changed = g_variant_get_child_value(parameters, 1);
        gboolean locked = FALSE;
        const bool found = g_variant_lookup(changed, "LockedHint", "b", &locked);
        g_variant_unref(changed);
        if (!found)
            return;
        auto* shared = static_cast<Shared*>(data);
        shared->sessionLocked = locked;
        shared->report();
    }

    void report() {
        // Example: saver active and session locked reports true once; the saver turning off while
        // LockedHint stays true changes nothing and posts nothing.
        const bool locked = saverActive || sessionLocked;
        if (locked == reportedLocked)
            return;
        reportedLocked = locked;
        // The task holds only a weak reference, so a handler posted after the monitor is destroyed
        // is dropped.
        DispatchQueue::main().async([weak = self, locked] {
            if (const auto shared = weak.lock())
                shared->handler(locked);
        });
    }
};

ScreenLockMonitor::ScreenLockMonitor(Handler handler, Buses buses)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->handler = std::move(handler);
    m_shared->buses = std::move(buses);
    m_shared->self = m_shared;
    // The thread gets a raw pointer; it stays valid because the destructor joins before m_shared
    // is released.
    m_shared->thread = std::thread([shared = m_shared.get()] { shared->run(); });
}

ScreenLockMonitor::~ScreenLockMonitor() {
    // Runs on the monitor's thread once its loop turns, so a loop not yet running still ends.
    g_main_context_invoke(
        m_shared->context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_shared->loop);
    // Joining waits for run()'s cleanup, so no callback can touch Shared after this.
    m_shared->thread.join();
}

bool ScreenLockMonitor::waitUntilListening(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_shared->mutex);
    // The predicate is checked first, so this returns true at once if run() already published;
    // otherwise it returns the predicate's value when the timeout ends.
    return m_shared->listeningChanged.wait_for(lock, timeout, [&] { return m_shared->listening; });
}

int ScreenLockMonitor::busCount() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->listeningBuses;
}

std::string ScreenLockMonitor::logindSessionPath(const std::string& id) {
    std::string path = "/org/freedesktop/login1/session/";
    if (id.empty())
        return path + "_";
    for (const char c : id) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            path += c;
            continue;
        }
        char escaped[4];
        // Example: id "a-1" becomes ".../session/a_2d1", '-' being byte 0x2d; the buffer holds
        // '_', two hex digits and the terminator.
        std::snprintf(escaped, sizeof escaped, "_%02x", static_cast<unsigned char>(c));
        path += escaped;
    }
    return path;
}

} // namespace kit
