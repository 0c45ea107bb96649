/*
 * Exercises PhotoLibrary listing and indexing, and the PhotoAsset fetch through AssetCollection,
 * against real folders built in temporary directories. Picture files come from the fixtures, and
 * TIFF, WebP, HEIC and DNG files come from the support writers. Dates are set either in EXIF,
 * through the fixtures or exiv2, or in file times. Most tests list a folder directly with a
 * PhotoLibrary given its own index path. The fetch tests instead point the shared library at a
 * folder with SharedLibraryScope, fetch the user-library smart album and read back every asset in
 * the fetch result.
 */
#include "kit/photos/AssetCollection.h"
#include "kit/photos/FetchResult.h"
#include "kit/photos/PhotoLibrary.h"
#include "tests/kit/photos/LibraryFixtures.h"
#include "tests/support/DngFixture.h"
#include "tests/support/HeifFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffFixture.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/WebpFixture.h"

#include <chrono>
#include <ctime>
#include <dirent.h>
#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace libraryfixtures;
using kit::PhotoAsset;
using kit::PhotoLibrary;
using testsupport::asUnprivilegedUser;
using testsupport::TempDir;

// An empty optional from assetsInFolder is turned into an empty list, so callers can compare sizes
// directly.
std::vector<PhotoAsset> listed(PhotoLibrary& library, const fs::path& folder) {
    auto assets = library.assetsInFolder(folder);
    return assets ? *assets : std::vector<PhotoAsset>{};
}

PhotoAsset::Clock::time_point localTime(int year, int month, int day, int hour, int minute,
                                        int second) {
    std::tm civil{};
    // std::tm counts years from 1900 and months from 0, so 2001-02-03 becomes tm_year 101, tm_mon
    // 1, tm_mday 3.
    civil.tm_year = year - 1900;
    civil.tm_mon = month - 1;
    civil.tm_mday = day;
    civil.tm_hour = hour;
    civil.tm_min = minute;
    civil.tm_sec = second;
    // A tm_isdst of -1 lets mktime decide whether daylight saving applies, so the result is the
    // wall-clock date read as local time.
    civil.tm_isdst = -1;
    return PhotoAsset::Clock::from_time_t(std::mktime(&civil));
}

// The date the library falls back on without an EXIF date: the modification time.
PhotoAsset::Clock::time_point fileDate(const fs::path& path) {
    // Only the modification time is requested; its nanoseconds are kept so the value compares
    // exactly with the library's date.
    struct statx info {};
    ::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME, &info);
    // Seconds and nanoseconds are summed and then cast to the asset clock's duration, which
    // truncates if that clock is coarser than nanoseconds.
    const auto& t = info.stx_mtime;
    return PhotoAsset::Clock::time_point(std::chrono::duration_cast<PhotoAsset::Clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

TEST(PhotoLibrary, ListsPicturesByContentSkippingHiddenAndNonRegularEntries) {
    TempDir dir;
    const fs::path root = dir / "Pictures";
    writeFile(root / "a.jpg", jpeg(4, 4));
    writeFile(root / "sub" / "b.png", pngBytes(2, 2));
    ASSERT_TRUE(testsupport::writeTiff(root / "sub" / "scan.tif",
                                       {3, 2, 16, 3, COMPRESSION_LZW, 0, 0, 1},
                                       [](int x, int y, int s) { return x + y + s; }));
    const std::vector<std::uint8_t> grey(3 * 2 * 4, 128);
    writeFile(root / "phone.webp", testsupport::writeWebp(grey, 3, 2, true));
    writeFile(root / "IMG_0001.HEIC", testsupport::writeHeif(grey, 3, 2, false));
    // A .jpg name holding text is left out, because content rather than extension decides what
    // counts as a picture.
    writeFile(root / "sub" / "deep" / "c.jpg", "not a picture at all");
    // A .txt name holding PNG content is listed.
    writeFile(root / "image.txt", pngBytes(1, 1));
    // Names starting with a dot, and everything inside a dot folder, are skipped.
    writeFile(root / ".hidden.jpg", jpeg(2, 2));
    writeFile(root / ".cache" / "d.jpg", jpeg(2, 2));
    writeFile(root / "\xff\xfe-latin1.jpg", jpeg(2, 2));
    // This file lies outside root and is reached only through the ext link below, where it is
    // listed as ext/e.jpg.
    writeFile(dir / "outside" / "e.jpg", jpeg(2, 2));
    // An empty file is not listed.
    writeFile(root / "empty.jpg", "");
    // A FIFO and a link to /dev/null carry picture names but are not regular files, so neither is
    // listed.
    ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", root / "null.jpg");
    fs::create_symlink("..", root / "sub" / "up");                     // a loop back to the root
    fs::create_symlink(root / "sub", root / "sub" / "deep" / "again"); // and one to a parent
    // Self-links and dangling links resolve to no file and are not listed.
    fs::create_symlink("self.jpg", root / "self.jpg");                 // a link to itself
    fs::create_symlink("missing.jpg", root / "dangling.jpg");
    // alias.jpg is absent from the expected list, so the file shows up once, as a.jpg.
    fs::create_symlink("a.jpg", root / "alias.jpg"); // the same file twice
    fs::create_symlink(dir / "outside", root / "ext");

    PhotoLibrary library;
    // The cache folder does not exist yet; the index is written there by this listing and then
    // read by the second library below.
    library.setIndexPath(dir / "cache" / "index.sqlite");
    const auto assets = library.assetsInFolder(root);
    ASSERT_TRUE(assets);
    // The names are sorted by their bytes: uppercase IMG_ comes before lowercase a, and the name
    // with high bytes comes last. Following ext adds ext/e.jpg, while the loop links and the alias
    // add nothing.
    const std::vector<std::string> expected = {
        "IMG_0001.HEIC", "a.jpg",     "ext/e.jpg",    "image.txt",
        "phone.webp",    "sub/b.png", "sub/scan.tif", "\xff\xfe-latin1.jpg"};
    EXPECT_EQ(names(*assets, root), expected);
    // Each asset's recorded fileSize must equal the size on disk.
    for (const auto& asset : *assets)
        EXPECT_EQ(asset.fileSize(), fs::file_size(asset.path())) << asset.path();
    // A library that starts from the index on disk lists the same, every format included.
    PhotoLibrary again;
    again.setIndexPath(dir / "cache" / "index.sqlite");
    const auto indexed = again.assetsInFolder(root);
    ASSERT_TRUE(indexed);
    EXPECT_EQ(names(*indexed, root), expected);

    // A missing path and a path to a regular file both give an empty optional, not an empty list.
    EXPECT_FALSE(library.assetsInFolder(dir / "missing"));
    EXPECT_FALSE(library.assetsInFolder(root / "a.jpg"));
}

TEST(PhotoAsset, FetchOrdersByExifDateElseFileDateWithTiesByPath) {
    TempDir dir;
    const fs::path root = dir / "Pictures";
    // This file's modification time is set to 2'000'000'000 seconds, later than every EXIF date
    // here, yet it still sorts first on its 2001 EXIF date.
    writeFile(root / "x" / "old.jpg", jpeg(2, 2, "2001:02:03 04:05:06"));
    writeFile(root / "tieB.jpg", jpeg(2, 2, "2002:05:05 10:00:00"));
    writeFile(root / "tieA.jpg", jpeg(2, 2, "2002:05:05 10:00:00"));
    // Month 13, day 45 and hour 99 do not form a valid date, so this file is dated by its
    // modification time, like plain.png; positions 3 and 4 are checked against fileDate below.
    writeFile(root / "insane.jpg", jpeg(2, 2, "1850:13:45 99:00:00"));
    writeFile(root / "plain.png", pngBytes(2, 2));
    // Neither file's own times may decide where a file with an EXIF date goes.
    setTimes(root / "x" / "old.jpg", 2'000'000'000);
    SharedLibraryScope scope(root, dir / "index.sqlite");

    const auto collections = kit::AssetCollection::fetchAssetCollections(
        kit::AssetCollectionType::smartAlbum, kit::AssetCollectionSubtype::smartAlbumUserLibrary,
        std::nullopt);
    // A readable folder yields exactly one user-library collection.
    ASSERT_EQ(collections.size(), 1u);

    const auto fetch = [&](std::optional<kit::FetchOptions> options) {
        const auto result = PhotoAsset::fetchAssetsInAssetCollection(collections[0], options);
        // Reads every position from 0 through count - 1, so the whole fetch comes back as one
        // vector.
        return result.objectsAtIndexes(kit::IndexSet::range(0, result.count()));
    };
    // FetchOptions holds a list of sort pairs, each a key and an ascending flag; here creationDate
    // is sorted ascending.
    const auto ascending = fetch(kit::FetchOptions{{{"creationDate", true}}});
    ASSERT_EQ(ascending.size(), 5u);
    // old.jpg (2001) comes first, followed by the two photos sharing the 2002 date, ordered by
    // path with tieA before tieB. The files dated by a modification time of now come last.
    EXPECT_EQ(names({ascending.begin(), ascending.begin() + 3}, root),
              (std::vector<std::string>{"x/old.jpg", "tieA.jpg", "tieB.jpg"}));
    EXPECT_EQ(ascending[0].creationDate(), localTime(2001, 2, 3, 4, 5, 6));
    EXPECT_EQ(ascending[1].creationDate(), localTime(2002, 5, 5, 10, 0, 0));
    for (std::size_t i = 3; i < 5; ++i)
        EXPECT_EQ(ascending[i].creationDate(), fileDate(ascending[i].path()))
            << ascending[i].path();

    // Descending order must be the exact reverse of ascending, so the tied photos also swap, with
    // tieB before tieA.
    auto descending = fetch(kit::FetchOptions{{{"creationDate", false}}});
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(descending, ascending);

    const std::vector<std::string> pathOrder{"insane.jpg", "plain.png", "tieA.jpg", "tieB.jpg",
                                             "x/old.jpg"};
    // Without options, assets come in path order.
    EXPECT_EQ(names(fetch(std::nullopt), root), pathOrder);
    // A title key gives the same path order as no options at all.
    EXPECT_EQ(names(fetch(kit::FetchOptions{{{"title", false}}}), root), pathOrder);
    // With title first and creationDate second, the creationDate key still takes effect and puts
    // old.jpg first.
    EXPECT_EQ(names(fetch(kit::FetchOptions{{{"title", false}, {"creationDate", true}}}), root)[0],
              "x/old.jpg");
}

// A TIFF-structured EXIF block holding only DateTimeOriginal, as exiv2 writes one.
std::vector<std::uint8_t> exifWithDate(const std::string& date) {
    Exiv2::ExifData exif;
    exif["Exif.Photo.DateTimeOriginal"] = date;
    Exiv2::Blob blob;
    // The tag is encoded little-endian into a TIFF-structured blob, which is passed to writeHeif
    // below.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return {blob.begin(), blob.end()};
}

// Gives the file a DateTimeOriginal through exiv2, whatever its format.
void dateWithExiv2(const fs::path& path, const std::string& date) {
    auto image = Exiv2::ImageFactory::open(path.string());
    // The existing metadata is read first, so setting this one tag keeps the rest of the file's
    // EXIF.
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    exif["Exif.Photo.DateTimeOriginal"] = date;
    image->setExifData(exif);
    image->writeMetadata();
}

// TIFF, WebP, HEIC and a camera's DNG are dated by the DateTimeOriginal they carry wherever
// their format keeps it, as JPEGs are; their own times do not count.
TEST(PhotoAsset, EveryFormatIsDatedByItsExifDate) {
    TempDir dir;
    const fs::path root = dir / "Pictures";
    fs::create_directories(root);
    ASSERT_TRUE(testsupport::writeTiff(root / "scan.tif", {3, 2, 8, 3, COMPRESSION_NONE, 0, 0, 1},
                                       [](int x, int y, int s) { return x + y + s; }));
    dateWithExiv2(root / "scan.tif", "2004:01:01 12:00:00");
    // 4 by 4 pixels at four samples each, all 128.
    const std::vector<std::uint8_t> grey(4 * 4 * 4, 128);
    writeFile(root / "phone.webp", testsupport::writeWebp(grey, 4, 4, false));
    dateWithExiv2(root / "phone.webp", "2003:01:01 12:00:00");
    // The HEIC gets its EXIF at the moment it is written, from exifWithDate; an empty result means
    // nothing was written, which stops the test.
    const auto heic =
        testsupport::writeHeif(grey, 4, 4, false, false, exifWithDate("2002:01:01 12:00:00"));
    ASSERT_FALSE(heic.empty());
    writeFile(root / "IMG_0001.HEIC", heic);
    testsupport::DngLayout layout;
    layout.width = 8;
    layout.height = 6;
    // The DNG carries its date through the layout rather than through exiv2.
    layout.dateTimeOriginal = "2001:01:01 12:00:00";
    ASSERT_TRUE(testsupport::writeDng(root / "raw.dng", layout,
                                      [](int, int) { return testsupport::LinearRgb{}; }));
    writeFile(root / "undated.jpg", jpeg(2, 2));
    // All five files share one modification time, so only an EXIF date can separate them.
    for (const char* name : {"scan.tif", "phone.webp", "IMG_0001.HEIC", "raw.dng", "undated.jpg"})
        setTimes(root / name, 1'000'000'000); // 2001-09-09, after the DNG's date
    SharedLibraryScope scope(root, dir / "index.sqlite");

    const auto collections = kit::AssetCollection::fetchAssetCollections(
        kit::AssetCollectionType::smartAlbum, kit::AssetCollectionSubtype::smartAlbumUserLibrary,
        std::nullopt);
    ASSERT_EQ(collections.size(), 1u);
    const auto result = PhotoAsset::fetchAssetsInAssetCollection(
        collections[0], kit::FetchOptions{{{"creationDate", true}}});
    const auto assets = result.objectsAtIndexes(kit::IndexSet::range(0, result.count()));
    // raw.dng (2001-01-01) comes first. undated.jpg follows on its modification time, 2001-09-09,
    // which falls between the DNG's date and the HEIC's 2002. The WebP (2003) and the TIFF (2004)
    // come after.
    EXPECT_EQ(names(assets, root),
              (std::vector<std::string>{"raw.dng", "undated.jpg", "IMG_0001.HEIC", "phone.webp",
                                        "scan.tif"}));
    // The size is asserted before assets[4] is read.
    ASSERT_EQ(assets.size(), 5u);
    // undated.jpg at position 1 is not compared, since its date comes from file times.
    EXPECT_EQ(assets[0].creationDate(), localTime(2001, 1, 1, 12, 0, 0));
    EXPECT_EQ(assets[2].creationDate(), localTime(2002, 1, 1, 12, 0, 0));
    EXPECT_EQ(assets[3].creationDate(), localTime(2003, 1, 1, 12, 0, 0));
    EXPECT_EQ(assets[4].creationDate(), localTime(2004, 1, 1, 12, 0, 0));
}

TEST(PhotoAsset, ACopyThatKeptItsTimesIsDatedByItsModificationNotTheCopy) {
    TempDir dir;
    const fs::path root = dir / "Pictures";
    // A photo taken two days ago, and a scan from years ago copied in just now with its
    // times kept (cp -p): its birth time is today, its modification time years back.
    const auto now = std::chrono::system_clock::now();
    const std::time_t twoDaysAgo =
        std::chrono::system_clock::to_time_t(now - std::chrono::hours(48));
    char exif[32];
    // The EXIF text takes the "YYYY:MM:DD HH:MM:SS" form from local time, the same way localTime
    // reads dates back.
    std::strftime(exif, sizeof exif, "%Y:%m:%d %H:%M:%S", std::localtime(&twoDaysAgo));
    writeFile(root / "photo.jpg", jpeg(2, 2, exif));
    writeFile(root / "scans" / "scan.png", pngBytes(2, 2));
    // The scan keeps a 2001 modification time while its birth time is now, so it sorts after the
    // photo only if the modification time is the one used.
    setTimes(root / "scans" / "scan.png", 1'000'000'000); // 2001
    SharedLibraryScope scope(root, dir / "index.sqlite");
    const auto collections = kit::AssetCollection::fetchAssetCollections(
        kit::AssetCollectionType::smartAlbum, kit::AssetCollectionSubtype::smartAlbumUserLibrary,
        std::nullopt);
    ASSERT_EQ(collections.size(), 1u);
    // Each call runs a fresh fetch and returns the names, newest first.
    const auto newestFirst = [&] {
        const auto result = PhotoAsset::fetchAssetsInAssetCollection(
            collections[0], kit::FetchOptions{{{"creationDate", false}}});
        return names(result.objectsAtIndexes(kit::IndexSet::range(0, result.count())), root);
    };
    EXPECT_EQ(newestFirst(), (std::vector<std::string>{"photo.jpg", "scans/scan.png"}));
    // Listed again from the index, the dates hold.
    EXPECT_EQ(newestFirst(), (std::vector<std::string>{"photo.jpg", "scans/scan.png"}));
}

TEST(PhotoAsset, AssetsAreEqualWhenTheyNameTheSameFile) {
    TempDir dir;
    writeFile(dir / "P" / "a.jpg", jpeg(2, 2));
    writeFile(dir / "P" / "b.jpg", jpeg(2, 2));
    PhotoLibrary library;
    library.setIndexPath(dir / "index.sqlite");
    const auto first = listed(library, dir / "P");
    // The same folder spelled with a trailing "." and separator must give assets equal to those
    // from the plain spelling.
    const auto second = listed(library, dir / "P" / "." / "");
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[1], second[1]);
    // Assets for different files are unequal.
    EXPECT_FALSE(first[0] == first[1]);
    // An asset built from the same path with a default date and size 0 still equals the listed
    // one, so date and size play no part in equality.
    EXPECT_EQ(first[0], PhotoAsset(first[0].path(), {}, 0));
    // localIdentifier is the full path string.
    EXPECT_EQ(first[0].localIdentifier(), (dir / "P" / "a.jpg").string());
}

// Replaces a picture by a same-sized file that is not one, keeping its modification time, so
// that only a fresh read can tell.
void disguise(const fs::path& path) {
    const auto size = fs::file_size(path);
    struct stat before {};
    ::stat(path.c_str(), &before);
    // The new content has the same number of bytes, so the size stored in the index still matches.
    writeFile(path, std::string(size, 'x'));
    // Writing moved the times; putting back the saved access and modification times leaves both
    // size and mtime as they were.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(PhotoLibrary, IndexRereadsOnlyFilesWhoseSizeOrModificationTimeChanged) {
    TempDir dir;
    const fs::path root = dir / "P";
    writeFile(root / "kept.jpg", jpeg(2, 2));
    writeFile(root / "touched.jpg", jpeg(2, 2));
    writeFile(root / "gone.jpg", jpeg(2, 2));
    PhotoLibrary library;
    library.setIndexPath(dir / "index.sqlite");
    // The first listing stores all three files in the index.
    ASSERT_EQ(listed(library, root).size(), 3u);

    // kept.jpg is no longer a picture, but its size and time match the index, so it is still
    // listed from the stored answer.
    disguise(root / "kept.jpg");
    disguise(root / "touched.jpg");
    // touched.jpg is disguised too but then given a new modification time, so it is read again,
    // found not to be a picture, and dropped.
    setTimes(root / "touched.jpg", 1'500'000'000);
    // gone.jpg is removed and new.png added, so the list loses one name and gains another.
    fs::remove(root / "gone.jpg");
    writeFile(root / "new.png", pngBytes(1, 1));
    // kept.jpg comes from the index and new.png from a fresh read; touched.jpg and gone.jpg are
    // absent.
    EXPECT_EQ(names(listed(library, root), root),
              (std::vector<std::string>{"kept.jpg", "new.png"}));

    // A file that grows is read again too, whatever its time.
    disguise(root / "new.png");
    writeFile(root / "kept.jpg", jpeg(3, 3));
    // kept.jpg ends up as one more byte of y than the 3x3 JPEG had; it is read again, is not a
    // picture, and is dropped, while the disguised new.png keeps its entry.
    writeFile(root / "kept.jpg", std::string(fs::file_size(root / "kept.jpg") + 1, 'y'));
    EXPECT_EQ(names(listed(library, root), root), (std::vector<std::string>{"new.png"}));
}

TEST(PhotoLibrary, IndexOnDiskServesANewLibraryAndIsRebuiltWhenDamaged) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        // Whether a new library opening the damaged index still gives the stored answer for the
        // disguised a.jpg.
        bool cachedAnswerSurvives;
    };
    const std::vector<Case> cases = {
        {"kept", [](const fs::path&) {}, true},
        {"deleted", [](const fs::path& index) { fs::remove(index); }, false},
        {"not a database", [](const fs::path& index) { writeFile(index, std::string(5000, '!')); },
         false},
        {"cut short", [](const fs::path& index) { fs::resize_file(index, 100); }, false},
        {"a folder in its place",
         [](const fs::path& index) {
             fs::remove(index);
             fs::create_directories(index / "inside");
         },
         false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path root = dir / "P";
        // The index sits two folders deep in a cache path that does not exist yet.
        const fs::path index = dir / "cache" / "prisel" / "library.sqlite";
        writeFile(root / "a.jpg", jpeg(2, 2));
        writeFile(root / "b.jpg", jpeg(2, 2));
        {
            // The block ends this library before the damage, so the second library can start only
            // from what is on disk.
            PhotoLibrary library;
            library.setIndexPath(index);
            ASSERT_EQ(listed(library, root).size(), 2u) << c.what;
        }
        // a.jpg is disguised, so only a stored index answer can still list it; a fresh read drops
        // it.
        disguise(root / "a.jpg");
        c.damage(index);

        PhotoLibrary library;
        library.setIndexPath(index);
        // When the index survives, a.jpg is listed from it; otherwise the index is rebuilt from a
        // fresh read and only b.jpg remains.
        const std::vector<std::string> expected = c.cachedAnswerSurvives
                                                      ? std::vector<std::string>{"a.jpg", "b.jpg"}
                                                      : std::vector<std::string>{"b.jpg"};
        EXPECT_EQ(names(listed(library, root), root), expected) << c.what;
        // The second listing, after any rebuild, must agree with the first.
        EXPECT_EQ(names(listed(library, root), root), expected) << c.what;
        // If a regular file sits at the index path afterwards, it must begin with the SQLite file
        // header; when a folder takes its place, this check is skipped.
        if (fs::is_regular_file(index)) {
            std::ifstream in(index, std::ios::binary);
            std::string magic(15, '\0');
            in.read(magic.data(), 15);
            EXPECT_EQ(magic, "SQLite format 3") << c.what;
        }
    }
}

// Every entry under `root` with its size and times, links not followed. Folders are read with
// O_NOATIME so that taking the snapshot leaves their access times alone.
void snapshotInto(const fs::path& folder, std::map<std::string, std::string>& entries) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOATIME);
    ASSERT_GE(fd, 0) << folder;
    DIR* dir = ::fdopendir(fd);
    ASSERT_NE(dir, nullptr);
    std::vector<fs::path> children;
    // "." and ".." are left out so the walk does not revisit a folder or its parent.
    while (const dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            children.push_back(folder / entry->d_name);
    ::closedir(dir);
    for (const fs::path& child : children) {
        // lstat describes a link itself rather than its target, so linked folders are recorded but
        // not entered.
        struct stat info {};
        ::lstat(child.c_str(), &info);
        // Each value records size, modification time and access time to the nanosecond, so a
        // write, a touch or an access-time update shows as a different string.
        entries[child.string()] =
            std::to_string(info.st_size) + " m" + std::to_string(info.st_mtim.tv_sec) + "." +
            std::to_string(info.st_mtim.tv_nsec) + " a" + std::to_string(info.st_atim.tv_sec) +
            "." + std::to_string(info.st_atim.tv_nsec);
        if (S_ISDIR(info.st_mode))
            snapshotInto(child, entries);
    }
}

// The root folder itself gets no entry; only the entries under it are recorded.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    snapshotInto(root, entries);
    return entries;
}

TEST(PhotoLibrary, ListingNeverWritesIntoTheLibraryFolder) {
    TempDir dir;
    const fs::path root = dir / "P";
    writeFile(root / "a.jpg", jpeg(2, 2, "2001:01:01 00:00:00"));
    writeFile(root / "sub" / "b.png", pngBytes(2, 2));
    writeFile(root / "sub" / "c.txt", "text");
    // The files, the sub folder and the root all share one time, so any change to them stands out.
    for (const char* name : {"a.jpg", "sub/b.png", "sub/c.txt", "sub", "."})
        setTimes(root / name, 1'000'000'000);
    const auto before = snapshot(root);

    PhotoLibrary library;
    library.setIndexPath(dir / "index.sqlite");
    // Listing twice covers both a fresh read and an answer from the index; c.txt is not a picture,
    // so two assets are listed.
    ASSERT_EQ(listed(library, root).size(), 2u);
    ASSERT_EQ(listed(library, root).size(), 2u);
    // No entry may be added or removed, or have its size or times changed.
    EXPECT_EQ(snapshot(root), before);
    struct stat rootInfo {};
    ::stat(root.c_str(), &rootInfo);
    // The root is not in the snapshot, so its modification time, which an added or removed entry
    // would move, is checked here.
    EXPECT_EQ(rootInfo.st_mtim.tv_sec, 1'000'000'000);
}

TEST(AssetCollection, TheUserLibraryIsFoundOnlyForAReadableFolder) {
    TempDir dir;
    fs::create_directories(dir / "P");
    writeFile(dir / "file", "x");
    struct Case {
        fs::path folder;
        kit::AssetCollectionType type;
        kit::AssetCollectionSubtype subtype;
        bool found;
    };
    using Type = kit::AssetCollectionType;
    using Subtype = kit::AssetCollectionSubtype;
    // A collection is found only for a smart album of the user-library subtype, or of any subtype,
    // and only when the path exists and is a folder; album types are never found.
    const std::vector<Case> cases = {
        {dir / "P", Type::smartAlbum, Subtype::smartAlbumUserLibrary, true},
        {dir / "P", Type::smartAlbum, Subtype::any, true},
        {dir / "P", Type::album, Subtype::any, false},
        {dir / "P", Type::album, Subtype::albumRegular, false},
        {dir / "missing", Type::smartAlbum, Subtype::smartAlbumUserLibrary, false},
        {dir / "file", Type::smartAlbum, Subtype::smartAlbumUserLibrary, false},
    };
    for (const Case& c : cases) {
        // Each case points the shared library at its own folder, and the scope clears it before
        // the next case.
        SharedLibraryScope scope(c.folder, dir / "index.sqlite");
        const auto found = kit::AssetCollection::fetchAssetCollections(c.type, c.subtype, {});
        ASSERT_EQ(found.size(), c.found ? 1u : 0u) << c.folder;
        if (c.found) {
            // The found collection reports the configured folder and the user-library subtype,
            // even when asked for any subtype.
            EXPECT_EQ(found[0].folder(), c.folder);
            EXPECT_EQ(found[0].assetCollectionSubtype(), Subtype::smartAlbumUserLibrary);
        }
    }
}

TEST(PhotoLibrary, UnreadableFilesAndFoldersAreSkipped) {
    TempDir dir;
    const fs::path root = dir / "P";
    writeFile(root / "open.jpg", jpeg(2, 2));
    writeFile(root / "locked.jpg", jpeg(2, 2));
    writeFile(root / "closed" / "inner.jpg", jpeg(2, 2));
    fs::create_directories(dir / "cache");
    // The temporary folder and the cache are opened to everyone, so the unprivileged user can
    // reach root and write the index.
    fs::permissions(dir.path(), fs::perms::all);
    // Others may read and enter root.
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "cache", fs::perms::all);
    // open.jpg is readable by others, while locked.jpg and closed are open only to their owner, so
    // the other user can neither read that file nor list that folder.
    fs::permissions(root / "open.jpg", fs::perms::owner_all | fs::perms::others_read);
    fs::permissions(root / "locked.jpg", fs::perms::owner_read);
    fs::permissions(root / "closed", fs::perms::owner_all);
    // The listing runs as another user and reports whether it yields exactly open.jpg; the result
    // is empty when the switch of user could not be made.
    const auto result = asUnprivilegedUser([&] {
        PhotoLibrary library;
        library.setIndexPath(dir / "cache" / "index.sqlite");
        const auto assets = library.assetsInFolder(root);
        return assets && names(*assets, root) == std::vector<std::string>{"open.jpg"};
    });
    fs::permissions(root / "closed", fs::perms::owner_all);
    if (!result)
        GTEST_SKIP() << "could not run as an unprivileged user";
    EXPECT_TRUE(*result);
}

} // namespace

// Repeated listings of an unchanged folder are answered from the last one; every kind of change
// under it, however deep and whichever way made, shows in the next listing.
TEST(PhotoLibrary, AnUnchangedFolderListsTheSameAndEveryChangeShows) {
    TempDir dir;
    const fs::path root = dir / "P";
    const fs::path outside = dir / "elsewhere";
    writeFile(root / "a.jpg", jpeg(2, 2));
    writeFile(root / "deep" / "er" / "b.jpg", jpeg(2, 2));
    writeFile(outside / "c.jpg", jpeg(2, 2));
    PhotoLibrary library;
    library.setIndexPath(dir / "index.sqlite");
    // Each call lists root again through the same library and index.
    const auto list = [&] { return names(listed(library, root), root); };
    ASSERT_EQ(list(), (std::vector<std::string>{"a.jpg", "deep/er/b.jpg"}));
    // A second listing of the unchanged folder must equal the first.
    EXPECT_EQ(list(), (std::vector<std::string>{"a.jpg", "deep/er/b.jpg"}));

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    // The steps run in order, each working on the tree the previous step left, and the expected
    // names are in sorted path order. A file rewritten as text is dropped. The rename to z.jpg
    // moves it after deep/. Removing deep also drops the d.png added in the first step. The linked
    // folder's files appear under link/.
    const std::vector<Step> steps = {
        {"new file deep down",
         [&] { writeFile(root / "deep" / "er" / "d.png", pngBytes(1, 1)); },
         {"a.jpg", "deep/er/b.jpg", "deep/er/d.png"}},
        {"rewritten in place as a non-picture",
         [&] { writeFile(root / "deep" / "er" / "b.jpg", std::string(100, 'x')); },
         {"a.jpg", "deep/er/d.png"}},
        {"renamed",
         [&] { fs::rename(root / "a.jpg", root / "z.jpg"); },
         {"deep/er/d.png", "z.jpg"}},
        {"new folder",
         [&] { writeFile(root / "new" / "e.jpg", jpeg(2, 2)); },
         {"deep/er/d.png", "new/e.jpg", "z.jpg"}},
        {"folder removed", [&] { fs::remove_all(root / "deep"); }, {"new/e.jpg", "z.jpg"}},
        {"linked folder",
         [&] { fs::create_directory_symlink(outside, root / "link"); },
         {"link/c.jpg", "new/e.jpg", "z.jpg"}},
        // A change behind the link, outside the library folder, shows too.
        {"changed behind a link",
         [&] { writeFile(outside / "f.jpg", jpeg(2, 2)); },
         {"link/c.jpg", "link/f.jpg", "new/e.jpg", "z.jpg"}},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(list(), step.expected) << step.what;
        // A second listing of the same state must match the first, whether it is answered from the
        // last listing or read again.
        EXPECT_EQ(list(), step.expected) << step.what << ", again";
    }
}
