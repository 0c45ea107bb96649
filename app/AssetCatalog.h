#pragma once

#include "kit/core/Color.h"
#include "kit/image/Image.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kit {
class AssetBundle;
}

namespace prisel {

// Typed access to the asset catalogue packaged with the application: one constant record per
// item, named after the item with its first letter lower-cased. Each read looks the item up
// anew in the application's bundle (or the given one). A missing item is a packaging defect and
// stops the program at the first read. Records may be read from any thread.

struct ColorAsset {
    std::string_view name;

    // Stops the program, with no message, when the item is missing.
    [[nodiscard]] kit::Color color() const;
    [[nodiscard]] kit::Color color(const kit::AssetBundle& bundle) const;

    friend bool operator==(const ColorAsset&, const ColorAsset&) = default;
};

struct ImageAsset {
    std::string_view name;

    // Stops the program with "Unable to load image named <name>." and the source location of
    // this accessor when the item is missing.
    [[nodiscard]] kit::Image image() const;
    [[nodiscard]] kit::Image image(const kit::AssetBundle& bundle) const;

    friend bool operator==(const ImageAsset&, const ImageAsset&) = default;
};

struct DataAsset {
    std::string_view name;

    // Stops the program, with no message, when the item is missing.
    [[nodiscard]] std::vector<std::uint8_t> data() const;
    [[nodiscard]] std::vector<std::uint8_t> data(const kit::AssetBundle& bundle) const;

    friend bool operator==(const DataAsset&, const DataAsset&) = default;
};

namespace AssetCatalog {

namespace Color {
inline constexpr ColorAsset prislPrimary{"PrislPrimary"};
inline constexpr ColorAsset priselBackground{"PriselBackground"};
inline constexpr ColorAsset priselCyan{"PriselCyan"};
inline constexpr ColorAsset priselForeground{"PriselForeground"};
inline constexpr ColorAsset priselMagenta{"PriselMagenta"};
inline constexpr ColorAsset priselYellow{"PriselYellow"};

// The lists are built once, on first use (from any thread), in the order above.
[[nodiscard]] const std::vector<ColorAsset>& allColors();
[[nodiscard]] const std::vector<DataAsset>& allDataAssets();
[[nodiscard]] const std::vector<ImageAsset>& allImages();
} // namespace Color

namespace Images {
inline constexpr ImageAsset flashOff{"FlashOff"};
inline constexpr ImageAsset flashOn{"FlashOn"};
inline constexpr ImageAsset flip{"Flip"};
inline constexpr ImageAsset grid{"Grid"};
inline constexpr ImageAsset plus{"Plus"};
inline constexpr ImageAsset settings{"Settings"};
inline constexpr ImageAsset undo{"Undo"};
inline constexpr ImageAsset image01{"image01"};
inline constexpr ImageAsset image02{"image02"};
inline constexpr ImageAsset image03{"image03"};
inline constexpr ImageAsset image11{"image11"};
inline constexpr ImageAsset image12{"image12"};
inline constexpr ImageAsset image13{"image13"};
inline constexpr ImageAsset image21{"image21"};
inline constexpr ImageAsset image22{"image22"};
inline constexpr ImageAsset image23{"image23"};
inline constexpr ImageAsset image31{"image31"};
inline constexpr ImageAsset image32{"image32"};
inline constexpr ImageAsset image33{"image33"};
inline constexpr ImageAsset image41{"image41"};
inline constexpr ImageAsset image42{"image42"};
inline constexpr ImageAsset image43{"image43"};
inline constexpr ImageAsset image51{"image51"};
inline constexpr ImageAsset image52{"image52"};
inline constexpr ImageAsset image53{"image53"};
inline constexpr ImageAsset image61{"image61"};
inline constexpr ImageAsset image62{"image62"};
inline constexpr ImageAsset image63{"image63"};

// The lists are built once, on first use (from any thread), in the order above.
[[nodiscard]] const std::vector<ColorAsset>& allColors();
[[nodiscard]] const std::vector<DataAsset>& allDataAssets();
[[nodiscard]] const std::vector<ImageAsset>& allImages();
} // namespace Images

} // namespace AssetCatalog

} // namespace prisel
