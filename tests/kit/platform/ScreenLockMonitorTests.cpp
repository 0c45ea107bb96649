/*
 * Tests ScreenLockMonitor on one private dbus-daemon that serves as both its session and its
 * system bus. Announcer is a separate GDBus client that emits the signals a desktop sends:
 * screen-saver ActiveChanged and logind's PropertiesChanged carrying LockedHint. Watch records
 * each locked or unlocked report and pumps the main queue until enough arrive. The fixture sets
 * XDG_SESSION_ID so the monitor's logind session path is known. lockSignals lets one test run each
 * announcement kind in turn.
 */
#include "kit/dispatch/DispatchQueue.h"
#include "kit/platform/ScreenLockMonitor.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ScopedEnvironment.h"

#include <chrono>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using kit::ScreenLockMonitor;

namespace {

constexpr auto listenTimeout = std::chrono::seconds(20);
// The session id the fixture puts in XDG_SESSION_ID; "c8" in the session test stands for some
// other session.
constexpr const char* sessionId = "c7";

// A client of the private bus that announces lock changes as a desktop does.
class Announcer {
  public:
    explicit Announcer(const std::string& address) {
        GError* error = nullptr;
        // On failure it records a test failure and leaves m_connection null, which isConnected
        // reports.
        m_connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    ~Announcer() {
        if (m_connection)
            g_object_unref(m_connection);
    }
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    [[nodiscard]] bool isConnected() const { return m_connection != nullptr; }

    // Takes logind's name, as its signals come from it.
    bool ownLogindName() {
        // The monitor is expected to take LockedHint signals only from the logind name, so the
        // announcer claims that name; a null reply means the request failed.
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply)
            return false;
        g_variant_unref(reply);
        return true;
    }

    void screenSaver(const char* interface, bool active) {
        emit("/org/freedesktop/ScreenSaver", interface, "ActiveChanged",
             g_variant_new("(b)", active));
    }

    void lockedHint(bool locked, const std::string& path) {
        // Builds the changed-properties dictionary holding only LockedHint for the logind session
        // interface.
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(locked));
        emit(path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
             g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr));
    }

  private:
    void emit(const char* path, const char* interface, const char* member, GVariant* parameters) {
        GError* error = nullptr;
        // A null destination broadcasts the signal to every listener on the bus.
        if (!g_dbus_connection_emit_signal(m_connection, nullptr, path, interface, member,
                                           parameters, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        // Flushing before returning sends each announcement in the order made, which the session
        // test's ordering argument relies on.
        g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
    }

    GDBusConnection* m_connection = nullptr;
};

// A monitor on the private bus (as both its session and its system bus) and what it reported.
struct Watch {
    std::vector<bool> reports;
    std::unique_ptr<ScreenLockMonitor> monitor;

    // The same address goes to both buses, so the monitor's session and system connections meet
    // the same announcer.
    explicit Watch(const std::string& address)
        : monitor(std::make_unique<ScreenLockMonitor>(
              [this](bool locked) { reports.push_back(locked); },
              ScreenLockMonitor::Buses{.session = address, .system = address})) {}

    // Runs the main queue until `count` reports came.
    bool waitForReports(std::size_t count) {
        return kit::DispatchQueue::main().runUntil([&] { return reports.size() >= count; },
                                                   listenTimeout);
    }
};

class ScreenLockMonitorOnABus : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::PrivateBus::isAvailable())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
        ASSERT_TRUE(m_bus.start());
    }

    testsupport::PrivateBus m_bus;
    // Gives every test in this fixture the session id whose path lockSignals and the session test
    // use.
    testsupport::ScopedEnvironment m_session{"XDG_SESSION_ID", sessionId};
};

struct LockSignal {
    const char* name;
    void (*announce)(Announcer&, bool locked);
};

// Each entry sends one kind of announcement, so one test can check that every kind locks and
// unlocks.
const LockSignal lockSignals[] = {
    {"freedesktop screen saver",
     [](Announcer& a, bool locked) { a.screenSaver("org.freedesktop.ScreenSaver", locked); }},
    {"GNOME screen saver",
     [](Announcer& a, bool locked) { a.screenSaver("org.gnome.ScreenSaver", locked); }},
    {"logind's LockedHint",
     [](Announcer& a, bool locked) {
         // Uses the monitor's own path function with the fixture's session id, so the path matches
         // what the monitor watches.
         a.lockedHint(locked, ScreenLockMonitor::logindSessionPath(sessionId));
     }},
};

TEST_F(ScreenLockMonitorOnABus, EachAnnouncementLocksAndUnlocks) {
    Announcer announcer(m_bus.address());
    ASSERT_TRUE(announcer.isConnected());
    // The logind name is taken before any Watch starts listening.
    ASSERT_TRUE(announcer.ownLogindName());
    for (const LockSignal& signal : lockSignals) {
        SCOPED_TRACE(signal.name);
        // A fresh monitor for each signal kind keeps reports from different kinds apart.
        Watch watch(m_bus.address());
        ASSERT_TRUE(watch.monitor->waitUntilListening(listenTimeout));
        // Both buses reachable; they are the same daemon, but they count as two connections.
        EXPECT_EQ(watch.monitor->busCount(), 2);

        signal.announce(announcer, true);
        ASSERT_TRUE(watch.waitForReports(1));
        signal.announce(announcer, false);
        ASSERT_TRUE(watch.waitForReports(2));
        EXPECT_EQ(watch.reports, (std::vector<bool>{true, false}));
    }
}

// The announcements of one connection arrive in order, so nothing between the two reports
// may have reported.
TEST_F(ScreenLockMonitorOnABus, OnlyThisLoginSessionCounts) {
    Announcer announcer(m_bus.address());
    ASSERT_TRUE(announcer.isConnected());
    ASSERT_TRUE(announcer.ownLogindName());
    Watch watch(m_bus.address());
    ASSERT_TRUE(watch.monitor->waitUntilListening(listenTimeout));

    const auto ours = ScreenLockMonitor::logindSessionPath(sessionId);
    const auto other = ScreenLockMonitor::logindSessionPath("c8");
    // Only the two announcements for our session path may report, so the result is exactly true,
    // then false.
    announcer.lockedHint(true, other);
    announcer.lockedHint(true, ours);
    announcer.lockedHint(false, other);
    announcer.lockedHint(false, ours);
    ASSERT_TRUE(watch.waitForReports(2));
    EXPECT_EQ(watch.reports, (std::vector<bool>{true, false}));
}

TEST(ScreenLockMonitor, WithoutABusItListensToNothingAndStopsAtOnce) {
    std::vector<bool> reports;
    {
        // Neither address has a bus behind it.
        ScreenLockMonitor monitor([&](bool locked) { reports.push_back(locked); },
                                  {.session = "unix:path=/nonexistent/bus",
                                   .system = "unix:path=/nonexistent/system_bus_socket"});
        // Listening still settles, with zero buses, so waitUntilListening returns true instead of
        // timing out.
        ASSERT_TRUE(monitor.waitUntilListening(listenTimeout));
        EXPECT_EQ(monitor.busCount(), 0);
    }
    // Drained after the monitor is gone, so a report it had queued would still show up here.
    kit::DispatchQueue::main().drain();
    EXPECT_TRUE(reports.empty());
}

// Letters and digits pass through unchanged, '-' and '.' become "_2d" and "_2e" (underscore plus
// the byte in hex), and an empty id becomes "_".
TEST(ScreenLockMonitor, SessionPathsEscapeAsLogindDoes) {
    const struct {
        const char* id;
        const char* path;
    } cases[] = {
        {"3", "/org/freedesktop/login1/session/3"},
        {"c1", "/org/freedesktop/login1/session/c1"},
        {"a-b.c", "/org/freedesktop/login1/session/a_2db_2ec"},
        {"", "/org/freedesktop/login1/session/_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenLockMonitor::logindSessionPath(c.id), c.path) << c.id;
}

} // namespace
