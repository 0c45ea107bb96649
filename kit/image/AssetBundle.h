#pragma once

#include "kit/core/Color.h"
#include "kit/image/Image.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kit {

// The named colour, image and data lookup of an asset catalogue folder:
//   colors.json      an object of "Name": "#RRGGBB" or "#RRGGBBAA"
//   images/Name.png  the image at scale 1; Name@2x.png and Name@3x.png at scales 2 and 3
//   data/Name        a data item, its bytes as stored
// Names are case-sensitive and exact. Nothing is cached: every call reads the folder, so a
// lookup costs a file read (and a decode for images). Missing, unreadable or malformed items
// give none. All members are safe to call from any thread.
class AssetBundle {
  public:
    explicit AssetBundle(std::filesystem::path folder);

    // The application's bundle, located once on first use (see locateMainFolder) with the
    // application's identity: the <PREFIX>_RESOURCES variable and its resource folder's name.
    // When no catalogue is found its folder is empty and every lookup gives none.
    [[nodiscard]] static const std::shared_ptr<AssetBundle>& main();

    // Where the application's catalogue lives: `environmentFolder` when set and not empty
    // (the <PREFIX>_RESOURCES variable), else <executableFolder>/share/<resourceFolder> when it
    // exists (the build tree), else <executableFolder>/../share/<resourceFolder> when it exists
    // (installed). None when neither exists.
    [[nodiscard]] static std::optional<std::filesystem::path>
    locateMainFolder(const char* environmentFolder, const std::filesystem::path& executableFolder,
                     const std::filesystem::path& resourceFolder);

    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }

    // The scale whose image variant is tried first (the display's scale); 1 unless set.
    [[nodiscard]] double preferredScale() const { return m_preferredScale.load(); }
    // Values that are not positive and finite are ignored.
    void setPreferredScale(double scale);

    [[nodiscard]] std::optional<Color> color(std::string_view name) const;

    // The variant of the preferred scale, else the nearest larger one, else the nearest smaller
    // one. The image carries the scale of the variant it came from, so its size in points is
    // the same whichever variant was found.
    [[nodiscard]] std::optional<Image> image(std::string_view name) const;

    [[nodiscard]] std::optional<std::vector<std::uint8_t>> data(std::string_view name) const;

  private:
    std::filesystem::path m_folder;
    std::atomic<double> m_preferredScale{1.0};
};

} // namespace kit
