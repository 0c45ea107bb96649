/*
 * Builds a crop controller fixed to one ratio: the custom preset is set to previewSize, the lock
 * keeps the user from changing it, and swapping its dimensions is turned off.
 */
#include "Camera/ImportCropper.h"

#include "camera-library/Localization.h"

namespace prisel {

std::shared_ptr<kit::ImageCropViewController> makeImportCropper(const kit::Image& image,
                                                                kit::Size previewSize) {
    auto crop = kit::ImageCropViewController::create(kit::CroppingStyle::defaultStyle, image);
    crop->setResetAspectRatioEnabled(true);
    crop->setAspectRatioLockEnabled(true);
    crop->setAspectRatioPickerButtonHidden(true);
    crop->setAspectRatioLockDimensionSwapEnabled(false);
    // The titles come from the localisation table.
    crop->setCancelButtonTitle(camlib::localized("cancel"));
    crop->setDoneButtonTitle(camlib::localized("done"));
    crop->setAspectRatioPreset(kit::AspectRatioPreset::custom);
    crop->setCustomAspectRatio(previewSize);
    crop->setResetButtonHidden(true);
    crop->setRotateButtonsHidden(false);
    crop->setRotateClockwiseButtonHidden(false);
    return crop;
}

} // namespace prisel
