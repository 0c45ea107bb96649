#include "ui-library/StyleUpdatable.h"

#include "kit/ui/NotificationCenter.h"
#include "ui-library/Config.h"

namespace uilib {

namespace {

// Holds one registration with the notification centre; destroying it unregisters.
class StyleObservation {
  public:
    explicit StyleObservation(StyleUpdatable& target) {
        m_token = kit::NotificationCenter::defaultCenter().addObserver(
            Config::styleDidChangeNotification,
            [&target](const kit::Notification&) { target.updateStyle(); });
    }
    ~StyleObservation() { kit::NotificationCenter::defaultCenter().removeObserver(m_token); }
    StyleObservation(const StyleObservation&) = delete;
    StyleObservation& operator=(const StyleObservation&) = delete;

  private:
    kit::NotificationCenter::Token m_token = 0;
};

} // namespace

StyleUpdatable::~StyleUpdatable() {
    m_updateStyleObserver.reset();
}

void StyleUpdatable::observeAndUpdateStyle() {
    // The old registration goes first, so a screen is never called twice for one change.
    m_updateStyleObserver.reset();
    m_updateStyleObserver = std::make_shared<StyleObservation>(*this);
    updateStyle();
}

} // namespace uilib
