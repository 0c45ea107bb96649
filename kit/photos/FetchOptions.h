#pragma once

#include <string>
#include <vector>

namespace kit {

// Orders fetched assets by one property. The only key the library knows is "creationDate";
// assets with equal dates are ordered by path (reversed along with them when descending).
struct SortDescriptor {
    std::string key;
    bool ascending = true;
    friend bool operator==(const SortDescriptor&, const SortDescriptor&) = default;
};

// How a fetch orders its result. The first descriptor with a known key decides; with none, the
// result is in path order.
struct FetchOptions {
    std::vector<SortDescriptor> sortDescriptors;
    friend bool operator==(const FetchOptions&, const FetchOptions&) = default;
};

} // namespace kit
