/*
 * Each record's accessor without a bundle forwards to its bundle overload, passing the
 * application's main bundle. That overload looks the name up and ends the program through
 * kit::fatal when the lookup comes back empty. The per-namespace lists are function-local statics,
 * so each is built once, on the first call, with initialisation that C++ runs once even when
 * threads reach it together.
 */
#include "app/AssetCatalog.h"

#include "kit/core/Fatal.h"
#include "kit/image/AssetBundle.h"

#include <source_location>
#include <string>

namespace prisel {

namespace {

// Finds the bundle that holds this module's code: for the application, its main bundle.
class BundleToken {
  public:
    [[nodiscard]] static const kit::AssetBundle& bundle() { return *kit::AssetBundle::main(); }
};

} // namespace

kit::Color ColorAsset::color() const {
    return color(BundleToken::bundle());
}

kit::Color ColorAsset::color(const kit::AssetBundle& bundle) const {
    if (auto found = bundle.color(name))
        return *found;
    kit::fatal("");
}

kit::Image ImageAsset::image() const {
    return image(BundleToken::bundle());
}

kit::Image ImageAsset::image(const kit::AssetBundle& bundle) const {
    if (auto found = bundle.image(name))
        return *found;
    // The location is taken in this overload, so the report points here whichever form of image()
    // was called.
    kit::fatal("Unable to load image named " + std::string(name) + ".",
               std::source_location::current());
}

std::vector<std::uint8_t> DataAsset::data() const {
    return data(BundleToken::bundle());
}

std::vector<std::uint8_t> DataAsset::data(const kit::AssetBundle& bundle) const {
    // The data is moved out of the local optional rather than copied into the result.
    if (auto found = bundle.data(name))
        return std::move(*found);
    kit::fatal("");
}

namespace AssetCatalog {

namespace {
// One shared empty list per record type, returned for each category that a namespace has no items
// of.
template <class Record> const std::vector<Record>& emptyList() {
    static const std::vector<Record> list;
    return list;
}
} // namespace

namespace Color {
const std::vector<ColorAsset>& allColors() {
    static const std::vector<ColorAsset> list{prislPrimary,     priselBackground, priselCyan,
                                              priselForeground, priselMagenta,    priselYellow};
    return list;
}
const std::vector<DataAsset>& allDataAssets() {
    return emptyList<DataAsset>();
}
const std::vector<ImageAsset>& allImages() {
    return emptyList<ImageAsset>();
}
} // namespace Color

namespace Images {
const std::vector<ColorAsset>& allColors() {
    return emptyList<ColorAsset>();
}
const std::vector<DataAsset>& allDataAssets() {
    return emptyList<DataAsset>();
}
const std::vector<ImageAsset>& allImages() {
    static const std::vector<ImageAsset> list{
        flashOff, flashOn, flip,    grid,    plus,    settings, undo,    image01, image02, image03,
        image11,  image12, image13, image21, image22, image23,  image31, image32, image33, image41,
        image42,  image43, image51, image52, image53, image61,  image62, image63};
    return list;
}
} // namespace Images

} // namespace AssetCatalog

} // namespace prisel
