/*
 * Checks how labels and buttons fit text into their frames: whether they drop to a smaller font
 * size, shorten the text or overflow. It also checks how unfitTexts walks a window's view tree to
 * report text that does not fit, how layoutBar places a leading item, a title and a trailing item,
 * and how a ScrollView moves its content under wheel events. Each test builds views directly and
 * compares fitted fonts and frames against sizes taken from measureText.
 */
#include "kit/ui/BarLayout.h"
#include "kit/ui/Button.h"
#include "kit/ui/Label.h"
#include "kit/ui/ScrollView.h"
#include "kit/ui/TextFit.h"
#include "kit/ui/TextMeasure.h"
#include "kit/ui/Window.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace kit;

namespace {

// Long enough that, at two or two and a half widths of "Settings", it wraps over several lines.
const std::string sentence = "A sentence long enough to need more than one short line";

// Builds a label at the origin with a 16-point system font; scale is the minimum scale factor, so
// 0.8 sets the floor at 12.8 points.
std::shared_ptr<Label> label(const std::string& text, double width, double height, int lines,
                             double scale) {
    auto made = Label::create({0, 0, width, height});
    made->setFont(Font::system(16));
    made->setText(text);
    made->setNumberOfLines(lines);
    made->setMinimumScaleFactor(scale);
    return made;
}

} // namespace

TEST(TextFit, LabelsTakeASmallerSizeBeforeTheyAreShortenedAndSaySo) {
    // Every case's box is a multiple of this width and height, so the expectations hold whatever
    // the font's metrics are.
    const double word = measureText("Settings", Font::system(16), 0, 1).width;
    const double line = measureText("Settings", Font::system(16), 0, 1).height;
    struct Case {
        const char* what;
        std::string text;
        double width, height;
        int lines;
        double scale;
        bool smaller, shortened, overflows;
    };
    // Worked case: at word * 0.9 with scale 0.8, the title needs about 16 * 0.9 = 14.4 points,
    // which is above the 12.8 floor, so it shrinks without shortening. At word * 0.5 it would need
    // about 8 points, so it stops at the floor and is still shortened. A box lower than its one
    // line is expected to count as overflow, not shortening.
    const Case cases[] = {
        {"room to spare", "Settings", word + 10, line, 1, 1, false, false, false},
        {"a little short, no smaller size allowed", "Settings", word * 0.9, line, 1, 1, false, true,
         false},
        {"a little short, a smaller size allowed", "Settings", word * 0.9, line, 1, 0.8, true,
         false, false},
        {"far too short even at the smallest size", "Settings", word * 0.5, line, 1, 0.8, true,
         true, false},
        {"wrapping onto the lines it needs", sentence, word * 2, line * 8, 0, 1, false, false,
         false},
        {"wrapping into a box too low", sentence, word * 2, line * 2, 0, 1, false, false, true},
        {"wrapping at a smaller size into a box too low for the full one", sentence, word * 2.5,
         line * 3, 0, 0.6, true, false, false},
        {"two lines where three are needed", sentence, word * 2, line * 3, 2, 1, false, true,
         false},
        {"a box lower than its one line", "Settings", word + 10, line / 2, 1, 1, false, false,
         true},
    };
    for (const Case& c : cases) {
        // Names the failing case in gtest's output.
        SCOPED_TRACE(c.what);
        const auto l = label(c.text, c.width, c.height, c.lines, c.scale);
        EXPECT_EQ(l->fittedFont().size < 16, c.smaller);
        // The fitted size never goes below 16 * scale; the 1e-9 allows for floating-point
        // rounding.
        EXPECT_GE(l->fittedFont().size, 16 * c.scale - 1e-9);
        EXPECT_EQ(l->isTextShortened(), c.shortened);
        EXPECT_EQ(l->doesTextOverflow(), c.overflows);
    }
}

TEST(TextFit, ButtonsShrinkTheirTitleToAFloorAndAskForTheirTitlesWidth) {
    const auto button = Button::create();
    button->setTitle("Keep Editing");
    button->setTitleFont(Font::system(17));
    const double title = measureText("Keep Editing", Font::system(17), 0, 1).width;
    // The button asks for exactly its title's measured width, with no padding added.
    EXPECT_NEAR(button->intrinsicContentSize()->width, title, 1e-9);

    // At 90% of the title's width and with no minimum scale factor set, the button must shorten
    // its title.
    button->setFrame({0, 0, title * 0.9, 44});
    EXPECT_TRUE(button->isTitleShortened()) << "no smaller size allowed";
    // A floor of 0.75 means 12.75 points, and the title needs about 17 * 0.9 = 15.3, so it fits by
    // shrinking.
    button->setMinimumTitleScaleFactor(0.75);
    EXPECT_FALSE(button->isTitleShortened());
    EXPECT_LT(button->fittedTitleFont().size, 17);
    EXPECT_LE(button->titleRect().width(), title * 0.9);
    // At half width it would need about 8.5 points, which is below 12.75, so the font sits exactly
    // at the floor and the title is shortened anyway.
    button->setFrame({0, 0, title * 0.5, 44});
    EXPECT_TRUE(button->isTitleShortened()) << "below the floor";
    EXPECT_DOUBLE_EQ(button->fittedTitleFont().size, 17 * 0.75);
}

TEST(TextFit, TheTreeQueryNamesWhatDoesNotFitAndPassesOverWhatDoesNotShow) {
    auto window = Window::create({0, 0, 200, 100});
    const double word = measureText("Settings", Font::system(16), 0, 1).width;
    const auto fits = label("Settings", word + 4, 30, 1, 1);
    const auto shortened = label("Shortened", 20, 30, 1, 1);
    const auto hidden = label("Hidden", 20, 30, 1, 1);
    // This label is as narrow as "Shortened", but being hidden keeps it out of the results.
    hidden->setHidden(true);
    const auto outside = label("Outside", word + 40, 30, 1, 1);
    // The text fits its own frame, but the frame runs past the 200-point window edge, so it is
    // reported as overflowing.
    outside->setFrame({180, 0, word + 40, 30});
    const auto clipping = View::create({0, 50, 40, 40});
    // The clipping view is 40 wide and the clipped label spans x 20 to 50, so its last 10 points
    // are masked off and it is reported as overflowing.
    clipping->layer().setMasksToBounds(true);
    const auto clipped = label("Clipped", 30, 20, 1, 0.5);
    clipped->setFrame({20, 0, 30, 20});
    clipping->addSubview(clipped);
    const auto button = Button::create({0, 60, 10, 30});
    button->setTitle("Done");
    for (const auto& v : std::initializer_list<std::shared_ptr<View>>{fits, shortened, hidden,
                                                                      outside, clipping, button})
        window->addSubview(v);

    std::vector<std::string> found;
    for (const UnfitText& unfit : unfitTexts(*window))
        found.push_back(unfit.text + (unfit.problem == UnfitText::Problem::shortened
                                          ? " shortened"
                                          : " overflows"));
    // Results come in the order the views were added, and the clipped label appears where its
    // clipping parent was added.
    EXPECT_EQ(found, (std::vector<std::string>{"Shortened shortened", "Outside overflows",
                                               "Clipped overflows", "Done shortened"}));
}

TEST(BarLayout, ItemsTakeTheirTitlesWidthAndTheTitleStaysCentredWhileItFits) {
    const auto leading = Button::create();
    leading->setTitle("Cancel");
    const auto trailing = Button::create();
    trailing->setTitle("Done");
    const auto title = Label::create();
    title->setText("Photos");
    // Each bar item is expected to take its title width, rounded up, plus 16 points.
    const double lead = std::ceil(leading->intrinsicContentSize()->width) + 16;
    const double trail = std::ceil(trailing->intrinsicContentSize()->width) + 16;
    const double titleWidth = title->intrinsicContentSize()->width;

    // The bar starts at y 10 with 8-point margins, so the leading item sits at x 8 and the
    // trailing item ends at 400 - 8.
    layoutBar({0, 10, 400, 44}, leading.get(), title.get(), trailing.get(), 8, 8);
    EXPECT_EQ(leading->frame(), Rect(8, 10, lead, 44));
    EXPECT_EQ(trailing->frame(), Rect(400 - 8 - trail, 10, trail, 44));
    EXPECT_NEAR(title->frame().midX(), 200, 1e-9) << "centred";
    EXPECT_GE(title->frame().width(), titleWidth);
    EXPECT_LE(title->frame().maxX(), trailing->frame().minX());

    // Too narrow to centre: the title takes the room between the items.
    const double narrow = lead + trail + titleWidth + 2 * 8 + 2 * 8 + 4;
    layoutBar({0, 0, narrow, 44}, leading.get(), title.get(), trailing.get(), 8, 8);
    EXPECT_NEAR(title->frame().minX(), leading->frame().maxX() + 8, 1e-9);
    EXPECT_NEAR(title->frame().maxX(), trailing->frame().minX() - 8, 1e-9);
    EXPECT_GE(title->frame().width(), titleWidth);

    // Narrower than the items: they share the bar in proportion and never cover each other.
    layoutBar({0, 0, (lead + trail) / 2, 44}, leading.get(), nullptr, trailing.get(), 8, 8);
    EXPECT_LE(leading->frame().maxX(), trailing->frame().minX() + 1e-9);
    EXPECT_NEAR(leading->frame().width() / trailing->frame().width(), lead / trail, 1e-9);

    // A minimum width holds while there is room.
    layoutBar({0, 0, 400, 44}, leading.get(), nullptr, nullptr, 8, 8, 120);
    EXPECT_DOUBLE_EQ(leading->frame().width(), std::max(120.0, lead));
}

TEST(ScrollView, TheWheelMovesTallContentWithinItsEndsAndLeavesShortContentAlone) {
    auto window = Window::create({0, 0, 100, 100});
    // The window and the scroll view are both 100 tall, and the row at y 250 starts outside the
    // visible area.
    const auto scroll = ScrollView::create({0, 0, 100, 100});
    window->addSubview(scroll);
    const auto row = Button::create({0, 250, 100, 40});
    scroll->contentView().addSubview(row);

    scroll->setContentHeight(80);
    window->layoutIfNeeded();
    // Content 80 tall is shorter than the 100-point view, so the wheel is refused and the offset
    // stays 0.
    EXPECT_FALSE(window->sendScroll({{50, 50}, {0, 30}})) << "nothing to scroll";
    EXPECT_EQ(scroll->contentOffset(), 0);

    // With 300 of content the offset can reach 300 - 100 = 200.
    scroll->setContentHeight(300);
    window->layoutIfNeeded();
    EXPECT_TRUE(window->sendScroll({{50, 50}, {0, 150}}));
    window->layoutIfNeeded();
    EXPECT_EQ(scroll->contentOffset(), 150);
    // The row's y of 250, less the 150 offset, puts it at window y 100.
    EXPECT_EQ(row->convertPointTo({0, 0}, nullptr), Point(0, 100));
    EXPECT_TRUE(window->sendScroll({{50, 50}, {0, 500}}));
    window->layoutIfNeeded();
    EXPECT_EQ(scroll->contentOffset(), 200) << "no further than the content's end";
    // At offset 200 the row spans window y 50 to 90, so a tap at y 70 lands on it.
    EXPECT_EQ(window->hitTest({50, 70}), row.get()) << "what moved into view takes taps";
    EXPECT_TRUE(window->sendScroll({{50, 50}, {0, -900}}));
    window->layoutIfNeeded();
    EXPECT_EQ(scroll->contentOffset(), 0);
}
