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
    editor->setSaveObserver(m_saveObserver);
    m_editor = editor;
    on->present(editor, true, [completion = std::move(completion)] {
        if (completion)
            completion();
    });
}

} // namespace uilib
