#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kit {

// A set of positions in a fetch result, kept as sorted, disjoint, non-adjacent ranges, so that
// "every position from 0 to n" costs one range whatever n is.
class IndexSet {
  public:
    IndexSet() = default;

    // The positions location, location + 1, ..., location + length - 1.
    [[nodiscard]] static IndexSet range(std::size_t location, std::size_t length);

    void add(std::size_t index);
    void addRange(std::size_t location, std::size_t length);

    [[nodiscard]] std::size_t count() const;
    [[nodiscard]] bool isEmpty() const { return m_ranges.empty(); }
    [[nodiscard]] bool contains(std::size_t index) const;
    [[nodiscard]] std::optional<std::size_t> firstIndex() const;
    [[nodiscard]] std::optional<std::size_t> lastIndex() const;

    // Calls `body` with each position in ascending order.
    void forEach(const std::function<void(std::size_t)>& body) const;

    friend bool operator==(const IndexSet&, const IndexSet&) = default;

  private:
    // Half-open [first, end) ranges, ascending, never touching one another.
    std::vector<std::pair<std::size_t, std::size_t>> m_ranges;
};

} // namespace kit
