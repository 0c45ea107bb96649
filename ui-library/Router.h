#pragma once

#include "kit/image/Image.h"
#include "ui-library/EditViewController.h"

#include <functional>
#include <memory>
#include <vector>

namespace kit {
class ViewController;
}

namespace uilib {

// Opens the library's screens over a host screen. One per host. Main thread only.
class Router {
  public:
    Router();

    // Presents an editor for `image` over `on` (or over what `on` already presents),
    // animated. `completion`, which may be empty, runs once on the main thread when the editor
    // is on screen.
    void showEditViewController(const std::shared_ptr<kit::ViewController>& on, kit::Image image,
                                EditViewController::SourceType sourceType,
                                std::function<void()> completion);

    // The editor presented last, while it lives.
    [[nodiscard]] std::shared_ptr<EditViewController> editViewController() const {
        return m_editor.lock();
    }

    // Handed to every editor shown from now on (see EditViewController::setSaveObserver),
    // after those added before it.
    void addSaveObserver(EditViewController::SaveObserver observer) {
        if (observer)
            m_saveObservers.push_back(std::move(observer));
    }

  private:
    std::weak_ptr<EditViewController> m_editor;
    std::vector<EditViewController::SaveObserver> m_saveObservers;
};

} // namespace uilib
