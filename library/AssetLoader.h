#pragma once

#include "kit/photos/PhotoAsset.h"

#include <cstddef>
#include <optional>

namespace prisel {

// The pictures of the user library, oldest first. All calls are synchronous, on the caller's
// thread (the main thread in the app), and report no errors.
class AssetLoader {
  public:
    virtual ~AssetLoader() = default;

    // Position of the first listed asset equal to `of`; none when it is not listed.
    [[nodiscard]] virtual std::optional<std::size_t> index(const kit::PhotoAsset& of) = 0;
    [[nodiscard]] virtual std::size_t numberOfAssets() = 0;
    // Rebuilds the list from the library. Without a user-library album the list is kept.
    virtual void fetchAssets() = 0;
    // Refreshes the list, then gives its newest asset; none when it is empty.
    [[nodiscard]] virtual std::optional<kit::PhotoAsset> latestAsset() = 0;
    // The next older and next newer neighbours in the list as last fetched.
    [[nodiscard]] virtual std::optional<kit::PhotoAsset>
    previousAsset(const kit::PhotoAsset& of) = 0;
    [[nodiscard]] virtual std::optional<kit::PhotoAsset> nextAsset(const kit::PhotoAsset& of) = 0;
};

} // namespace prisel
