/*
 * Runs the picker screen: viewDidLoad builds a black root holding the thumbnail grid, a top bar
 * with a title and Cancel, and a hidden empty-state label, then opens the source, whose count
 * callback fills the grid. A tap or Return calls pick, which loads the full picture through the
 * source; only the latest request, tracked by m_pickGeneration, is acted on. A readable picture
 * goes straight to deliver, or, with editing on, through a square ImageCropViewController whose
 * Done renders the crop and delivers both pictures. Cancel, Escape and deliver hand control to the
 * delegate, or dismiss the picker when there is none.
 */
#include "kit/components/ImagePickerController.h"

#include "kit/components/ImageCropViewController.h"
#include "kit/components/ImagePickerControllerDelegate.h"
#include "kit/components/ImagePickerGridView.h"
#include "kit/components/ImagePickerLibrarySource.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/io/Translation.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/BarLayout.h"
#include "kit/ui/Button.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Label.h"
#include "kit/ui/Screen.h"
#include "kit/ui/Window.h"

#include <algorithm>

namespace kit {

namespace {

constexpr double barHeight = 48;

} // namespace

ImagePickerController::ImagePickerController()
    : m_source(std::make_shared<ImagePickerLibrarySource>()) {}

// A null source falls back to the library source, so m_source is never null afterwards.
ImagePickerController::ImagePickerController(std::shared_ptr<ImagePickerSource> source)
    : m_source(source ? std::move(source) : std::make_shared<ImagePickerLibrarySource>()) {}

ImagePickerController::~ImagePickerController() = default;

bool ImagePickerController::isSourceTypeAvailable(SourceType type) {
    // Only camera is reported missing; photoLibrary and savedPhotosAlbum both answer true.
    return type != SourceType::camera;
}

void ImagePickerController::viewDidLoad() {
    auto root = view();
    root->setBackgroundColor(Color::black());

    m_grid = std::make_shared<ImagePickerGridView>(m_source);
    // The grid gets the screen scale so its thumbnail requests are sized in pixels, not points.
    m_grid->setPixelScale(Screen::main().scale());
    root->addSubview(m_grid);

    m_bar = View::create();
    m_bar->setBackgroundColor(Color::rgb8(22, 22, 24));
    root->addSubview(m_bar);
    m_titleLabel = Label::create();
    m_titleLabel->setText(tr("Photos"));
    m_titleLabel->setTextColor(Color::white());
    m_titleLabel->setFont(Font::system(17, FontWeight::semibold));
    m_titleLabel->setTextAlignment(TextAlignment::center);
    m_titleLabel->setMinimumScaleFactor(0.75);
    m_bar->addSubview(m_titleLabel);
    m_cancelButton = Button::create();
    m_cancelButton->setTitle(tr("Cancel"));
    m_bar->addSubview(m_cancelButton);
    m_emptyLabel = Label::create();
    const std::string place = m_source->placeName();
    // With no place name the text names no folder; the open callback may later replace it with the
    // missing-folder message.
    m_emptyLabel->setText(place.empty()
                              ? std::string(tr("No pictures"))
                              : substitute(tr("No pictures in {folder}"), {{"folder", place}}));
    m_emptyLabel->setTextColor(Color::white().withAlpha(0.7));
    m_emptyLabel->setFont(Font::system(15));
    m_emptyLabel->setTextAlignment(TextAlignment::center);
    m_emptyLabel->setNumberOfLines(0);
    m_emptyLabel->setHidden(true);
    root->addSubview(m_emptyLabel);

    // Every callback holds the picker weakly, so the button, grid and source cannot keep it alive,
    // and a call arriving after it is gone does nothing.
    const auto weak = weakSelf<ImagePickerController>();
    m_cancelButton->addAction(ControlEvent::touchUpInside, [weak](Control&) {
        if (auto self = weak.lock())
            self->cancel();
    });
    m_grid->setOnTap([weak](std::size_t index) {
        if (auto self = weak.lock())
            self->pick(index);
    });
    m_source->open([weak](std::size_t count) {
        // The grid check drops a count that arrives when the view has no grid; a count of zero
        // shows the empty label and any other count hides it.
        if (auto self = weak.lock(); self && self->m_grid) {
            self->m_grid->setItemCount(count);
            self->m_emptyLabel->setHidden(count > 0);
            // A folder that is not there has no pictures either, but that is not the news.
            const std::string folder = self->m_source->placeName();
            if (count == 0 && !folder.empty() && !self->m_source->placeExists())
                self->m_emptyLabel->setText(
                    substitute(tr("The folder {folder} does not exist"), {{"folder", folder}}));
        }
    });
}

void ImagePickerController::viewDidLayoutSubviews() {
    auto root = viewIfLoaded();
    if (!root || !m_grid)
        return;
    const Rect b = root->bounds();
    EdgeInsets safe;
    if (Window* w = root->window())
        safe = w->safeAreaInsets();
    // The bar's background reaches under the top safe area, while its controls sit in the 48-point
    // band below it.
    m_bar->setFrame({0, 0, b.width(), safe.top + barHeight});
    // Cancel as wide as its title, the title centred while it has the room.
    layoutBar({0, safe.top, b.width(), barHeight}, m_cancelButton.get(), m_titleLabel.get(),
              nullptr, 8, 8, 80);
    const double top = safe.top + barHeight;
    // The grid takes everything below the bar; a view shorter than the bar gives it zero height
    // rather than a negative one.
    m_grid->setFrame({0, top, b.width(), std::max(0.0, b.height() - top)});
    // The empty label grows to hold every line it wraps to.
    m_emptyLabel->setFrame({24, top + 24, std::max(0.0, b.width() - 48), 0});
    // The frame is set first with zero height so the height is measured at the final width; the
    // label is never shorter than 120 points.
    const double lines = m_emptyLabel->intrinsicContentSize().value_or(Size{}).height;
    m_emptyLabel->setFrame({24, top + 24, std::max(0.0, b.width() - 48), std::max(120.0, lines)});
}

void ImagePickerController::pick(std::size_t index) {
    // Each tap gets its own generation, compared again when the picture arrives: with two quick
    // taps only the second is acted on, and a cancel in between drops both.
    const std::uint64_t generation = ++m_pickGeneration;
    const auto weak = weakSelf<ImagePickerController>();
    m_source->loadOriginal(index, [weak, index, generation](Result<Image> image) {
        auto self = weak.lock();
        if (!self || generation != self->m_pickGeneration)
            return;
        // A failed load and a decoded but empty picture are both marked failed in the grid and
        // explained; only a failure carries the source's own message.
        if (!image || image.value().isEmpty()) {
            if (self->m_grid)
                self->m_grid->markFailed(index);
            self->showUnreadable(image ? std::string(tr("the picture is empty"))
                                       : image.error().message);
            return;
        }
        if (self->m_allowsEditing) {
            self->offerCrop(image.value());
            return;
        }
        // Without editing the info holds only originalImageKey.
        self->deliver({{std::string(originalImageKey), std::any(std::move(image.value()))}});
    });
}

void ImagePickerController::showUnreadable(const std::string& reason) {
    // A tap while the answer to an earlier one still shows changes nothing.
    if (presentedViewController())
        return;
    auto alert = AlertController::create(
        substitute(tr("This picture cannot be read: {reason}"), {{"reason", reason}}), "");
    // The single action has no handler, so OK only closes the alert.
    alert->addAction({tr("OK"), AlertAction::Style::cancel, {}});
    present(alert, true);
}

void ImagePickerController::offerCrop(const Image& original) {
    auto cropper = ImageCropViewController::create(CroppingStyle::defaultStyle, original);
    // The square preset, the lock and the hidden picker button together keep every crop square.
    cropper->setAspectRatioPreset(AspectRatioPreset::square);
    cropper->setAspectRatioLockEnabled(true);
    cropper->setAspectRatioPickerButtonHidden(true);
    const auto weak = weakSelf<ImagePickerController>();
    // original is captured by value so the delegate receives the uncropped picture alongside the
    // edit.
    cropper->onDidChooseCrop = [weak, original](ImageCropViewController::CropPlan plan) {
        auto self = weak.lock();
        if (!self)
            return;
        // The delegate takes pixels, not a plan: the crop is made here.
        auto cropped = plan.render();
        // render has already run on the main thread at full resolution by this point; delivery
        // follows only if it produced pixels.
        self->dismiss(true);
        // Without the memory for it, back to the grid as after a cancel.
        if (!cropped)
            return;
        // Three entries: the original, the cropped picture, and plan.rect in pixels of the upright
        // source.
        self->deliver({{std::string(originalImageKey), std::any(original)},
                       {std::string(editedImageKey), std::any(std::move(*cropped))},
                       {std::string(cropRectKey), std::any(plan.rect)}});
    };
    // Cancelling the crop goes back to the grid.
    cropper->onDidFinishCancelled = [weak](bool) {
        if (auto self = weak.lock())
            self->dismiss(true);
    };
    present(cropper, true);
}

void ImagePickerController::deliver(const MediaInfo& info) {
    // The delegate may dismiss (and so release) the picker; keep it alive for the call.
    auto self = shared_from_this();
    // The delegate is held weakly; when it is gone the picker dismisses itself as if none were
    // set.
    if (auto d = m_delegate.lock())
        d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
    else
        dismiss(true);
}

void ImagePickerController::cancel() {
    // Bumping the generation makes a load still in flight land on nothing, so no picture is
    // delivered after a cancel.
    ++m_pickGeneration;
    auto self = shared_from_this();
    if (auto d = m_delegate.lock())
        d->imagePickerControllerDidCancel(*this);
    else
        dismiss(true);
}

bool ImagePickerController::keyPressed(const KeyEvent& event) {
    // Escape is handled even before the view loads, when there is no grid yet.
    if (event.key == Key::escape) {
        cancel();
        return true;
    }
    if (!m_grid)
        return false;
    // A page is the grid height less one row, so one row stays in view, but never less than a row:
    // height 600 with pitch 100 pages by 500, height 150 by 100.
    const double page =
        std::max(m_grid->rowPitch(), m_grid->bounds().height() - m_grid->rowPitch());
    switch (event.key) {
    case Key::left:
        m_grid->moveSelection(-1, 0);
        return true;
    case Key::right:
        m_grid->moveSelection(1, 0);
        return true;
    case Key::up:
        m_grid->moveSelection(0, -1);
        return true;
    case Key::down:
        m_grid->moveSelection(0, 1);
        return true;
    case Key::enter:
        // Return with nothing selected is still consumed.
        if (const auto selected = m_grid->selectedIndex())
            pick(*selected);
        return true;
    case Key::pageUp:
        m_grid->scrollBy(-page);
        return true;
    case Key::pageDown:
        m_grid->scrollBy(page);
        return true;
    case Key::home:
        m_grid->setContentOffset(0);
        return true;
    case Key::end:
        // contentHeight overshoots; setContentOffset clamps it to the last full screen.
        m_grid->setContentOffset(m_grid->contentHeight());
        return true;
    default:
        return false;
    }
}

bool ImagePickerController::wantsKeyRepeat(const KeyEvent& event) const {
    // Holding an arrow or page key keeps moving; Return and Escape act once.
    switch (event.key) {
    case Key::left:
    case Key::right:
    case Key::up:
    case Key::down:
    case Key::pageUp:
    case Key::pageDown:
        return true;
    default:
        return false;
    }
}

} // namespace kit
