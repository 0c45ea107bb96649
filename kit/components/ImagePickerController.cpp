#include "kit/components/ImagePickerController.h"

#include "kit/components/ImageCropViewController.h"
#include "kit/components/ImagePickerControllerDelegate.h"
#include "kit/components/ImagePickerGridView.h"
#include "kit/components/ImagePickerLibrarySource.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/io/Translation.h"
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

ImagePickerController::ImagePickerController(std::shared_ptr<ImagePickerSource> source)
    : m_source(source ? std::move(source) : std::make_shared<ImagePickerLibrarySource>()) {}

ImagePickerController::~ImagePickerController() = default;

bool ImagePickerController::isSourceTypeAvailable(SourceType type) {
    return type != SourceType::camera;
}

void ImagePickerController::viewDidLoad() {
    auto root = view();
    root->setBackgroundColor(Color::black());

    m_grid = std::make_shared<ImagePickerGridView>(m_source);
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
    m_bar->addSubview(m_titleLabel);
    m_cancelButton = Button::create();
    m_cancelButton->setTitle(tr("Cancel"));
    m_bar->addSubview(m_cancelButton);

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
        if (auto self = weak.lock(); self && self->m_grid)
            self->m_grid->setItemCount(count);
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
    m_bar->setFrame({0, 0, b.width(), safe.top + barHeight});
    m_titleLabel->setFrame({96, safe.top, std::max(0.0, b.width() - 192), barHeight});
    m_cancelButton->setFrame({8, safe.top, 80, barHeight});
    const double top = safe.top + barHeight;
    m_grid->setFrame({0, top, b.width(), std::max(0.0, b.height() - top)});
}

void ImagePickerController::pick(std::size_t index) {
    const std::uint64_t generation = ++m_pickGeneration;
    const auto weak = weakSelf<ImagePickerController>();
    m_source->loadOriginal(index, [weak, index, generation](std::optional<Image> image) {
        auto self = weak.lock();
        if (!self || generation != self->m_pickGeneration)
            return;
        if (!image || image->isEmpty()) {
            if (self->m_grid)
                self->m_grid->markFailed(index);
            return;
        }
        if (self->m_allowsEditing) {
            self->offerCrop(*image);
            return;
        }
        self->deliver({{std::string(originalImageKey), std::any(std::move(*image))}});
    });
}

void ImagePickerController::offerCrop(const Image& original) {
    auto cropper = ImageCropViewController::create(CroppingStyle::defaultStyle, original);
    cropper->setAspectRatioPreset(AspectRatioPreset::square);
    cropper->setAspectRatioLockEnabled(true);
    cropper->setAspectRatioPickerButtonHidden(true);
    const auto weak = weakSelf<ImagePickerController>();
    cropper->onDidCropToRect = [weak, original](Image cropped, Rect rect, int) {
        auto self = weak.lock();
        if (!self)
            return;
        self->dismiss(true);
        self->deliver({{std::string(originalImageKey), std::any(original)},
                       {std::string(editedImageKey), std::any(std::move(cropped))},
                       {std::string(cropRectKey), std::any(rect)}});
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
    if (auto d = m_delegate.lock())
        d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
    else
        dismiss(true);
}

void ImagePickerController::cancel() {
    ++m_pickGeneration;
    auto self = shared_from_this();
    if (auto d = m_delegate.lock())
        d->imagePickerControllerDidCancel(*this);
    else
        dismiss(true);
}

bool ImagePickerController::keyPressed(const KeyEvent& event) {
    if (event.key == Key::escape) {
        cancel();
        return true;
    }
    if (!m_grid)
        return false;
    const double page =
        std::max(m_grid->rowPitch(), m_grid->bounds().height() - m_grid->rowPitch());
    switch (event.key) {
    case Key::up:
        m_grid->scrollBy(-m_grid->rowPitch());
        return true;
    case Key::down:
        m_grid->scrollBy(m_grid->rowPitch());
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
        m_grid->setContentOffset(m_grid->contentHeight());
        return true;
    default:
        return false;
    }
}

} // namespace kit
