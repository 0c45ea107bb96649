/*
 * Builds a crop screen around one image: a CropBoxView showing a preview, a top bar with Cancel
 * and Done, a bottom bar of turn, reset and ratio tools, and a hidden panel of aspect-ratio
 * presets. One CropBox is shared with the view and kept in pixels of the picture as turned upright
 * by its stored orientation and then by the user's quarter turns. Setters store an option and then
 * call either placeBox, which hands the current preset's ratio to the box again, or
 * updateControls, which refreshes titles and visibility and asks for layout. Done maps the box
 * back to a CropPlan (stored pixels plus turns) that the callback can render or preview; cancel,
 * Escape and an image with no plan end through finish. Keys, turns and reset all act on the shared
 * box and then ask the view to redraw or re-turn.
 */
#include "kit/components/ImageCropViewController.h"

#include "kit/components/CropBoxView.h"
#include "kit/image/ImageTransforms.h"
#include "kit/io/Translation.h"
#include "kit/ui/BarLayout.h"
#include "kit/ui/Button.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kit {

namespace {

// Pictures larger than this are shown from a reduced copy; the crop always reads the source.
constexpr int previewLongestSide = 2048;
// Height in points of the top and bottom bars; the crop view gets the height left between them.
constexpr double barHeight = 48;

// One picker option. A width and height of zero mark presets whose ratio comes from elsewhere:
// ratioFor handles original and custom before it reads this table.
struct PresetEntry {
    AspectRatioPreset preset;
    const char* title;
    double width;
    double height;
};
// The order here is the order of the picker panel's rows, since viewDidLoad adds one button per
// entry and layout stacks the visible ones from the top.
constexpr std::array<PresetEntry, 9> presets{{
    {AspectRatioPreset::original, trNoop("Original"), 0, 0},
    {AspectRatioPreset::square, trNoop("Square"), 1, 1},
    {AspectRatioPreset::ratio3x2, "3:2", 3, 2},
    {AspectRatioPreset::ratio5x3, "5:3", 5, 3},
    {AspectRatioPreset::ratio4x3, "4:3", 4, 3},
    {AspectRatioPreset::ratio5x4, "5:4", 5, 4},
    {AspectRatioPreset::ratio7x5, "7:5", 7, 5},
    {AspectRatioPreset::ratio16x9, "16:9", 16, 9},
    {AspectRatioPreset::custom, trNoop("Custom"), 0, 0},
}};

// The rectangle of stored pixels that shows as `rect` of the upright picture of `shown`
// size under `orientation`. Corners map as continuous coordinates (edges, not pixel centres).
Rect storedRect(Rect rect, Size shown, Orientation orientation) {
    // The map sends a point of the upright picture (W by H) to stored pixel coordinates. For
    // example, under right with W 300 and H 200, the upright point (10, 20) becomes (20, 290).
    const double W = shown.width, H = shown.height;
    const auto map = [&](Point p) -> Point {
        switch (orientation) {
        case Orientation::up:
            return p;
        case Orientation::upMirrored:
            return {W - p.x, p.y};
        case Orientation::down:
            return {W - p.x, H - p.y};
        case Orientation::downMirrored:
            return {p.x, H - p.y};
        case Orientation::leftMirrored:
            return {p.y, p.x};
        case Orientation::right:
            return {p.y, W - p.x};
        case Orientation::rightMirrored:
            return {H - p.y, W - p.x};
        case Orientation::left:
            return {H - p.y, p.x};
        }
        // Reached only for a value outside the listed enumerators; the point is left as it is.
        return p;
    };
    // Every case keeps rectangles axis-aligned, so two opposite corners are enough, and min with
    // abs rebuilds the rectangle when an axis flips. Under down with W 300 and H 200, the rect
    // (10, 20, 30, 40) maps a to (290, 180) and b to (260, 140), giving (260, 140, 30, 40).
    const Point a = map(rect.origin), b = map({rect.maxX(), rect.maxY()});
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

// Whole pixels covering at least one pixel, inside `extent`.
Rect wholePixels(Rect rect, Size extent) {
    // The near edges are clamped so one pixel always fits before the extent's end, and the far
    // edges lie between near edge + 1 and the extent. For x from 99.6 to 99.8 in an extent 100
    // wide, x0 rounds to 100 and is clamped to 99, and x1 is 100, giving a width of 1.
    double x0 = std::clamp(std::round(rect.minX()), 0.0, extent.width - 1);
    double y0 = std::clamp(std::round(rect.minY()), 0.0, extent.height - 1);
    double x1 = std::clamp(std::round(rect.maxX()), x0 + 1, extent.width);
    double y1 = std::clamp(std::round(rect.maxY()), y0 + 1, extent.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Clears the pixels outside the ellipse inscribed in the image (a hard edge at pixel centres).
std::shared_ptr<Button> makeButton(const std::string& title, Button::Action action) {
    // A white-titled button whose title may shrink to three quarters of its size to fit; the
    // action runs on touch up inside.
    auto button = Button::create();
    button->setTitle(title);
    button->setMinimumTitleScaleFactor(0.75);
    button->setTitleColor(Color::white());
    button->addAction(ControlEvent::touchUpInside, std::move(action));
    return button;
}

} // namespace

// m_uprightExtent starts from the image's size in points and is replaced below by its size in
// pixels; placeBox then applies the current preset and lock to the new box.
ImageCropViewController::ImageCropViewController(CroppingStyle style, Image image)
    : m_style(style), m_image(std::move(image)), m_uprightExtent(m_image.size()),
      m_cancelTitle(tr("Cancel")), m_doneTitle(tr("Done")) {
    // The box measures the picture in pixels, not points.
    const PixelSize px = m_image.pixelSize();
    // For example, stored pixels of 4000×3000 under an orientation that swaps axes give an upright
    // extent of 3000×4000.
    m_uprightExtent = swapsAxes(m_image.orientation()) ? Size{double(px.height), double(px.width)}
                                                       : Size{double(px.width), double(px.height)};
    m_box = std::make_shared<CropBox>(m_uprightExtent);
    placeBox();
}

std::shared_ptr<ImageCropViewController> ImageCropViewController::create(CroppingStyle style,
                                                                         Image image) {
    return std::make_shared<ImageCropViewController>(style, std::move(image));
}

// Read only by reset; the box in use is not changed.
void ImageCropViewController::setResetAspectRatioEnabled(bool enabled) {
    m_resetAspectRatioEnabled = enabled;
}

// placeBox runs again so that the new lock setting applies at once.
void ImageCropViewController::setAspectRatioLockEnabled(bool enabled) {
    m_aspectRatioLockEnabled = enabled;
    placeBox();
}

void ImageCropViewController::setAspectRatioPickerButtonHidden(bool hidden) {
    m_pickerButtonHidden = hidden;
    updateControls();
}

// This affects how ratioFor orients presets and whether a turn locks the ratio again.
void ImageCropViewController::setAspectRatioLockDimensionSwapEnabled(bool enabled) {
    m_swapEnabled = enabled;
    placeBox();
}

void ImageCropViewController::setCancelButtonTitle(std::string title) {
    m_cancelTitle = std::move(title);
    updateControls();
}

void ImageCropViewController::setDoneButtonTitle(std::string title) {
    m_doneTitle = std::move(title);
    updateControls();
}

// Sets both the preset that reset may return to and the one in effect now.
void ImageCropViewController::setAspectRatioPreset(AspectRatioPreset preset) {
    m_presetSetting = preset;
    m_currentPreset = preset;
    placeBox();
}

void ImageCropViewController::setCustomAspectRatio(Size ratio) {
    m_customRatio = ratio;
    placeBox();
}

void ImageCropViewController::setResetButtonHidden(bool hidden) {
    m_resetButtonHidden = hidden;
    updateControls();
}

void ImageCropViewController::setRotateButtonsHidden(bool hidden) {
    m_rotateButtonsHidden = hidden;
    updateControls();
}

void ImageCropViewController::setRotateClockwiseButtonHidden(bool hidden) {
    m_rotateClockwiseHidden = hidden;
    updateControls();
}

// The rect is in the turned picture's pixels and goes straight to the box, without placeBox; the
// view redraws only once it exists.
void ImageCropViewController::setCropRect(Rect rect) {
    m_box->setRect(rect);
    if (m_cropView)
        m_cropView->setNeedsDisplay();
}

std::optional<double> ImageCropViewController::ratioFor(AspectRatioPreset preset) const {
    const Size extent = m_box->extent();
    switch (preset) {
    case AspectRatioPreset::original:
        return CropBox::ratioOf(extent);
    case AspectRatioPreset::custom:
        return CropBox::ratioOf(m_customRatio);
    default:
        break;
    }
    for (const auto& entry : presets) {
        if (entry.preset != preset)
            continue;
        // With swapping on, a taller-than-wide extent flips the preset: on 3000×4000, 4:3 locks
        // 0.75 instead of about 1.333.
        const bool portrait = m_swapEnabled && extent.height > extent.width;
        return portrait ? entry.height / entry.width : entry.width / entry.height;
    }
    // Reached for a preset that has no entry in the table.
    return std::nullopt;
}

// Locking always comes first and is then released when the lock option is off, so the preset's
// ratio is handed to the box in both cases.
void ImageCropViewController::placeBox() {
    const auto ratio = ratioFor(m_currentPreset);
    m_box->lockRatio(ratio);
    if (!m_aspectRatioLockEnabled)
        m_box->releaseRatio();
    if (m_cropView)
        m_cropView->setNeedsDisplay();
}

// When a ratio is locked and swapping is off, placeBox locks the preset's ratio again, now read
// against the box's extent after the turn.
void ImageCropViewController::rotateClockwise() {
    m_quarterTurns = (m_quarterTurns + 1) % 4;
    m_box->rotateQuarter(true);
    if (m_box->lockedRatio() && !m_swapEnabled)
        placeBox();
    if (m_cropView)
        m_cropView->setQuarterTurns(m_quarterTurns);
}

void ImageCropViewController::rotateCounterclockwise() {
    // Adding 3 steps back one quarter without a negative remainder: 0 becomes 3.
    m_quarterTurns = (m_quarterTurns + 3) % 4;
    m_box->rotateQuarter(false);
    if (m_box->lockedRatio() && !m_swapEnabled)
        placeBox();
    if (m_cropView)
        m_cropView->setQuarterTurns(m_quarterTurns);
}

// The fresh box is assigned into the shared object, so the view, which holds the same pointer,
// sees it. The preset goes back to the setting only when that option is enabled.
void ImageCropViewController::reset() {
    m_quarterTurns = 0;
    *m_box = CropBox(m_uprightExtent);
    if (m_resetAspectRatioEnabled)
        m_currentPreset = m_presetSetting;
    placeBox();
    if (m_cropView)
        m_cropView->setQuarterTurns(0);
}

// The panel closes after a pick, whichever preset was chosen.
void ImageCropViewController::pickAspectRatio(AspectRatioPreset preset) {
    m_currentPreset = preset;
    placeBox();
    if (m_pickerPanel)
        m_pickerPanel->setHidden(true);
}

// Returns no plan for an empty image or an empty extent; done then finishes as cancelled.
std::optional<ImageCropViewController::CropPlan> ImageCropViewController::cropPlan() const {
    if (m_image.isEmpty() || m_box->extent().isEmpty())
        return std::nullopt;
    // Back from the turned picture to the upright one, then to the stored pixels, so that only
    // the chosen pixels are copied and turned.
    const Rect turned = wholePixels(m_box->rect(), m_box->extent());
    // Rounding to whole pixels happens in the turned picture, so the rectangle stays whole when it
    // is mapped back through the turns.
    const Rect upright = CropBox::rotatedRect(turned, m_box->extent(), -m_quarterTurns);
    const Rect stored = storedRect(upright, m_uprightExtent, m_image.orientation());
    return CropPlan{m_image, stored, m_quarterTurns, upright, angle()};
}

namespace {
// Indexed by the number of clockwise quarter turns.
constexpr Orientation turnOrientations[] = {Orientation::up, Orientation::right, Orientation::down,
                                            Orientation::left};
}

// First crops the stored pixels under the source's own orientation, which gives the upright piece;
// then, if the picture is turned, a second orientedCrop over the whole piece applies the turns. A
// failed first crop, or no turns, is returned as it is.
std::optional<Image> ImageCropViewController::CropPlan::render() const {
    auto shown = orientedCrop(source, storedRect, source.orientation(), source.scale());
    if (!shown || quarterTurns % 4 == 0)
        return shown;
    const PixelSize size = shown->pixelSize();
    return orientedCrop(*shown, Rect(0, 0, size.width, size.height),
                        turnOrientations[quarterTurns % 4], source.scale());
}

// Builds a small copy for display: reducedCrop shrinks the piece by a reduction chosen from its
// shown size and bound, and the quarter turn is applied afterwards to the small image only.
std::optional<Image> ImageCropViewController::CropPlan::preview(PixelSize bound) const {
    const Orientation turn = turnOrientations[quarterTurns % 4];
    const Size part = storedRect.size;
    // Axes swap only when exactly one of the two orientations swaps them. A 300×200 stored piece
    // whose source orientation and turn both swap stays 300×200.
    const bool swap = swapsAxes(source.orientation()) != swapsAxes(turn);
    const PixelSize shown{static_cast<int>(std::lround(swap ? part.height : part.width)),
                          static_cast<int>(std::lround(swap ? part.width : part.height))};
    auto small =
        reducedCrop(source, storedRect, coveringReduction(shown, bound), source.orientation());
    if (!small || turn == Orientation::up)
        return small;
    const PixelSize size = small->pixelSize();
    return orientedCrop(*small, Rect(0, 0, size.width, size.height), turn);
}

// m_finished is set before the callback runs, so Enter or a second press during or after the call
// returns early.
void ImageCropViewController::done() {
    if (m_finished)
        return;
    auto plan = cropPlan();
    if (!plan) {
        finish(true);
        return;
    }
    m_finished = true;
    if (!onDidChooseCrop) {
        dismiss(true);
        return;
    }
    // The callback may release this controller (by dismissing it); keep it alive meanwhile.
    auto self = shared_from_this();
    // The copy is what gets called, so the callback may replace or clear onDidChooseCrop while it
    // runs.
    auto callback = onDidChooseCrop;
    callback(std::move(*plan));
}

void ImageCropViewController::cancel() {
    finish(true);
}

// Shares the m_finished guard with done, so only one of the two callbacks ever runs; with no
// handler set, the controller dismisses itself.
void ImageCropViewController::finish(bool cancelled) {
    if (m_finished)
        return;
    m_finished = true;
    if (!onDidFinishCancelled) {
        dismiss(true);
        return;
    }
    auto self = shared_from_this();
    auto callback = onDidFinishCancelled;
    callback(cancelled);
}

namespace {

// How far an arrow key moves the box, in points on screen; Shift moves it ten times as far.
constexpr double keyStep = 4;
constexpr double bigKeyStep = 40;
// How much one press of + or - zooms.
constexpr double keyZoom = 1.5;

// A unit step in view coordinates; up gives negative y.
std::optional<Point> arrowDirection(Key key) {
    switch (key) {
    case Key::left:
        return Point{-1, 0};
    case Key::right:
        return Point{1, 0};
    case Key::up:
        return Point{0, -1};
    case Key::down:
        return Point{0, 1};
    default:
        return std::nullopt;
    }
}

// +1 for a key that zooms in (+, and = which carries it on many layouts), -1 for -, else 0.
int zoomDirection(const KeyEvent& event) {
    // Chords with Control or Alt give 0, and keyPressed then reports them as not handled.
    if (event.key != Key::character || event.control || event.alt)
        return 0;
    if (event.character == U'+' || event.character == U'=')
        return 1;
    if (event.character == U'-')
        return -1;
    return 0;
}

} // namespace

// Enter and Escape work even before the view has loaded, while arrows and zoom need the crop view.
// An arrow moves the box 4 points, or 40 with Shift; + zooms by 1.5 and − by about 0.667, anchored
// at the box's centre.
bool ImageCropViewController::keyPressed(const KeyEvent& event) {
    switch (event.key) {
    case Key::enter:
        done();
        return true;
    case Key::escape:
        cancel();
        return true;
    default:
        break;
    }
    if (!m_cropView)
        return false;
    if (const auto direction = arrowDirection(event.key)) {
        const double step = event.shift ? bigKeyStep : keyStep;
        m_cropView->moveBoxBy(direction->x * step, direction->y * step);
        return true;
    }
    if (const int zoom = zoomDirection(event)) {
        m_cropView->zoomBy(zoom > 0 ? keyZoom : 1 / keyZoom);
        return true;
    }
    return false;
}

// Only arrows and zoom keys repeat, so holding Enter or Escape does not fire again.
bool ImageCropViewController::wantsKeyRepeat(const KeyEvent& event) const {
    return arrowDirection(event.key).has_value() || zoomDirection(event) != 0;
}

void ImageCropViewController::viewDidLoad() {
    auto root = view();
    root->setBackgroundColor(Color::black());

    const PixelSize px = m_image.pixelSize();
    std::optional<Image> preview;
    // The threshold is on stored pixels, and the fit is on the upright extent. A 6000×4000 upright
    // picture gives a fit of about 0.3413 and a preview of 2048×1365.
    if (std::max(px.width, px.height) > previewLongestSide) {
        const Size shown = m_uprightExtent;
        const double fit = previewLongestSide / std::max(shown.width, shown.height);
        preview = m_image.scaled({std::max(1, int(std::lround(shown.width * fit))),
                                  std::max(1, int(std::lround(shown.height * fit)))});
    }
    // Reached when the picture is small enough or scaling gave nothing; an upright copy is used
    // instead.
    if (!preview) {
        // Without memory for an upright copy the box shows no picture, but still crops.
        auto turned = m_image.upright();
        preview = turned ? std::move(turned).value() : Image();
    }
    m_cropView = std::make_shared<CropBoxView>(m_box, std::move(*preview));
    m_cropView->setQuarterTurns(m_quarterTurns);
    // Two fingers pinch the picture, so a first finger must not keep the second one out.
    m_cropView->setExclusiveTouch(false);
    root->addSubview(m_cropView);

    // The actions capture a weak reference, so the buttons never own the controller, and a press
    // after it is gone does nothing.
    const auto weak = weakSelf<ImageCropViewController>();
    // Turns a member function into a button action that calls it on the controller if it still
    // exists.
    const auto on = [weak](void (ImageCropViewController::*method)()) {
        return [weak, method](Control&) {
            if (auto self = weak.lock())
                ((*self).*method)();
        };
    };
    m_topBar = View::create();
    m_bottomBar = View::create();
    root->addSubview(m_topBar);
    root->addSubview(m_bottomBar);
    m_cancelButton = makeButton(m_cancelTitle, on(&ImageCropViewController::cancel));
    m_doneButton = makeButton(m_doneTitle, on(&ImageCropViewController::done));
    m_doneButton->setTitleColor(Color::rgb8(255, 204, 0));
    m_rotateLeftButton = makeButton("\u21ba", on(&ImageCropViewController::rotateCounterclockwise));
    m_rotateRightButton = makeButton("\u21bb", on(&ImageCropViewController::rotateClockwise));
    // The turn arrows are thin glyphs: at the size of the words around them they read as
    // specks, so they are drawn larger and bolder, white on the black bar.
    for (const auto& b : {m_rotateLeftButton, m_rotateRightButton})
        b->setTitleFont(Font::system(26, FontWeight::semibold));
    m_resetButton = makeButton(tr("Reset"), on(&ImageCropViewController::reset));
    // Opens or closes the ratio panel; it does nothing until the panel exists.
    m_pickerButton = makeButton(tr("Ratio"), [weak](Control&) {
        if (auto self = weak.lock(); self && self->m_pickerPanel)
            self->m_pickerPanel->setHidden(!self->m_pickerPanel->isHidden());
    });
    for (const auto& b : {m_cancelButton, m_doneButton})
        m_topBar->addSubview(b);
    for (const auto& b : {m_rotateLeftButton, m_rotateRightButton, m_resetButton, m_pickerButton})
        m_bottomBar->addSubview(b);

    m_pickerPanel = View::create();
    m_pickerPanel->setBackgroundColor(Color::rgb8(40, 40, 40, 0.95));
    m_pickerPanel->layer().setCornerRadius(8);
    m_pickerPanel->setHidden(true);
    for (const auto& entry : presets) {
        const AspectRatioPreset preset = entry.preset;
        auto button = makeButton(tr(entry.title), [weak, preset](Control&) {
            if (auto self = weak.lock())
                self->pickAspectRatio(preset);
        });
        // The tag is the preset's value, which updateControls uses to find the custom row.
        button->setTag(static_cast<int>(preset));
        m_pickerPanel->addSubview(button);
    }
    root->addSubview(m_pickerPanel);
    updateControls();
}

// Does nothing before viewDidLoad creates the buttons; setters called earlier only store their
// values, and viewDidLoad calls this once at its end.
void ImageCropViewController::updateControls() {
    if (!m_cancelButton)
        return;
    m_cancelButton->setTitle(m_cancelTitle);
    m_doneButton->setTitle(m_doneTitle);
    m_rotateLeftButton->setHidden(m_rotateButtonsHidden);
    m_rotateRightButton->setHidden(m_rotateButtonsHidden || m_rotateClockwiseHidden);
    m_resetButton->setHidden(m_resetButtonHidden);
    m_pickerButton->setHidden(m_pickerButtonHidden);
    // Hiding the ratio button also closes its panel.
    if (m_pickerButton->isHidden())
        m_pickerPanel->setHidden(true);
    // The custom preset is offered only when it has a usable ratio.
    if (View* custom = m_pickerPanel->viewWithTag(static_cast<int>(AspectRatioPreset::custom)))
        custom->setHidden(!CropBox::ratioOf(m_customRatio));
    if (auto root = viewIfLoaded())
        root->setNeedsLayout();
}

void ImageCropViewController::viewDidLayoutSubviews() {
    auto root = viewIfLoaded();
    if (!root || !m_cropView)
        return;
    const Rect b = root->bounds();
    EdgeInsets safe;
    if (Window* w = root->window())
        safe = w->safeAreaInsets();
    // The bars sit inside the safe area, and the crop view fills the space between them; its
    // height never drops below zero.
    m_topBar->setFrame({0, safe.top, b.width(), barHeight});
    m_bottomBar->setFrame({0, b.height() - safe.bottom - barHeight, b.width(), barHeight});
    m_cropView->setFrame({0, safe.top + barHeight, b.width(),
                          std::max(0.0, b.height() - safe.top - safe.bottom - 2 * barHeight)});
    constexpr double side = 16, buttonWidth = 88;
    // The bar's frame is in the top bar's own coordinates, with Cancel on one side, Done on the
    // other and nothing in the middle.
    layoutBar({0, 0, b.width(), barHeight}, m_cancelButton.get(), nullptr, m_doneButton.get(), side,
              8, buttonWidth);

    // The bottom bar's visible tools share its width evenly while every title fits its share;
    // else each gets what its title asks and an even part of what is left, or, when even that
    // is too much, a part in proportion to what it asks.
    std::vector<Button*> tools;
    for (const auto& t : {m_rotateLeftButton, m_rotateRightButton, m_resetButton, m_pickerButton})
        if (!t->isHidden())
            tools.push_back(t.get());
    // For example, with a room of 343 and four tools, even is 85.75. Natural widths of 40, 40, 100
    // and 60 (asked 240) do not all fit, so each gets its own width plus 103 / 4 = 25.75. If 400
    // were asked, each tool would get its width × 343 / 400.
    const double room = std::max(0.0, b.width() - 2 * side);
    const double even = tools.empty() ? 0 : room / double(tools.size());
    std::vector<double> widths;
    double asked = 0;
    for (Button* tool : tools) {
        widths.push_back(naturalWidth(*tool, 6));
        asked += widths.back();
    }
    const bool evenFits = std::ranges::all_of(widths, [even](double w) { return w <= even; });
    double x = side;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        double width = even;
        if (!evenFits)
            width = asked <= room ? widths[i] + (room - asked) / double(tools.size())
                                  : widths[i] * room / asked;
        tools[i]->setFrame({x, 0, width, barHeight});
        x += width;
    }

    // Visible rows stack 40 points apart from y 8, with 8 points below the last. Nine rows make
    // the panel 376 tall, or 336 when custom is hidden, and it sits at the right, 8 points above
    // the bottom bar.
    constexpr double rowHeight = 40, panelWidth = 160;
    double y = 8;
    for (const auto& row : m_pickerPanel->subviews()) {
        if (row->isHidden())
            continue;
        row->setFrame({0, y, panelWidth, rowHeight});
        y += rowHeight;
    }
    const double panelHeight = y + 8;
    m_pickerPanel->setFrame({b.width() - side - panelWidth,
                             m_bottomBar->frame().minY() - panelHeight - 8, panelWidth,
                             panelHeight});
}

} // namespace kit
