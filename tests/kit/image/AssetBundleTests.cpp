/*
 * Covers how an asset bundle locates its folder and serves colours, images and raw data from it.
 * The checks cover the order for finding the main folder, exact-name lookup in colors.json, and
 * variant choice under images by preferred scale, with fallback. They also cover names that must
 * not leave their folder and malformed or missing input that yields nullopt. Each test writes its
 * files into its own temp directory, and writePng gives each variant a distinct pixel size so the
 * chosen one can be identified.
 */
#include "kit/image/AssetBundle.h"
#include "kit/image/ImageCodec.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// Writes a solid opaque PNG of `side` x `side` pixels, so each variant is told by its size.
void writePng(const std::filesystem::path& path, int side, std::uint32_t argb = 0xff336699u) {
    // An ASSERT here returns only from writePng; the calling test goes on.
    const auto encoded = kit::encodePng(testsupport::solidImage(side, side, argb));
    ASSERT_TRUE(encoded.ok()) << encoded.error().message;
    writeFile(path, std::string(encoded.value().begin(), encoded.value().end()));
}

} // namespace

TEST(AssetBundle, MainFolderIsTheEnvironmentsThenBesideTheExecutableThenTheInstalledOne) {
    const TempDir root;
    const auto bin = root.path() / "bin";
    const std::filesystem::path name = "example";
    std::filesystem::create_directories(bin);
    // A non-empty environment value is returned as given; "/some/where" does not exist.
    EXPECT_EQ(kit::AssetBundle::locateMainFolder("/some/where", bin, name), "/some/where");
    EXPECT_EQ(kit::AssetBundle::locateMainFolder(nullptr, bin, name), std::nullopt);
    // A null and an empty environment value are both treated as unset.
    EXPECT_EQ(kit::AssetBundle::locateMainFolder("", bin, name), std::nullopt);

    // The installed folder sits in share under the parent of bin, and is found only under the
    // given name.
    std::filesystem::create_directories(root.path() / "share" / "example");
    EXPECT_EQ(kit::AssetBundle::locateMainFolder(nullptr, bin, name),
              root.path() / "share" / "example");
    EXPECT_EQ(kit::AssetBundle::locateMainFolder(nullptr, bin, "other"), std::nullopt);

    // A share folder inside bin is used over the installed one, but the environment value still
    // comes first.
    std::filesystem::create_directories(bin / "share" / "example");
    EXPECT_EQ(kit::AssetBundle::locateMainFolder("", bin, name), bin / "share" / "example");
    EXPECT_EQ(kit::AssetBundle::locateMainFolder("/some/where", bin, name), "/some/where");
}

TEST(AssetBundle, ColourIsReadFromTheTableByExactName) {
    const TempDir dir;
    writeFile(dir / "colors.json",
              R"({"Accent": "#FF8000", "Glass": "#00FF0080", "accent": "#000000"})");
    const kit::AssetBundle bundle(dir.path());
    EXPECT_EQ(bundle.color("Accent"), kit::Color::rgb8(255, 128, 0));
    // A fourth byte is alpha: 128 of 255.
    EXPECT_EQ(bundle.color("Glass"), kit::Color::rgb8(0, 255, 0, 128 / 255.0));
    EXPECT_EQ(bundle.color("accent"), kit::Color::black());
    EXPECT_EQ(bundle.color("ACCENT"), std::nullopt);
    // The name is not trimmed.
    EXPECT_EQ(bundle.color("Accent "), std::nullopt);
}

TEST(AssetBundle, MalformedColourTablesAndEntriesGiveNone) {
    const struct {
        const char* what;
        std::string table;
    } cases[] = {
        {"not JSON", "{\"Accent\": \"#FF8000\""},
        {"not an object", R"(["Accent", "#FF8000"])"},
        {"not a string", R"({"Accent": 16744448})"},
        {"not a hex colour", R"({"Accent": "orange"})"},
        {"too short", R"({"Accent": "#F80"})"},
        {"not UTF-8", "{\"Accent\": \"\xff\xfe\"}"},
        {"empty", ""},
    };
    // Each case gets a fresh directory, so tables do not leak between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        writeFile(dir / "colors.json", c.table);
        EXPECT_EQ(kit::AssetBundle(dir.path()).color("Accent"), std::nullopt);
    }
    const TempDir noTable;
    EXPECT_EQ(kit::AssetBundle(noTable.path()).color("Accent"), std::nullopt);
}

TEST(AssetBundle, ImagePrefersTheVariantOfThePreferredScaleAndKeepsItsPointSize) {
    const TempDir dir;
    writePng(dir / "images" / "Icon.png", 4);
    writePng(dir / "images" / "Icon@2x.png", 8);
    writePng(dir / "images" / "Icon@3x.png", 12);
    kit::AssetBundle bundle(dir.path());
    EXPECT_EQ(bundle.preferredScale(), 1.0);
    const struct {
        double preferred;
        int expectedPixels;
        double expectedScale;
    } cases[] = {{1, 4, 1}, {2, 8, 2}, {3, 12, 3}, {1.5, 8, 2}, {4, 12, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preferred);
        bundle.setPreferredScale(c.preferred);
        const auto image = bundle.image("Icon");
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->pixelSize(), (kit::PixelSize{c.expectedPixels, c.expectedPixels}));
        EXPECT_EQ(image->scale(), c.expectedScale);
        // Point size is pixels divided by scale: 12 / 3 = 4.
        EXPECT_EQ(image->size(), (kit::Size{4, 4}));
    }
}

TEST(AssetBundle, ImageFallsBackToALargerVariantFirstThenASmallerOne) {
    const TempDir dir;
    writePng(dir / "images" / "Edges.png", 4);
    writePng(dir / "images" / "Edges@3x.png", 12);
    writePng(dir / "images" / "Small.png", 4);
    writePng(dir / "images" / "Large@3x.png", 12);
    // A variant that does not decode counts as absent.
    writeFile(dir / "images" / "Broken@2x.png", "not a picture");
    writePng(dir / "images" / "Broken.png", 4);
    kit::AssetBundle bundle(dir.path());
    // At scale 2, Edges has no @2x and takes @3x; Small has only 1x; Broken's @2x fails to decode
    // and there is no larger variant, so 1x is used.
    bundle.setPreferredScale(2);
    EXPECT_EQ(bundle.image("Edges")->scale(), 3.0);
    EXPECT_EQ(bundle.image("Small")->scale(), 1.0);
    EXPECT_EQ(bundle.image("Broken")->scale(), 1.0);
    bundle.setPreferredScale(1);
    // At scale 1, Large has only @3x; 12 pixels over scale 3 still give 4 by 4 points.
    EXPECT_EQ(bundle.image("Large")->scale(), 3.0);
    EXPECT_EQ(bundle.image("Large")->size(), (kit::Size{4, 4}));
}

TEST(AssetBundle, PreferredScaleIgnoresValuesThatAreNotPositive) {
    kit::AssetBundle bundle("/nowhere");
    bundle.setPreferredScale(2);
    // Zero, negatives, NaN and infinity are ignored, leaving the earlier 2.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()})
        bundle.setPreferredScale(bad);
    EXPECT_EQ(bundle.preferredScale(), 2.0);
}

TEST(AssetBundle, ImageNamesAreExactAndStayInsideTheImagesFolder) {
    const TempDir dir;
    writePng(dir / "images" / "Icon.png", 4);
    writePng(dir / "Outside.png", 4);
    writePng(dir / "images" / ".Hidden.png", 4);
    const kit::AssetBundle bundle(dir.path());
    EXPECT_TRUE(bundle.image("Icon").has_value());
    // Rejected: wrong case, an extension, a parent step, a leading dot, empty, and a folder
    // prefix.
    for (const char* name : {"icon", "Icon.png", "../Outside", ".Hidden", "", "images/Icon"})
        EXPECT_EQ(bundle.image(name), std::nullopt) << name;
}

TEST(AssetBundle, DataItemIsItsFileBytesAndMissingOrEscapingNamesGiveNone) {
    const TempDir dir;
    writeFile(dir / "data" / "Table", std::string("\x01\x00\xff", 3));
    writeFile(dir / "colors.json", "{}");
    const kit::AssetBundle bundle(dir.path());
    // Bytes come back as stored, including a zero and 0xff.
    EXPECT_EQ(bundle.data("Table"), (std::vector<std::uint8_t>{1, 0, 255}));
    EXPECT_EQ(bundle.data("table"), std::nullopt);
    EXPECT_EQ(bundle.data("../colors.json"), std::nullopt);
    // A name with an embedded zero byte must not be cut short to "Table".
    EXPECT_EQ(bundle.data(std::string_view("Table\0x", 7)), std::nullopt);
}

TEST(AssetBundle, BundleWithoutAFolderFindsNothing) {
    // An empty path gives a bundle where every lookup fails.
    const kit::AssetBundle bundle{std::filesystem::path()};
    EXPECT_EQ(bundle.color("PriselCyan"), std::nullopt);
    EXPECT_EQ(bundle.image("Grid"), std::nullopt);
    EXPECT_EQ(bundle.data("Anything"), std::nullopt);
}
