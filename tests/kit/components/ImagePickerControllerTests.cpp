/*
 * Drives the image picker end to end against a fake picture source. Most tests build a
 * PickerScreen: a window with the picker as root, settled on the main queue until the fake reports
 * no pending work. They then send taps, scrolls, touches and keys, and check grid cell states, the
 * fake's recorded thumbnail and original requests, rendered pixels and what the delegate received.
 * Tests whose alerts or croppers animate create an OffscreenBackend first and advance it to finish
 * each transition. The last test points the shared photo library at a temp folder and resets it to
 * nullopt at the end.
 */
#include "kit/components/ImageCropViewController.h"
#include "kit/components/ImagePickerController.h"
#include "kit/components/ImagePickerControllerDelegate.h"
#include "kit/components/ImagePickerGridView.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/photos/PhotoLibrary.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Button.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Label.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/Window.h"
#include "tests/kit/components/FakeImagePickerSource.h"
#include "tests/support/RenderProbe.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>

using namespace kit;
using testsupport::FakeImagePickerSource;

namespace {

using Grid = ImagePickerGridView;

// Keeps every media info it is handed, in order, and counts cancels, so a test can tell one pick
// from none or several.
struct RecordingDelegate final : ImagePickerControllerDelegate {
    std::vector<ImagePickerController::MediaInfo> picks;
    int cancels = 0;
    void imagePickerControllerDidFinishPickingMediaWithInfo(
        ImagePickerController&, const ImagePickerController::MediaInfo& info) override {
        picks.push_back(info);
    }
    void imagePickerControllerDidCancel(ImagePickerController&) override { ++cancels; }
};

// The picker as the root of a phone-sized window over a fake library.
struct PickerScreen {
    std::shared_ptr<FakeImagePickerSource> source;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<ImagePickerController> picker;
    std::shared_ptr<Window> window = Window::create({0, 0, 390, 844});

    // The body runs after every member is initialised, so `source`, `delegate` and `window`
    // already exist. It builds the picker over the fake, lays out once so the grid has a size to
    // ask thumbnails for, then settles.
    explicit PickerScreen(std::shared_ptr<FakeImagePickerSource> s) : source(std::move(s)) {
        picker = std::make_shared<ImagePickerController>(source);
        picker->setDelegate(delegate);
        window->setRootViewController(picker);
        window->layoutTree();
        settle();
    }
    // A failed check here marks the test failed but lets destruction go on.
    ~PickerScreen() {
        // Nothing may still be running against the fake when it goes.
        EXPECT_TRUE(DispatchQueue::main().runUntil([&] { return source->pending() == 0; }));
    }
    Grid& grid() const { return *picker->gridView(); }
    // Runs the main queue until every piece of background work has been delivered.
    void settle() {
        // An ASSERT in a helper returns only from settle, not from the test. The layout afterwards
        // lets the grid take in what was delivered.
        ASSERT_TRUE(DispatchQueue::main().runUntil([&] { return source->pending() == 0; }));
        window->layoutTree();
    }
    // cellFrame is in grid coordinates; converting to nullptr gives the point that window->tap and
    // the render probe are given.
    Point centreOfCell(std::size_t index) const {
        const Rect f = grid().cellFrame(index);
        return grid().convertPointTo(f.center(), nullptr);
    }
    // Distinct indices only, so comparing its size with the raw request list exposes any index
    // asked for twice.
    std::set<std::size_t> requested() const {
        return {source->thumbnailRequests.begin(), source->thumbnailRequests.end()};
    }
};

} // namespace

TEST(ImagePickerController, OpensOnTenThousandPicturesAskingOnlyForTheCellsOnScreen) {
    PickerScreen screen(std::make_shared<FakeImagePickerSource>(10000));
    EXPECT_EQ(screen.grid().itemCount(), 10000u);
    const auto visible = screen.grid().visibleRange();
    ASSERT_GT(visible.size(), 0u);
    EXPECT_EQ(visible.first, 0u);
    // Upper bound that would catch a grid laying out every one of the 10000 items.
    EXPECT_LT(visible.size(), 100u);

    // Every cell on screen was asked for once; beyond them at most a row either side.
    const auto& requests = screen.source->thumbnailRequests;
    EXPECT_EQ(screen.requested().size(), requests.size()) << "a thumbnail was asked for twice";
    for (std::size_t i = visible.first; i < visible.last; ++i)
        EXPECT_TRUE(screen.requested().contains(i)) << i;
    const std::size_t columns = screen.grid().columnCount();
    // Allows at most one extra row before and after the visible range. With cells 0 to 24 visible
    // (last is 24, exclusive) and 3 columns, at most 30 requests.
    EXPECT_LE(requests.size(), visible.size() + 2 * columns);
    // Continuing that example, no index at or above 27 may have been asked for.
    EXPECT_LT(*std::max_element(requests.begin(), requests.end()), visible.last + columns);
    for (std::size_t i = visible.first; i < visible.last; ++i)
        EXPECT_EQ(screen.grid().cellState(i), Grid::CellState::loaded) << i;
}

TEST(ImagePickerController, ShowsTheNewestPictureFirstAndTheRestInRows) {
    PickerScreen screen(std::make_shared<FakeImagePickerSource>(30));
    Renderer renderer;
    ASSERT_TRUE(renderer.render(*screen.window, 1));
    for (const std::size_t index : {0u, 1u, 3u, 4u, 9u}) {
        const Point p = screen.centreOfCell(index);
        // The packed colour gives red from bits 16–23, green 8–15 and blue 0–7; the rendered pixel
        // must also be opaque.
        const std::uint32_t c = FakeImagePickerSource::colourOf(index);
        EXPECT_EQ(testsupport::probeAt(renderer, p.x, p.y),
                  (testsupport::Probe{int(c >> 16 & 0xff), int(c >> 8 & 0xff), int(c & 0xff), 255}))
            << index;
    }
    // Cell `columns` opens the second row.
    const std::size_t columns = screen.grid().columnCount();
    // Cell `columns` starts at x 0, below the bottom of cell `columns - 1`. So that cell ends the
    // first row.
    EXPECT_EQ(screen.grid().cellFrame(columns).minX(), 0);
    EXPECT_GT(screen.grid().cellFrame(columns).minY(), screen.grid().cellFrame(columns - 1).maxY());
}

TEST(ImagePickerController, ATapHandsTheOriginalPictureToTheDelegateWithItsOrientation) {
    PickerScreen screen(std::make_shared<FakeImagePickerSource>(30));
    screen.window->tap(screen.centreOfCell(5));
    // The original loads as background work, so the delegate is only called once settle has
    // delivered it.
    screen.settle();
    ASSERT_EQ(screen.delegate->picks.size(), 1u);
    const auto& info = screen.delegate->picks[0];
    const auto it = info.find(std::string(ImagePickerController::originalImageKey));
    ASSERT_NE(it, info.end());
    // The pointer form of any_cast gives nullptr instead of throwing when the stored value is not
    // an Image.
    const Image* image = std::any_cast<Image>(&it->second);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->orientation(), Orientation::right);
    EXPECT_EQ(image->pixelSize(), (PixelSize{3, 2}));
    EXPECT_EQ(image->pixel(2, 1), FakeImagePickerSource::colourOf(5));
    // Only the tapped cell's full picture is fetched.
    EXPECT_EQ(screen.source->originalRequests, std::vector<std::size_t>{5});
    EXPECT_EQ(screen.delegate->cancels, 0);
}

TEST(ImagePickerController, AnUndecodablePictureShowsAPlaceholderAndATapSaysWhy) {
    // The run loop with a manual clock, so that the alert's transitions run to their end.
    OffscreenBackend backend;
    // Index 2's thumbnail fails (state checked below); index 6's thumbnail loads, but its original
    // is the one that cannot be read.
    PickerScreen screen(std::make_shared<FakeImagePickerSource>(12, std::set<std::size_t>{2},
                                                                std::set<std::size_t>{6}));
    EXPECT_EQ(screen.grid().cellState(2), Grid::CellState::failed);
    EXPECT_EQ(screen.grid().cellState(6), Grid::CellState::loaded);
    Renderer renderer;
    ASSERT_TRUE(renderer.render(*screen.window, 1));
    // The placeholder is grey, unlike the picture the fake would have drawn there.
    const Rect frame = screen.grid().cellFrame(2);
    // Probes a point 3 in from the cell's top-left corner rather than its centre.
    const Point corner =
        screen.grid().convertPointTo({frame.minX() + 3, frame.minY() + 3}, nullptr);
    const auto placeholder = testsupport::probeAt(renderer, corner.x, corner.y);
    // Equal channels make the sample grey, and red above 60 rules out black.
    EXPECT_EQ(placeholder.red, placeholder.green);
    EXPECT_EQ(placeholder.green, placeholder.blue);
    EXPECT_GT(placeholder.red, 60);

    // A tap on the placeholder, a picture whose thumbnail read but whose original does not
    // (its cell turns into the placeholder), and Return on a selected placeholder: each says
    // why, in an alert over the grid whose OK goes back to it, and nothing is picked.
    const auto tapCell = [&screen](std::size_t index) {
        screen.window->tap(screen.centreOfCell(index));
    };
    // Selects the cell directly, then sends Return, the same route a keyboard pick takes.
    const auto returnOnCell = [&screen](std::size_t index) {
        screen.grid().setSelectedIndex(index);
        screen.window->sendKey(KeyEvent{Key::enter});
    };
    struct Case {
        const char* what;
        std::size_t index;
        std::function<void(std::size_t)> ask;
    };
    // Order matters: the third case expects cell 6 to be a placeholder already, which the second
    // case brings about.
    const Case cases[] = {
        {"tap on a placeholder", 2, tapCell},
        {"tap on a picture whose original cannot be read", 6, tapCell},
        {"Return on the placeholder it became", 6, returnOnCell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.ask(c.index);
        // settle delivers the failed original; advance(1) runs the alert's presentation to its end
        // on the manual clock.
        screen.settle();
        backend.advance(1);
        EXPECT_EQ(screen.grid().cellState(c.index), Grid::CellState::failed);
        auto alert =
            std::dynamic_pointer_cast<AlertController>(screen.picker->presentedViewController());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "This picture cannot be read: " +
                                      FakeImagePickerSource::unreadableReason(c.index));
        // Action 0 is the alert's OK; the following advance finishes the dismissal.
        alert->pickAction(0);
        backend.advance(1);
        EXPECT_EQ(screen.picker->presentedViewController(), nullptr);
    }
    // Every attempt asks for the original again: the placeholder at 2 once, and 6 twice, although
    // it had already failed.
    EXPECT_EQ(screen.source->originalRequests, (std::vector<std::size_t>{2, 6, 6}));
    EXPECT_TRUE(screen.delegate->picks.empty());
}

TEST(ImagePickerController, CancelButtonAndEscapeTellTheDelegate) {
    PickerScreen screen(std::make_shared<FakeImagePickerSource>(8));
    const Rect b = screen.picker->cancelButton()->bounds();
    // No settle is needed: the delegate's cancel count is checked straight after the tap.
    screen.window->tap(screen.picker->cancelButton()->convertPointTo(b.center(), nullptr));
    EXPECT_EQ(screen.delegate->cancels, 1);
    // sendKey returns whether the key was handled.
    EXPECT_TRUE(screen.window->sendKey(KeyEvent{Key::escape}));
    EXPECT_EQ(screen.delegate->cancels, 2);
    EXPECT_TRUE(screen.delegate->picks.empty());
}

TEST(ImagePickerController, WheelDragAndKeysScrollTheGrid) {
    PickerScreen screen(std::make_shared<FakeImagePickerSource>(10000));
    Grid& grid = screen.grid();
    const Point middle = grid.centerInWindow();

    // The offset moves by exactly the wheel delta's y: 300, then 300 - 120 = 180.
    EXPECT_TRUE(screen.window->sendScroll({middle, {0, 300}}));
    EXPECT_DOUBLE_EQ(grid.contentOffset(), 300);
    EXPECT_TRUE(screen.window->sendScroll({middle, {0, -120}}));
    EXPECT_DOUBLE_EQ(grid.contentOffset(), 180);
    // Loads thumbnails for the rows that scrolled into view.
    screen.settle();
    const auto visible = grid.visibleRange();
    EXPECT_GT(visible.first, 0u);
    EXPECT_EQ(grid.cellState(visible.first), Grid::CellState::loaded);

    // A drag moves the content with the finger and picks nothing.
    screen.window->sendTouch(1, TouchPhase::began, middle);
    screen.window->sendTouch(1, TouchPhase::moved, {middle.x, middle.y - 50});
    screen.window->sendTouch(1, TouchPhase::moved, {middle.x, middle.y - 100});
    screen.window->sendTouch(1, TouchPhase::ended, {middle.x, middle.y - 100});
    EXPECT_DOUBLE_EQ(grid.contentOffset(), 280);
    screen.settle();
    // A drag that moved is not a tap: no original is fetched.
    EXPECT_TRUE(screen.source->originalRequests.empty());

    struct Case {
        Key key;
        double expected;
    };
    // Largest offset: content height less the visible height.
    const double limit = grid.contentHeight() - grid.bounds().height();
    // Each key acts on the offset the previous one left. Home goes to 0, pageUp at 0 stays
    // clamped, and pageDown moves one view height less one row pitch. With a 700-high grid and 130
    // pitch, that is 570. End goes to the limit, pageDown there stays clamped, and pageUp steps
    // back one page.
    const Case cases[] = {
        {Key::home, 0},
        {Key::pageUp, 0},
        {Key::pageDown, grid.bounds().height() - grid.rowPitch()},
        {Key::end, limit},
        {Key::pageDown, limit},
        {Key::pageUp, limit - (grid.bounds().height() - grid.rowPitch())},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(screen.window->sendKey(KeyEvent{c.key}));
        // Tolerance because the expected values are computed in floating point.
        EXPECT_NEAR(grid.contentOffset(), c.expected, 1e-9) << static_cast<int>(c.key);
    }
    screen.settle();
    EXPECT_EQ(grid.cellState(9999), Grid::CellState::empty); // scrolled past, never shown
    // Whatever is first on screen after the jumps was requested.
    EXPECT_TRUE(screen.requested().contains(grid.visibleRange().first));
}

TEST(ImagePickerController, ArrowKeysMoveAVisibleSelectionThatReturnPicks) {
    PickerScreen screen(std::make_shared<FakeImagePickerSource>(200));
    Grid& grid = screen.grid();
    const std::size_t columns = grid.columnCount();
    // selectedIndex is empty until a key selects; Return with nothing selected is still handled
    // but picks nothing (one pick is checked at the end).
    EXPECT_FALSE(grid.selectedIndex());
    EXPECT_TRUE(screen.window->sendKey(KeyEvent{Key::enter})) << "nothing selected: no pick";
    const auto press = [&](Key key, bool repeat = false) {
        screen.window->sendKey(KeyEvent{.key = key, .repeat = repeat});
    };
    // Trace: right selects 0, left stays at 0, right gives 1, down gives 1 + columns, up returns
    // to 1.
    press(Key::right); // the first arrow selects the first cell
    EXPECT_EQ(grid.selectedIndex(), 0u);
    press(Key::left); // nothing before the first
    EXPECT_EQ(grid.selectedIndex(), 0u);
    press(Key::right);
    press(Key::down);
    EXPECT_EQ(grid.selectedIndex(), 1 + columns);
    press(Key::up);
    EXPECT_EQ(grid.selectedIndex(), 1u);

    // The selection shows as a frame round its cell.
    Renderer renderer;
    ASSERT_TRUE(renderer.render(*screen.window, 1));
    const Rect cell = grid.cellFrame(1);
    // One point inside the top edge of cell 1, at its horizontal middle, where the selection frame
    // is drawn.
    const Point edge = grid.convertPointTo({cell.midX(), cell.minY() + 1}, nullptr);
    const auto framed = testsupport::probeAt(renderer, edge.x, edge.y);
    EXPECT_GT(framed.blue, 200) << framed;

    // Held down, the arrow keeps moving and scrolls its cell into view.
    const std::size_t rowsShown =
        static_cast<std::size_t>(grid.bounds().height() / grid.rowPitch());
    // Only the first press is a fresh key; the rest are repeats. Each down adds `columns`. With 6
    // rows shown and 3 columns, 9 presses go from 1 to 1 + 9 * 3 = 28.
    for (std::size_t i = 0; i < rowsShown + 3; ++i)
        press(Key::down, i > 0);
    const std::size_t selected = 1 + (rowsShown + 3) * columns;
    EXPECT_EQ(grid.selectedIndex(), selected);
    EXPECT_GT(grid.contentOffset(), 0);
    // The selected cell lies wholly within 0 and the grid's height; 1e-9 absorbs rounding.
    EXPECT_GE(grid.cellFrame(selected).minY(), 0);
    EXPECT_LE(grid.cellFrame(selected).maxY(), grid.bounds().height() + 1e-9);

    press(Key::enter);
    // The repeat is ignored: one pick and one original request only.
    press(Key::enter, true); // a held Return picks once
    screen.settle();
    ASSERT_EQ(screen.delegate->picks.size(), 1u);
    EXPECT_EQ(screen.source->originalRequests, std::vector<std::size_t>{selected});
}

TEST(ImagePickerController, ColumnsFollowTheWindowWidthWithTilesOfAboutOneHundredTenToOneSixty) {
    for (const double width : {320.0, 390.0, 700.0, 1366.0}) {
        auto window = Window::create({0, 0, width, 800});
        auto source = std::make_shared<FakeImagePickerSource>(50);
        auto picker = std::make_shared<ImagePickerController>(source);
        window->setRootViewController(picker);
        window->layoutTree();
        // No PickerScreen here, so the test waits for the item count itself before reading layout.
        ASSERT_TRUE(
            DispatchQueue::main().runUntil([&] { return picker->gridView()->itemCount() > 0; }));
        const double side = picker->gridView()->cellSide();
        // Checks a side from 105 to 160 at each width.
        EXPECT_GE(side, 105) << width;
        EXPECT_LE(side, 160) << width;
        const std::size_t columns = picker->gridView()->columnCount();
        // The last column's right edge meets the window width: tiles fill the row with no margin
        // left over.
        EXPECT_NEAR(picker->gridView()->cellFrame(columns - 1).maxX(), width, 1e-6) << width;
        // Lets thumbnail work finish before this iteration's source and picker are destroyed.
        EXPECT_TRUE(DispatchQueue::main().runUntil([&] { return source->pending() == 0; }));
    }
}

TEST(ImagePickerController, GivesUpThumbnailsScrolledAwayAndKeepsThoseAlreadyShown) {
    auto source = std::make_shared<FakeImagePickerSource>(10000);
    PickerScreen screen(source);
    Grid& grid = screen.grid();
    // Requests before this position came from the first screen; later ones come from the jumps
    // below.
    const std::size_t shownFirst = source->thumbnailRequests.size();

    // Requests open while the grid jumps far away are cancelled, and their late answers
    // are not taken.
    source->setHeld(true);
    // With answers held back, the requests this jump makes stay open, from heldFrom to heldTo.
    grid.setContentOffset(5000);
    const std::size_t heldFrom = shownFirst;
    const std::size_t heldTo = source->thumbnailRequests.size();
    ASSERT_GT(heldTo, heldFrom);
    const std::size_t heldIndex = source->thumbnailRequests[heldFrom];
    // The second jump takes those cells off screen; the flag kept for each of their requests must
    // now be set, marking it cancelled.
    grid.setContentOffset(20000);
    for (std::size_t r = heldFrom; r < heldTo; ++r)
        EXPECT_TRUE(source->flags[r]->load()) << source->thumbnailRequests[r];
    source->setHeld(false);
    // The held answers now arrive late, and the cell they were for stays empty.
    source->releaseHeld();
    screen.settle();
    EXPECT_EQ(grid.cellState(heldIndex), Grid::CellState::empty);

    // Back at the top, the thumbnails loaded first come from the cache.
    const std::size_t before = source->thumbnailRequests.size();
    // Back at the top, no new request is made, yet cell 0 shows as loaded.
    grid.setContentOffset(0);
    screen.settle();
    EXPECT_EQ(source->thumbnailRequests.size(), before);
    EXPECT_EQ(grid.cellState(0), Grid::CellState::loaded);
}

TEST(ImagePickerController, WithEditingAllowedOffersASquareCropAndHandsOverBothPictures) {
    // The run loop with a manual clock, so that the cropper's transitions run to their end.
    OffscreenBackend backend;
    PickerScreen screen(std::make_shared<FakeImagePickerSource>(8));
    // Must be set before the tap, so the tap presents the cropper instead of picking.
    screen.picker->setAllowsEditing(true);
    screen.window->tap(screen.centreOfCell(3));
    screen.settle();
    // Nothing is handed over while the cropper is open.
    EXPECT_TRUE(screen.delegate->picks.empty());
    auto cropper = std::dynamic_pointer_cast<ImageCropViewController>(
        screen.picker->presentedViewController());
    ASSERT_NE(cropper, nullptr);
    // Finishes the cropper's presentation so its controls can be tapped.
    backend.advance(1);
    EXPECT_EQ(cropper->lockedAspectRatio(), 1.0);
    screen.window->tap(*cropper->doneButton());
    backend.advance(1);
    EXPECT_EQ(screen.picker->presentedViewController(), nullptr);
    ASSERT_EQ(screen.delegate->picks.size(), 1u);
    const auto& info = screen.delegate->picks[0];
    // `at` throws if the key is missing, and by-value any_cast throws on a wrong type; either ends
    // the test as failed.
    const Image original =
        std::any_cast<Image>(info.at(std::string(ImagePickerController::originalImageKey)));
    EXPECT_EQ(original.orientation(), Orientation::right);
    const Image edited =
        std::any_cast<Image>(info.at(std::string(ImagePickerController::editedImageKey)));
    // The edited picture and the crop rect are both 2 by 2, matching the locked aspect ratio of 1.
    EXPECT_EQ(edited.pixelSize(), (PixelSize{2, 2}));
    EXPECT_EQ(edited.pixel(1, 1), FakeImagePickerSource::colourOf(3));
    EXPECT_EQ(std::any_cast<Rect>(info.at(std::string(ImagePickerController::cropRectKey))),
              Rect(0, 1, 2, 2));
}

TEST(ImagePickerController, AnEmptyLibrarySaysSoInsteadOfAnEmptyGrid) {
    {
        PickerScreen screen(std::make_shared<FakeImagePickerSource>(0));
        ASSERT_NE(screen.picker->emptyLabel(), nullptr);
        EXPECT_FALSE(screen.picker->emptyLabel()->isHidden());
        EXPECT_EQ(screen.picker->emptyLabel()->text(), "No pictures");
    }
    {
        PickerScreen screen(std::make_shared<FakeImagePickerSource>(3));
        EXPECT_TRUE(screen.picker->emptyLabel()->isHidden());
    }
    // A folder that is not there is said to be missing rather than empty.
    {
        auto source = std::make_shared<FakeImagePickerSource>(0);
        // The second argument says whether the named folder exists; false yields the "does not
        // exist" wording.
        source->setPlaceName("/nowhere/Pictures", false);
        PickerScreen screen(source);
        EXPECT_FALSE(screen.picker->emptyLabel()->isHidden());
        EXPECT_EQ(screen.picker->emptyLabel()->text(),
                  "The folder /nowhere/Pictures does not exist");
    }
    // The library's own source names its folder, and knows whether it is there.
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "Pictures");
    PhotoLibrary::shared().setLibraryFolder(dir / "Pictures");
    PhotoLibrary::shared().setIndexPath(dir / "index.sqlite");
    // No source is given, so this picker reads from the shared library set up above.
    auto picker = std::make_shared<ImagePickerController>();
    auto window = Window::create({0, 0, 390, 844});
    window->setRootViewController(picker);
    window->layoutTree();
    // A longer timeout than elsewhere, as this goes through the real library and its index file.
    ASSERT_TRUE(DispatchQueue::main().runUntil([&] { return !picker->emptyLabel()->isHidden(); },
                                               std::chrono::seconds(30)));
    EXPECT_EQ(picker->emptyLabel()->text(),
              "No pictures in " + (dir / "Pictures").lexically_normal().string());
    // The index path is kept; only the folder changes, to one never created.
    PhotoLibrary::shared().setLibraryFolder(dir / "Missing");
    auto missing = std::make_shared<ImagePickerController>();
    window->setRootViewController(missing);
    window->layoutTree();
    ASSERT_TRUE(DispatchQueue::main().runUntil([&] { return !missing->emptyLabel()->isHidden(); },
                                               std::chrono::seconds(30)));
    EXPECT_EQ(missing->emptyLabel()->text(),
              "The folder " + (dir / "Missing").lexically_normal().string() + " does not exist");
    PhotoLibrary::shared().setLibraryFolder(std::nullopt);
    PhotoLibrary::shared().setIndexPath(std::nullopt);
}
