#pragma once

#include "tests/support/XvfbServer.h"

#include <chrono>
#include <filesystem>
#include <gio/gio.h>
#include <poll.h>
#include <string>
#include <vector>

namespace testsupport {

// iio-sensor-proxy as python3-dbusmock's template plays it, on a test's own bus, with an
// accelerometer: the orientation is set by the test, and the service tells its claimers.
class SensorProxyMock {
  public:
    // Whether python3-dbusmock is installed (scripts/setup installs it), for the system's
    // Python, which is the one Debian's package serves.
    [[nodiscard]] static bool isAvailable() {
        return std::filesystem::exists(python) &&
               std::filesystem::exists("/usr/lib/python3/dist-packages/dbusmock/templates/"
                                       "iio-sensors-proxy.py");
    }

    explicit SensorProxyMock(std::string busAddress) : m_address(std::move(busAddress)) {}
    ~SensorProxyMock() {
        m_service.stop();
        if (m_connection)
            g_object_unref(m_connection);
    }
    SensorProxyMock(const SensorProxyMock&) = delete;
    SensorProxyMock& operator=(const SensorProxyMock&) = delete;

    // Starts the service reading `orientation` and waits until it owns its name.
    bool start(const std::string& orientation) {
        if (!connect())
            return false;
        const std::string parameters =
            R"({"has_accelerometer": true, "accelerometer_orientation": ")" + orientation + R"("})";
        if (!m_service.start({"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + m_address, python, "-m",
                              "dbusmock", "--system", "--template", "iio-sensors-proxy",
                              "--parameters", parameters, "--logfile", "/dev/null"}))
            return false;
        // The interpreter takes a moment to start; a hang is the only way to run out.
        for (int i = 0; i < 3000; ++i) {
            if (hasOwner())
                return true;
            ::poll(nullptr, 0, 10);
        }
        return false;
    }

    // Sets the accelerometer's reading; the service tells those who claimed it.
    bool setOrientation(const std::string& orientation) {
        GVariant* reply =
            call("SetInternalProperty",
                 g_variant_new("(ssv)", "net.hadess.SensorProxy", "AccelerometerOrientation",
                               g_variant_new_string(orientation.c_str())));
        if (!reply)
            return false;
        g_variant_unref(reply);
        return true;
    }

    // The bus names that hold a claim on the accelerometer.
    [[nodiscard]] std::vector<std::string> claimers() {
        std::vector<std::string> names;
        GVariant* reply = call("GetInternalProperty", g_variant_new("(s)", "AccelerometerOwners"));
        if (!reply)
            return names;
        GVariant* list = g_variant_get_child_value(reply, 0);
        if (GVariant* inner = g_variant_is_of_type(list, G_VARIANT_TYPE_VARIANT)
                                  ? g_variant_get_variant(list)
                                  : g_variant_ref(list)) {
            GVariantIter iter;
            g_variant_iter_init(&iter, inner);
            const gchar* name = nullptr;
            while (g_variant_iter_next(&iter, "&s", &name))
                names.emplace_back(name);
            g_variant_unref(inner);
        }
        g_variant_unref(list);
        g_variant_unref(reply);
        return names;
    }

  private:
    static constexpr const char* python = "/usr/bin/python3";

    bool connect() {
        if (m_connection)
            return true;
        m_connection = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        return m_connection != nullptr;
    }

    bool hasOwner() {
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "net.hadess.SensorProxy"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply)
            return false;
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        return has;
    }

    GVariant* call(const char* method, GVariant* parameters) {
        return g_dbus_connection_call_sync(m_connection, "net.hadess.SensorProxy",
                                           "/net/hadess/SensorProxy", "org.freedesktop.DBus.Mock",
                                           method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           10000, nullptr, nullptr);
    }

    std::string m_address;
    GDBusConnection* m_connection = nullptr;
    ChildProcess m_service;
};

} // namespace testsupport
