#pragma once

#include "kit/photos/FetchOptions.h"
#include "library/AssetLoader.h"

#include <vector>

namespace prisel {

// Lists the shared photo library's user-library album by creation date, ascending.
class AssetLoaderImpl final : public AssetLoader {
  public:
    AssetLoaderImpl();

    [[nodiscard]] std::optional<std::size_t> index(const kit::PhotoAsset& of) override;
    [[nodiscard]] std::size_t numberOfAssets() override;
    void fetchAssets() override;
    [[nodiscard]] std::optional<kit::PhotoAsset> latestAsset() override;
    [[nodiscard]] std::optional<kit::PhotoAsset> previousAsset(const kit::PhotoAsset& of) override;
    [[nodiscard]] std::optional<kit::PhotoAsset> nextAsset(const kit::PhotoAsset& of) override;

    // Set once by the constructor: one descriptor, "creationDate" ascending.
    [[nodiscard]] const kit::FetchOptions& assetFetchOptions() const { return m_assetFetchOptions; }

  private:
    std::vector<kit::PhotoAsset> m_assets; // oldest first; replaced whole by fetchAssets()
    const kit::FetchOptions m_assetFetchOptions;
};

} // namespace prisel
