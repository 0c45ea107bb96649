#include "device/ImageCropping.h"

#include <cmath>

namespace prisel {

kit::Rect croppingRect(kit::Size size, kit::Size aspectRatio, kit::Point offset) {
    const double W = size.width, H = size.height;
    const double a = aspectRatio.width, b = aspectRatio.height;
    if (a / b < W / H) {
        const double cutWidth = H * a / b;
        return {(W - cutWidth) * 0.5 + offset.x, 0, cutWidth, H};
    }
    const double cutHeight = W * b / a;
    return {0, (H - cutHeight) * 0.5 + offset.y, W, cutHeight};
}

std::optional<kit::Image> cropped(const kit::Image& image, kit::Size aspectRatio,
                                  kit::Point offset) {
    auto isPositive = [](double v) { return std::isfinite(v) && v > 0; };
    if (image.isEmpty() || !isPositive(aspectRatio.width) || !isPositive(aspectRatio.height) ||
        !std::isfinite(offset.x) || !std::isfinite(offset.y))
        return std::nullopt;
    // The cut is made in pixels of the picture as shown. Measuring in points, or on the stored
    // bitmap of a rotated picture, would cut the wrong region of any image whose scale is not 1
    // or whose orientation is not up.
    const auto turned = image.upright();
    if (!turned)
        return std::nullopt;
    const kit::Image& upright = turned.value();
    const kit::PixelSize pixels = upright.pixelSize();
    const kit::Rect rect =
        croppingRect({static_cast<double>(pixels.width), static_cast<double>(pixels.height)},
                     aspectRatio, offset);
    return upright.cropped(rect);
}

} // namespace prisel
