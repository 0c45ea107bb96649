/*
 * Runs the picker over the real shared photo library instead of the fake. The test writes two
 * readable JPEGs with different dates and one truncated JPEG into a temp folder, then points the
 * library there. It waits until all three cells are neither loading nor empty, expects one to have
 * failed, and expects a tap on the first cell to deliver the newest picture at full size.
 */
#include "kit/components/ImagePickerController.h"
#include "kit/components/ImagePickerControllerDelegate.h"
#include "kit/components/ImagePickerGridView.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/Window.h"
#include "tests/kit/photos/LibraryFixtures.h"
#include "tests/support/TempDir.h"

#include <any>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using namespace kit;
namespace fx = libraryfixtures;

namespace {

// Keeps only the last original handed over; `at` throws if the key is absent.
struct PickDelegate final : ImagePickerControllerDelegate {
    std::optional<Image> picked;
    void imagePickerControllerDidFinishPickingMediaWithInfo(
        ImagePickerController&, const ImagePickerController::MediaInfo& info) override {
        picked =
            std::any_cast<Image>(info.at(std::string(ImagePickerController::originalImageKey)));
    }
    void imagePickerControllerDidCancel(ImagePickerController&) override {}
};

} // namespace

TEST(ImagePickerLibrarySource, ShowsTheLibraryNewestFirstWithUnreadableFilesAsPlaceholders) {
    testsupport::TempDir dir;
    const auto folder = dir / "Pictures";
    std::filesystem::create_directories(folder);
    fx::writeFile(folder / "old.jpg", fx::jpeg(8, 4, "2020:01:01 10:00:00"));
    // The newer file; its 4 by 8 size is what the tap on cell 0 must deliver.
    fx::writeFile(folder / "new.jpg", fx::jpeg(4, 8, "2024:06:01 10:00:00"));
    auto truncated = fx::jpeg(64, 64, "2022:01:01 10:00:00");
    // Cutting the data to two thirds leaves a file that cannot be decoded, which gives the one
    // failed cell.
    truncated.resize(truncated.size() * 2 / 3);
    fx::writeFile(folder / "broken.jpg", truncated);
    fx::SharedLibraryScope scope(folder, dir / "index.sqlite");

    auto delegate = std::make_shared<PickDelegate>();
    auto picker = std::make_shared<ImagePickerController>();
    picker->setDelegate(delegate);
    auto window = Window::create({0, 0, 390, 844});
    window->setRootViewController(picker);
    window->layoutTree();
    auto& grid = *picker->gridView();
    // Both loaded and failed count as settled; loading or empty do not.
    const auto settled = [&] {
        if (grid.itemCount() != 3)
            return false;
        for (std::size_t i = 0; i < 3; ++i)
            if (grid.cellState(i) == ImagePickerGridView::CellState::loading ||
                grid.cellState(i) == ImagePickerGridView::CellState::empty)
                return false;
        return true;
    };
    ASSERT_TRUE(DispatchQueue::main().runUntil(settled));
    int failed = 0;
    for (std::size_t i = 0; i < 3; ++i)
        failed += grid.cellState(i) == ImagePickerGridView::CellState::failed;
    EXPECT_EQ(failed, 1);

    // The first cell is the newest picture, handed over at full size.
    const Rect cell = grid.cellFrame(0);
    window->tap(grid.convertPointTo(cell.center(), nullptr));
    ASSERT_TRUE(DispatchQueue::main().runUntil([&] { return delegate->picked.has_value(); }));
    EXPECT_EQ(delegate->picked->pixelSize(), (PixelSize{4, 8}));
}
