#pragma once

#include "kit/photos/IndexSet.h"
#include "kit/photos/PhotoAsset.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace kit {

// The ordered outcome of a fetch: an immutable list shared by every copy. It does not follow
// later changes of the library; fetch again for those. Any thread.
class FetchResult {
  public:
    FetchResult() = default;
    explicit FetchResult(std::vector<PhotoAsset> assets);

    [[nodiscard]] std::size_t count() const { return m_assets ? m_assets->size() : 0; }
    // A position at or past count() is a programming defect (fatal stop).
    [[nodiscard]] PhotoAsset objectAtIndex(std::size_t index) const;
    // The assets at the positions, in ascending position order, in one call. Any position at or
    // past count() is a programming defect (fatal stop).
    [[nodiscard]] std::vector<PhotoAsset> objectsAtIndexes(const IndexSet& indexes) const;
    [[nodiscard]] std::optional<PhotoAsset> firstObject() const;
    [[nodiscard]] std::optional<PhotoAsset> lastObject() const;

  private:
    std::shared_ptr<const std::vector<PhotoAsset>> m_assets;
};

} // namespace kit
