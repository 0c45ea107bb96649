/*
 * Builds and drives a modal alert. Actions added before loading become one separator and one
 * button each, inside a rounded panel over a dimmed view; each layout sizes and centres that
 * panel. The focus is an index, m_focus, which focusAction mirrors onto the buttons. Taps and keys
 * both end in actionTapped, which acts only once and dismisses before the handler runs.
 */
#include "kit/ui/AlertController.h"

#include "kit/ui/BarLayout.h"
#include "kit/ui/Button.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Label.h"
#include "kit/ui/TextMeasure.h"
#include "kit/ui/View.h"

#include <algorithm>

namespace kit {

namespace {
constexpr double panelWidth = 270;
constexpr double buttonHeight = 44;
constexpr double padding = 16;
const Font titleFont = Font::system(17, FontWeight::semibold);
const Font messageFont = Font::system(13);
constexpr double minimumMessageFontSize = 9;
constexpr Color separatorColor = Color::rgb8(200, 200, 204);
constexpr Color actionColor = Color::rgb8(0, 122, 255);
constexpr Color destructiveColor = Color::rgb8(255, 59, 48);
} // namespace

AlertController::AlertController(std::string title, std::string message)
    : m_message(std::move(message)) {
    setTitle(std::move(title));
    setModalPresentationStyle(ModalPresentationStyle::overFullScreen);
}

std::shared_ptr<AlertController> AlertController::create(std::string title, std::string message) {
    return std::make_shared<AlertController>(std::move(title), std::move(message));
}

void AlertController::addAction(AlertAction action) {
    m_actions.push_back(std::move(action));
    // Until a preferred action is set, the focus follows the cancel action as each action is
    // added, or the first action when there is none.
    if (!m_preferred)
        m_focus = cancelAction().value_or(0);
}

void AlertController::setPreferredAction(std::size_t index) {
    m_preferred = index;
    // An index past the current actions is still stored, which stops addAction from moving the
    // focus, but the focus stays where it was.
    if (index < m_actions.size())
        focusAction(index);
}

std::optional<std::size_t> AlertController::focusedAction() const {
    if (m_focus < m_actions.size())
        return m_focus;
    return std::nullopt;
}

void AlertController::focusAction(std::size_t index) {
    m_focus = index;
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setFocused(i == m_focus);
}

void AlertController::moveFocus(int step) {
    const auto count = static_cast<long>(m_actions.size());
    if (count == 0)
        return;
    // The extra + count keeps C++'s remainder non-negative: with 3 actions, focus 0 and step -1,
    // (-1 % 3 + 3) % 3 = 2, which wraps to the last button.
    const long next = ((static_cast<long>(m_focus) + step) % count + count) % count;
    focusAction(static_cast<std::size_t>(next));
}

Button* AlertController::buttonForAction(std::size_t index) const {
    return index < m_buttons.size() ? m_buttons[index].get() : nullptr;
}

void AlertController::loadView() {
    auto dim = View::create();
    dim->setBackgroundColor(Color::black().withAlpha(0.4));
    m_panel = View::create();
    m_panel->setBackgroundColor(Color::rgb8(242, 242, 247));
    m_panel->layer().setCornerRadius(14);
    m_panel->layer().setMasksToBounds(true);
    m_titleLabel = Label::create();
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setTextAlignment(TextAlignment::center);
    m_titleLabel->setNumberOfLines(0);
    m_titleLabel->setText(title());
    m_messageLabel = Label::create();
    m_messageLabel->setFont(messageFont);
    m_messageLabel->setTextAlignment(TextAlignment::center);
    m_messageLabel->setNumberOfLines(0);
    m_messageLabel->setText(m_message);
    m_panel->addSubview(m_titleLabel);
    m_panel->addSubview(m_messageLabel);
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        const auto& action = m_actions[i];
        auto separator = View::create();
        separator->setBackgroundColor(separatorColor);
        m_panel->addSubview(separator);
        m_separators.push_back(separator);
        auto button = Button::create();
        button->setTitle(action.title);
        button->setMinimumTitleScaleFactor(0.75);
        button->setTitleFont(Font::system(17, action.style == AlertAction::Style::cancel
                                                  ? FontWeight::semibold
                                                  : FontWeight::regular));
        button->setTitleColor(action.style == AlertAction::Style::destructive ? destructiveColor
                                                                              : actionColor);
        // The handler holds a weak reference so the button, owned by the controller, does not keep
        // it alive; the index i ties the button to its action.
        button->addAction(ControlEvent::touchUpInside,
                          [weak = weakSelf<AlertController>(), i](Control&) {
                              if (auto self = weak.lock())
                                  self->actionTapped(i);
                          });
        m_panel->addSubview(button);
        m_buttons.push_back(button);
    }
    dim->addSubview(m_panel);
    setView(dim);
    // Applies the focus chosen while actions were being added to the buttons that now exist.
    focusAction(m_focus);
}

void AlertController::viewDidLayoutSubviews() {
    const Rect b = view()->bounds();
    const double width = std::min(panelWidth, std::max(0.0, b.width() - 2 * padding));
    const double textWidth = std::max(0.0, width - 2 * padding);
    // Two actions sit side by side when both titles fit half the panel; any other number, or
    // a longer title, stacks.
    const bool sideBySide =
        m_buttons.size() == 2 && std::ranges::all_of(m_buttons, [width](const auto& button) {
            return naturalWidth(*button, 8) <= width / 2;
        });
    const double buttonsHeight =
        sideBySide ? buttonHeight : buttonHeight * static_cast<double>(m_buttons.size());
    const Size titleSize = measureText(title(), titleFont, textWidth, 0);
    // A long message in a short window (the shortcut list at the smallest size) takes a smaller
    // size, down to a floor, so that the panel and its buttons stay inside the window.
    const double roomForMessage =
        b.height() - 2 * padding - (padding + 4) - titleSize.height - 4 - padding - buttonsHeight;
    Font font = messageFont;
    Size messageSize = measureText(m_message, font, textWidth, 0);
    while (messageSize.height > roomForMessage && font.size > minimumMessageFontSize) {
        // The size drops in half-point steps: 13 reaches the floor of 9 after eight tries, and the
        // message then keeps whatever height it has, even if it is still too tall.
        font.size = std::max(minimumMessageFontSize, font.size - 0.5);
        messageSize = measureText(m_message, font, textWidth, 0);
    }
    m_messageLabel->setFont(font);

    double y = padding + 4;
    m_titleLabel->setFrame({padding, y, textWidth, titleSize.height});
    // The 4-point gap below the title is left out when there is no message.
    y += titleSize.height + (m_message.empty() ? 0 : 4);
    m_messageLabel->setFrame({padding, y, textWidth, messageSize.height});
    y += messageSize.height + padding;
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        if (sideBySide) {
            const double half = width / 2;
            m_buttons[i]->setFrame({half * static_cast<double>(i), y, half, buttonHeight});
            // Side by side, the first separator is the horizontal rule above both buttons and the
            // second is a vertical rule between them.
            m_separators[i]->setFrame(i == 0 ? Rect{0, y, width, 0.5}
                                             : Rect{half, y, 0.5, buttonHeight});
        } else {
            m_separators[i]->setFrame({0, y, width, 0.5});
            m_buttons[i]->setFrame({0, y, width, buttonHeight});
            y += buttonHeight;
        }
    }
    // Side by side, the loop never advances y, so the row's height is added once here.
    if (sideBySide)
        y += buttonHeight;
    m_panel->setFrame({b.midX() - width / 2, b.midY() - y / 2, width, y});
}

std::optional<std::size_t> AlertController::cancelAction() const {
    for (std::size_t i = 0; i < m_actions.size(); ++i)
        if (m_actions[i].style == AlertAction::Style::cancel)
            return i;
    return std::nullopt;
}

bool AlertController::keyPressed(const KeyEvent& event) {
    switch (event.key) {
    case Key::escape:
        // Without a cancel action Escape does nothing, but the key is still reported as handled
        // below.
        if (const auto cancel = cancelAction())
            actionTapped(*cancel);
        break;
    case Key::enter:
    case Key::space:
        if (const auto focused = focusedAction())
            actionTapped(*focused);
        break;
    case Key::tab:
        moveFocus(event.shift ? -1 : 1);
        break;
    case Key::right:
    case Key::down:
        moveFocus(1);
        break;
    case Key::left:
    case Key::up:
        moveFocus(-1);
        break;
    default:
        break;
    }
    // The alert is the top-most screen: nothing else it would not use goes past it.
    return true;
}

void AlertController::actionTapped(std::size_t index) {
    // m_handled makes the first pick final, so a tap and a key press arriving together cannot run
    // two handlers or dismiss twice.
    if (m_handled || index >= m_actions.size())
        return;
    m_handled = true;
    // The handler is copied out before dismissing, so the closure does not refer back into
    // m_actions.
    auto handler = m_actions[index].handler;
    dismiss(true, [handler] {
        if (handler)
            handler();
    });
}

} // namespace kit
