/*
 * Reads assets out of the shared immutable list a fetch produced. A default-made result holds no
 * list and acts as empty, and out-of-range reads stop the program through fatal.
 */
#include "kit/photos/FetchResult.h"

#include "kit/core/Fatal.h"

#include <string>

namespace kit {

FetchResult::FetchResult(std::vector<PhotoAsset> assets)
    : m_assets(std::make_shared<const std::vector<PhotoAsset>>(std::move(assets))) {}

PhotoAsset FetchResult::objectAtIndex(std::size_t index) const {
    if (index >= count())
        fatal("FetchResult::objectAtIndex: index " + std::to_string(index) + " beyond count " +
              std::to_string(count()));
    return (*m_assets)[index];
}

std::vector<PhotoAsset> FetchResult::objectsAtIndexes(const IndexSet& indexes) const {
    // The positions come in ascending order, so checking the last bounds them all. An empty set
    // has no last index and yields an empty vector.
    if (const auto last = indexes.lastIndex(); last && *last >= count())
        fatal("FetchResult::objectsAtIndexes: index " + std::to_string(*last) + " beyond count " +
              std::to_string(count()));
    std::vector<PhotoAsset> objects;
    objects.reserve(indexes.count());
    indexes.forEach([&](std::size_t i) { objects.push_back((*m_assets)[i]); });
    return objects;
}

std::optional<PhotoAsset> FetchResult::firstObject() const {
    if (count() == 0)
        return std::nullopt;
    return m_assets->front();
}

std::optional<PhotoAsset> FetchResult::lastObject() const {
    if (count() == 0)
        return std::nullopt;
    return m_assets->back();
}

} // namespace kit
