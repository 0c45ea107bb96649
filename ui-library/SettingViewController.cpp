#include "ui-library/SettingViewController.h"

#include "kit/core/Fatal.h"
#include "kit/io/Translation.h"
#include "kit/ui/BarLayout.h"
#include "kit/ui/Button.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/ScrollView.h"
#include "kit/ui/TextMeasure.h"
#include "kit/ui/View.h"
#include "ui-library/Palette.h"

#include <algorithm>
#include <cmath>

namespace uilib {

namespace {

constexpr double headerHeight = 44;
constexpr double rowHeight = 52;
// Rows shrink to this, at the least, so that every row fits a small window, a notice
// included: still room for a line of text and a finger.
constexpr double minimumRowHeight = 26;
constexpr double margin = 16;
constexpr double chevronWidth = 18;

// Row texts take a smaller size, down to this part of their own, before they wrap.
constexpr double minimumTextScale = 0.8;

// The height `label` needs at `width`: one line at the largest size, down to the smallest,
// at which the text fits on one, else the lines it wraps to at the smallest.
double neededHeight(const kit::Label& label, double width) {
    const kit::Font font = label.font();
    const double floor = font.size * minimumTextScale;
    for (kit::Font smaller = font; smaller.size >= floor; smaller.size -= 0.5) {
        const kit::Size line = kit::measureText(label.text(), smaller, 0, 1);
        if (line.width <= width)
            return std::ceil(line.height);
    }
    return std::ceil(kit::measureText(label.text(), {floor, font.weight}, width, 0).height);
}

// The width a label's text takes on one line at `scale` of its size, in whole points so that
// a box of that width holds it on one line.
double oneLineWidth(const kit::Label& label, double scale = 1) {
    const kit::Font font = label.font();
    return std::ceil(kit::measureText(label.text(), {font.size * scale, font.weight}, 0, 1).width);
}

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

    m_scrollView = kit::ScrollView::create();
    root->addSubview(m_scrollView);
    for (const auto& row : m_settingPresenter->rows()) {
        RowViews views{row.kind,
                       kit::View::create(),
                       kit::Label::create(),
                       kit::Label::create(),
                       kit::Button::create(),
                       kit::Label::create()};
        for (const auto& label : {views.titleLabel, views.valueLabel}) {
            label->setFont(kit::Font::system(16));
            label->setNumberOfLines(0);
            label->setMinimumScaleFactor(minimumTextScale);
        }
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
        m_scrollView->contentView().addSubview(views.container);
        m_rows.push_back(std::move(views));
    }
    m_noticeLabel = kit::Label::create();
    m_noticeLabel->setFont(kit::Font::system(14));
    m_noticeLabel->setMinimumScaleFactor(minimumTextScale);
    m_noticeLabel->setNumberOfLines(0);
    m_scrollView->contentView().addSubview(m_noticeLabel);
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
    const kit::Size size = view()->bounds().size;
    const double width = size.width;
    const double contentWidth = std::max(0.0, width - 2 * margin);
    const bool ownHeader = m_doneButton->superview() == view().get();
    if (ownHeader)
        kit::layoutBar({0, 0, width, headerHeight}, nullptr, nullptr, m_doneButton.get(), margin, 8,
                       80);
    const double top = ownHeader ? headerHeight : 0;
    m_scrollView->setFrame({0, top, width, std::max(0.0, size.height - top)});
    double y = ownHeader ? 0 : 12;
    constexpr double gap = 8;
    constexpr double textInset = 6;
    // Every value keeps clear of the chevron's place, so the values line up.
    const double textWidth = std::max(0.0, contentWidth - chevronWidth - gap);
    // Title and value side by side while both fit on their line, if need be at a smaller size;
    // else the value goes under the title, and each takes the room it needs across the row.
    // Such a row takes what it needs first, and the others share the rest.
    std::vector<double> stackedHeights;
    double stackedTotal = 0;
    for (const auto& row : m_rows) {
        // Measured at the smallest size: glyphs are placed on whole points, so a text does not
        // shrink quite in proportion to its size.
        const bool sideBySide = oneLineWidth(*row.titleLabel, minimumTextScale) + gap +
                                    oneLineWidth(*row.valueLabel, minimumTextScale) <=
                                textWidth;
        const double needed = sideBySide
                                  ? 0
                                  : neededHeight(*row.titleLabel, textWidth) +
                                        neededHeight(*row.valueLabel, textWidth) + 2 * textInset;
        stackedHeights.push_back(needed);
        stackedTotal += needed > 0 ? needed + 1 : 0;
    }
    const auto sharing = static_cast<double>(std::ranges::count(stackedHeights, 0.0));
    // The notice holds all its lines below the rows, at a smaller size when the rows at their
    // least leave too little room; the rows share what it leaves. What the screen cannot hold
    // scrolls.
    double noticeHeight = 0;
    if (!m_noticeLabel->isHidden()) {
        const kit::Font font = m_noticeLabel->font();
        const std::string& text = m_noticeLabel->text();
        const double whole = kit::measureText(text, font, contentWidth, 0).height;
        const double smallest =
            kit::measureText(text, {font.size * minimumTextScale, font.weight}, contentWidth, 0)
                .height;
        const double room = m_scrollView->bounds().height() - y - stackedTotal -
                            sharing * (minimumRowHeight + 1) - 1.5 * margin;
        noticeHeight = whole <= room ? whole : std::max(smallest, std::floor(room));
    }
    const double noticeSpace = noticeHeight > 0 ? noticeHeight + 1.5 * margin : 0;
    const double fitting =
        sharing == 0
            ? rowHeight
            : (m_scrollView->bounds().height() - y - noticeSpace - stackedTotal) / sharing - 1;
    const double evenHeight = std::clamp(fitting, minimumRowHeight, rowHeight);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const RowViews& row = m_rows[i];
        if (stackedHeights[i] == 0) {
            // Each text gets what it needs at the smallest size and a part of the rest in
            // proportion to its length.
            const double titleAsks = oneLineWidth(*row.titleLabel);
            const double valueAsks = oneLineWidth(*row.valueLabel);
            const double titleLeast = oneLineWidth(*row.titleLabel, minimumTextScale);
            const double valueLeast = oneLineWidth(*row.valueLabel, minimumTextScale);
            const double spare = textWidth - gap - titleLeast - valueLeast;
            const double titleWidth =
                titleAsks + gap + valueAsks <= textWidth
                    ? titleAsks
                    : titleLeast + std::floor(spare * titleAsks / (titleAsks + valueAsks));
            row.container->setFrame({0, y, width, evenHeight});
            row.titleLabel->setFrame({margin, 0, titleWidth, evenHeight});
            row.valueLabel->setFrame({margin + titleWidth + gap, 0,
                                      std::max(0.0, textWidth - titleWidth - gap), evenHeight});
            row.valueLabel->setTextAlignment(kit::TextAlignment::right);
            // Side by side, each text keeps to one line and takes a smaller size to fit it.
            row.titleLabel->setNumberOfLines(1);
            row.valueLabel->setNumberOfLines(1);
        } else {
            const double titleHeight = neededHeight(*row.titleLabel, textWidth);
            const double valueHeight = neededHeight(*row.valueLabel, textWidth);
            const double height = std::max(evenHeight, stackedHeights[i]);
            const double textTop = (height - titleHeight - valueHeight) / 2;
            row.container->setFrame({0, y, width, height});
            row.titleLabel->setFrame({margin, textTop, textWidth, titleHeight});
            row.valueLabel->setFrame({margin, textTop + titleHeight, textWidth, valueHeight});
            row.valueLabel->setTextAlignment(kit::TextAlignment::left);
            row.titleLabel->setNumberOfLines(0);
            row.valueLabel->setNumberOfLines(0);
        }
        const double height = row.container->bounds().height();
        row.chevron->setFrame({width - margin - chevronWidth + 6, 0, chevronWidth, height});
        row.button->setFrame({0, 0, width, height});
        y += height + 1;
    }
    m_noticeLabel->setFrame({margin, y + margin / 2, contentWidth, noticeHeight});
    m_scrollView->setContentHeight(noticeHeight > 0 ? y + noticeSpace : y);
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
    // The rows' texts and the notice decide how the rows share the screen.
    if (auto root = viewIfLoaded())
        root->setNeedsLayout();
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
    if (!m_focus)
        return;
    // In a window too short for every row, the focused row is scrolled into view.
    const kit::Rect row = m_rows[*m_focus].container->frame();
    const double visible = m_scrollView->bounds().height();
    const double offset = m_scrollView->contentOffset();
    if (row.minY() < offset)
        m_scrollView->setContentOffset(row.minY());
    else if (row.maxY() > offset + visible)
        m_scrollView->setContentOffset(row.maxY() - visible);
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
