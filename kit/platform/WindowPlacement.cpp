/*
 * Works out a desktop window's scale and placement without touching any display. number and
 * usableScale parse and range-check the strings read by scaleOverride and scaleFromXftDpi.
 * placeWindow shrinks the requested size to fit the usable area and grows it back to the minimum.
 * It then either lowers the scale or caps the size, and centres the window in whole window units.
 */
#include "kit/platform/WindowPlacement.h"

#include "kit/core/ApplicationIdentity.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace kit {

namespace {

// Only a complete, finite decimal survives the trimming: "1.5x", "" and "inf" all give none.
std::optional<double> number(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> usableScale(std::optional<double> scale) {
    if (scale && *scale >= smallestScale && *scale <= largestScale)
        return scale;
    return std::nullopt;
}

} // namespace

std::optional<double> scaleOverride(const EnvironmentLookup& environment) {
    // A value that is present but unusable falls through to GDK_SCALE instead of ending the
    // search.
    for (const std::string& name :
         {applicationIdentity().environmentVariable("SCALE"), std::string("GDK_SCALE")}) {
        if (const auto text = environment(name))
            if (const auto scale = usableScale(number(*text)))
                return scale;
    }
    return std::nullopt;
}

std::optional<double> scaleFromXftDpi(std::string_view resource) {
    const auto dpi = number(resource);
    if (!dpi || *dpi <= 0)
        return std::nullopt;
    // Example: "120" gives 120/96*4 = 5, so 1.25; "30" gives 1.25, rounded to 1, so 0.25, then
    // clamped up to 0.5.
    return std::clamp(std::round(*dpi / 96 * 4) / 4, smallestScale, largestScale);
}

WindowPlacement placeWindow(Size requested, Size minimum, double unitsPerPoint, Rect usable,
                            bool scaleAdjustable) {
    const double areaWidth = std::max(1.0, usable.size.width);
    const double areaHeight = std::max(1.0, usable.size.height);
    // Capping the minimum at the request keeps the grow step below from ever making the window
    // larger than asked.
    minimum = {std::min(minimum.width, requested.width),
               std::min(minimum.height, requested.height)};

    // The largest window of the requested shape that fits, never larger than asked for.
    const double fit = std::min({1.0, areaWidth / (requested.width * unitsPerPoint),
                                 areaHeight / (requested.height * unitsPerPoint)});
    Size points{requested.width * fit, requested.height * fit};
    // Example: 800x600 at 2 units per point in a 1000x900 area gives fit = min(1, 0.625, 0.75) =
    // 0.625, so the window is 500x375 points.
    if (points.width < minimum.width || points.height < minimum.height) {
        // The smallest window of that shape that holds the minimum.
        const double grow = std::max(minimum.width / points.width, minimum.height / points.height);
        points = {points.width * grow, points.height * grow};
        if (scaleAdjustable) {
            // The scale drops just far enough for the grown size to fit, and is never raised above
            // the one given.
            unitsPerPoint =
                std::min({unitsPerPoint, areaWidth / points.width, areaHeight / points.height});
        } else {
            points = {std::min(points.width, areaWidth / unitsPerPoint),
                      std::min(points.height, areaHeight / unitsPerPoint)};
            minimum = {std::min(minimum.width, points.width),
                       std::min(minimum.height, points.height)};
        }
    }
    // Whole window units, still inside the area (a hair of rounding error is no unit less).
    const double width = std::min(std::floor(points.width * unitsPerPoint + 1e-6), areaWidth);
    const double height = std::min(std::floor(points.height * unitsPerPoint + 1e-6), areaHeight);
    const Rect frame{usable.origin.x + std::floor((areaWidth - width) / 2),
                     usable.origin.y + std::floor((areaHeight - height) / 2), width, height};
    return {{width / unitsPerPoint, height / unitsPerPoint},
            unitsPerPoint,
            frame,
            {std::min(std::ceil(minimum.width * unitsPerPoint), width),
             std::min(std::ceil(minimum.height * unitsPerPoint), height)}};
}

} // namespace kit
