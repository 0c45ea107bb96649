/*
 * Checks the four-step shutter state behind a three-pass capture. It covers the order in which
 * next and previous walk the steps, the raw integer values that round-trip through fromRawValue,
 * and hashing for unordered containers. It also covers the indicator and hidden-image flags each
 * step reports and the filter colour drawn over the preview. A fixed array of all states, kept in
 * raw-value order, lets tests index a state by its raw number.
 */
#include "Camera/PriselShutterState.h"
#include "kit/image/AssetBundle.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <type_traits>
#include <unordered_set>

namespace {

using prisel::PriselShutterState;

// Pins the enumeration's storage type at compile time, so the 64-bit raw values the tests pass in
// and compare keep their width; changing it stops the build rather than failing a test.
static_assert(std::is_same_v<std::underlying_type_t<PriselShutterState::Value>, std::int64_t>);

// Kept in raw-value order: the round-trip test indexes this array by raw value, so allStates[2]
// must be yellow and allStates[3] finish.
const PriselShutterState allStates[] = {PriselShutterState::cyan, PriselShutterState::magenta,
                                        PriselShutterState::yellow, PriselShutterState::finish};

} // namespace

// next is a cycle: finish wraps back to cyan, so stepping on after the last pass starts the passes
// over.
TEST(PriselShutterState, NextWrapsFromFinishToCyan) {
    const struct {
        PriselShutterState from, to;
    } cases[] = {{PriselShutterState::cyan, PriselShutterState::magenta},
                 {PriselShutterState::magenta, PriselShutterState::yellow},
                 {PriselShutterState::yellow, PriselShutterState::finish},
                 {PriselShutterState::finish, PriselShutterState::cyan}};
    for (const auto& c : cases) {
        PriselShutterState state = c.from;
        state.next();
        EXPECT_EQ(state, c.to) << "from " << c.from.rawValue();
    }
}

// previous is not the mirror of next: it saturates at cyan instead of wrapping round to finish.
TEST(PriselShutterState, PreviousStepsBackAndStopsAtCyan) {
    const struct {
        PriselShutterState from, to;
    } cases[] = {{PriselShutterState::finish, PriselShutterState::yellow},
                 {PriselShutterState::yellow, PriselShutterState::magenta},
                 {PriselShutterState::magenta, PriselShutterState::cyan},
                 {PriselShutterState::cyan, PriselShutterState::cyan}};
    for (const auto& c : cases) {
        PriselShutterState state = c.from;
        state.previous();
        EXPECT_EQ(state, c.to) << "from " << c.from.rawValue();
    }
}

TEST(PriselShutterState, RawValuesAreZeroToThreeAndNothingElseMakesAState) {
    for (std::int64_t raw = 0; raw < 4; ++raw) {
        const auto state = PriselShutterState::fromRawValue(raw);
        ASSERT_TRUE(state.has_value()) << raw;
        EXPECT_EQ(state->rawValue(), raw);
        EXPECT_EQ(*state, allStates[raw]);
    }
    // The extremes of the 64-bit range check that rejection holds far outside 0 to 3, not only
    // next to the valid values.
    for (std::int64_t raw :
         {std::int64_t{-1}, std::int64_t{4}, std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::int64_t>::max()})
        EXPECT_FALSE(PriselShutterState::fromRawValue(raw).has_value()) << raw;
}

// Inserting yellow a second time must not grow the set, and a state made from raw value 2 must
// hash like the named yellow: equal values hash alike however they were built.
TEST(PriselShutterState, EqualStatesHashAlikeAndDistinctStatesStayDistinctInASet) {
    std::unordered_set<PriselShutterState> set(std::begin(allStates), std::end(allStates));
    set.insert(PriselShutterState::yellow);
    EXPECT_EQ(set.size(), 4u);
    EXPECT_NE(PriselShutterState(PriselShutterState::cyan), PriselShutterState::magenta);
    const std::hash<PriselShutterState> hash;
    EXPECT_EQ(hash(*PriselShutterState::fromRawValue(2)), hash(PriselShutterState::yellow));
}

// Each pass lights its own indicator and those before it, and hides its own image and those after
// it. For example, magenta lights cyan and magenta and hides magenta and yellow, while finish
// lights all three and hides none.
TEST(PriselShutterState, DerivedFlagsFollowThePass) {
    const struct {
        PriselShutterState state;
        bool cyanOn, magentaOn, yellowOn, cyanHidden, magentaHidden, yellowHidden;
    } cases[] = {
        {PriselShutterState::cyan, true, false, false, true, true, true},
        {PriselShutterState::magenta, true, true, false, false, true, true},
        {PriselShutterState::yellow, true, true, true, false, false, true},
        {PriselShutterState::finish, true, true, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.rawValue());
        EXPECT_EQ(c.state.isCyanIndicatorOn(), c.cyanOn);
        EXPECT_EQ(c.state.isMagentaIndicatorOn(), c.magentaOn);
        EXPECT_EQ(c.state.isYellowIndicatorOn(), c.yellowOn);
        EXPECT_EQ(c.state.isCyanImageHidden(), c.cyanHidden);
        EXPECT_EQ(c.state.isMagentaImageHidden(), c.magentaHidden);
        EXPECT_EQ(c.state.isYellowImageHidden(), c.yellowHidden);
    }
}

// Expected pass colours are read by name from the main asset bundle, so the table follows the
// catalogue; only finish has a fixed colour, black at 0.8 alpha.
TEST(PriselShutterState, FilterColourIsThePassColourAtHalfAlphaAndBlackWhenFinished) {
    const auto& bundle = kit::AssetBundle::main();
    const struct {
        PriselShutterState state;
        kit::Color expected;
    } cases[] = {
        {PriselShutterState::cyan, bundle->color("PriselCyan").value().withAlpha(0.5)},
        {PriselShutterState::magenta, bundle->color("PriselMagenta").value().withAlpha(0.5)},
        {PriselShutterState::yellow, bundle->color("PriselYellow").value().withAlpha(0.5)},
        {PriselShutterState::finish, kit::Color{0, 0, 0, 0.8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.rawValue());
        EXPECT_EQ(c.state.filterColor(), c.expected);
    }
    // Guards against cyan and magenta resolving to one colour, which would let a swapped mapping
    // pass the table above.
    EXPECT_NE(PriselShutterState(PriselShutterState::cyan).filterColor(),
              PriselShutterState(PriselShutterState::magenta).filterColor());
}
