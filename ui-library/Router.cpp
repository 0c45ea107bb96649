/*
 * Each call builds a fresh editor and keeps only a weak reference to it. When observers are
 * registered, the editor gets one observer that calls, in order, a copy of those registered so
 * far; observers added later never reach it. An empty `on` presents nothing.
 */
#include "ui-library/Router.h"

#include "kit/ui/ViewController.h"

namespace uilib {

Router::Router() = default;

void Router::showEditViewController(const std::shared_ptr<kit::ViewController>& on,
                                    kit::Image image, EditViewController::SourceType sourceType,
                                    std::function<void()> completion) {
    if (!on)
        return;
    auto editor = EditViewController::create(std::move(image), sourceType);
    if (!m_saveObservers.empty())
        editor->setSaveObserver([observers = m_saveObservers](const std::filesystem::path& path) {
            for (const auto& observer : observers)
                observer(path);
        });
    m_editor = editor;
    on->present(editor, true, [completion = std::move(completion)] {
        if (completion)
            completion();
    });
}

} // namespace uilib
