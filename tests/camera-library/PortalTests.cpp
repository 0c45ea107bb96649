/*
 * Checks how PipeWire camera access is found, connected and refused. The socket path is resolved
 * from environment variables. A `.flatpak-info` file switches the remote to the portal.
 * `connectRemote` tells a missing socket from a refused one. `Privacy::videoAccess` blames either
 * the portal or the socket gate. `LibportalCameraPortal` answers "unavailable" when there is no
 * session bus or no portal on the bus. `FakeCameraPortal` and `FakeVideoDeviceFactory` let each
 * case fix the portal's answer and the devices, so only the rule under test decides the result.
 */
#include "camera-library/LibportalCameraPortal.h"
#include "camera-library/PipeWireRemote.h"
#include "camera-library/Privacy.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/camera-library/CameraTestSupport.h"
#include "tests/camera-library/FakeCameraPortal.h"
#include "tests/camera-library/FakeVideoDevice.h"
#include "tests/support/EnvironmentTable.h"
#include "tests/support/PipeWireTestDaemon.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/XvfbServer.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

using camlib::CameraPortal;
using camlib::PipeWireRemote;
using camlib::Privacy;
using camlib::SourceChoice;
using Status = CameraPortal::Access::Status;
using Gate = Privacy::VideoAccess::Gate;
using testsupport::FakeCameraPortal;
using testsupport::TempDir;

// Each case maps an environment to the expected socket. `XDG_RUNTIME_DIR` is joined with
// `pipewire-0`, and `PIPEWIRE_RUNTIME_DIR` wins over it. A bare `PIPEWIRE_REMOTE` name is joined
// to the runtime folder, and an absolute one is used as is. With no variables at all the path is
// empty.
TEST(PipeWireRemote, TheSocketIsFoundAsLibpipewireFindsIt) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string socket;
    };
    const std::vector<Case> cases = {
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/pipewire-0"},
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PIPEWIRE_RUNTIME_DIR", "/run/pw"}},
         "/run/pw/pipewire-0"},
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PIPEWIRE_REMOTE", "pipewire-1"}},
         "/run/user/1000/pipewire-1"},
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PIPEWIRE_REMOTE", "/tmp/pw.sock"}},
         "/tmp/pw.sock"},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PipeWireRemote::socketPath(testsupport::environmentTable(c.environment)),
                  c.socket);
}

TEST(PipeWireRemote, ASandboxGoesThroughThePortalAndTheDesktopThroughTheSocket) {
    TempDir dir;
    const auto environment = testsupport::environmentTable({{"XDG_RUNTIME_DIR", "/run/user/7"}});
    // The `.flatpak-info` file does not exist yet, so the remote is the desktop socket built from
    // `XDG_RUNTIME_DIR`.
    const PipeWireRemote desktop = PipeWireRemote::current(environment, dir / ".flatpak-info");
    EXPECT_FALSE(desktop.isPortal());
    EXPECT_EQ(desktop.socket, "/run/user/7/pipewire-0");

    // Once the file exists, the same call with the same environment reports a portal remote and
    // leaves the socket path empty.
    std::ofstream(dir / ".flatpak-info") << "[Application]\nname=org.example.Prisel\n";
    const PipeWireRemote sandbox = PipeWireRemote::current(environment, dir / ".flatpak-info");
    EXPECT_TRUE(sandbox.isPortal());
    EXPECT_TRUE(sandbox.socket.empty());
}

TEST(PipeWireRemote, ConnectingTellsAMissingDaemonFromARefusedSocket) {
    TempDir dir;
    // Nothing exists at this path, so the status is `absent` and the detail names the path it
    // tried.
    const auto missing = camlib::connectRemote({dir / "pipewire-0", nullptr}, {});
    EXPECT_EQ(missing.status, camlib::RemoteConnection::Status::absent);
    EXPECT_NE(missing.detail.find((dir / "pipewire-0").string()), std::string::npos);

    // A socket that listens inside a folder only its owner may enter.
    const auto locked = dir / "locked";
    std::filesystem::create_directories(locked);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `address` was zero-initialised and at most `size - 1` bytes are copied, so `sun_path` stays
    // null-terminated even if the path is cut.
    std::strncpy(address.sun_path, (locked / "pipewire-0").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    // `owner_all` replaces every other bit, so no other user may search the locked folder to reach
    // the socket.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    // Others may pass through the temporary folder, up to the locked one.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    // As the owner the connection succeeds, which shows that the refusal below comes from
    // permissions and not from a broken socket.
    EXPECT_EQ(camlib::connectRemote({locked / "pipewire-0", nullptr}, {}).status,
              camlib::RemoteConnection::Status::connected);
    // `asUnprivilegedUser` returns an empty optional when it cannot switch users, which leads to
    // the skip below. Otherwise it returns the lambda's result: refused, blamed on the pipewire
    // gate, and naming the socket path as the device.
    const auto refused = testsupport::asUnprivilegedUser([&] {
        const auto access = Privacy::videoAccess(
            SourceChoice::pipewire(), *std::make_shared<testsupport::FakeVideoDeviceFactory>(),
            {locked / "pipewire-0", nullptr});
        return !access.granted && access.gate == Gate::pipewire &&
               access.device == (locked / "pipewire-0").string();
    });
    ::close(server);
    if (!refused)
        GTEST_SKIP() << "could not run as an unprivileged user";
    EXPECT_TRUE(*refused);
}

// `questions` counts how often the fake portal was asked. "Unavailable" still grants access, so
// only an explicit refusal denies it. The scene, and an automatic choice with no camera behind the
// portal, never ask at all.
TEST(Privacy, PipeWireIsRefusedOnlyByThePortalOrTheSocket) {
    struct Case {
        const char* what;
        SourceChoice choice;
        Status answer;
        bool cameraPresent;
        bool granted;
        int questions;
    };
    const std::vector<Case> cases = {
        {"refused", SourceChoice::pipewire(), Status::refused, true, false, 1},
        {"granted", SourceChoice::pipewire(), Status::granted, true, true, 1},
        {"no portal answered", SourceChoice::pipewire(), Status::unavailable, true, true, 1},
        {"refused, found automatically", SourceChoice::automatic(), Status::refused, true, false,
         1},
        // Without a camera behind the portal the automatic choice looks at devices (none here)
        // and never asks.
        {"no camera behind the portal", SourceChoice::automatic(), Status::refused, false, true, 0},
        {"the scene", SourceChoice::scene(), Status::refused, true, true, 0},
    };
    for (const Case& c : cases) {
        auto portal = std::make_shared<FakeCameraPortal>(c.answer, c.cameraPresent);
        testsupport::FakeVideoDeviceFactory devices;
        // An empty socket path with the fake portal leaves the portal as the only thing that can
        // refuse.
        const auto access = Privacy::videoAccess(c.choice, devices, {{}, portal});
        EXPECT_EQ(access.granted, c.granted) << c.what;
        // The gate is only meaningful on a refusal, so it is only checked then.
        if (!access.granted) {
            EXPECT_EQ(access.gate, Gate::portal) << c.what;
        }
        EXPECT_EQ(portal->questions.load(), c.questions) << c.what;
    }
}

TEST(Privacy, APortalRefusalAlertsWithHowToAllowTheCamera) {
    kit::OffscreenBackend backend;
    auto root = std::make_shared<kit::ViewController>();
    auto window = kit::Window::create({0, 0, 390, 844});
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // `settle` lets the backend finish showing the window before an alert is presented on its root
    // controller.
    backend.settle();

    Privacy::Context context;
    context.choice = SourceChoice::pipewire();
    context.devices = std::make_shared<testsupport::FakeVideoDeviceFactory>();
    context.environment = testsupport::environmentTable({});
    // An empty socket path plus a refusing portal makes the portal the refusing gate.
    context.pipewire = {{}, std::make_shared<FakeCameraPortal>(Status::refused)};
    Privacy::showAlertIfNoAccessToVideo(*root, context);
    // The check answers asynchronously, so the presented controller is read anew on each poll
    // instead of once.
    const auto alert = [&] {
        return dynamic_cast<kit::AlertController*>(root->presentedViewController().get());
    };
    ASSERT_TRUE(testsupport::waitFor([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->title(), "No access to the camera");
    // For a portal refusal the message points to the system privacy settings, unlike the device
    // refusal, which names the "video" group.
    EXPECT_EQ(alert()->message(),
              "Prisel may not use the camera. Allow it in your system’s privacy "
              "settings (Settings, Privacy, Camera), then come back to Prisel.");
}

TEST(LibportalCameraPortal, WithoutASessionBusNothingIsAskedAndNothingBlocks) {
    // The session bus address is set to no value while `bus` is in scope, so the portal finds no
    // session bus.
    testsupport::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    camlib::LibportalCameraPortal portal;
    EXPECT_FALSE(portal.isCameraPresent());
    // With no bus, `requestAccess` returns at once as "unavailable", carries no remote, and says
    // in its detail that there is no session bus.
    const auto access = portal.requestAccess({});
    EXPECT_EQ(access.status, Status::unavailable);
    EXPECT_FALSE(access.remote);
    EXPECT_NE(access.detail.find("there is no session bus"), std::string::npos);
}

TEST(LibportalCameraPortal, ABusWithoutAPortalIsNoRefusal) {
    // Needs `dbus-daemon` to start a bus of its own, so the test is skipped where it is absent.
    if (!testsupport::PrivateBus::isAvailable())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs it)";
    // A bus of its own, with no services to start: nothing answers for the portal.
    testsupport::PrivateBus privateBus;
    ASSERT_TRUE(privateBus.start());
    // Pointing the session bus variable at the private bus makes the portal connect there, where
    // no portal service answers.
    testsupport::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", privateBus.address());

    camlib::LibportalCameraPortal portal;
    EXPECT_FALSE(portal.isCameraPresent());
    const auto access = portal.requestAccess({});
    // A bus with nothing behind the portal is "unavailable", not refused. The detail is printed on
    // failure and must explain why.
    EXPECT_EQ(access.status, Status::unavailable) << access.detail;
    EXPECT_FALSE(access.detail.empty());
}

} // namespace
