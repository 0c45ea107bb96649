/*
 * Keeps m_ranges sorted and merged. addRange splices a new range in together with every range it
 * overlaps or touches, and the queries use a binary search or a walk over the ranges. Their cost
 * therefore follows the number of ranges rather than the number of positions.
 */
#include "kit/photos/IndexSet.h"

#include <algorithm>
#include <cstdint>

namespace kit {

IndexSet IndexSet::range(std::size_t location, std::size_t length) {
    IndexSet set;
    set.addRange(location, length);
    return set;
}

void IndexSet::add(std::size_t index) {
    addRange(index, 1);
}

void IndexSet::addRange(std::size_t location, std::size_t length) {
    if (length == 0)
        return;
    std::size_t first = location;
    // Clamped so that end cannot wrap: location SIZE_MAX - 2 with length 10 gives end SIZE_MAX,
    // and the positions past it are dropped.
    std::size_t end = location + std::min(length, SIZE_MAX - location);
    // Ranges that overlap or touch [first, end) merge into it.
    auto from =
        std::lower_bound(m_ranges.begin(), m_ranges.end(), first,
                         [](const auto& range, std::size_t value) { return range.second < value; });
    auto to = from;
    // With [0,3) and [5,8) held, adding [3,5) starts at [0,3), whose end 3 is not below 3, then
    // takes both ranges and leaves the one range [0,8).
    while (to != m_ranges.end() && to->first <= end) {
        first = std::min(first, to->first);
        end = std::max(end, to->second);
        ++to;
    }
    from = m_ranges.erase(from, to);
    m_ranges.insert(from, {first, end});
}

std::size_t IndexSet::count() const {
    std::size_t total = 0;
    for (const auto& [first, end] : m_ranges)
        total += end - first;
    return total;
}

bool IndexSet::contains(std::size_t index) const {
    // The first range that ends after index is the only one that can hold it. Index 8 against
    // [0,8) moves on to the next range.
    const auto found =
        std::upper_bound(m_ranges.begin(), m_ranges.end(), index,
                         [](std::size_t value, const auto& range) { return value < range.second; });
    return found != m_ranges.end() && found->first <= index;
}

std::optional<std::size_t> IndexSet::firstIndex() const {
    if (m_ranges.empty())
        return std::nullopt;
    return m_ranges.front().first;
}

std::optional<std::size_t> IndexSet::lastIndex() const {
    if (m_ranges.empty())
        return std::nullopt;
    return m_ranges.back().second - 1;
}

void IndexSet::forEach(const std::function<void(std::size_t)>& body) const {
    for (const auto& [first, end] : m_ranges)
        for (std::size_t i = first; i < end; ++i)
            body(i);
}

} // namespace kit
