/*
 * Checks IndexSet, a set of positions, by building sets through its constructors and adders and
 * reading them back. It also checks FetchResult, which hands out PhotoAssets at the positions an
 * IndexSet names. The IndexSet cases are table-driven: each case builds one set, and every reader
 * (forEach order, count, isEmpty, contains, first and last) is compared against one expected
 * ascending list. The FetchResult tests read single positions, both ends and sets of positions.
 * They also check that an empty result answers with nothing and that a position past the end
 * aborts the process.
 */
#include "kit/photos/FetchResult.h"
#include "kit/photos/IndexSet.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using kit::IndexSet;

// Collects members in the order forEach visits them, so the comparison with the expected list
// checks order as well as membership.
std::vector<std::size_t> members(const IndexSet& set) {
    std::vector<std::size_t> out;
    set.forEach([&](std::size_t i) { out.push_back(i); });
    return out;
}

TEST(IndexSet, KeepsEachPositionOnceInAscendingOrder) {
    struct Case {
        const char* what;
        std::function<IndexSet()> make;
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"empty", [] { return IndexSet(); }, {}},
        {"empty range", [] { return IndexSet::range(5, 0); }, {}},
        {"range", [] { return IndexSet::range(2, 3); }, {2, 3, 4}},
        {"singles out of order",
         [] {
             IndexSet s;
             s.add(7);
             s.add(1);
             s.add(4);
             // Adding 1 a second time must not add a second entry, so the set stays at three
             // members.
             s.add(1);
             return s;
         },
         {1, 4, 7}},
        {"touching ranges merge",
         [] {
             // range(0, 2) is {0, 1} and addRange(4, 2) is {4, 5}; adding 2 and 3 fills the gap
             // between them, giving 0 through 5.
             IndexSet s = IndexSet::range(0, 2);
             s.addRange(4, 2);
             s.add(2);
             s.add(3);
             return s;
         },
         {0, 1, 2, 3, 4, 5}},
        {"a range over several",
         [] {
             IndexSet s;
             s.add(1);
             s.add(5);
             s.add(9);
             // range(3, 4) covers 3 to 6 and takes in the 5 already present, so the set becomes
             // {1, 3, 4, 5, 6, 9} with 5 held once.
             s.addRange(3, 4);
             return s;
         },
         {1, 3, 4, 5, 6, 9}},
    };
    for (const Case& c : cases) {
        const IndexSet set = c.make();
        EXPECT_EQ(members(set), c.expected) << c.what;
        EXPECT_EQ(set.count(), c.expected.size()) << c.what;
        EXPECT_EQ(set.isEmpty(), c.expected.empty()) << c.what;
        // Probes 0 to 11, past the largest expected value 9, so positions outside every set are
        // also checked as absent.
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_EQ(set.contains(i),
                      std::find(c.expected.begin(), c.expected.end(), i) != c.expected.end())
                << c.what << " " << i;
        // firstIndex and lastIndex are only asked of a non-empty set.
        if (!c.expected.empty()) {
            EXPECT_EQ(set.firstIndex(), c.expected.front()) << c.what;
            EXPECT_EQ(set.lastIndex(), c.expected.back()) << c.what;
        }
    }
}

TEST(FetchResult, ReadsObjectsAtPositionsAndEnds) {
    using kit::PhotoAsset;
    std::vector<PhotoAsset> assets;
    // Four assets that differ only by path, each with a default time point and size 1.
    for (const char* name : {"/p/a", "/p/b", "/p/c", "/p/d"})
        assets.emplace_back(name, PhotoAsset::Clock::time_point{}, 1);
    const kit::FetchResult result(assets);
    EXPECT_EQ(result.count(), 4u);
    EXPECT_EQ(result.objectAtIndex(2).path(), "/p/c");
    EXPECT_EQ(result.firstObject(), assets.front());
    EXPECT_EQ(result.lastObject(), assets.back());
    IndexSet picks;
    picks.add(3);
    picks.add(0);
    // The positions were added as 3 and then 0, yet the objects come back in ascending position
    // order.
    EXPECT_EQ(result.objectsAtIndexes(picks), (std::vector<PhotoAsset>{assets[0], assets[3]}));
    EXPECT_EQ(result.objectsAtIndexes(IndexSet::range(0, 4)), assets);

    const kit::FetchResult empty;
    EXPECT_EQ(empty.count(), 0u);
    // With no objects, firstObject and lastObject both convert to false.
    EXPECT_FALSE(empty.firstObject());
    EXPECT_FALSE(empty.lastObject());
    EXPECT_TRUE(empty.objectsAtIndexes(IndexSet()).empty());
}

TEST(FetchResultDeathTest, APositionPastTheEndIsADefect) {
    const kit::FetchResult result(std::vector<kit::PhotoAsset>{
        kit::PhotoAsset("/p/a", kit::PhotoAsset::Clock::time_point{}, 1)});
    // Each read past count must end the process with a message naming the count; range(0, 2)
    // reaches position 1 of a one-object result.
    EXPECT_DEATH((void)result.objectAtIndex(1), "beyond count 1");
    EXPECT_DEATH((void)result.objectsAtIndexes(IndexSet::range(0, 2)), "beyond count 1");
}

} // namespace
