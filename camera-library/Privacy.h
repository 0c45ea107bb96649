#pragma once

#include "camera-library/Environment.h"
#include "camera-library/PipeWireRemote.h"
#include "camera-library/SourceChoice.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {
class ViewController;
}

namespace camlib {

class VideoDeviceFactory;

// Whether the app may use the camera and the pictures folder, answered from what really
// happens when it tries, and the alerts that tell a user how to grant what is missing.
//
// Camera: granted when the chosen source opens (the scene camera always; a device node that is
// missing or busy is no permission question and counts as granted); refused when opening fails
// with EACCES or EPERM. With the automatic choice, one camera that opens is enough. PipeWire
// (chosen, or chosen automatically because it offers a camera) is refused when its socket
// refuses the connection or, in a sandbox, when the desktop portal refuses camera access;
// asking the portal may show the user its question. A missing daemon is no refusal.
// Pictures: granted when the folder can be listed. A folder that does not exist yet counts as
// an empty readable one when its parent can be listed (the app could create it there), and as
// refused otherwise.
class Privacy {
  public:
    // Called once, on the main thread on a later turn, with true when access is granted.
    using Completion = std::function<void(bool granted)>;

    // Where the answers come from. `current()` is the process's: CameraImpl's source choice,
    // the system's video devices and the process environment.
    struct Context {
        SourceChoice choice;
        std::shared_ptr<VideoDeviceFactory> devices;
        EnvironmentLookup environment;
        // The photo library's folder; none means the pictures folder the environment names.
        std::optional<std::filesystem::path> photoFolder = std::nullopt;
        // Where PipeWire is reached; empty leaves PipeWire out.
        PipeWireRemote pipewire = {};
        // The process's: its camera choice, the system's devices, its environment and the
        // photo library's folder.
        [[nodiscard]] static Context current();
    };

    // The checks run off the main thread (opening a camera may take a moment).
    static void videoPrivacy(Completion completion);
    static void videoPrivacy(Completion completion, Context context);
    static void photoPrivacy(Completion completion);
    static void photoPrivacy(Completion completion, Context context);

    // Checks camera access and, when it is refused, alerts on `controller` (if it still exists
    // by then). Main thread.
    static void showAlertIfNoAccessToVideo(kit::ViewController& controller);
    static void showAlertIfNoAccessToVideo(kit::ViewController& controller, Context context);
    // Presents a modal alert on `controller` naming the refused device (as the last check found
    // it) or the pictures folder and how to get access. An identical alert already showing on
    // it is not shown twice. Main thread.
    static void showCameraAlert(kit::ViewController& controller);
    static void showLibraryAlert(kit::ViewController& controller);
    static void showLibraryAlert(kit::ViewController& controller, const Context& context);

    // The answers behind the calls above. They block; any thread.
    struct VideoAccess {
        enum class Gate {
            device,   // a device node's permissions
            pipewire, // the PipeWire socket's permissions
            portal    // the desktop portal's camera permission
        };
        bool granted = true;
        std::string device; // the refused device node or socket, when refused
        Gate gate = Gate::device;
    };
    [[nodiscard]] static VideoAccess videoAccess(const SourceChoice& choice,
                                                 VideoDeviceFactory& devices,
                                                 const PipeWireRemote& pipewire = {});
    [[nodiscard]] static bool photoAccess(const std::filesystem::path& folder);
};

} // namespace camlib
