/*
 * Tests the Feedback helper: type equality, the recording of each execution with its count and
 * last type even from another thread, and the short flash view that each execution adds over the
 * key window. The flash must cover the window, let touches through, and leave in about 80 ms.
 */
#include "tests/ui-library/UiLibraryTestSupport.h"
#include "ui-library/Feedback.h"

#include <gtest/gtest.h>
#include <thread>

using namespace uilib;
using Type = Feedback::FeedbackType;

TEST(Feedback, TypesCompareByKindAndValue) {
    EXPECT_EQ(Type::impact(0), (Type{Type::Kind::impact, 0}));
    EXPECT_NE(Type::impact(0), Type::impact(1));
    // Two types of different kinds compare unequal even when their values are equal.
    EXPECT_NE(Type::impact(0), Type::notification(0));
    EXPECT_NE(Type::selection(), Type::impact(0));
}

TEST(Feedback, EveryExecutionIsRecordedWithItsType) {
    uitest::Stage stage;
    const auto before = Feedback::executionCount();
    Feedback::execution(Type::notification(2));
    Feedback::execution(Type::impact(0));
    EXPECT_EQ(Feedback::executionCount(), before + 2);
    EXPECT_EQ(Feedback::lastExecution(), Type::impact(0));
    // A call made from another thread is counted as well, and once it is joined its type becomes
    // the last one recorded.
    std::thread([] { Feedback::execution(Type::selection()); }).join();
    EXPECT_EQ(Feedback::executionCount(), before + 3);
    EXPECT_EQ(Feedback::lastExecution(), Type::selection());
    // Advancing the clock lets the flashes started by these calls run out before the stage is torn
    // down.
    stage.backend.advance(0.2);
}

TEST(Feedback, FlashesBrieflyOverTheKeyWindowWithoutTakingTouches) {
    uitest::Stage stage;
    const auto viewsBefore = stage.window->subviews().size();
    Feedback::execution(Type::impact(0));
    ASSERT_EQ(stage.window->subviews().size(), viewsBefore + 1);
    const auto flash = stage.window->subviews().back();
    EXPECT_EQ(flash->frame(), stage.window->bounds());
    EXPECT_FALSE(flash->isUserInteractionEnabled());
    EXPECT_GT(flash->presentation().alpha, 0.05);
    // Hit testing still reaches the root view, so the flash takes no touches.
    EXPECT_EQ(stage.window->hitTest({10, 10}), stage.root->view().get());
    stage.backend.advance(0.04);
    EXPECT_GT(flash->presentation().alpha, 0.0);
    stage.backend.advance(0.1);
    // 0.14 s of advancing covers the flash's run of about 80 ms.
    EXPECT_EQ(stage.window->subviews().size(), viewsBefore) << "gone after about 80 ms";
}
