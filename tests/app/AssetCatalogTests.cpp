/*
 * Tests the generated asset catalogue: compile-time records for named colours and images, lists of
 * each group in table order, and lookups that read the bundle afresh on every call. It also covers
 * how a missing item ends the program. Records are constants, while each list is built on first
 * use, and concurrent first uses must all see one list. Death tests use temporary catalogues, so
 * an item can be written, replaced or removed between reads.
 */
#include "app/AssetCatalog.h"
#include "kit/image/AssetBundle.h"
#include "tests/support/TestCatalogue.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace Color = prisel::AssetCatalog::Color;
namespace Images = prisel::AssetCatalog::Images;

// The records are constants, there before any code runs.
static_assert(Color::prislPrimary.name == "PrislPrimary");
static_assert(Images::image63.name == "image63");

// Collects just the names, so a failed list comparison prints readable strings.
template <class Record> std::vector<std::string_view> namesOf(const std::vector<Record>& records) {
    std::vector<std::string_view> names;
    for (const Record& r : records)
        names.push_back(r.name);
    return names;
}

// Table order, which the list tests require exactly.
const std::vector<std::string_view> colorNames{"PrislPrimary",  "PriselBackground",
                                               "PriselCyan",    "PriselForeground",
                                               "PriselMagenta", "PriselYellow"};

const std::vector<std::string_view> imageNames{
    "FlashOff", "FlashOn", "Flip",    "Grid",    "Plus",    "Settings", "Undo",
    "image01",  "image02", "image03", "image11", "image12", "image13",  "image21",
    "image22",  "image23", "image31", "image32", "image33", "image41",  "image42",
    "image43",  "image51", "image52", "image53", "image61", "image62",  "image63"};

} // namespace

TEST(AssetCatalog, ListsHoldEveryRecordOfTheirGroupInTableOrder) {
    const auto& images = Images::allImages();
    ASSERT_EQ(images.size(), 28u);
    EXPECT_EQ(images.front().name, "FlashOff");
    EXPECT_EQ(images.back().name, "image63");
    EXPECT_EQ(namesOf(images), imageNames);

    const auto& colors = Color::allColors();
    ASSERT_EQ(colors.size(), 6u);
    EXPECT_EQ(colors.front().name, "PrislPrimary");
    EXPECT_EQ(namesOf(colors), colorNames);

    // Records compare by value with the list entries: Grid sits at index 3 and PriselCyan at index
    // 2.
    EXPECT_EQ(images[3], Images::grid);
    EXPECT_EQ(colors[2], Color::priselCyan);
}

// Each group also offers lists of the other kinds, and those are empty.
TEST(AssetCatalog, ListsOfTheOtherKindAndTheDataListsAreEmpty) {
    EXPECT_TRUE(Color::allImages().empty());
    EXPECT_TRUE(Color::allDataAssets().empty());
    EXPECT_TRUE(Images::allColors().empty());
    EXPECT_TRUE(Images::allDataAssets().empty());
}

// Four threads race the first use; each must see the same list addresses and the same cyan value.
TEST(AssetCatalog, ConcurrentFirstUsesBuildEachListOnceAndReadRecordsSafely) {
    // CTest runs every test in a process of its own, so these are the lists' first uses.
    constexpr int threadCount = 4;
    const std::vector<prisel::ImageAsset>* images[threadCount] = {};
    const std::vector<prisel::ColorAsset>* colors[threadCount] = {};
    kit::Color cyan[threadCount];
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            images[i] = &Images::allImages();
            colors[i] = &Color::allColors();
            cyan[i] = Color::priselCyan.color();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < threadCount; ++i) {
        EXPECT_EQ(images[i], &Images::allImages());
        EXPECT_EQ(colors[i], &Color::allColors());
        EXPECT_EQ(cyan[i], cyan[0]);
    }
    EXPECT_EQ(namesOf(Images::allImages()), imageNames);
}

TEST(AssetCatalog, EveryRecordResolvesInTheBuiltCatalogue) {
    const auto& bundle = kit::AssetBundle::main();
    // An empty folder means no catalogue was found, and every record below would fail.
    ASSERT_FALSE(bundle->folder().empty()) << "no catalogue found; set PRISEL_RESOURCES";
    for (const auto& record : Color::allColors()) {
        SCOPED_TRACE(std::string(record.name));
        ASSERT_TRUE(bundle->color(record.name).has_value());
        EXPECT_EQ(record.color().alpha, 1.0);
    }
    for (const auto& record : Images::allImages()) {
        SCOPED_TRACE(std::string(record.name));
        ASSERT_TRUE(bundle->image(record.name).has_value());
        const kit::Image image = record.image();
        // Names starting with "image" are the 1200 by 1600 sample pictures; the rest are 28 by 28
        // icons.
        const bool isPicture = record.name.starts_with("image");
        const kit::Size expected = isPicture ? kit::Size{1200, 1600} : kit::Size{28, 28};
        EXPECT_EQ(image.size(), expected);
    }
}

// Lookups are exact and case-sensitive: the accent colour resolves only under its own spelling,
// without the "e" of the other names, and lower-case variants resolve to nothing.
TEST(AssetCatalog, AccentColourIsLookedUpUnderItsExactName) {
    const auto& bundle = kit::AssetBundle::main();
    EXPECT_EQ(Color::prislPrimary.name, "PrislPrimary");
    EXPECT_EQ(Color::prislPrimary.color(), bundle->color("PrislPrimary"));
    EXPECT_FALSE(bundle->color("PriselPrimary").has_value());
    EXPECT_FALSE(bundle->color("prislPrimary").has_value());
    EXPECT_FALSE(bundle->color("priselcyan").has_value());
}

TEST(AssetCatalog, TwoReadsOfARecordGiveEqualResults) {
    EXPECT_EQ(Color::priselMagenta.color(), Color::priselMagenta.color());
    EXPECT_EQ(Images::settings.image(), Images::settings.image());
}

// Rewriting the catalogue between two reads through the same bundle changes the result, so neither
// colours nor images are kept from an earlier read. The image is replaced by copying the Plus
// icon's file under Grid's name.
TEST(AssetCatalog, EveryReadLooksTheItemUpAnew) {
    const testsupport::TestCatalogue catalogue;
    catalogue.writeColors(R"({"PriselCyan": "#00B8EE"})");
    catalogue.copyImage("Grid.png", "Grid.png");
    const auto bundle = catalogue.bundle();
    EXPECT_EQ(Color::priselCyan.color(*bundle), kit::Color::rgb8(0x00, 0xb8, 0xee));
    const kit::Image grid = Images::grid.image(*bundle);

    catalogue.writeColors(R"({"PriselCyan": "#102030"})");
    catalogue.copyImage("Plus.png", "Grid.png");
    EXPECT_EQ(Color::priselCyan.color(*bundle), kit::Color::rgb8(0x10, 0x20, 0x30));
    const kit::Image replaced = Images::grid.image(*bundle);
    EXPECT_NE(replaced, grid);
    EXPECT_EQ(replaced, *kit::AssetBundle::main()->image("Plus"));
}

TEST(AssetCatalogDeathTest, MissingColourStopsTheProgramWithoutAMessage) {
    const testsupport::TestCatalogue catalogue;
    catalogue.writeColors(R"({"PriselMagenta": "#EC1C8C"})");
    const auto bundle = catalogue.bundle();
    EXPECT_EQ(Color::priselMagenta.color(*bundle), kit::Color::rgb8(0xec, 0x1c, 0x8c));
    // The pattern "^$" matches only empty output, so the death must print nothing to stderr.
    EXPECT_DEATH((void)Color::priselCyan.color(*bundle), "^$");
}

TEST(AssetCatalogDeathTest, MissingImageStopsTheProgramNamingTheImageAndTheAccessor) {
    const testsupport::TestCatalogue catalogue;
    catalogue.copyImage("Undo.png", "Undo.png");
    const auto bundle = catalogue.bundle();
    EXPECT_EQ(Images::undo.image(*bundle).size(), (kit::Size{28, 28}));
    // The message names the image, and the next line ends with the catalogue's source file and a
    // line number.
    EXPECT_DEATH((void)Images::grid.image(*bundle),
                 "^Unable to load image named Grid\\.\n[^\n]*app/AssetCatalog\\.cpp:[0-9]+");
    // The same through the application's bundle, with an item it does not hold.
    EXPECT_DEATH((void)prisel::ImageAsset{"Missing"}.image(),
                 "^Unable to load image named Missing\\.\n[^\n]*app/AssetCatalog\\.cpp:[0-9]+");
}

// A successful first read is not remembered: the second read looks again and dies once the file is
// gone.
TEST(AssetCatalogDeathTest, ImageRemovedBetweenTwoReadsStopsTheSecondRead) {
    const testsupport::TestCatalogue catalogue;
    catalogue.copyImage("Flip.png", "Flip.png");
    const auto bundle = catalogue.bundle();
    EXPECT_FALSE(Images::flip.image(*bundle).isEmpty());
    catalogue.removeImage("Flip.png");
    EXPECT_DEATH((void)Images::flip.image(*bundle), "Unable to load image named Flip\\.");
}

TEST(AssetCatalogDeathTest, MissingDataItemStopsTheProgramWithoutAMessage) {
    const testsupport::TestCatalogue catalogue;
    EXPECT_DEATH((void)prisel::DataAsset{"Anything"}.data(*catalogue.bundle()), "^$");
}

// Images 21 to 23 show one backdrop with a moving subject. Between 1% and 10% of pixels must
// differ from image21.
TEST(AssetCatalog, CannedInstantsShareTheirBackdropAndDifferWhereTheSubjectMoves) {
    const kit::Image first = Images::image21.image();
    for (const auto& later : {Images::image22, Images::image23}) {
        SCOPED_TRACE(std::string(later.name));
        const kit::Image other = later.image();
        ASSERT_EQ(other.pixelSize(), first.pixelSize());
        const long long total = first.pixelSize().area();
        long long differing = 0;
        for (long long i = 0; i < total; ++i)
            differing += first.pixels()[i] != other.pixels()[i];
        // The subject covers a few percent of the picture; everything else is pixel-identical.
        EXPECT_GT(differing, total / 100);
        EXPECT_LT(differing, total / 10);
    }
}
