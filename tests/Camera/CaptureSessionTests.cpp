// The capture session without a window: phase by phase, which events it takes and where they
// lead, on a recording camera, a model that holds its merges and import work run by hand.
#include "Camera/CaptureSession.h"
#include "composite/PriselModel.h"
#include "kit/dispatch/DispatchQueue.h"
#include "tests/Camera/ScreenDoubles.h"
#include "tests/support/Pixels.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using prisel::CapturePhase;
using prisel::CaptureSession;
using prisel::CaptureSettings;
using prisel::PriselShutterState;

namespace {

// Stores frames as told and keeps each merge until the test answers it.
class HeldModel final : public prisel::PriselModel {
  public:
    std::vector<std::string> stores;
    std::vector<MergeCompletion> merges;
    std::optional<bool> aligns;

    void setCyanImage(kit::Image) override { stores.push_back("cyan"); }
    void setMagentaImage(kit::Image) override { stores.push_back("magenta"); }
    void setYellowImage(kit::Image) override { stores.push_back("yellow"); }
    void setAlignsPasses(bool value, AlignmentNotice notice) override {
        aligns = value;
        m_notice = std::move(notice);
    }
    void mergeImages(MergeCompletion completion) override {
        merges.push_back(std::move(completion));
    }
    // Answers the oldest merge as the model does, after telling a notice.
    void answer(std::optional<kit::Image> merged) {
        if (m_notice)
            m_notice("a notice");
        auto completion = std::move(merges.front());
        merges.erase(merges.begin());
        completion(std::move(merged));
    }

  private:
    AlignmentNotice m_notice;
};

const char* name(CapturePhase phase) {
    switch (phase) {
    case CapturePhase::ready:
        return "ready";
    case CapturePhase::capturing:
        return "capturing";
    case CapturePhase::importing:
        return "importing";
    case CapturePhase::merging:
        return "merging";
    }
    return "?";
}

// A session and everything it talks to.
struct Bench {
    std::shared_ptr<testsupport::RecordingCamera> camera =
        std::make_shared<testsupport::RecordingCamera>();
    std::shared_ptr<HeldModel> model = std::make_shared<HeldModel>();
    std::vector<std::function<void()>> work;
    std::shared_ptr<CaptureSession> session;
    int changes = 0, feedbacks = 0, importFailures = 0, cameraChanges = 0, turns = 0;
    // How the phone is held, as the session reads it.
    kit::DeviceOrientation held = kit::DeviceOrientation::normal;
    std::vector<std::optional<kit::Image>> merged;
    std::vector<std::string> notices;
    const kit::Image red = testsupport::solidImage(4, 3, testsupport::rgb(200, 10, 10));
    const kit::Image green = testsupport::solidImage(4, 3, testsupport::rgb(10, 200, 10));
    const kit::Image blue = testsupport::solidImage(4, 3, testsupport::rgb(10, 10, 200));

    Bench() {
        kit::DispatchQueue::main().drain();
        session = CaptureSession::create(
            {camera,
             model,
             [this](std::function<void()> job) { work.push_back(std::move(job)); },
             {},
             [this] { return held; }});
        session->setListener(
            {[this] { ++changes; }, [this] { ++feedbacks; },
             [this](prisel::PriselModel::MergeOutcome outcome, std::vector<std::string> told) {
                 auto* image = std::get_if<kit::Image>(&outcome);
                 merged.push_back(image ? std::optional(std::move(*image)) : std::nullopt);
                 notices.insert(notices.end(), told.begin(), told.end());
             },
             [this] { ++importFailures; }, [this] { ++cameraChanges; }, [this] { ++turns; }});
    }
    void capture(const kit::Image& frame) {
        session->press();
        camera->deliver(frame);
    }
    // An import's Done whose small copy and full picture are `preview` and `frame`.
    void importDone(std::optional<kit::Image> preview, std::optional<kit::Image> frame) {
        session->importPass({[preview] { return preview; }, [frame] { return frame; }});
    }
    // Runs the import job at `index` (each import queues its small copy, then its full picture)
    // and lets its answer reach the session.
    void run(std::size_t index) {
        ASSERT_LT(index, work.size());
        auto job = std::exchange(work[index], nullptr);
        ASSERT_TRUE(job) << "job " << index << " ran already";
        job();
        kit::DispatchQueue::main().drain();
    }
    void answerMerge(std::optional<kit::Image> image) {
        model->answer(std::move(image));
        kit::DispatchQueue::main().drain();
    }
};

// Where each row starts: the session brought into one phase, with the cyan pass taken.
struct Start {
    const char* name;
    CapturePhase phase;
    std::function<void(Bench&)> reach;
};

const Start starts[] = {
    {"ready in magenta", CapturePhase::ready, [](Bench& b) { b.capture(b.red); }},
    {"capturing magenta", CapturePhase::capturing,
     [](Bench& b) {
         b.capture(b.red);
         b.session->press();
     }},
    {"importing into magenta", CapturePhase::importing,
     [](Bench& b) {
         b.capture(b.red);
         b.importDone(b.green, b.green);
     }},
    {"merging, the model at work", CapturePhase::merging,
     [](Bench& b) {
         b.capture(b.red);
         b.capture(b.green);
         b.capture(b.blue);
     }},
    {"merging, waiting for a full picture", CapturePhase::merging,
     [](Bench& b) {
         b.capture(b.red);
         b.capture(b.green);
         b.importDone(b.blue, b.blue);
         b.run(0);
     }},
    // With an interval set, so that a press would start a timed run if it were taken.
    {"merging, the yellow pass undone", CapturePhase::merging,
     [](Bench& b) {
         b.capture(b.red);
         b.capture(b.green);
         b.capture(b.blue);
         b.session->undo();
         b.session->setSettings({.timer = {0, 1}});
     }},
};

// What an event leads to from each start, in the order of `starts`.
struct Outcome {
    CapturePhase phase;
    PriselShutterState pass;
    // Captures and model stores beyond those of reaching the start.
    int captures;
    int stores;
};

struct Row {
    const char* event;
    std::function<void(Bench&)> happen;
    Outcome outcomes[std::size(starts)];
};

using P = PriselShutterState;
using Ph = CapturePhase;

const Row rows[] = {
    {"press",
     [](Bench& b) { b.session->press(); },
     {{Ph::capturing, P::magenta, 1, 0},
      {Ph::capturing, P::magenta, 0, 0},
      {Ph::importing, P::magenta, 0, 0},
      {Ph::merging, P::finish, 0, 0},
      {Ph::merging, P::finish, 0, 0},
      {Ph::merging, P::yellow, 0, 0}}},
    {"undo",
     [](Bench& b) { b.session->undo(); },
     {{Ph::ready, P::cyan, 0, 0},
      {Ph::capturing, P::cyan, 0, 0},
      // The import is what is taken back; the pass it was for stays next.
      {Ph::ready, P::magenta, 0, 0},
      {Ph::merging, P::yellow, 0, 0},
      {Ph::ready, P::yellow, 0, 0},
      {Ph::merging, P::magenta, 0, 0}}},
    {"a frame handed in",
     [](Bench& b) { b.session->handleImage(b.blue); },
     {{Ph::ready, P::yellow, 0, 1},
      // It waits for the capture or the import in progress.
      {Ph::capturing, P::magenta, 0, 0},
      {Ph::importing, P::magenta, 0, 0},
      // The merge holds the passes: they start over without it.
      {Ph::merging, P::cyan, 0, 0},
      {Ph::ready, P::cyan, 0, 0},
      {Ph::merging, P::cyan, 0, 0}}},
    {"an import's Done",
     [](Bench& b) { b.importDone(b.blue, b.blue); },
     {{Ph::importing, P::magenta, 0, 0},
      {Ph::capturing, P::magenta, 0, 0},
      {Ph::importing, P::magenta, 0, 0},
      {Ph::merging, P::finish, 0, 0},
      {Ph::merging, P::finish, 0, 0},
      {Ph::merging, P::yellow, 0, 0}}},
    {"the work under way comes back",
     [](Bench& b) {
         if (!b.camera->pendingCaptures.empty())
             b.camera->deliver(b.green);
         else if (b.session->phase() == Ph::importing)
             b.run(0);
         else if (!b.model->merges.empty())
             b.answerMerge(b.red);
         else if (!b.work.empty())
             b.run(1);
     },
     {{Ph::ready, P::magenta, 0, 0},
      {Ph::ready, P::yellow, 0, 1},
      // The small copy shows; the model waits for the full picture.
      {Ph::ready, P::yellow, 0, 0},
      {Ph::ready, P::cyan, 0, 0},
      // The full picture is in: the merge starts.
      {Ph::merging, P::finish, 0, 1},
      {Ph::ready, P::cyan, 0, 0}}},
    {"reset",
     [](Bench& b) { b.session->reset(); },
     {{Ph::ready, P::cyan, 0, 0},
      // The capture still fills the pass current when it comes back.
      {Ph::capturing, P::cyan, 0, 0},
      {Ph::ready, P::cyan, 0, 0},
      // The merge under way comes back anyway; one still waiting is off.
      {Ph::merging, P::cyan, 0, 0},
      {Ph::ready, P::cyan, 0, 0},
      {Ph::merging, P::cyan, 0, 0}}},
};

} // namespace

TEST(CaptureSession, EachPhaseTakesItsEventsToTheNextPhaseAsTheTableSays) {
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < std::size(starts); ++i) {
            const Start& start = starts[i];
            SCOPED_TRACE(std::string(start.name) + " + " + row.event);
            Bench b;
            start.reach(b);
            ASSERT_EQ(b.session->phase(), start.phase) << name(b.session->phase());
            const int captures = b.camera->count("capture");
            const auto stores = b.model->stores.size();
            row.happen(b);
            const Outcome& want = row.outcomes[i];
            EXPECT_EQ(b.session->phase(), want.phase) << name(b.session->phase());
            EXPECT_EQ(b.session->pass(), want.pass) << b.session->pass().rawValue();
            EXPECT_EQ(b.camera->count("capture") - captures, want.captures);
            EXPECT_EQ(b.model->stores.size() - stores, static_cast<std::size_t>(want.stores));
            EXPECT_EQ(b.session->isShutterReady(),
                      want.phase == Ph::ready || want.pass == P::finish);
            EXPECT_FALSE(b.session->shutterTimer().isRunning());
        }
    }
}

TEST(CaptureSession, FramesAndImportsThatWaitFollowInTheOrderTheyCame) {
    Bench b;
    b.session->press();
    b.importDone(b.green, b.green);
    b.session->handleImage(b.blue);
    EXPECT_TRUE(b.work.empty()) << "nothing starts while the capture is out";
    EXPECT_TRUE(b.session->isPassWorkPending());
    b.camera->deliver(b.red);
    // The capture filled cyan; the import started for magenta; the frame waits behind it.
    EXPECT_EQ(b.session->phase(), Ph::importing);
    ASSERT_EQ(b.work.size(), 2u);
    b.run(1);
    b.run(0);
    // The small copy filled magenta, then the waiting frame filled yellow: the merge follows.
    EXPECT_EQ(b.session->pass(), P::finish);
    EXPECT_EQ(b.model->stores, (std::vector<std::string>{"cyan", "magenta", "yellow"}));
    ASSERT_EQ(b.model->merges.size(), 1u);
    EXPECT_EQ(b.session->record(P::magenta).frame, b.green);
    EXPECT_EQ(b.session->record(P::yellow).frame, b.blue);
}

TEST(CaptureSession, UndoTakesBackTheNewestWaitingImportFirstThenTheOneUnderWay) {
    Bench b;
    b.importDone(b.red, b.red);
    b.importDone(b.green, b.green);
    b.session->undo();
    EXPECT_EQ(b.session->phase(), Ph::importing) << "the first import goes on";
    b.run(0);
    b.run(1);
    EXPECT_EQ(b.session->pass(), P::magenta);
    EXPECT_EQ(b.work.size(), 2u) << "the second import never started";
    EXPECT_EQ(b.model->stores, std::vector<std::string>{"cyan"});

    b.importDone(b.green, b.green);
    b.session->undo();
    EXPECT_EQ(b.session->pass(), P::magenta) << "cyan stays taken";
    EXPECT_TRUE(b.session->canDelete());
    b.run(2);
    b.run(3);
    EXPECT_EQ(b.session->pass(), P::magenta);
    EXPECT_EQ(b.model->stores, std::vector<std::string>{"cyan"});
    EXPECT_FALSE(b.session->isPassWorkPending());
    EXPECT_EQ(b.session->record(P::magenta).frame, std::nullopt);
}

TEST(CaptureSession, AFrameWaitingBehindACaptureCanBeTakenBackBeforeItShows) {
    Bench b;
    b.session->press();
    const int changes = b.changes;
    b.session->handleImage(b.blue);
    EXPECT_GT(b.changes, changes) << "the screen hears of it: undo now takes taps";
    EXPECT_TRUE(b.session->isUndoable());
    b.session->undo();
    EXPECT_EQ(b.session->pass(), P::cyan) << "the frame went, not a pass";
    EXPECT_FALSE(b.session->isUndoable());
    b.camera->deliver(b.red);
    EXPECT_EQ(b.session->pass(), P::magenta);
    EXPECT_EQ(b.model->stores, std::vector<std::string>{"cyan"});
    EXPECT_EQ(b.session->record(P::cyan).frame, b.red);
}

TEST(CaptureSession, TheOverlayIsDueFromTheLastPassUntilTheMergeComesBack) {
    Bench b;
    b.capture(b.red);
    b.capture(b.green);
    EXPECT_FALSE(b.session->showsProgress());
    b.importDone(b.blue, b.blue);
    EXPECT_TRUE(b.session->showsProgress()) << "from the yellow Done";
    b.session->undo();
    EXPECT_FALSE(b.session->showsProgress()) << "the cancelled import takes it away";
    EXPECT_EQ(b.session->pass(), P::yellow) << "the passes taken stay";

    b.importDone(b.blue, b.blue);
    b.run(2);
    EXPECT_TRUE(b.session->showsProgress()) << "waiting for the full picture";
    EXPECT_TRUE(b.model->merges.empty());
    b.run(3);
    ASSERT_EQ(b.model->merges.size(), 1u);
    EXPECT_TRUE(b.session->showsProgress());
    b.answerMerge(std::nullopt);
    EXPECT_FALSE(b.session->showsProgress());
    ASSERT_EQ(b.merged.size(), 1u);
    EXPECT_EQ(b.merged[0], std::nullopt) << "a failed merge is reported as such";
    EXPECT_EQ(b.session->pass(), P::cyan);
    EXPECT_FALSE(b.session->canDelete());
}

// A merge may name the camera only when the camera took every one of its passes.
TEST(CaptureSession, TellsWhetherTheCameraTookEveryPassOfTheMerge) {
    Bench b;
    b.capture(b.red);
    b.capture(b.green);
    b.capture(b.blue);
    b.answerMerge(b.red);
    ASSERT_EQ(b.merged.size(), 1u);
    EXPECT_TRUE(b.session->mergedFromCamera());

    b.capture(b.red);
    b.importDone(b.green, b.green);
    b.run(0);
    b.run(1);
    b.capture(b.blue);
    b.answerMerge(b.red);
    ASSERT_EQ(b.merged.size(), 2u);
    EXPECT_FALSE(b.session->mergedFromCamera()) << "the magenta pass was imported";
}

TEST(CaptureSession, AnImportWhoseHalvesCannotBeMadeLeavesItsPassEmpty) {
    struct Case {
        const char* name;
        std::optional<kit::Image> preview, frame;
    };
    const kit::Image picture = testsupport::solidImage(4, 3, testsupport::rgb(1, 2, 3));
    const Case cases[] = {{"no small copy", std::nullopt, picture},
                          {"no full picture", picture, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.capture(b.red);
        b.importDone(c.preview, c.frame);
        b.run(0);
        b.run(1);
        EXPECT_EQ(b.importFailures, 1);
        EXPECT_EQ(b.session->pass(), P::magenta);
        EXPECT_EQ(b.session->phase(), Ph::ready);
        EXPECT_EQ(b.model->stores, std::vector<std::string>{"cyan"});
        EXPECT_FALSE(b.session->isPassWorkPending());
        EXPECT_EQ(b.session->record(P::magenta).frame, std::nullopt);
    }
}

TEST(CaptureSession, SettingsArriveAsAValueAndAreReadWhereTheyApply) {
    Bench b;
    CaptureSettings settings;
    settings.ghostOverlay = true;
    settings.alignPasses = true;
    b.session->setSettings(settings);
    b.capture(b.red);
    EXPECT_EQ(b.session->ghostFrame(), b.red);
    b.capture(b.green);
    EXPECT_EQ(b.session->ghostFrame(), b.green);
    settings.ghostOverlay = false;
    b.session->setSettings(settings);
    EXPECT_EQ(b.session->ghostFrame(), std::nullopt);
    b.capture(b.blue);
    EXPECT_EQ(b.model->aligns, true);
    b.answerMerge(b.red);
    EXPECT_EQ(b.notices, std::vector<std::string>{"a notice"});

    // A timed press starts a run instead of a capture; undo ends the run and nothing else.
    b.capture(b.red);
    settings.timer = {3, 1};
    b.session->setSettings(settings);
    b.session->press();
    EXPECT_TRUE(b.session->shutterTimer().isRunning());
    EXPECT_EQ(b.camera->count("capture"), 4);
    EXPECT_TRUE(b.session->isUndoable());
    b.session->undo();
    EXPECT_FALSE(b.session->shutterTimer().isRunning());
    EXPECT_EQ(b.session->pass(), P::magenta);
}

TEST(CaptureSession, AFrontCameraFrameIsMirroredOnlyInItsPreview) {
    Bench b;
    b.camera->front = true;
    b.capture(b.red);
    b.camera->front = false;
    b.capture(b.green);
    EXPECT_TRUE(b.session->record(P::cyan).mirrored);
    EXPECT_FALSE(b.session->record(P::magenta).mirrored);
    EXPECT_EQ(b.session->record(P::cyan).frame, b.red);
    // Undo hides a preview but keeps its picture; the ghost loses it.
    b.session->undo();
    EXPECT_EQ(b.session->record(P::magenta).shown, b.green);
    EXPECT_EQ(b.session->record(P::magenta).frame, std::nullopt);
}

TEST(CaptureSession, ACameraChangeAfterACapturedPassIsToldOncePerSet) {
    struct Case {
        const char* what;
        std::function<void(Bench&)> before;
        // How often the listener hears of it after one change, and after a second one.
        int once;
        int twice;
    };
    const Case cases[] = {
        {"nothing taken yet", [](Bench&) {}, 0, 0},
        {"cyan captured", [](Bench& b) { b.capture(b.red); }, 1, 1},
        {"cyan and magenta captured",
         [](Bench& b) {
             b.capture(b.red);
             b.capture(b.green);
         },
         1, 1},
        {"cyan captured, the magenta capture still out",
         [](Bench& b) {
             b.capture(b.red);
             b.session->press();
         },
         1, 1},
        {"cyan imported, made with no lens",
         [](Bench& b) {
             b.importDone(b.red, b.red);
             b.run(0);
             b.run(1);
         },
         0, 0},
        {"cyan captured, then undone",
         [](Bench& b) {
             b.capture(b.red);
             b.session->undo();
         },
         0, 0},
        {"all three captured, the merge at work",
         [](Bench& b) {
             b.capture(b.red);
             b.capture(b.green);
             b.capture(b.blue);
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        c.before(b);
        const PriselShutterState pass = b.session->pass();
        b.session->cameraChanged();
        EXPECT_EQ(b.cameraChanges, c.once);
        b.session->cameraChanged();
        EXPECT_EQ(b.cameraChanges, c.twice);
        EXPECT_EQ(b.session->pass(), pass) << "the set goes on";
    }

    // A set told once is told again only when it starts over.
    Bench b;
    b.capture(b.red);
    b.session->cameraChanged();
    b.capture(b.green);
    b.session->cameraChanged();
    EXPECT_EQ(b.cameraChanges, 1);
    b.capture(b.blue);
    b.answerMerge(b.red);
    b.capture(b.red);
    b.session->cameraChanged();
    EXPECT_EQ(b.cameraChanges, 2) << "the next set";
    b.session->undo();
    b.capture(b.red);
    b.session->cameraChanged();
    EXPECT_EQ(b.cameraChanges, 3) << "cyan taken again";
}

TEST(CaptureSession, TheMergedPictureShowsUprightAsThePhoneWasHeldForTheCyanPass) {
    using kit::DeviceOrientation;
    using kit::Orientation;
    const struct {
        DeviceOrientation held;
        bool front;
        Orientation shown;
    } cases[] = {
        {DeviceOrientation::normal, false, Orientation::up},
        {DeviceOrientation::leftUp, false, Orientation::right},
        {DeviceOrientation::rightUp, false, Orientation::left},
        {DeviceOrientation::bottomUp, false, Orientation::down},
        {DeviceOrientation::leftUp, true, Orientation::left},
        {DeviceOrientation::rightUp, true, Orientation::right},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kit::nameOf(c.held)) + (c.front ? " front" : " back"));
        Bench b;
        b.camera->front = c.front;
        for (const kit::Image& frame : {b.red, b.green, b.blue}) {
            b.held = c.held;
            b.session->press();
            // The phone as it was at the press counts, not as it is when the frame comes.
            b.held = DeviceOrientation::normal;
            b.camera->deliver(frame);
        }
        EXPECT_EQ(b.session->record(P::cyan).upright, c.shown);
        EXPECT_EQ(b.turns, 0);
        const kit::Image merged = testsupport::solidImage(4, 3, testsupport::rgb(200, 200, 200));
        b.answerMerge(merged);
        ASSERT_EQ(b.merged.size(), 1u);
        ASSERT_TRUE(b.merged[0]);
        // The merge's pixels as they came: only the orientation says how to show them.
        EXPECT_TRUE(b.merged[0]->sharesPixelsWith(merged));
        EXPECT_EQ(b.merged[0]->orientation(), c.shown);
    }
}

TEST(CaptureSession, PassesTakenHeldOtherwiseAreMergedAsTakenWithANoticeOncePerSet) {
    Bench b;
    b.capture(b.red);
    b.held = kit::DeviceOrientation::leftUp;
    b.capture(b.green);
    EXPECT_EQ(b.turns, 1);
    b.held = kit::DeviceOrientation::rightUp;
    b.capture(b.blue);
    EXPECT_EQ(b.turns, 1) << "told once per set";
    EXPECT_EQ(b.session->record(P::magenta).upright, kit::Orientation::right);
    b.answerMerge(b.red);
    ASSERT_TRUE(b.merged.at(0));
    EXPECT_EQ(b.merged[0]->orientation(), kit::Orientation::up) << "as the cyan pass was taken";

    // The next set is told again; an undone pass no longer counts.
    b.held = kit::DeviceOrientation::normal;
    b.capture(b.red);
    b.session->undo();
    b.held = kit::DeviceOrientation::bottomUp;
    b.capture(b.red);
    b.held = kit::DeviceOrientation::normal;
    b.capture(b.green);
    EXPECT_EQ(b.turns, 2);

    // An import is upright as it is and was made with no phone to hold.
    Bench imported;
    imported.importDone(imported.red, imported.red);
    imported.run(0);
    imported.run(1);
    imported.held = kit::DeviceOrientation::leftUp;
    imported.capture(imported.green);
    EXPECT_EQ(imported.session->record(P::cyan).upright, kit::Orientation::up);
    EXPECT_EQ(imported.turns, 0);
}

TEST(CaptureSession, CallbacksOutlivingTheSessionDoNothing) {
    Bench capturing;
    capturing.session->press();
    capturing.session.reset();
    capturing.camera->deliver(capturing.red);
    EXPECT_TRUE(capturing.model->stores.empty());

    Bench importing;
    importing.importDone(importing.red, importing.red);
    const int changes = importing.changes;
    importing.session.reset();
    importing.run(0);
    importing.run(1);
    EXPECT_TRUE(importing.model->stores.empty());
    EXPECT_EQ(importing.changes, changes);
}
