#pragma once

#include "kit/core/Geometry.h"

#include <functional>
#include <memory>
#include <vector>

namespace kit {

class View;
struct Touch;

// Turns touches on a view (or its subviews) into a gesture and tells its targets. Attach with
// View::addGestureRecognizer. A recognizer that fires cancels the touch for the view it was
// delivered to (`cancelsTouchesInView`), so a button under a recognizing view sees no
// touch-up-inside. Recognizers attached above a control leave the control's touches alone.
// Main thread only.
class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
  public:
    virtual ~GestureRecognizer() = default;

    [[nodiscard]] View* view() const { return m_view; }
    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool cancelsTouchesInView() const { return m_cancelsTouchesInView; }
    void setCancelsTouchesInView(bool cancels) { m_cancelsTouchesInView = cancels; }

    // Where the gesture happened, in `target`'s coordinates (null: the window's).
    [[nodiscard]] Point location(const View* target) const;

    // Fed by the window while one of its touches is tracked; true from `touchEnded` means the
    // gesture was recognized and the targets were told.
    virtual void touchBegan(const Touch& touch) = 0;
    virtual void touchMoved(const Touch& touch) = 0;
    virtual bool touchEnded(const Touch& touch) = 0;
    virtual void touchCancelled(const Touch& touch) = 0;

  protected:
    void setLocationInWindow(Point point) { m_locationInWindow = point; }

  private:
    friend class View;
    View* m_view = nullptr;
    bool m_enabled = true;
    bool m_cancelsTouchesInView = true;
    Point m_locationInWindow;
};

} // namespace kit
