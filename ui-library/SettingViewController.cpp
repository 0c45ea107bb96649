#include "ui-library/SettingViewController.h"

#include "kit/core/Fatal.h"
#include "kit/io/Translation.h"
#include "kit/ui/Button.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/View.h"
#include "ui-library/Palette.h"

#include <algorithm>

namespace uilib {

namespace {

constexpr double headerHeight = 44;
constexpr double rowHeight = 52;
// Rows shrink to this, at the least, so that every row fits a small window.
constexpr double minimumRowHeight = 34;
constexpr double margin = 16;
constexpr double chevronWidth = 18;

} // namespace

SettingViewController::SettingViewController(std::shared_ptr<SettingPresenter> settingPresenter)
    : m_settingPresenter(std::move(settingPresenter)) {
    if (!m_settingPresenter)
        kit::fatal("SettingViewController: no setting presenter");
    setTitle(m_settingPresenter->title());
}

std::shared_ptr<SettingViewController>
SettingViewController::create(std::shared_ptr<SettingPresenter> settingPresenter) {
    return std::make_shared<SettingViewController>(std::move(settingPresenter));
}

void SettingViewController::loadView() {
    auto root = kit::View::create();
    const auto weak = weakSelf<SettingViewController>();

    m_doneButton = kit::Button::create();
    m_doneButton->setTitle(kit::tr("Done"));
    m_doneButton->setTitleFont(kit::Font::system(17, kit::FontWeight::semibold));
    m_doneButton->addTarget(weak, kit::ControlEvent::touchUpInside, [weak](kit::Control&) {
        if (auto controller = weak.lock())
            controller->done();
    });
    // Done sits in the navigation controller's title bar when there is one, else in a header
    // row of its own.
    if (auto* navigation = dynamic_cast<kit::NavigationController*>(parent()))
        navigation->setTrailingBarItem(m_doneButton);
    else
        root->addSubview(m_doneButton);

    for (const auto& row : m_settingPresenter->rows()) {
        RowViews views{row.kind,
                       kit::View::create(),
                       kit::Label::create(),
                       kit::Label::create(),
                       kit::Button::create(),
                       kit::Label::create()};
        views.titleLabel->setFont(kit::Font::system(16));
        views.valueLabel->setFont(kit::Font::system(16));
        views.valueLabel->setTextAlignment(kit::TextAlignment::right);
        const auto kind = row.kind;
        views.button->addTarget(weak, kit::ControlEvent::touchUpInside,
                                [weak, kind](kit::Control&) {
                                    if (auto controller = weak.lock()) {
                                        controller->m_settingPresenter->didSelectRow(kind);
                                        controller->reloadRows();
                                    }
                                });
        views.chevron->setText("\u203A");
        views.chevron->setFont(kit::Font::system(22));
        views.container->addSubview(views.titleLabel);
        views.container->addSubview(views.valueLabel);
        views.container->addSubview(views.chevron);
        views.container->addSubview(views.button);
        root->addSubview(views.container);
        m_rows.push_back(std::move(views));
    }
    m_noticeLabel = kit::Label::create();
    m_noticeLabel->setFont(kit::Font::system(14));
    m_noticeLabel->setNumberOfLines(0);
    root->addSubview(m_noticeLabel);
    setView(root);
    reloadRows();
}

void SettingViewController::viewWillAppear(bool animated) {
    kit::ViewController::viewWillAppear(animated);
    // The container's own colour is set after this view loads: style it once it is there.
    updateStyle();
}

void SettingViewController::viewDidLoad() {
    observeAndUpdateStyle();
}

void SettingViewController::viewDidLayoutSubviews() {
    const double width = view()->bounds().size.width;
    const bool ownHeader = m_doneButton->superview() == view().get();
    if (ownHeader)
        m_doneButton->setFrame({width - margin - 80, 0, 80, headerHeight});
    double y = ownHeader ? headerHeight : 12;
    const double fitting =
        m_rows.empty()
            ? rowHeight
            : (view()->bounds().size.height - y) / static_cast<double>(m_rows.size()) - 1;
    const double height = std::clamp(fitting, minimumRowHeight, rowHeight);
    for (const auto& row : m_rows) {
        row.container->setFrame({0, y, width, height});
        // Titles are short; values (a folder path) get the rest of the row.
        const double titleWidth = std::min(130.0, (width - 2 * margin) / 2);
        row.titleLabel->setFrame({margin, 0, titleWidth, height});
        // Rows that can be changed end in a chevron; every value keeps clear of its place, so
        // the values line up.
        row.valueLabel->setFrame({margin + titleWidth, 0,
                                  std::max(0.0, width - 2 * margin - titleWidth - chevronWidth),
                                  height});
        row.chevron->setFrame({width - margin - chevronWidth + 6, 0, chevronWidth, height});
        row.button->setFrame({0, 0, width, height});
        y += height + 1;
    }
    // The notice takes what is left below the rows, up to a few lines.
    const double noticeTop = y + margin / 2;
    const double noticeHeight =
        std::clamp(view()->bounds().size.height - noticeTop - margin, 0.0, 120.0);
    m_noticeLabel->setFrame({margin, noticeTop, std::max(0.0, width - 2 * margin), noticeHeight});
}

kit::Button* SettingViewController::rowButton(SettingPresenter::RowKind kind) const {
    for (const auto& row : m_rows)
        if (row.kind == kind)
            return row.button.get();
    return nullptr;
}

kit::Label* SettingViewController::valueLabel(SettingPresenter::RowKind kind) const {
    for (const auto& row : m_rows)
        if (row.kind == kind)
            return row.valueLabel.get();
    return nullptr;
}

void SettingViewController::reloadRows() {
    for (const auto& row : m_settingPresenter->rows()) {
        for (auto& views : m_rows) {
            if (views.kind != row.kind)
                continue;
            views.titleLabel->setText(row.title);
            views.valueLabel->setText(row.value);
            views.button->setEnabled(row.selectable);
            // A row that cannot be changed here shows so: no chevron, a fainter value.
            views.chevron->setHidden(!row.selectable);
            views.valueLabel->setTextColor(
                palette::imageIcon().withAlpha(row.selectable ? 0.8 : 0.45));
        }
    }
    // The focus stays on a row that can still be changed, else goes to the first that can.
    if (!m_focus || !m_rows[*m_focus].button->isEnabled()) {
        m_focus.reset();
        moveFocus(1, false);
    }
    showFocus();
    const std::string notice = m_settingPresenter->notice();
    m_noticeLabel->setText(notice);
    m_noticeLabel->setHidden(notice.empty());
}

void SettingViewController::updateStyle() {
    if (!isViewLoaded())
        return;
    view()->setBackgroundColor(palette::background());
    m_doneButton->setTitleColor(palette::imageIcon());
    // The title bar follows the theme as the rows do.
    if (auto* navigation = dynamic_cast<kit::NavigationController*>(parent())) {
        if (auto container = navigation->viewIfLoaded())
            container->setBackgroundColor(palette::background());
        if (auto* bar = navigation->navigationBar())
            bar->setBackgroundColor(palette::appBar());
        if (auto* title = navigation->titleLabel())
            title->setTextColor(palette::imageIcon());
    }
    for (auto& views : m_rows) {
        views.container->setBackgroundColor(palette::appBar());
        views.button->setFocusRingColor(palette::imageIcon());
        views.titleLabel->setTextColor(palette::imageIcon());
        views.chevron->setTextColor(palette::imageIcon().withAlpha(0.5));
    }
    m_noticeLabel->setTextColor(palette::imageIcon());
    reloadRows();
}

std::optional<SettingPresenter::RowKind> SettingViewController::focusedRow() const {
    if (m_focus)
        return m_rows[*m_focus].kind;
    return std::nullopt;
}

void SettingViewController::moveFocus(int step, bool wrap) {
    const auto count = static_cast<long>(m_rows.size());
    if (count == 0)
        return;
    // Without a focus, one step forwards lands on the first selectable row and one back on
    // the last.
    long at = m_focus ? static_cast<long>(*m_focus) : (step > 0 ? -1 : count);
    for (long tries = 0; tries < count; ++tries) {
        at += step > 0 ? 1 : -1;
        if (at < 0 || at >= count) {
            if (!wrap)
                return;
            at = (at + count) % count;
        }
        if (m_rows[static_cast<std::size_t>(at)].button->isEnabled()) {
            m_focus = static_cast<std::size_t>(at);
            return;
        }
    }
}

void SettingViewController::showFocus() {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i].button->setFocused(m_focus == i);
}

bool SettingViewController::keyPressed(const kit::KeyEvent& event) {
    switch (event.key) {
    case kit::Key::escape:
        done();
        return true;
    case kit::Key::tab:
        moveFocus(event.shift ? -1 : 1, true);
        break;
    case kit::Key::down:
        moveFocus(1, false);
        break;
    case kit::Key::up:
        moveFocus(-1, false);
        break;
    case kit::Key::enter:
    case kit::Key::space:
        // Exactly what a tap on the row does, through the row's own action.
        if (m_focus && m_rows[*m_focus].button->isEnabled()) {
            const auto button = m_rows[*m_focus].button;
            button->sendActions(kit::ControlEvent::touchUpInside);
        }
        return true;
    default:
        return false;
    }
    showFocus();
    return true;
}

bool SettingViewController::wantsKeyRepeat(const kit::KeyEvent& event) const {
    return event.key == kit::Key::up || event.key == kit::Key::down || event.key == kit::Key::tab;
}

void SettingViewController::done() {
    if (onWillDismiss)
        onWillDismiss();
}

} // namespace uilib
