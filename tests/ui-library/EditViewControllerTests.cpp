/*
 * Tests the picture editor from end to end on a stage with a private home and the zone set to UTC.
 * They cover what it shows, the theme, how it saves, and how it closes. Each test builds an
 * EditorStage, which presents an editor over the stage's root. It then drives the editor through
 * its buttons, keys or direct calls and waits on the stage until the background save finishes.
 * Saved files are checked by reading them back: the JPEG quantisation table through libjpeg, and
 * the Exif tags through both libexif and exiv2. Failures are forced with a plain file placed where
 * a folder must go, or with a file size limit. The Router and the file naming helper are checked
 * at the end.
 */
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/KeyEvent.h"
#include "tests/support/ExifBlock.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/ui-library/UiLibraryTestSupport.h"
#include "ui-library/EditViewController.h"
#include "ui-library/Palette.h"
#include "ui-library/PictureFile.h"
#include "ui-library/Router.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <latch>
#include <libexif/exif-data.h>
#include <sys/resource.h>
#include <vector>

using namespace uilib;
using testsupport::rgb;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 2024-05-06 07:08:09 UTC; the tests run with TZ=UTC so local time reads the same.
const auto takenAt = std::chrono::system_clock::time_point(std::chrono::seconds(1714979289));

// Sets TZ to UTC for as long as it lives, so that local-time formatting of takenAt gives the same
// digits on every machine.
class UtcZone {
  public:
    UtcZone() : m_environment(std::make_unique<uitest::ScopedEnvironment>()) {
        // TZ is set before tzset so that the C library reads the new value; without tzset, local
        // time calls could keep the zone they had already cached.
        m_environment->set("TZ", "UTC");
        tzset();
    }
    ~UtcZone() {
        // The environment is restored first and tzset runs after it, so later tests go back to the
        // caller's zone. Running them the other way round would re-read the UTC value that is
        // still set.
        m_environment.reset();
        tzset();
    }
    // Copying is deleted because two copies would each restore the environment and call tzset when
    // destroyed.
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

  private:
    std::unique_ptr<uitest::ScopedEnvironment> m_environment;
};

// The luminance quantisation table of a JPEG, in natural order.
std::optional<std::array<int, 64>> luminanceTable(const Bytes& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    // libjpeg's error_exit must not return. Aborting turns a corrupt stream into a crash of the
    // test, which is not reported as a plain failure and does not need setjmp.
    errors.error_exit = [](j_common_ptr) { std::abort(); };
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    std::optional<std::array<int, 64>> table;
    // The optional stays empty when the header does not parse or no table sits in slot 0, so a
    // comparison against an expected table then fails.
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && info.quant_tbl_ptrs[0]) {
        table.emplace();
        for (int i = 0; i < 64; ++i)
            (*table)[static_cast<std::size_t>(i)] = info.quant_tbl_ptrs[0]->quantval[i];
    }
    jpeg_destroy_decompress(&info);
    return table;
}

// The standard luminance table scaled to a quality as libjpeg does.
std::array<int, 64> expectedLuminanceTable(int quality) {
    static constexpr int base[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                     58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                     22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                     77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                     103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    // For quality 92 the scale is 200 - 184 = 16, so a base of 16 becomes (256 + 50) / 100 = 3 and
    // a base of 11 becomes (176 + 50) / 100 = 2. For quality 40 the scale is 5000 / 40 = 125.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::array<int, 64> table{};
    for (std::size_t i = 0; i < 64; ++i)
        table[i] = std::clamp((base[i] * scale + 50) / 100, 1, 255);
    return table;
}

// A text tag of a saved JPEG or PNG, read through libexif; empty when there is none.
std::string exifText(const fs::path& path, ExifIfd ifd, int tag) {
    // exifBlock pulls the raw Exif block out of either container, so the same libexif parsing
    // serves JPEG and PNG.
    const auto block = testsupport::exifBlock(testsupport::readFile(path));
    ExifData* data = exif_data_new();
    exif_data_load_data(data, block.data(), static_cast<unsigned int>(block.size()));
    std::string text;
    // A missing IFD entry leaves the text empty. strnlen stops at the first NUL, so the terminator
    // that ASCII tags carry is dropped and the copy never runs past entry->size.
    if (ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], static_cast<ExifTag>(tag)))
        text.assign(reinterpret_cast<const char*>(entry->data),
                    strnlen(reinterpret_cast<const char*>(entry->data), entry->size));
    exif_data_unref(data);
    return text;
}

std::string dateTimeOriginal(const fs::path& path) {
    // Uses the same "YYYY:MM:DD HH:MM:SS" text form that expectCaptureMetadata compares against.
    return exifText(path, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
}

// What a saved picture says of when and by what it was made.
void expectCaptureMetadata(const fs::path& path) {
    // These digits match takenAt only because UtcZone is in force, which the EditorStage holds.
    EXPECT_EQ(dateTimeOriginal(path), "2024:05:06 07:08:09");
    // The tag is given by number because the constant may not exist in every libexif build; the
    // offset must say UTC.
    EXPECT_EQ(exifText(path, EXIF_IFD_EXIF, 0x9011), "+00:00"); // OffsetTimeOriginal
    EXPECT_EQ(exifText(path, EXIF_IFD_0, EXIF_TAG_SOFTWARE),
              std::string("Prisel ") + PRISEL_VERSION);
}

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload gives an empty list for a missing folder instead of throwing, so
    // "nothing was written" checks work when no folder was created.
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Sorting makes the result independent of directory order, so vectors can be compared exactly.
    std::sort(names.begin(), names.end());
    return names;
}

// A 3 x 2 picture with distinct, JPEG-friendly halves.
kit::Image picture() {
    const auto red = rgb(220, 30, 30);
    const auto blue = rgb(30, 30, 220);
    // Three red pixels fill the top row and three blue ones the bottom, so a lossless PNG round
    // trip can be compared pixel for pixel.
    return testsupport::makeImage(3, 2, {red, red, red, blue, blue, blue});
}

// An editor presented over the stage's root, on screen.
struct EditorStage {
    // Members are built in declaration order: the private home and the UTC zone exist before the
    // stage and the editor, and the editor is torn down first.
    uitest::PrivateHome home;
    UtcZone zone;
    uitest::Stage stage;
    std::shared_ptr<EditViewController> editor;

    explicit EditorStage(kit::Image image = picture()) {
        // camera as the source and a fixed takenAt fix the file name and the Exif dates that the
        // tests expect.
        editor = EditViewController::create(std::move(image),
                                            EditViewController::SourceType::camera, takenAt);
        stage.root->present(editor, false);
        // settle runs the non-animated presentation to completion, so the editor is on screen
        // before any test step.
        stage.backend.settle();
    }
    // Reads the save folder fresh on each call, so folder overrides and a user-dirs file written
    // later are seen.
    [[nodiscard]] fs::path folder() const { return Config::shared().saveFolder(); }
    // Saves and waits until the save has finished either way.
    void saveAndWait() {
        editor->save();
        // The ASSERTs return only from this helper, not from the calling test; the test then goes
        // on and fails on its own checks.
        ASSERT_TRUE(editor->isSaving());
        ASSERT_TRUE(stage.waitFor([&] { return !editor->isSaving(); }));
        // A successful save dismisses the editor with an animation, and advancing half a second
        // lets it finish before the presented controller is checked.
        stage.backend.advance(0.5); // the closing animation, if any
    }
};

} // namespace

TEST(EditViewController, ShowsThePictureAspectFitWithSaveAndClose) {
    EditorStage s;
    ASSERT_NE(s.editor->imageView(), nullptr);
    EXPECT_EQ(s.editor->imageView()->image(), picture());
    EXPECT_EQ(s.editor->imageView()->contentMode(), kit::ContentMode::scaleAspectFit);
    EXPECT_EQ(s.editor->saveButton()->currentTitle(), "Save");
    EXPECT_EQ(s.editor->closeButton()->currentTitle(), "Close");
    EXPECT_EQ(s.stage.root->presentedViewController(), s.editor);
}

TEST(EditViewController, FollowsTheTheme) {
    EditorStage s;
    // The background is compared to the palette after each switch, and the two values must differ,
    // so a view that ignores the theme would fail one of these checks.
    Config::shared().setDarkTheme(true);
    const auto dark = s.editor->view()->backgroundColor();
    EXPECT_EQ(dark, palette::background());
    Config::shared().setDarkTheme(false);
    EXPECT_EQ(s.editor->view()->backgroundColor(), palette::background());
    EXPECT_NE(s.editor->view()->backgroundColor(), dark);
    EXPECT_EQ(s.editor->saveButton()->currentTitleColor(), palette::imageIcon());
}

TEST(EditViewController, SavesAJpegOfQuality92DatedWhenThePictureWasTaken) {
    EditorStage s;
    // The test relies on JPEG being the default, because it never sets the format.
    ASSERT_EQ(Config::shared().saveFormat(), SaveFormat::jpeg) << "the default format";
    s.saveAndWait();
    const fs::path expected = s.home.home() / "Pictures" / "Prisel" / "Prisel_20240506_070809.jpg";
    ASSERT_EQ(s.editor->lastSavedPath(), expected);
    const Bytes bytes = testsupport::readFile(expected);
    EXPECT_EQ(kit::sniffImageFormat(bytes), kit::ImageFormat::jpeg);
    // Comparing quantisation tables is how the test checks the encoder quality, since quality is
    // not stored in the file itself.
    EXPECT_EQ(luminanceTable(bytes), expectedLuminanceTable(92));
    expectCaptureMetadata(expected);
    const auto decoded = kit::decodeImage(bytes, "saved");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().pixelSize(), (kit::PixelSize{3, 2}));
    // The saved editor closes itself; the HUD confirms the save, then goes away.
    EXPECT_EQ(s.stage.root->presentedViewController(), nullptr);
    // The success HUD outlives the editor. After errorDuration it must be gone.
    EXPECT_TRUE(HUD::shared().isShowingSuccess());
    s.stage.backend.advance(HUD::errorDuration);
    EXPECT_FALSE(HUD::shared().isVisible());
}

TEST(EditViewController, QuittingWhileASaveRunsWaitsForItWithTheOverlayShowing) {
    EditorStage s;
    // Every pool thread is held, so the save waits its turn until the test lets it run.
    auto& pool = kit::DispatchQueue::global();
    // The latch counts down once per pool thread, so started.wait() returns only when every thread
    // is blocked on released.
    std::latch started(pool.threadCount());
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    for (unsigned i = 0; i < pool.threadCount(); ++i) {
        pool.async([&started, released] {
            // A shared_future is captured by value so that all blockers wait on one release.
            started.count_down();
            released.wait();
        });
    }
    started.wait();
    s.editor->save();
    ASSERT_TRUE(s.editor->isSaving());
    // The quit is requested while the save is still pending, and the app must put it off until the
    // save ends.
    kit::Application::shared().requestTermination();
    s.stage.backend.settle();
    EXPECT_FALSE(s.stage.backend.hasQuit()) << "quit cut the save off";
    EXPECT_TRUE(HUD::shared().isVisible());
    // Freeing the pool lets the save run. Quit must then happen only after it, leaving exactly one
    // finished file.
    release.set_value();
    ASSERT_TRUE(s.stage.waitFor([&] { return s.stage.backend.hasQuit(); }));
    EXPECT_FALSE(s.editor->isSaving());
    EXPECT_EQ(folderEntries(s.folder()), std::vector<std::string>{"Prisel_20240506_070809.jpg"});
}

TEST(EditViewController, SavesALosslessPngWhenTheSettingsSaySo) {
    EditorStage s;
    Config::shared().setSaveFormat(SaveFormat::png);
    s.saveAndWait();
    const fs::path expected = s.folder() / "Prisel_20240506_070809.png";
    ASSERT_EQ(s.editor->lastSavedPath(), expected);
    expectCaptureMetadata(expected);
    const auto decoded = kit::decodeImageFile(expected);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // PNG is lossless, so the decoded pixels must equal the source exactly.
    EXPECT_EQ(decoded.value(), picture());
}

// A saved picture names the camera when it has a name, says sRGB and names no place; exiv2
// reads what libexif reads.
TEST(EditViewController, SavedPicturesNameTheCameraAndNoPlace) {
    for (const auto format : {SaveFormat::jpeg, SaveFormat::png}) {
        // An empty camera name checks that Model is then left out altogether, not written as an
        // empty string.
        for (const std::string camera : {"HD Webcam C525", ""}) {
            SCOPED_TRACE((format == SaveFormat::png ? "PNG, " : "JPEG, ") + camera);
            EditorStage s;
            Config::shared().setSaveFormat(format);
            s.editor->setCameraName(camera);
            s.saveAndWait();
            ASSERT_TRUE(s.editor->lastSavedPath());
            const fs::path path = *s.editor->lastSavedPath();
            expectCaptureMetadata(path);
            EXPECT_EQ(exifText(path, EXIF_IFD_0, EXIF_TAG_MODEL), camera);
            EXPECT_EQ(exifText(path, EXIF_IFD_0, EXIF_TAG_MAKE), "");

            const auto block = testsupport::exifBlock(testsupport::readFile(path));
            ExifData* data = exif_data_new();
            exif_data_load_data(data, block.data(), static_cast<unsigned int>(block.size()));
            ExifEntry* space =
                exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_COLOR_SPACE);
            ASSERT_NE(space, nullptr);
            // Colour space 1 is read in the block's own byte order, because the writer may use
            // either order.
            EXPECT_EQ(exif_get_short(space->data, exif_data_get_byte_order(data)), 1) << "sRGB";
            // An empty GPS IFD means no place is recorded.
            EXPECT_EQ(data->ifd[EXIF_IFD_GPS]->count, 0u);
            exif_data_unref(data);

            auto image = Exiv2::ImageFactory::open(path.string());
            ASSERT_TRUE(image.get());
            image->readMetadata();
            const Exiv2::ExifData& exif = image->exifData();
            const auto text = [&](const Exiv2::ExifKey& key) {
                const auto found = exif.findKey(key);
                // "(none)" marks a missing key, so an absent Model is told apart from an empty
                // one.
                return found == exif.end() ? std::string("(none)") : found->toString();
            };
            EXPECT_EQ(text(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal")), "2024:05:06 07:08:09");
            // exiv2 may not know tag 0x9011 by name, so it is looked up by number in the Photo
            // group.
            EXPECT_EQ(text(Exiv2::ExifKey(0x9011, "Photo")), "+00:00");
            EXPECT_EQ(text(Exiv2::ExifKey("Exif.Image.Model")), camera.empty() ? "(none)" : camera);
            EXPECT_EQ(text(Exiv2::ExifKey("Exif.Image.Software")),
                      std::string("Prisel ") + PRISEL_VERSION);
            EXPECT_EQ(text(Exiv2::ExifKey("Exif.Photo.ColorSpace")), "1");
            EXPECT_TRUE(std::none_of(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& datum) {
                return datum.groupName() == "GPSInfo";
            }));
        }
    }
}

TEST(EditViewController, NumbersANameThatIsTakenAndReplacesNothing) {
    EditorStage s;
    // A nested override folder checks that missing parent folders are created as well.
    Config::shared().setSaveFolderOverride(s.home.dir() / "out" / "nested");
    fs::create_directories(s.folder());
    const Bytes old{'o', 'l', 'd'};
    // The plain and (2) names are taken, so the save must number its file (3).
    ASSERT_TRUE(kit::writeFileAtomically(s.folder() / "Prisel_20240506_070809.jpg", old).ok());
    ASSERT_TRUE(kit::writeFileAtomically(s.folder() / "Prisel_20240506_070809 (2).jpg", old).ok());
    s.saveAndWait();
    EXPECT_EQ(s.editor->lastSavedPath(), s.folder() / "Prisel_20240506_070809 (3).jpg");
    EXPECT_EQ(testsupport::readFile(s.folder() / "Prisel_20240506_070809.jpg"), old);
    EXPECT_EQ(testsupport::readFile(s.folder() / "Prisel_20240506_070809 (2).jpg"), old);
    // Exactly three entries remain: the two old files and the new one. A temporary file left from
    // an atomic write would make four.
    EXPECT_EQ(folderEntries(s.folder()).size(), 3u) << "no temporary file is left";
}

TEST(EditViewController, CreatesTheSaveFolderFromUserDirs) {
    EditorStage s;
    fs::create_directories(s.home.config());
    // $HOME in user-dirs.dirs is expanded to the private home, so pictures land in Photos under
    // the app's folder.
    std::ofstream(s.home.config() / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Photos\"\n";
    ASSERT_EQ(s.folder(), s.home.home() / "Photos" / "Prisel");
    // The folder does not exist yet, so the save must create it.
    ASSERT_FALSE(fs::exists(s.folder()));
    s.saveAndWait();
    EXPECT_EQ(folderEntries(s.folder()), (std::vector<std::string>{"Prisel_20240506_070809.jpg"}));
}

TEST(EditViewController, AFailedSaveShowsTheReasonAndKeepsThePicture) {
    EditorStage s;
    // A plain file where a folder must go: neither the folder nor the picture can be made.
    const fs::path blocker = s.home.dir() / "blocker";
    // With a plain file named blocker, any path under it fails with "Not a directory".
    std::ofstream(blocker) << "x";
    Config::shared().setSaveFolderOverride(blocker / "Prisel");
    s.saveAndWait();
    EXPECT_FALSE(s.editor->lastSavedPath());
    EXPECT_TRUE(HUD::shared().isShowingError());
    EXPECT_EQ(HUD::shared().statusText(),
              "Could not save: Not a directory (" + (blocker / "Prisel").string() + ")");
    EXPECT_EQ(s.stage.root->presentedViewController(), s.editor) << "the editor stays";
    EXPECT_EQ(s.editor->imageView()->image(), picture());
    // Only blocker and the private home remain, so the failed save created nothing under the
    // private dir.
    EXPECT_EQ(folderEntries(s.home.dir()), (std::vector<std::string>{"blocker", "home"}));
    // The picture can still be saved once the folder is writable.
    Config::shared().setSaveFolderOverride(s.home.dir() / "good");
    // The editor stayed open with its picture, so a second save to a writable folder succeeds.
    s.saveAndWait();
    EXPECT_TRUE(s.editor->lastSavedPath());
}

TEST(EditViewController, AWriteCutShortLeavesNoFileAndSaysWhy) {
    EditorStage s;
    Config::shared().setSaveFolderOverride(s.home.dir() / "small");
    fs::create_directories(s.folder());
    // A file size limit makes the write fail part way, as a full disk does.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored, so going over the limit makes the write fail with EFBIG and does not
    // kill the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 64 bytes is far below the size of the encoded JPEG, so the write stops part way.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    s.editor->save();
    const bool finished = s.stage.waitFor([&] { return !s.editor->isSaving(); });
    // The limit and the handler are restored before any ASSERT can leave early, so later tests
    // never run under the small limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(finished);
    EXPECT_EQ(HUD::shared().statusText(),
              "Could not save: File too large (" + s.folder().string() + ")");
    // The folder must be empty: the partly written temporary file was removed.
    EXPECT_EQ(folderEntries(s.folder()), std::vector<std::string>{}) << "no temporary file";
    EXPECT_EQ(s.stage.root->presentedViewController(), s.editor);
}

TEST(EditViewController, AnEmptyPictureIsRefusedWithAReason) {
    uitest::PrivateHome home;
    // savePicture is called directly, with no stage, to show that an empty image is rejected
    // before any folder is made.
    const auto saved = savePicture(kit::Image(), SaveFormat::jpeg, home.dir() / "out", takenAt);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message, "there is no picture to save");
    EXPECT_FALSE(fs::exists(home.dir() / "out"));
}

TEST(EditViewController, TheErrorGoesAwayByItself) {
    EditorStage s;
    const fs::path blocker = s.home.dir() / "blocker";
    std::ofstream(blocker) << "x";
    Config::shared().setSaveFolderOverride(blocker);
    s.editor->save();
    ASSERT_TRUE(s.stage.waitFor([&] { return HUD::shared().isShowingError(); }));
    // The extra 0.1 s moves past the moment the error times out.
    s.stage.backend.advance(HUD::errorDuration + 0.1);
    EXPECT_FALSE(HUD::shared().isVisible());
    EXPECT_EQ(s.stage.root->presentedViewController(), s.editor);
}

TEST(EditViewController, ControlSSavesAndEscapeAsksBeforeClosing) {
    struct Case {
        const char* what;
        kit::KeyEvent key;
        bool saves;
        bool closes;
        bool asks;
        // How the shortcut help names the key, when the editor takes it.
        const char* named;
    };
    // The cases say what each key should do. Plain s and Ctrl+Q are not taken by the editor, so
    // they do nothing and are not looked for in the help text.
    const Case cases[] = {
        {"Ctrl+S",
         {.key = kit::Key::character, .character = U's', .control = true},
         true,
         true,
         false,
         "Ctrl+S: "},
        {"Escape", {.key = kit::Key::escape}, false, false, true, "Escape: "},
        {"plain s", {.key = kit::Key::character, .character = U's'}, false, false, false, nullptr},
        {"Ctrl+Q",
         {.key = kit::Key::character, .character = U'q', .control = true},
         false,
         false,
         false,
         nullptr},
    };
    for (const Case& c : cases) {
        EditorStage s;
        s.stage.backend.pressKey(c.key);
        // The result is ignored, since for keys that start no save the wait ends at once.
        s.stage.waitFor([&] { return !s.editor->isSaving(); });
        // Advancing past errorDuration lets both the closing animation and the success HUD finish.
        s.stage.backend.advance(HUD::errorDuration + 0.5);
        EXPECT_EQ(s.editor->lastSavedPath().has_value(), c.saves) << c.what;
        EXPECT_EQ(s.stage.root->presentedViewController() == nullptr, c.closes) << c.what;
        EXPECT_EQ(s.editor->isAskingToDiscard(), c.asks) << c.what;
        if (c.named) {
            EXPECT_NE(EditViewController::shortcutsText().find(c.named), std::string::npos)
                << c.what;
        }
    }
}

namespace {
// The question over the editor, when it shows.
kit::AlertController* discardQuestion(const EditViewController& editor) {
    // Returns null when nothing, or something other than an alert, is presented over the editor.
    return dynamic_cast<kit::AlertController*>(editor.presentedViewController().get());
}
} // namespace

TEST(EditViewController, ClosingAnUnsavedPictureAsksAndOnlyDiscardCloses) {
    struct Case {
        const char* what;
        std::function<void(EditorStage&)> answer;
        bool closes;
    };
    const auto tapAction = [](const char* title) {
        // The tap step looks for the action by its title, not its position, so the case still
        // holds if the button order changes.
        return [title](EditorStage& s) {
            auto* alert = discardQuestion(*s.editor);
            ASSERT_NE(alert, nullptr);
            for (std::size_t i = 0; i < alert->actions().size(); ++i)
                if (alert->actions()[i].title == title)
                    s.stage.backend.tap(*alert->buttonForAction(i));
        };
    };
    // Escape and Return leave the editor open, so Keep Editing must be the default and cancel
    // choice. Tab or Right moves the focus to Discard.
    const Case cases[] = {
        {"Discard", tapAction("Discard"), true},
        {"Keep Editing", tapAction("Keep Editing"), false},
        {"Escape in the question",
         [](EditorStage& s) { s.stage.backend.pressKey({.key = kit::Key::escape}); }, false},
        {"Return in the question",
         [](EditorStage& s) { s.stage.backend.pressKey({.key = kit::Key::enter}); }, false},
        {"Tab to Discard, then Return",
         [](EditorStage& s) {
             s.stage.backend.pressKey({.key = kit::Key::tab});
             s.stage.backend.pressKey({.key = kit::Key::enter});
         },
         true},
        {"Right to Discard, Left back to Keep Editing, then Space",
         [](EditorStage& s) {
             s.stage.backend.pressKey({.key = kit::Key::right});
             s.stage.backend.pressKey({.key = kit::Key::left});
             s.stage.backend.pressKey({.key = kit::Key::space});
         },
         false},
    };
    for (const Case& c : cases) {
        EditorStage s;
        s.stage.backend.tap(*s.editor->closeButton());
        s.stage.backend.advance(0.5);
        // Each case starts from the question showing over an editor that is still presented.
        ASSERT_NE(discardQuestion(*s.editor), nullptr) << c.what;
        EXPECT_EQ(discardQuestion(*s.editor)->title(), "Discard this picture?");
        EXPECT_EQ(s.stage.root->presentedViewController(), s.editor) << c.what;
        c.answer(s);
        s.stage.backend.advance(1);
        EXPECT_EQ(s.stage.root->presentedViewController() == nullptr, c.closes) << c.what;
        // Every answer, including the keyboard ones, must close the question.
        EXPECT_FALSE(s.editor->isAskingToDiscard()) << c.what;
        if (!c.closes) {
            // An editor that stays open keeps the picture.
            EXPECT_EQ(s.editor->imageView()->image(), picture()) << c.what;
        }
    }
}

TEST(EditViewController, ASavedOrLibraryPictureClosesWithoutAsking) {
    {
        EditorStage s;
        s.saveAndWait();
        ASSERT_TRUE(s.editor->lastSavedPath());
        // After a save the editor has no unsaved picture, so closing needs no question.
        EXPECT_FALSE(s.editor->hasUnsavedPicture());
    }
    uitest::PrivateHome home;
    uitest::Stage stage;
    // A picture from the library needs no question, because it already exists on disk. The editor
    // closes at once.
    auto editor = EditViewController::create(picture(), EditViewController::SourceType::library);
    stage.root->present(editor, false);
    stage.backend.settle();
    stage.backend.tap(*editor->closeButton());
    stage.backend.advance(0.5);
    EXPECT_EQ(stage.root->presentedViewController(), nullptr);
}

TEST(EditViewController, ASaveConfirmsWithTheFileNameForAMoment) {
    EditorStage s;
    s.editor->save();
    ASSERT_TRUE(s.stage.waitFor([&] { return HUD::shared().isShowingSuccess(); }));
    EXPECT_EQ(HUD::shared().statusText(), "Saved Prisel_20240506_070809.jpg");
    s.stage.backend.advance(HUD::errorDuration + 0.1);
    EXPECT_FALSE(HUD::shared().isVisible());
    EXPECT_EQ(s.stage.root->presentedViewController(), nullptr);
}

TEST(EditViewController, TheButtonsSaveAndClose) {
    {
        EditorStage s;
        const auto save = s.editor->saveButton();
        ASSERT_NE(save, nullptr);
        s.stage.backend.tap(*save);
        ASSERT_TRUE(s.stage.waitFor([&] { return s.editor->lastSavedPath().has_value(); }));
        s.stage.backend.advance(0.5);
        EXPECT_EQ(s.stage.root->presentedViewController(), nullptr);
    }
    {
        EditorStage s;
        const auto close = s.editor->closeButton();
        ASSERT_NE(close, nullptr);
        s.stage.backend.tap(*close);
        s.stage.backend.advance(0.5);
        auto* question = discardQuestion(*s.editor);
        ASSERT_NE(question, nullptr);
        // The test expects action index 1 to be the one that closes without saving.
        s.stage.backend.tap(*question->buttonForAction(1));
        s.stage.backend.advance(1);
        EXPECT_EQ(s.stage.root->presentedViewController(), nullptr);
        EXPECT_FALSE(s.editor->lastSavedPath());
        // An empty private home shows that closing without saving wrote nothing at all.
        EXPECT_TRUE(folderEntries(s.home.home()).empty()) << "nothing was written";
    }
}

TEST(EditViewController, TheSaveObserverHearsOfEverySavedFile) {
    std::vector<fs::path> heard;
    EditorStage s;
    s.editor->setSaveObserver([&](const fs::path& path) { heard.push_back(path); });
    s.saveAndWait();
    // The observer hears the path exactly once.
    EXPECT_EQ(heard, std::vector<fs::path>{*s.editor->lastSavedPath()});
}

TEST(Router, PresentsTheEditorOverTheHostAndThenCallsTheCompletion) {
    uitest::PrivateHome home;
    uitest::Stage stage;
    Router router;
    bool completed = false;
    router.showEditViewController(stage.root, picture(), EditViewController::SourceType::camera,
                                  [&] { completed = true; });
    stage.backend.settle();
    // The completion waits for the animated presentation to finish, not just for it to start.
    EXPECT_FALSE(completed) << "the presentation is animated";
    stage.backend.advance(0.5);
    EXPECT_TRUE(completed);
    const auto editor = router.editViewController();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(stage.root->presentedViewController(), editor);
    EXPECT_EQ(editor->image(), picture());
    EXPECT_EQ(editor->sourceType(), EditViewController::SourceType::camera);

    // An empty completion is fine, and a second picture goes on top of the first editor.
    router.showEditViewController(stage.root, picture(), EditViewController::SourceType::library,
                                  {});
    stage.backend.advance(0.5);
    // The second editor is presented over the first one, and router.editViewController() returns
    // the newest editor.
    EXPECT_EQ(editor->presentedViewController(), router.editViewController());
}

TEST(Router, HandsItsSaveObserverToTheEditorsItShows) {
    uitest::PrivateHome home;
    uitest::Stage stage;
    Router router;
    std::vector<fs::path> heard;
    // Observers are added to the router before it shows the editor, and the router passes them on
    // to the editor.
    router.addSaveObserver([&](const fs::path& path) { heard.push_back(path); });
    router.showEditViewController(stage.root, picture(), EditViewController::SourceType::camera,
                                  {});
    stage.backend.advance(0.5);
    const auto editor = router.editViewController();
    ASSERT_NE(editor, nullptr);
    editor->save();
    ASSERT_TRUE(stage.waitFor([&] { return !editor->isSaving(); }));
    ASSERT_TRUE(editor->lastSavedPath().has_value());
    EXPECT_EQ(heard, std::vector<fs::path>{*editor->lastSavedPath()});
}

TEST(PictureFile, NamesFollowTheLocalTimeAndNumber) {
    UtcZone zone;
    struct Case {
        SaveFormat format;
        int number;
        const char* name;
    };
    const Case cases[] = {
        {SaveFormat::jpeg, 1, "Prisel_20240506_070809.jpg"},
        {SaveFormat::png, 1, "Prisel_20240506_070809.png"},
        {SaveFormat::jpeg, 2, "Prisel_20240506_070809 (2).jpg"},
        {SaveFormat::png, 13, "Prisel_20240506_070809 (13).png"},
    };
    // Number 1 gives no suffix, and a higher number adds " (n)" before the extension.
    for (const Case& c : cases)
        EXPECT_EQ(pictureFileName(takenAt, c.format, c.number), c.name);
}
