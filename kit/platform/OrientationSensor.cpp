/*
 * Follows the accelerometer orientation reported by a sensor proxy service on the system D-Bus,
 * from a thread of its own. That thread owns a GLib main context and loop. It connects, subscribes
 * to the service's ownership and property changes, and claims or releases the accelerometer as the
 * wanted state and the service's presence require. Requests from other threads are posted into
 * that context in order and counted, so waitUntilSettled can compare the requests asked with those
 * done. Readings reach the main queue through a weak pointer, and DeviceOrientationFeed ties one
 * such sensor to Device::current().
 */
#include "kit/platform/OrientationSensor.h"

#include "kit/dispatch/DispatchQueue.h"
#include "kit/platform/MessageBus.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace kit {

namespace {

constexpr const char* proxyName = "net.hadess.SensorProxy";
constexpr const char* proxyPath = "/net/hadess/SensorProxy";
constexpr const char* proxyInterface = "net.hadess.SensorProxy";
// Bounds how long a stuck service can block the sensor's thread on any one call.
constexpr int callTimeoutMs = 1000;

// A call to the bus or the proxy: its reply, or null for an error. Errors (the service not
// there, or gone) are expected and dropped.
GVariant* callSync(GDBusConnection* connection, const char* name, const char* path,
                   const char* interface, const char* method, GVariant* parameters,
                   const GVariantType* replyType) {
    return g_dbus_connection_call_sync(connection, name, path, interface, method, parameters,
                                       replyType, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr,
                                       nullptr);
}

// Runs `work` on the thread that runs `context`'s loop, in the order posted. Unlike
// g_main_context_invoke it never runs `work` on the calling thread.
void post(GMainContext* context, std::function<void()> work) {
    // The heap-allocated function belongs to the source. Its destroy notify deletes it after the
    // callback returns G_SOURCE_REMOVE, or when the source is dropped without running.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace

struct OrientationSensor::Shared {
    Handler handler;
    std::optional<std::string> address;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable settledChanged;
    // asked starts at 1 and done at 0, so waitUntilSettled first waits for run() to finish
    // connecting. After n calls to setClaimed it waits until done reaches n + 1.
    int asked = 1; // under mutex; the start counts as the first request
    int done = 0;  // under mutex
    bool connected = false;

    // The sensor's thread only.
    std::weak_ptr<Shared> self;
    GDBusConnection* connection = nullptr;
    guint ownerSubscription = 0;
    guint propertiesSubscription = 0;
    bool wanted = false;
    bool present = false;
    bool claimed = false;

    ~Shared() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void run() {
        // Made thread-default so that the connection and its signal subscriptions dispatch on this
        // context, the one the loop below runs.
        g_main_context_push_thread_default(context);
        if (address)
            connection = bus::connect(*address);
        if (connection)
            listen();
        {
            const std::lock_guard lock(mutex);
            // Set before finished() counts the start as done, so isConnected is settled once
            // waitUntilSettled returns true.
            connected = connection != nullptr;
        }
        finished();
        // The loop runs without a bus too, so that requests are answered in every case.
        g_main_loop_run(loop);
        if (connection) {
            if (claimed)
                release();
            g_dbus_connection_signal_unsubscribe(connection, ownerSubscription);
            g_dbus_connection_signal_unsubscribe(connection, propertiesSubscription);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        // Let unsubscribed callbacks' data go before the context does.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    void listen() {
        ownerSubscription = g_dbus_connection_signal_subscribe(
            connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", proxyName, G_DBUS_SIGNAL_FLAGS_NONE, &Shared::ownerSignal,
            this, nullptr);
        propertiesSubscription = g_dbus_connection_signal_subscribe(
            connection, proxyName, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            proxyPath, proxyInterface, G_DBUS_SIGNAL_FLAGS_NONE, &Shared::propertiesSignal, this,
            nullptr);
        // Subscriptions to a well-known sender listen once the bus has said who owns the name;
        // that answer comes before the reply to this call and is handled here.
        if (GVariant* reply = callSync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameHasOwner",
                                       g_variant_new("(s)", proxyName), G_VARIANT_TYPE("(b)"))) {
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            present = has;
            g_variant_unref(reply);
        }
        while (g_main_context_iteration(context, FALSE)) {
        }
    }

    // Claims when wanted and the service is there; releases when no longer wanted.
    void follow() {
        if (!connection)
            return;
        // With wanted true and present false, nothing is claimed until an owner signal sets
        // present and calls follow again.
        if (wanted && present && !claimed)
            claim();
        else if (!wanted && claimed)
            release();
    }

    void claim() {
        GVariant* reply = callSync(connection, proxyName, proxyPath, proxyInterface,
                                   "ClaimAccelerometer", nullptr, nullptr);
        // A failed claim leaves claimed false, and the next follow (from a new request or an owner
        // change) tries again.
        if (!reply)
            return;
        g_variant_unref(reply);
        claimed = true;
        GVariant* value =
            callSync(connection, proxyName, proxyPath, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", proxyInterface, "AccelerometerOrientation"),
                     G_VARIANT_TYPE("(v)"));
        if (!value)
            return;
        GVariant* inner = nullptr;
        g_variant_get(value, "(v)", &inner);
        // The current value is reported straight after claiming, without waiting for a property
        // change.
        report(inner);
        g_variant_unref(inner);
        g_variant_unref(value);
    }

    void release() {
        // Cleared before the call, so report stops forwarding at once even if the release call
        // fails.
        claimed = false;
        if (GVariant* reply = callSync(connection, proxyName, proxyPath, proxyInterface,
                                       "ReleaseAccelerometer", nullptr, nullptr))
            g_variant_unref(reply);
    }

    void report(GVariant* value) {
        if (!claimed || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            return;
        const auto orientation = deviceOrientationNamed(g_variant_get_string(value, nullptr));
        if (!orientation)
            return;
        // The weak pointer turns a reading still queued when the sensor is destroyed into nothing.
        DispatchQueue::main().async([weak = self, orientation = *orientation] {
            if (const auto shared = weak.lock())
                shared->handler(orientation);
        });
    }

    static void ownerSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
            return;
        const gchar* newOwner = nullptr;
        // NameOwnerChanged carries the name, the old owner and the new owner; an empty new owner
        // means the name has no owner now.
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
        auto* shared = static_cast<Shared*>(data);
        shared->present = newOwner && *newOwner;
        // A service that went away dropped its claims with it.
        if (!shared->present)
            shared->claimed = false;
        shared->follow();
    }

    static void propertiesSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
            return;
        auto* shared = static_cast<Shared*>(data);
        // Child 1 is the dictionary of changed values. Properties that are only invalidated (child
        // 2) are not read.
        GVariant* changed = g_variant_get_child_value(parameters, 1);
        if (GVariant* value = g_variant_lookup_value(changed, "AccelerometerOrientation",
                                                     G_VARIANT_TYPE_STRING)) {
            shared->report(value);
            g_variant_unref(value);
        }
        g_variant_unref(changed);
    }

    void finished() {
        {
            const std::lock_guard lock(mutex);
            ++done;
        }
        settledChanged.notify_all();
    }
};

OrientationSensor::OrientationSensor(Handler handler, std::optional<std::string> systemBus)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->handler = std::move(handler);
    // An empty optional falls back to the system bus found from the environment. An explicit
    // address is used as given, even if it cannot be reached.
    m_shared->address = systemBus ? std::move(systemBus) : bus::systemAddress();
    m_shared->self = m_shared;
    // The thread gets a raw pointer; m_shared keeps Shared alive until the destructor has joined
    // the thread.
    m_shared->thread = std::thread([shared = m_shared.get()] { shared->run(); });
}

OrientationSensor::~OrientationSensor() {
    // Quit is posted behind any pending requests, so they run before the loop stops. join then
    // waits for run() to release the claim and disconnect.
    post(m_shared->context, [loop = m_shared->loop] { g_main_loop_quit(loop); });
    m_shared->thread.join();
}

void OrientationSensor::setClaimed(bool claimed) {
    {
        const std::lock_guard lock(m_shared->mutex);
        // Counted before posting, so a waitUntilSettled right after this call cannot see done
        // catch up too early.
        ++m_shared->asked;
    }
    // The thread outlives every request: the destructor's quit is posted after them.
    post(m_shared->context, [shared = m_shared.get(), claimed] {
        shared->wanted = claimed;
        shared->follow();
        shared->finished();
    });
}

bool OrientationSensor::waitUntilSettled(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_shared->mutex);
    // The predicate guards against spurious wakeups. wait_for returns its final value, which is
    // false when the timeout ran out with work still pending.
    return m_shared->settledChanged.wait_for(lock, timeout,
                                             [&] { return m_shared->done >= m_shared->asked; });
}

bool OrientationSensor::isConnected() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->connected;
}

DeviceOrientationFeed::DeviceOrientationFeed(std::optional<std::string> systemBus)
    : m_sensor([](DeviceOrientation reading) { Device::current().sensorDidReport(reading); },
               std::move(systemBus)) {
    // The handler captures this, so the destructor removes it before m_sensor is destroyed.
    Device::current().setSensorClaimHandler([this](bool claimed) { m_sensor.setClaimed(claimed); });
}

DeviceOrientationFeed::~DeviceOrientationFeed() {
    Device::current().setSensorClaimHandler({});
}

} // namespace kit
