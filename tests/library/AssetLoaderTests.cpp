/*
 * Exercises the asset loader against the process-wide shared photo library, pointed at a temporary
 * pictures folder and private index. The fixture writes three JPEGs whose capture dates run a, b,
 * c, while their paths and write order differ. The tests show that a loader knows nothing until it
 * fetches. latestAsset triggers a fetch. index, previousAsset and nextAsset answer only from the
 * most recently fetched list. TearDown resets the shared library so that one test's folder cannot
 * leak into the next.
 */
#include "kit/image/ImageCodec.h"
#include "kit/photos/PhotoLibrary.h"
#include "library/AssetLoaderImpl.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using kit::PhotoAsset;
using prisel::AssetLoaderImpl;
using testsupport::TempDir;

// Writes a small JPEG taken at `date` ("YYYY:MM:DD HH:MM:SS").
void writePhoto(const fs::path& path, const std::string& date) {
    // The capture date goes into the JPEG metadata, which is what the loader sorts by.
    kit::JpegOptions options;
    options.dateTimeOriginal = date;
    const auto bytes =
        kit::encodeJpeg(testsupport::solidImage(4, 3, testsupport::rgb(9, 99, 199)), options);
    // ASSERT inside a void helper ends only this helper, not the calling test.
    ASSERT_TRUE(bytes.ok());
    testsupport::writeFile(path, bytes.value());
}

// The shared library pointed at a fresh pictures folder (with pictures A, B, C taken in that
// order, named so that their path order differs) and a private index.
class AssetLoaderTest : public testing::Test {
  protected:
    void SetUp() override {
        // Write order (c, a, b) and path order (b, c, sub/a) both differ from capture order (a, b,
        // c), so only a date sort yields a, b, c.
        writePhoto(root() / "c.jpg", "2003:03:03 03:03:03");
        writePhoto(root() / "sub" / "a.jpg", "2001:01:01 01:01:01");
        writePhoto(root() / "b.jpg", "2002:02:02 02:02:02");
        kit::PhotoLibrary::shared().setLibraryFolder(root());
        kit::PhotoLibrary::shared().setIndexPath(m_dir / "index.sqlite");
    }
    void TearDown() override {
        kit::PhotoLibrary::shared().setLibraryFolder(std::nullopt);
        kit::PhotoLibrary::shared().setIndexPath(std::nullopt);
    }
    [[nodiscard]] fs::path root() const { return m_dir / "Pictures"; }
    // The expected asset is built from a path alone, with an empty second argument and a size of
    // 0. The expectations rely on it comparing equal to the asset the loader returns for the same
    // file.
    [[nodiscard]] PhotoAsset asset(const std::string& name) const {
        return PhotoAsset(root() / name, {}, 0);
    }

  private:
    TempDir m_dir;
};

// Before any fetch the list is empty, so every lookup yields nothing. The sort descriptor asks for
// creationDate, ascending.
TEST_F(AssetLoaderTest, AFreshLoaderKnowsNoAssetsAndSortsByCreationDateAscending) {
    AssetLoaderImpl loader;
    EXPECT_EQ(loader.numberOfAssets(), 0u);
    EXPECT_FALSE(loader.index(asset("b.jpg")));
    EXPECT_FALSE(loader.previousAsset(asset("b.jpg")));
    EXPECT_FALSE(loader.nextAsset(asset("b.jpg")));
    const kit::FetchOptions expected{{kit::SortDescriptor{"creationDate", true}}};
    EXPECT_EQ(loader.assetFetchOptions(), expected);
}

// latestAsset fetches, so the later lookups see all three files ranked by date: a=0, b=1, c=2. A
// path outside the list has no index and no neighbours.
TEST_F(AssetLoaderTest, StepsBetweenNeighboursInCreationOrder) {
    AssetLoaderImpl loader;
    EXPECT_EQ(loader.latestAsset(), asset("c.jpg"));
    EXPECT_EQ(loader.numberOfAssets(), 3u);
    EXPECT_EQ(loader.index(asset("sub/a.jpg")), 0u);
    EXPECT_EQ(loader.index(asset("b.jpg")), 1u);
    EXPECT_EQ(loader.index(asset("c.jpg")), 2u);
    EXPECT_EQ(loader.previousAsset(asset("b.jpg")), asset("sub/a.jpg"));
    EXPECT_EQ(loader.nextAsset(asset("b.jpg")), asset("c.jpg"));
    EXPECT_FALSE(loader.previousAsset(asset("sub/a.jpg")));
    EXPECT_FALSE(loader.nextAsset(asset("c.jpg")));
    EXPECT_FALSE(loader.index(asset("elsewhere.jpg")));
    EXPECT_FALSE(loader.previousAsset(asset("elsewhere.jpg")));
    EXPECT_FALSE(loader.nextAsset(asset("elsewhere.jpg")));
}

// d is written after the fetch, so it stays invisible until fetchAssets runs again.
TEST_F(AssetLoaderTest, NeighboursAnswerFromTheListAsLastFetched) {
    AssetLoaderImpl loader;
    ASSERT_EQ(loader.latestAsset(), asset("c.jpg"));
    writePhoto(root() / "d.jpg", "2004:04:04 04:04:04");
    EXPECT_FALSE(loader.index(asset("d.jpg")));
    EXPECT_FALSE(loader.nextAsset(asset("c.jpg")));
    EXPECT_EQ(loader.numberOfAssets(), 3u);

    loader.fetchAssets();
    EXPECT_EQ(loader.nextAsset(asset("c.jpg")), asset("d.jpg"));
    EXPECT_EQ(loader.index(asset("d.jpg")), 3u);

    // latestAsset fetches afresh, so the deleted d drops out and the count returns to 3.
    fs::remove(root() / "d.jpg");
    EXPECT_EQ(loader.latestAsset(), asset("c.jpg"));
    EXPECT_EQ(loader.numberOfAssets(), 3u);
}

TEST_F(AssetLoaderTest, AMissingAlbumKeepsThePreviousListAndAnEmptyOneClearsIt) {
    AssetLoaderImpl loader;
    ASSERT_EQ(loader.latestAsset(), asset("c.jpg"));

    // With the folder gone, the fetch finds nothing, and the earlier list of three is kept.
    fs::rename(root(), root().string() + ".away");
    EXPECT_EQ(loader.latestAsset(), asset("c.jpg"));
    EXPECT_EQ(loader.numberOfAssets(), 3u);
    EXPECT_EQ(loader.index(asset("b.jpg")), 1u);

    // An existing but empty folder is a real result and replaces the list with nothing.
    fs::create_directories(root());
    EXPECT_FALSE(loader.latestAsset());
    EXPECT_EQ(loader.numberOfAssets(), 0u);

    AssetLoaderImpl neverFound;
    // Removes the now-empty folder, so this loader never has a list to keep.
    fs::remove(root());
    EXPECT_FALSE(neverFound.latestAsset());
    EXPECT_EQ(neverFound.numberOfAssets(), 0u);
}

} // namespace
