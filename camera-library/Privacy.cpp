/*
 * Answers, off the main thread, whether the process may use the camera and the pictures folder,
 * and builds the alerts that explain a refusal. videoPrivacy and photoPrivacy run their checks on
 * the global queue and call the completion on the main queue with the answer. videoPrivacy also
 * stores the result of each check, which cameraAlertMessage reads later to name the device,
 * PipeWire socket or portal that refused. A Context bundles the source choice, device factory,
 * environment, photo folder and PipeWire remote; the one-argument overloads build it from the
 * current process. An alert is presented only when no alert with the same title is already in the
 * presentation chain.
 */
#include "camera-library/Privacy.h"

#include "camera-library/CameraImpl.h"
#include "camera-library/DeviceProbe.h"
#include "camera-library/Localization.h"
#include "camera-library/PipeWireCameras.h"
#include "camera-library/V4l2DeviceFactory.h"
#include "camera-library/VideoDeviceFactory.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/io/Translation.h"
#include "kit/io/UserDirectories.h"
#include "kit/photos/PhotoLibrary.h"
#include "kit/ui/AlertController.h"

#include <cerrno>
#include <dirent.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace camlib {

namespace {

// What the last camera check found refused, for the alert's text. Checks run on pool threads;
// alerts read it on the main thread.
std::mutex refusedMutex;
// A check that found no refusal stores its granted answer here too, which cameraAlertMessage turns
// into the generic message.
Privacy::VideoAccess lastAccess;

void rememberRefusal(const Privacy::VideoAccess& access) {
    std::lock_guard lock(refusedMutex);
    lastAccess = access;
}

Privacy::VideoAccess lastRefusal() {
    std::lock_guard lock(refusedMutex);
    return lastAccess;
}

// How long the automatic choice looks for PipeWire cameras.
constexpr std::chrono::milliseconds pipewireTimeout{2000};

Privacy::VideoAccess pipewireAccess(const PipeWireRemote& remote) {
    using Gate = Privacy::VideoAccess::Gate;
    // Only a refused connection counts as a refusal; a connection that succeeds, or fails any
    // other way, answers with the default access.
    const RemoteConnection connection = connectRemote(remote, {});
    if (connection.status != RemoteConnection::Status::refused)
        return {};
    // Through the portal the refusal is reported by its gate alone, with no device named;
    // otherwise the socket path is the name the alert shows.
    if (remote.portal)
        return {false, {}, Gate::portal};
    return {false, remote.socket.string(), Gate::pipewire};
}

bool canList(const std::filesystem::path& folder) {
    // access checks the read and search bits, and opendir then confirms that the folder really
    // opens.
    if (::access(folder.c_str(), R_OK | X_OK) != 0)
        return false;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return false;
    ::closedir(listing);
    return true;
}

bool isShowingAlert(kit::ViewController& controller, const std::string& title) {
    // Walks the whole chain of presented controllers, so an alert presented over another
    // controller is still found.
    for (auto shown = controller.presentedViewController(); shown;
         shown = shown->presentedViewController()) {
        const auto* alert = dynamic_cast<const kit::AlertController*>(shown.get());
        if (alert && alert->title() == title)
            return true;
    }
    return false;
}

void presentAlert(kit::ViewController& controller, std::string title, std::string message) {
    // Repeated checks that each refuse would otherwise stack identical alerts.
    if (isShowingAlert(controller, title))
        return;
    auto alert = kit::AlertController::create(std::move(title), std::move(message));
    alert->addAction({localized("ok"), kit::AlertAction::Style::cancel, {}});
    controller.present(alert, true);
}

} // namespace

Privacy::Context Privacy::Context::current() {
    // Only a folder the user named (--library); else the one user-dirs names, found again.
    std::optional<std::filesystem::path> photoFolder;
    // The folder counts only when it was set explicitly; otherwise photoFolder stays empty and the
    // pictures folder is looked up again from the environment at check time.
    if (auto folder = kit::PhotoLibrary::shared().libraryFolder();
        !folder.empty() && kit::PhotoLibrary::shared().hasLibraryFolderSet())
        photoFolder = std::move(folder);
    return {CameraImpl::sourceChoice(), std::make_shared<V4l2DeviceFactory>(),
            processEnvironmentLookup(), std::move(photoFolder), PipeWireRemote::current()};
}

Privacy::VideoAccess Privacy::videoAccess(const SourceChoice& choice, VideoDeviceFactory& devices,
                                          const PipeWireRemote& pipewire) {
    // PipeWire decides when it is chosen, or in automatic mode when a remote exists and offers a
    // camera within two seconds. Otherwise the automatic choice falls through to probing devices:
    // for example, an automatic choice with an empty remote goes straight to the device probe.
    if (choice.kind == SourceChoice::Kind::pipewire ||
        (choice.kind == SourceChoice::Kind::automatic && !pipewire.isEmpty() &&
         offersCamera(pipewire, pipewireTimeout)))
        return pipewireAccess(pipewire);
    switch (choice.kind) {
    case SourceChoice::Kind::scene:
        return {};
    case SourceChoice::Kind::pipewire:
        return {}; // answered above
    case SourceChoice::Kind::device: {
        auto opened = devices.open(choice.devicePath);
        // Only EACCES or EPERM is a refusal; any other open error answers granted, so the alert is
        // kept for permission problems.
        if (!opened && (opened.error().code == EACCES || opened.error().code == EPERM))
            return {false, choice.devicePath};
        return {};
    }
    case SourceChoice::Kind::automatic: {
        const auto probes = probeDevices(devices, devices.devicePaths());
        // Any camera wins over refusals: with one readable camera and one refused node, the answer
        // is granted. Only when no probe is a camera does the first refused path become the
        // answer.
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
    // A folder that does not exist yet passes when its direct parent is a listable directory,
    // where the folder could be created.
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
    // A context without devices gets the V4L2 factory, so the pool thread always has a factory to
    // dereference.
    if (!context.devices)
        context.devices = std::make_shared<V4l2DeviceFactory>();
    // The completion moves on to the main thread, so that whatever it holds is let go there.
    kit::DispatchQueue::global().async([completion = std::move(completion),
                                        context = std::move(context)]() mutable {
        const VideoAccess access = videoAccess(context.choice, *context.devices, context.pipewire);
        // Stored before the main-queue post, so an alert raised from the completion reads this
        // check's result.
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
            // A named folder wins; otherwise the pictures folder is resolved from the environment,
            // and no folder at all refuses.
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

std::string Privacy::cameraAlertMessage() {
    using Gate = VideoAccess::Gate;
    const VideoAccess refusal = lastRefusal();
    // The order of these checks matters: a portal refusal is named first, even without a device. A
    // granted or unnamed result then gets the generic group message, so the PipeWire and device
    // texts appear only when there is a name to put in them.
    if (refusal.gate == Gate::portal)
        return kit::tr("Prisel may not use the camera. Allow it in your system’s privacy "
                       "settings (Settings, Privacy, Camera), then come back to Prisel.");
    if (refusal.granted || refusal.device.empty())
        return kit::tr("Prisel may not open the camera. Add your user to the “video” group "
                       "(sudo usermod -aG video $USER), then log out and back in.");
    if (refusal.gate == Gate::pipewire)
        return kit::substitute(kit::tr("Prisel may not connect to PipeWire ({socket}). PipeWire "
                                       "serves the user of the desktop session: start Prisel "
                                       "as that user."),
                               {{"socket", refusal.device}});
    return kit::substitute(kit::tr("Prisel may not open {device}. Add your user to the "
                                   "“video” group (sudo usermod -aG video $USER), then log "
                                   "out and back in."),
                           {{"device", refusal.device}});
}

void Privacy::showCameraAlert(kit::ViewController& controller) {
    presentAlert(controller, kit::tr("No access to the camera"), cameraAlertMessage());
}

void Privacy::showLibraryAlert(kit::ViewController& controller) {
    showLibraryAlert(controller, Context::current());
}

Privacy::LibraryAlert Privacy::libraryAlert(const Context& context) {
    const auto folder = context.photoFolder
                            ? context.photoFolder
                            : kit::picturesFolder(context.environment ? context.environment
                                                                      : processEnvironmentLookup());
    if (!folder)
        return {kit::tr("No access to your pictures"),
                kit::tr("Prisel cannot read your pictures folder.")};
    // Missing, when the nearest folder above that exists is a folder (it could be made there);
    // a file in the way is a matter of access, as for any folder that cannot be listed.
    const auto missing = [](std::filesystem::path path) {
        std::error_code error;
        if (std::filesystem::exists(path, error))
            return false;
        while (path.has_parent_path() && path.parent_path() != path) {
            path = path.parent_path();
            if (std::filesystem::exists(path, error))
                return std::filesystem::is_directory(path, error);
        }
        return false;
    };
    if (missing(*folder)) {
        // Where the folder came from decides the fix.
        if (context.photoFolder)
            return {kit::tr("Pictures folder not found"),
                    kit::substitute(kit::tr("The folder {folder} given with --library does not "
                                            "exist. Create it, or start Prisel with another "
                                            "--library folder."),
                                    {{"folder", folder->string()}})};
        return {kit::tr("Pictures folder not found"),
                kit::substitute(kit::tr("Your pictures folder {folder}, named in "
                                        "~/.config/user-dirs.dirs, does not exist. Create it, or "
                                        "name another folder there as XDG_PICTURES_DIR."),
                                {{"folder", folder->string()}})};
    }
    return {kit::tr("No access to your pictures"),
            kit::substitute(kit::tr("Prisel cannot read the folder {folder}. Give your user read "
                                    "access to it (chmod u+rx \"{folder}\"), or choose another "
                                    "pictures folder in ~/.config/user-dirs.dirs."),
                            {{"folder", folder->string()}})};
}

void Privacy::showLibraryAlert(kit::ViewController& controller, const Context& context) {
    auto alert = libraryAlert(context);
    presentAlert(controller, std::move(alert.title), std::move(alert.message));
}

} // namespace camlib
