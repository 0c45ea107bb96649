#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {
class ViewController;
}

namespace prisel {

// The capture screen's alerts about missing camera or photo-library access. Each shows once per
// cause: again only when the cause changes, or comes back after access was granted between.
// Main thread only; the checks hold the screen weakly.
class AccessAlerts {
  public:
    // Asks for camera access; alerts on `screen` when it is refused.
    void checkCamera(const std::weak_ptr<kit::ViewController>& screen);
    // Asks for photo-library access; runs `granted` when it is there, else alerts on `screen`.
    void checkLibrary(const std::weak_ptr<kit::ViewController>& screen,
                      std::function<void()> granted);

  private:
    struct Shown {
        std::optional<std::string> camera, library;
    };
    // Shared with the checks in flight, which may answer after this object is gone.
    std::shared_ptr<Shown> m_shown = std::make_shared<Shown>();
};

} // namespace prisel
