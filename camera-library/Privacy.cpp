#include "camera-library/Privacy.h"

#include "camera-library/CameraImpl.h"
#include "camera-library/DeviceProbe.h"
#include "camera-library/Localization.h"
#include "camera-library/V4l2DeviceFactory.h"
#include "camera-library/VideoDeviceFactory.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/io/UserDirectories.h"
#include "kit/photos/PhotoLibrary.h"
#include "kit/ui/AlertController.h"

#include <dirent.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace camlib {

namespace {

// The device the last camera check found refused, for the alert's text. Checks run on pool
// threads; alerts read it on the main thread.
std::mutex refusedMutex;
std::string refusedDevice;

void rememberRefusal(const Privacy::VideoAccess& access) {
    std::lock_guard lock(refusedMutex);
    refusedDevice = access.granted ? std::string() : access.device;
}

std::string lastRefusedDevice() {
    std::lock_guard lock(refusedMutex);
    return refusedDevice;
}

bool canList(const std::filesystem::path& folder) {
    if (::access(folder.c_str(), R_OK | X_OK) != 0)
        return false;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return false;
    ::closedir(listing);
    return true;
}

bool isShowingAlert(kit::ViewController& controller, const std::string& title) {
    for (auto shown = controller.presentedViewController(); shown;
         shown = shown->presentedViewController()) {
        const auto* alert = dynamic_cast<const kit::AlertController*>(shown.get());
        if (alert && alert->title() == title)
            return true;
    }
    return false;
}

void presentAlert(kit::ViewController& controller, std::string title, std::string message) {
    if (isShowingAlert(controller, title))
        return;
    auto alert = kit::AlertController::create(std::move(title), std::move(message));
    alert->addAction({localized("ok"), kit::AlertAction::Style::cancel, {}});
    controller.present(alert, true);
}

} // namespace

Privacy::Context Privacy::Context::current() {
    std::optional<std::filesystem::path> photoFolder;
    if (auto folder = kit::PhotoLibrary::shared().libraryFolder(); !folder.empty())
        photoFolder = std::move(folder);
    return {CameraImpl::sourceChoice(), std::make_shared<V4l2DeviceFactory>(),
            processEnvironmentLookup(), std::move(photoFolder)};
}

Privacy::VideoAccess Privacy::videoAccess(const SourceChoice& choice, VideoDeviceFactory& devices) {
    switch (choice.kind) {
    case SourceChoice::Kind::scene:
        return {};
    case SourceChoice::Kind::device: {
        auto opened = devices.open(choice.devicePath);
        if (!opened && (opened.error() == EACCES || opened.error() == EPERM))
            return {false, choice.devicePath};
        return {};
    }
    case SourceChoice::Kind::automatic: {
        const auto probes = probeDevices(devices, devices.devicePaths());
        for (const DeviceProbe& probe : probes)
            if (probe.isCamera())
                return {};
        for (const DeviceProbe& probe : probes)
            if (probe.isRefused())
                return {false, probe.path};
        return {};
    }
    }
    return {};
}

bool Privacy::photoAccess(const std::filesystem::path& folder) {
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        const auto parent = folder.parent_path();
        return !parent.empty() && std::filesystem::is_directory(parent, error) && canList(parent);
    }
    return !error && std::filesystem::is_directory(status) && canList(folder);
}

void Privacy::videoPrivacy(Completion completion) {
    videoPrivacy(std::move(completion), Context::current());
}

void Privacy::videoPrivacy(Completion completion, Context context) {
    if (!context.devices)
        context.devices = std::make_shared<V4l2DeviceFactory>();
    // The completion moves on to the main thread, so that whatever it holds is let go there.
    kit::DispatchQueue::global().async(
        [completion = std::move(completion), context = std::move(context)]() mutable {
            const VideoAccess access = videoAccess(context.choice, *context.devices);
            rememberRefusal(access);
            kit::DispatchQueue::main().async([completion = std::move(completion),
                                              granted = access.granted] { completion(granted); });
        });
}

void Privacy::photoPrivacy(Completion completion) {
    photoPrivacy(std::move(completion), Context::current());
}

void Privacy::photoPrivacy(Completion completion, Context context) {
    if (!context.environment)
        context.environment = processEnvironmentLookup();
    kit::DispatchQueue::global().async(
        [completion = std::move(completion), context = std::move(context)]() mutable {
            const auto folder = context.photoFolder ? context.photoFolder
                                                    : kit::picturesFolder(context.environment);
            const bool granted = folder && photoAccess(*folder);
            kit::DispatchQueue::main().async(
                [completion = std::move(completion), granted] { completion(granted); });
        });
}

void Privacy::showAlertIfNoAccessToVideo(kit::ViewController& controller) {
    showAlertIfNoAccessToVideo(controller, Context::current());
}

void Privacy::showAlertIfNoAccessToVideo(kit::ViewController& controller, Context context) {
    videoPrivacy(
        [weak = controller.weak_from_this()](bool granted) {
            if (granted)
                return;
            if (auto alive = weak.lock())
                showCameraAlert(*alive);
        },
        std::move(context));
}

void Privacy::showCameraAlert(kit::ViewController& controller) {
    const std::string device = lastRefusedDevice();
    presentAlert(controller, localized("camera.alert.title"),
                 device.empty()
                     ? localized("camera.alert.unknown")
                     : substitute(localized("camera.alert.refused"), {{"device", device}}));
}

void Privacy::showLibraryAlert(kit::ViewController& controller) {
    showLibraryAlert(controller, Context::current());
}

void Privacy::showLibraryAlert(kit::ViewController& controller, const Context& context) {
    const auto folder = context.photoFolder
                            ? context.photoFolder
                            : kit::picturesFolder(context.environment ? context.environment
                                                                      : processEnvironmentLookup());
    std::error_code error;
    const bool missing = folder && std::filesystem::status(*folder, error).type() ==
                                       std::filesystem::file_type::not_found;
    presentAlert(
        controller, localized("library.alert.title"),
        folder ? substitute(localized(missing ? "library.alert.missing" : "library.alert.refused"),
                            {{"folder", folder->string()}})
               : localized("library.alert.unknown"));
}

} // namespace camlib
