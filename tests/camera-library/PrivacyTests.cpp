/*
 * Checks Privacy's photo and video access decisions, its asynchronous answers and the alerts built
 * on them. Photo access depends on whether a folder can be listed, or created under an existing
 * parent. Video access depends on what the fake device factory reports for each node. Answers come
 * once, on the main thread, on a later turn. Alerts name the device or folder, do not stack, and
 * are dropped for a controller that is gone. Checks that need another user are skipped when
 * switching users fails.
 */
#include "camera-library/Privacy.h"
#include "kit/photos/PhotoLibrary.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/camera-library/CameraTestSupport.h"
#include "tests/camera-library/FakeVideoDevice.h"
#include "tests/support/EnvironmentTable.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using camlib::Privacy;
using camlib::SourceChoice;
using testsupport::asUnprivilegedUser;
using testsupport::FakeVideoDevice;
using testsupport::FakeVideoDeviceFactory;
using testsupport::TempDir;
namespace fs = std::filesystem;

kit::EnvironmentLookup table(std::map<std::string, std::string> values) {
    return testsupport::environmentTable(std::move(values));
}

TEST(Privacy, PhotoAccessIsGrantedForAFolderThatCanBeListed) {
    TempDir dir;
    // The folder is opened to group and others, so an unprivileged user can reach `Pictures` and
    // `Locked` inside it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::create_directories(dir / "Pictures");
    testsupport::writeFile(dir / "file", "not a folder");
    EXPECT_TRUE(Privacy::photoAccess(dir / "Pictures"));
    // A missing folder whose parent exists is granted. One two levels down is refused, and so is a
    // regular file.
    EXPECT_TRUE(Privacy::photoAccess(dir / "Missing")) << "an empty folder to be";
    EXPECT_FALSE(Privacy::photoAccess(dir / "Missing" / "Deeper"));
    EXPECT_FALSE(Privacy::photoAccess(dir / "file"));

    fs::create_directories(dir / "Locked" / "Inside");
    // With no permission bits on `Locked`, an unprivileged user can neither list it nor reach
    // anything below it, whether that exists or not.
    fs::permissions(dir / "Locked", fs::perms::none);
    const fs::path open = dir / "Pictures", locked = dir / "Locked",
                   inside = dir / "Locked" / "Inside", below = dir / "Locked" / "Missing";
    const auto results = asUnprivilegedUser([&] {
        return Privacy::photoAccess(open) && !Privacy::photoAccess(locked) &&
               !Privacy::photoAccess(inside) && !Privacy::photoAccess(below);
    });
    // The permissions are given back before any skip, so the folder can be entered and cleaned up
    // whatever happens.
    fs::permissions(dir / "Locked", fs::perms::owner_all);
    if (!results)
        GTEST_SKIP() << "could not run as an unprivileged user";
    EXPECT_TRUE(*results);
}

TEST(Privacy, VideoAccessIsRefusedOnlyForPermissionErrors) {
    struct Case {
        const char* what;
        SourceChoice choice;
        std::map<std::string, int> nodes; // path -> 0 (a camera), -1 (not a camera) or errno
        bool granted;
        std::string refused;
    };
    // Access is refused only when a permission error leaves no camera. An `EACCES` or `EPERM`
    // beside a real camera is granted. A chosen device that is missing or busy (`EBUSY`) is
    // granted. The scene never looks at devices.
    const std::vector<Case> cases = {
        {"the scene camera", SourceChoice::scene(), {{"/dev/video0", EACCES}}, true, ""},
        {"no device at all", SourceChoice::automatic(), {}, true, ""},
        {"a camera", SourceChoice::automatic(), {{"/dev/video0", 0}}, true, ""},
        {"only a refused node",
         SourceChoice::automatic(),
         {{"/dev/video0", EACCES}},
         false,
         "/dev/video0"},
        {"a refused node beside a camera",
         SourceChoice::automatic(),
         {{"/dev/video0", EPERM}, {"/dev/video1", 0}},
         true,
         ""},
        {"a refused node beside a non-camera",
         SourceChoice::automatic(),
         {{"/dev/video0", -1}, {"/dev/video1", EPERM}},
         false,
         "/dev/video1"},
        {"a chosen device refused",
         SourceChoice::device("/dev/video3"),
         {{"/dev/video3", EACCES}},
         false,
         "/dev/video3"},
        {"a chosen device missing", SourceChoice::device("/dev/video3"), {}, true, ""},
        {"a chosen device busy",
         SourceChoice::device("/dev/video3"),
         {{"/dev/video3", EBUSY}},
         true,
         ""},
    };
    for (const Case& c : cases) {
        FakeVideoDeviceFactory factory;
        for (const auto& [path, kind] : c.nodes) {
            // A positive value is an errno the factory returns when opening that path. Both 0 and
            // -1 add a webcam, but only 0 makes it capture-capable.
            if (kind > 0) {
                factory.refuse(path, kind);
                continue;
            }
            auto device = FakeVideoDevice::webcam();
            device->setCaptureCapable(kind == 0);
            factory.add(path, device);
        }
        const auto access = Privacy::videoAccess(c.choice, factory);
        EXPECT_EQ(access.granted, c.granted) << c.what;
        EXPECT_EQ(access.device, c.refused) << c.what;
    }
}

// A root controller in a visible window on the off-screen backend.
struct Screen {
    // Declared first, so the backend exists before the window below is created and is destroyed
    // after it.
    kit::OffscreenBackend backend;
    std::shared_ptr<kit::ViewController> root = std::make_shared<kit::ViewController>();
    std::shared_ptr<kit::Window> window = kit::Window::create({0, 0, 390, 844});
    Screen() {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        backend.settle();
    }
    // Returns null when nothing is presented, or when what is presented is not an alert.
    [[nodiscard]] kit::AlertController* alert() const {
        return dynamic_cast<kit::AlertController*>(root->presentedViewController().get());
    }
};

// Only `/dev/video4` is known, and it fails with `EACCES`, so an automatic choice is refused and
// names `/dev/video4`.
Privacy::Context refusingContext(std::shared_ptr<FakeVideoDeviceFactory> factory) {
    factory->refuse("/dev/video4", EACCES);
    return {SourceChoice::automatic(), factory, table({})};
}

TEST(Privacy, AnswersOnTheMainThreadOnALaterTurn) {
    auto refusing = std::make_shared<FakeVideoDeviceFactory>();
    TempDir home;
    fs::create_directories(home / "Pictures");
    struct Answer {
        int calls = 0;
        bool granted = false;
        bool onMain = true;
    };
    // The returned callback holds the `Answer` by reference. The `Answer` objects outlive the wait
    // and the drain below.
    auto record = [](Answer& answer) {
        return [&answer](bool granted) {
            ++answer.calls;
            answer.granted = granted;
            answer.onMain = answer.onMain && kit::isMainThread();
        };
    };
    Answer scene, refused, photos, noHome;
    Privacy::videoPrivacy(record(scene), {SourceChoice::scene(), refusing, table({})});
    Privacy::videoPrivacy(record(refused), refusingContext(refusing));
    Privacy::photoPrivacy(
        record(photos), {SourceChoice::scene(), refusing, table({{"HOME", home.path().string()}})});
    // Without `HOME` no pictures folder can be derived, so photo access is refused, while the
    // `HOME` case above is granted.
    Privacy::photoPrivacy(record(noHome), {SourceChoice::scene(), refusing, table({})});
    // No callback has run when the calls return, so every answer comes on a later turn.
    EXPECT_EQ(scene.calls + refused.calls + photos.calls + noHome.calls, 0);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return scene.calls && refused.calls && photos.calls && noHome.calls; }));
    // Draining after the wait lets any second, queued answer run, so the count of 1 below proves
    // there is none.
    kit::DispatchQueue::main().drain();
    for (const Answer* answer : {&scene, &refused, &photos, &noHome}) {
        EXPECT_EQ(answer->calls, 1);
        EXPECT_TRUE(answer->onMain);
    }
    EXPECT_TRUE(scene.granted);
    EXPECT_FALSE(refused.granted);
    EXPECT_TRUE(photos.granted);
    EXPECT_FALSE(noHome.granted);
}

TEST(Privacy, AlertsNameTheDeviceOrFolderAndHowToGetAccessOnce) {
    Screen screen;
    auto factory = std::make_shared<FakeVideoDeviceFactory>();
    // Granted: no alert.
    Privacy::showAlertIfNoAccessToVideo(*screen.root, {SourceChoice::scene(), factory, table({})});
    bool answered = false;
    // A second request with the same context serves as a marker. Once it has answered and the
    // backend has settled, the granted check has had its turn and still presented nothing.
    Privacy::videoPrivacy([&](bool) { answered = true; },
                          {SourceChoice::scene(), factory, table({})});
    ASSERT_TRUE(testsupport::waitFor([&] { return answered; }));
    screen.backend.settle();
    EXPECT_EQ(screen.alert(), nullptr);

    // Refused: an alert naming the device and the group.
    Privacy::showAlertIfNoAccessToVideo(*screen.root, refusingContext(factory));
    ASSERT_TRUE(testsupport::waitFor([&] { return screen.alert() != nullptr; }));
    // Advancing the backend lets the presentation finish before its title and message are read.
    screen.backend.advance(0.5);
    kit::AlertController* camera = screen.alert();
    EXPECT_EQ(camera->title(), "No access to the camera");
    EXPECT_EQ(camera->message(), "Prisel may not open /dev/video4. Add your user to the “video” "
                                 "group (sudo usermod -aG video $USER), then log out and back in.");
    ASSERT_EQ(camera->actions().size(), 1u);
    // Asking again while it shows does not stack a second one.
    Privacy::showCameraAlert(*screen.root);
    screen.backend.advance(0.5);
    EXPECT_EQ(camera->presentedViewController(), nullptr);

    // Dismissed, the library alert names the pictures folder.
    camera->dismiss(false);
    screen.backend.advance(0.5);
    ASSERT_EQ(screen.alert(), nullptr);
    Privacy::showLibraryAlert(*screen.root,
                              {SourceChoice::scene(), factory, table({{"HOME", "/home/ana"}})});
    screen.backend.advance(0.5);
    ASSERT_NE(screen.alert(), nullptr);
    EXPECT_EQ(screen.alert()->title(), "No access to your pictures");
    EXPECT_NE(screen.alert()->message().find("/home/ana/Pictures"), std::string::npos);
}

TEST(Privacy, AnAlertForAControllerThatIsGoneIsNotShown) {
    auto factory = std::make_shared<FakeVideoDeviceFactory>();
    // This controller never joins a window, and the test holds its only strong reference.
    auto controller = std::make_shared<kit::ViewController>();
    Privacy::showAlertIfNoAccessToVideo(*controller, refusingContext(factory));
    std::weak_ptr<kit::ViewController> weak = controller;
    controller.reset();
    // The pending check does not keep the controller alive ...
    EXPECT_TRUE(weak.expired());
    // ... and finds it gone when it answers.
    bool answered = false;
    // Waiting for a later request with the same refusing context, then draining the main queue,
    // lets the earlier check answer after its controller has been released.
    Privacy::videoPrivacy([&](bool) { answered = true; }, refusingContext(factory));
    ASSERT_TRUE(testsupport::waitFor([&] { return answered; }));
    kit::DispatchQueue::main().drain();
}

} // namespace

// Outside the anonymous namespace. `Context::current` picks up the shared photo library's folder
// in normalised form. A folder path that runs through a regular file is refused.
TEST(Privacy, PhotoAccessAsksAboutThePhotoLibrarysFolder) {
    TempDir temp;
    fs::create_directories(temp / "library");
    { std::ofstream(temp / "file") << "x"; }
    struct Case {
        fs::path folder;
        bool granted;
    };
    const Case cases[] = {{temp / "library", true}, {temp / "file" / "library", false}};
    for (const Case& c : cases) {
        kit::PhotoLibrary::shared().setLibraryFolder(c.folder);
        const auto context = Privacy::Context::current();
        ASSERT_TRUE(context.photoFolder);
        EXPECT_EQ(*context.photoFolder, c.folder.lexically_normal());
        std::optional<bool> answer;
        Privacy::photoPrivacy([&](bool granted) { answer = granted; });
        ASSERT_TRUE(testsupport::waitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.granted) << c.folder;
    }
    // The shared library outlives this test, so its folder is cleared for the tests that follow.
    kit::PhotoLibrary::shared().setLibraryFolder(std::nullopt);
}
