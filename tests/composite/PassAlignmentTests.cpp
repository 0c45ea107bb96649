#include "composite/PassAlignment.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using prisel::AlignedFrame;
using prisel::AlignmentProblem;

namespace {

// A real photograph that a Debian package ships (python-matplotlib-data, installed by
// scripts/setup): a portrait of 512 x 600 pixels.
constexpr const char* photoPath = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

cv::Mat matFromImage(const kit::Image& image) {
    const kit::PixelSize size = image.pixelSize();
    cv::Mat mat(size.height, size.width, CV_8UC4);
    std::memcpy(mat.data, image.pixels(), static_cast<std::size_t>(size.area()) * 4);
    return mat;
}

kit::Image imageFromMat(const cv::Mat& mat, double scale = 1.0,
                        kit::Orientation orientation = kit::Orientation::up) {
    auto buffer = kit::PixelBuffer::allocate({mat.cols, mat.rows});
    cv::Mat target(mat.rows, mat.cols, CV_8UC4, buffer->data());
    mat.copyTo(target);
    return kit::Image(std::move(*buffer), scale, orientation);
}

// The picture as a camera would store it: a JPEG, decoded again.
kit::Image throughJpeg(const kit::Image& image) {
    kit::JpegOptions options;
    options.quality = 90;
    const auto bytes = kit::encodeJpeg(image, options);
    return kit::decodeImage(bytes.value(), "frame.jpg").value();
}

const cv::Mat& photo() {
    static const cv::Mat decoded = [] {
        auto image = kit::decodeImageFile(photoPath);
        if (!image)
            return cv::Mat();
        return matFromImage(image.value().upright().value());
    }();
    return decoded;
}

// A still-scene motion between two passes: the camera tilted about its horizontal and vertical
// axes (through its centre, with a focal length of the frame's width), then about the frame's
// centre a turn and a zoom, then a shift, in the frame's pixels.
struct Motion {
    double dx = 0;
    double dy = 0;
    double degrees = 0;
    double zoom = 1;
    double tiltDown = 0;  // degrees about the horizontal axis
    double tiltRight = 0; // degrees about the vertical axis
};

using Matrix = cv::Matx33d;

Matrix matrix(const kit::AffineTransform& t) {
    return {t.a, t.c, t.tx, t.b, t.d, t.ty, 0, 0, 1};
}

kit::Point apply(const Matrix& m, kit::Point p) {
    const cv::Vec3d q = m * cv::Vec3d(p.x, p.y, 1);
    return {q[0] / q[2], q[1] / q[2]};
}

// The map from cyan-frame points to the points of the moved frame that show the same thing
// (corner coordinates, as the aligner reports it).
Matrix motionMap(const Motion& m, kit::PixelSize size) {
    const double cx = size.width / 2.0;
    const double cy = size.height / 2.0;
    const double f = size.width;
    const Matrix k(f, 0, cx, 0, f, cy, 0, 0, 1);
    const double down = m.tiltDown * std::numbers::pi / 180;
    const double right = m.tiltRight * std::numbers::pi / 180;
    const Matrix aboutX(1, 0, 0, 0, std::cos(down), -std::sin(down), 0, std::sin(down),
                        std::cos(down));
    const Matrix aboutY(std::cos(right), 0, std::sin(right), 0, 1, 0, -std::sin(right), 0,
                        std::cos(right));
    const Matrix tilt = k * aboutY * aboutX * k.inv();
    const Matrix similarity = matrix(
        kit::AffineTransform::translation(-cx, -cy)
            .concatenating(kit::AffineTransform::rotation(m.degrees * std::numbers::pi / 180))
            .concatenating(kit::AffineTransform::scale(m.zoom, m.zoom))
            .concatenating(kit::AffineTransform::translation(cx + m.dx, cy + m.dy)));
    return similarity * tilt;
}

// Resamples `scene` with a sharp filter so that the result at point q shows the scene at
// `toScene(q)` (corner coordinates).
cv::Mat resample(const cv::Mat& scene, const Matrix& toScene, cv::Size size) {
    // OpenCV puts pixel centres on whole numbers: x_cv = x - 1/2 on both sides.
    const Matrix t = matrix(kit::AffineTransform::translation(-0.5, -0.5)) * toScene *
                     matrix(kit::AffineTransform::translation(0.5, 0.5));
    cv::Mat out;
    cv::warpPerspective(scene, out, cv::Mat(t), size, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REFLECT);
    return out;
}

// How one of the moved frames sees the scene: moved by `motion` about the cyan frame's centre,
// at `resolution` of the cyan frame's pixels, and cropped to `crop`.
struct FrameSpec {
    Motion motion;
    double resolution = 1; // frame pixels per cyan pixel
    cv::Rect crop;         // the part of the moved, rescaled view kept; all of it when empty
};

// A frame of the cyan frame's size moved by `motion`.
FrameSpec moved(const Motion& motion) {
    return {motion, 1, {}};
}

// Three frames of one scene made from the photograph, enlarged `enlargement` times: the cyan
// frame is a window of the scene, the magenta and yellow frames see it as their specs say.
// Each frame has a subject (a mirrored piece of the photograph) pasted at a place of its own
// and sensor noise of its own, the yellow frame a darker exposure, and each is stored as a
// JPEG.
struct Triplet {
    std::array<kit::Image, 3> frames;
    std::array<Matrix, 3> truth;      // cyan point -> frame point
    std::array<double, 3> resolution; // frame pixels per cyan pixel
    std::array<cv::Rect, 3> subjects; // where each frame's subject lies, its own pixels
};

Triplet makeTriplet(int enlargement, const FrameSpec& magenta, const FrameSpec& yellow) {
    cv::Mat scene;
    cv::resize(photo(), scene, cv::Size(), enlargement, enlargement, cv::INTER_CUBIC);
    const int margin = 56 * enlargement;
    const cv::Size cyanSize(scene.cols - 2 * margin, scene.rows - 2 * margin);
    const kit::PixelSize cyanPixels{cyanSize.width, cyanSize.height};

    Triplet t;
    const std::array<FrameSpec, 3> specs = {FrameSpec{}, magenta, yellow};
    const std::array<cv::Point2d, 3> places = {cv::Point2d(0.1, 0.5), cv::Point2d(0.5, 0.12),
                                               cv::Point2d(0.6, 0.6)};
    cv::RNG random(14);
    for (std::size_t i = 0; i < 3; ++i) {
        const FrameSpec& spec = specs[i];
        cv::Size size(static_cast<int>(std::lround(cyanSize.width * spec.resolution)),
                      static_cast<int>(std::lround(cyanSize.height * spec.resolution)));
        t.truth[i] = matrix(kit::AffineTransform::scale(spec.resolution, spec.resolution)) *
                     motionMap(spec.motion, cyanPixels);
        t.resolution[i] = spec.resolution;
        if (!spec.crop.empty()) {
            t.truth[i] =
                matrix(kit::AffineTransform::translation(-spec.crop.x, -spec.crop.y)) * t.truth[i];
            size = spec.crop.size();
        }
        const Matrix toScene =
            matrix(kit::AffineTransform::translation(margin, margin)) * t.truth[i].inv();
        cv::Mat frame = resample(scene, toScene, size);

        const int side = std::min(size.width, size.height) * 3 / 10;
        cv::Mat subject;
        cv::resize(scene(cv::Rect(scene.cols / 2 - scene.cols / 6, scene.rows / 4, scene.cols / 3,
                                  scene.cols / 3)),
                   subject, cv::Size(side, side), 0, 0, cv::INTER_AREA);
        cv::flip(subject, subject, 1);
        t.subjects[i] = cv::Rect(static_cast<int>(places[i].x * (size.width - side)),
                                 static_cast<int>(places[i].y * (size.height - side)), side, side);
        subject.copyTo(frame(t.subjects[i]));

        cv::Mat noisy;
        frame.convertTo(noisy, CV_16SC4, i == 2 ? 0.92 : 1.0);
        cv::Mat noise(noisy.size(), CV_16SC4);
        random.fill(noise, cv::RNG::NORMAL, 0, 2);
        noisy += noise;
        noisy.convertTo(frame, CV_8UC4);
        // Opaque again: the noise touched alpha too.
        frame |= cv::Scalar(0, 0, 0, 255);
        t.frames[i] = throughJpeg(imageFromMat(frame));
    }
    return t;
}

// The largest distance, in cyan pixels, over the still parts of the cyan frame that the other
// frame also shows, between where `found` and `truth` place a cyan point in that frame. Points
// on either frame's subject are left out.
double residual(const prisel::Homography& found, const Triplet& t, std::size_t frame) {
    const kit::PixelSize size = t.frames[0].pixelSize();
    const kit::PixelSize other = t.frames[frame].pixelSize();
    const Matrix& truth = t.truth[frame];
    const double pixelsPerCyanPixel = t.resolution[frame];
    double worst = 0;
    for (int y = 0; y <= size.height; y += 8) {
        for (int x = 0; x <= size.width; x += 8) {
            const kit::Point p{double(x), double(y)};
            const kit::Point q = apply(truth, p);
            const cv::Point onFrame(static_cast<int>(std::floor(q.x)),
                                    static_cast<int>(std::floor(q.y)));
            if (t.subjects[0].contains({x, y}) || t.subjects[frame].contains(onFrame) || q.x < 0 ||
                q.y < 0 || q.x > other.width || q.y > other.height)
                continue;
            const kit::Point f = found.apply(p);
            worst = std::max(worst, std::hypot(f.x - q.x, f.y - q.y) / pixelsPerCyanPixel);
        }
    }
    return worst;
}

// The largest distance a transform moves a corner of a frame of `size`.
double distanceFromIdentity(const prisel::Homography& map, kit::PixelSize size) {
    double worst = 0;
    for (const kit::Point p :
         {kit::Point{0, 0}, kit::Point{double(size.width), 0}, kit::Point{0, double(size.height)},
          kit::Point{double(size.width), double(size.height)}}) {
        const kit::Point q = map.apply(p);
        worst = std::max(worst, std::hypot(q.x - p.x, q.y - p.y));
    }
    return worst;
}

// Checks that `a` is `frame` lined up with the triplet's cyan frame: the transform within
// `limit` cyan pixels of the truth on the still parts, the cyan frame's size, and resampled
// pixels that need no further correction when lined up again.
void expectAligned(const AlignedFrame& a, const Triplet& t, std::size_t frame, double limit) {
    ASSERT_TRUE(a.isAligned()) << prisel::describe(a.problem);
    EXPECT_EQ(a.problem, AlignmentProblem::none);
    EXPECT_EQ(a.image.pixelSize(), t.frames[0].pixelSize());
    EXPECT_EQ(a.image.orientation(), kit::Orientation::up);
    EXPECT_LE(residual(*a.transform, t, frame), limit);

    const AlignedFrame again = prisel::alignFrame(t.frames[0], a.image);
    ASSERT_TRUE(again.isAligned()) << prisel::describe(again.problem);
    EXPECT_LE(distanceFromIdentity(*again.transform, t.frames[0].pixelSize()), limit);
}

class PassAlignmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (photo().empty())
            GTEST_FAIL() << photoPath << " is missing: run scripts/setup";
    }
};

struct AccuracyCase {
    const char* name;
    int enlargement;
    Motion magenta;
    Motion yellow;
};

void PrintTo(const AccuracyCase& c, std::ostream* out) {
    *out << c.name;
}

class PassAlignmentAccuracy : public PassAlignmentTest,
                              public ::testing::WithParamInterface<AccuracyCase> {};

// Hand-held drift between the passes: still parts land within a third of a pixel of where they
// belong, although a subject moved from pass to pass.
TEST_P(PassAlignmentAccuracy, StillPartsLineUpWithinAThirdOfAPixel) {
    const AccuracyCase& c = GetParam();
    const Triplet t = makeTriplet(c.enlargement, moved(c.magenta), moved(c.yellow));
    const prisel::AlignedPasses aligned =
        prisel::alignPasses(t.frames[0], t.frames[1], t.frames[2]);
    {
        SCOPED_TRACE("magenta");
        expectAligned(aligned.magenta, t, 1, 0.3);
    }
    {
        SCOPED_TRACE("yellow");
        expectAligned(aligned.yellow, t, 2, 0.3);
    }
    // A homography only where the camera tilted.
    const auto tilted = [](const Motion& m) { return m.tiltDown != 0 || m.tiltRight != 0; };
    if (aligned.magenta.isAligned()) {
        EXPECT_EQ(aligned.magenta.transform->isAffine(), !tilted(c.magenta));
    }
    if (aligned.yellow.isAligned()) {
        EXPECT_EQ(aligned.yellow.transform->isAffine(), !tilted(c.yellow));
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealPhotograph, PassAlignmentAccuracy,
    ::testing::Values(
        AccuracyCase{"shift", 1, {40, -25, 0, 1}, {-33, 38, 0, 1}},
        AccuracyCase{"turnAndZoom", 1, {-30, 35, 2, 1.01}, {12, 40, -2, 0.99}},
        AccuracyCase{"smallTurns", 1, {3, -4, -1.2, 1}, {0, 0, 0.5, 1.01}},
        // Large enough to be lined up on a reduced copy of the frames.
        AccuracyCase{"enlargedShift", 4, {40, -40, 0, 1}, {-25, 31, 0, 1}},
        AccuracyCase{"enlargedTurnAndZoom", 4, {-35, 20, 2, 1.01}, {25, -38, -2, 0.99}},
        // A hand that tilts the camera between passes.
        AccuracyCase{"tilts", 1, {10, -8, 0.5, 1, 1.5, -1}, {-6, 12, -0.5, 1, -1.2, 1.8}},
        AccuracyCase{"tiltOnly", 1, {0, 0, 0, 1, 0, 1.3}, {0, 0, 0, 1, -1.6, 0}},
        AccuracyCase{
            "enlargedTilts", 4, {-20, 15, 1, 1.005, 1.8, 1.3}, {15, -20, -1, 1, -1.3, -1.6}}),
    [](const auto& param) { return std::string(param.param.name); });

// A camera on a tripod: frames that did not move come back exactly as they were given, so that
// the merge is exactly the one without alignment.
TEST_F(PassAlignmentTest, FramesThatDidNotMoveAreUsedExactlyAsGiven) {
    const Triplet t = makeTriplet(1, moved({}), moved({}));
    const prisel::AlignedPasses aligned =
        prisel::alignPasses(t.frames[0], t.frames[1], t.frames[2]);
    ASSERT_TRUE(aligned.magenta.isAligned()) << prisel::describe(aligned.magenta.problem);
    ASSERT_TRUE(aligned.yellow.isAligned()) << prisel::describe(aligned.yellow.problem);
    EXPECT_TRUE(aligned.magenta.image == t.frames[1]);
    EXPECT_TRUE(aligned.yellow.image == t.frames[2]);
    EXPECT_TRUE(aligned.notices().empty());
}

// Another resolution or another crop of the same scene is lined up onto the cyan frame's grid.
TEST_F(PassAlignmentTest, FramesOfOtherSizesAreResampledOntoTheCyanFrame) {
    const FrameSpec halfResolution{{20, -12, 1, 1}, 0.5, {}};
    const FrameSpec narrowerCrop{{-10, 15, -1, 1}, 1, cv::Rect(60, 20, 300, 440)};
    const Triplet t = makeTriplet(1, halfResolution, narrowerCrop);
    ASSERT_NE(t.frames[1].pixelSize(), t.frames[0].pixelSize());
    ASSERT_NE(t.frames[2].pixelSize(), t.frames[0].pixelSize());

    const prisel::AlignedPasses aligned =
        prisel::alignPasses(t.frames[0], t.frames[1], t.frames[2]);
    {
        SCOPED_TRACE("half resolution");
        expectAligned(aligned.magenta, t, 1, 0.3);
    }
    {
        SCOPED_TRACE("narrower crop");
        expectAligned(aligned.yellow, t, 2, 0.3);
    }
}

// Where the moved frame has no data, the aligned frame repeats the frame's edge: opaque, and
// along a row the frame's pixel at that edge.
TEST_F(PassAlignmentTest, BordersWithoutDataRepeatTheEdge) {
    const Triplet t = makeTriplet(1, moved({40, -25, 0, 1}), moved({-40, 25, 0, 1}));
    const prisel::AlignedPasses aligned =
        prisel::alignPasses(t.frames[0], t.frames[1], t.frames[2]);
    ASSERT_TRUE(aligned.magenta.isAligned());
    ASSERT_TRUE(aligned.yellow.isAligned());
    const int width = t.frames[0].pixelSize().width;
    const int height = t.frames[0].pixelSize().height;

    auto channelsDiffer = [](std::uint32_t a, std::uint32_t b) {
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8)
            worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
        return worst;
    };
    // The magenta frame shows the scene 40 pixels further left: it has nothing for the cyan
    // frame's right 40 columns, whose rows repeat its own last column (25 rows higher). The
    // yellow frame likewise for the left 40 columns.
    for (int y = 60; y < height - 60; y += 20) {
        const std::uint32_t magentaEdge = t.frames[1].pixel(width - 1, y - 25);
        const std::uint32_t yellowEdge = t.frames[2].pixel(0, y + 25);
        for (int x = 0; x < 38; ++x) {
            const std::uint32_t m = aligned.magenta.image.pixel(width - 1 - x, y);
            const std::uint32_t yl = aligned.yellow.image.pixel(x, y);
            EXPECT_EQ(m >> 24, 0xffu);
            EXPECT_EQ(yl >> 24, 0xffu);
            EXPECT_LE(channelsDiffer(m, magentaEdge), 4)
                << "row " << y << ", column " << width - 1 - x;
            EXPECT_LE(channelsDiffer(yl, yellowEdge), 4) << "row " << y << ", column " << x;
        }
    }
}

// A frame lined up with itself stays as it was, and the result keeps the cyan frame's scale.
TEST_F(PassAlignmentTest, AFrameAlignedWithAnIdenticalOneIsUnchanged) {
    const kit::Image cyan = throughJpeg(imageFromMat(photo())).withScale(2);
    const kit::Image copy = imageFromMat(matFromImage(cyan));
    ASSERT_FALSE(copy.sharesPixelsWith(cyan));

    const AlignedFrame a = prisel::alignFrame(cyan, copy);
    ASSERT_TRUE(a.isAligned()) << prisel::describe(a.problem);
    EXPECT_LE(distanceFromIdentity(*a.transform, cyan.pixelSize()), 0.02);
    EXPECT_EQ(a.image.scale(), 2.0);
    ASSERT_EQ(a.image.pixelSize(), cyan.pixelSize());
    cv::Mat difference;
    cv::absdiff(matFromImage(a.image), matFromImage(copy), difference);
    double worst = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 1.0);
}

// A frame stored turned, with its orientation in the metadata, is lined up as it is shown.
TEST_F(PassAlignmentTest, OrientationIsAppliedBeforeAligning) {
    const Triplet t = makeTriplet(1, moved({25, 10, 1, 1}), moved({-15, -30, 0, 1}));
    // Stored turned a quarter counter-clockwise; shown turned clockwise, as upright as before.
    cv::Mat stored;
    cv::rotate(matFromImage(t.frames[1]), stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    const kit::Image turned = imageFromMat(stored, 1.0, kit::Orientation::right);
    ASSERT_EQ(turned.upright().value(), t.frames[1]);

    const prisel::AlignedPasses aligned = prisel::alignPasses(t.frames[0], turned, t.frames[2]);
    expectAligned(aligned.magenta, t, 1, 0.3);
}

struct UnalignedCase {
    const char* name;
    // Makes the frame from the photograph's frame.
    kit::Image (*make)(const kit::Image& photoFrame);
    AlignmentProblem problem;
};

void PrintTo(const UnalignedCase& c, std::ostream* out) {
    *out << c.name;
}

class PassAlignmentUnaligned : public PassAlignmentTest,
                               public ::testing::WithParamInterface<UnalignedCase> {};

// Frames that cannot be lined up are handed back exactly as given, with the reason.
TEST_P(PassAlignmentUnaligned, TheFrameIsUsedAsItIs) {
    const UnalignedCase& c = GetParam();
    const kit::Image cyan = throughJpeg(imageFromMat(photo()));
    const kit::Image frame = c.make(cyan);
    const kit::Image yellow = throughJpeg(imageFromMat(photo()));

    const prisel::AlignedPasses aligned = prisel::alignPasses(cyan, frame, yellow);
    EXPECT_FALSE(aligned.magenta.isAligned());
    EXPECT_EQ(aligned.magenta.problem, c.problem) << prisel::describe(aligned.magenta.problem);
    EXPECT_TRUE(aligned.magenta.image == frame);
    EXPECT_TRUE(frame.isEmpty() || aligned.magenta.image.sharesPixelsWith(frame));
    EXPECT_FALSE(prisel::describe(c.problem).empty());
    // The other frame is not held back by it.
    EXPECT_TRUE(aligned.yellow.isAligned()) << prisel::describe(aligned.yellow.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PassAlignmentUnaligned,
    ::testing::Values(
        UnalignedCase{"flatGrey",
                      [](const kit::Image& p) {
                          cv::Mat grey(cv::Size(p.pixelSize().width, p.pixelSize().height), CV_8UC4,
                                       cv::Scalar(128, 128, 128, 255));
                          return imageFromMat(grey);
                      },
                      AlignmentProblem::tooLittleDetail},
        UnalignedCase{"smoothGradient",
                      [](const kit::Image& p) {
                          cv::Mat ramp(p.pixelSize().height, p.pixelSize().width, CV_8UC4);
                          for (int y = 0; y < ramp.rows; ++y)
                              for (int x = 0; x < ramp.cols; ++x)
                                  ramp.at<cv::Vec4b>(y, x) =
                                      cv::Vec4b(uchar(x * 255 / ramp.cols),
                                                uchar(y * 255 / ramp.rows), 90, 255);
                          return throughJpeg(imageFromMat(ramp));
                      },
                      AlignmentProblem::tooLittleDetail},
        UnalignedCase{"unrelatedTexture",
                      [](const kit::Image& p) {
                          cv::Mat noise(p.pixelSize().height / 4, p.pixelSize().width / 4, CV_8UC4);
                          cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
                          cv::resize(noise, noise, cv::Size(), 4, 4, cv::INTER_CUBIC);
                          noise |= cv::Scalar(0, 0, 0, 255);
                          return imageFromMat(noise);
                      },
                      AlignmentProblem::noCommonDetail},
        UnalignedCase{"turnedAQuarter",
                      [](const kit::Image& p) {
                          cv::Mat turned;
                          cv::rotate(matFromImage(p), turned, cv::ROTATE_90_CLOCKWISE);
                          return imageFromMat(turned);
                      },
                      AlignmentProblem::implausibleMotion},
        UnalignedCase{"zoomedByHalf",
                      [](const kit::Image& p) {
                          const kit::PixelSize s = p.pixelSize();
                          const Motion zoom{0, 0, 0, 1.5};
                          return imageFromMat(resample(matFromImage(p), motionMap(zoom, s).inv(),
                                                       cv::Size(s.width, s.height)));
                      },
                      AlignmentProblem::implausibleMotion},
        // Two halves that moved apart (a frame pieced together, or a scene two planes deep):
        // one transform fits one half, and the check finds the other far off.
        UnalignedCase{
            "halvesMovedApart",
            [](const kit::Image& p) {
                const kit::PixelSize s = p.pixelSize();
                const cv::Size size(s.width, s.height);
                const cv::Mat source = matFromImage(p);
                cv::Mat pieced = resample(source, motionMap({6, 4}, s).inv(), size);
                const cv::Rect right(s.width / 2, 0, s.width - s.width / 2, s.height);
                resample(source, motionMap({-6, -2}, s).inv(), size)(right).copyTo(pieced(right));
                return throughJpeg(imageFromMat(pieced));
            },
            AlignmentProblem::misfit},
        // A view tilted by 30 degrees: a homography lines it up, but no hand tilts that far.
        UnalignedCase{"tiltedFar",
                      [](const kit::Image& p) {
                          const kit::PixelSize s = p.pixelSize();
                          const Motion tilt{0, 0, 0, 1, 0, 30};
                          return imageFromMat(resample(matFromImage(p), motionMap(tilt, s).inv(),
                                                       cv::Size(s.width, s.height)));
                      },
                      AlignmentProblem::implausibleMotion},
        UnalignedCase{"tiny",
                      [](const kit::Image& p) {
                          cv::Mat corner;
                          cv::resize(matFromImage(p), corner, cv::Size(12, 9), 0, 0,
                                     cv::INTER_AREA);
                          return imageFromMat(corner);
                      },
                      AlignmentProblem::tooLittleDetail},
        UnalignedCase{"empty", [](const kit::Image&) { return kit::Image(); },
                      AlignmentProblem::emptyFrame}),
    [](const auto& param) { return std::string(param.param.name); });

// A cyan frame without detail leaves both other frames as they are.
TEST_F(PassAlignmentTest, APlainCyanFrameLeavesBothFramesAsTheyAre) {
    const Triplet t = makeTriplet(1, moved({10, 5, 0, 1}), moved({-5, 10, 0, 1}));
    cv::Mat grey(photo().size(), CV_8UC4, cv::Scalar(90, 100, 110, 255));
    const prisel::AlignedPasses aligned =
        prisel::alignPasses(imageFromMat(grey), t.frames[1], t.frames[2]);
    for (const AlignedFrame* a : {&aligned.magenta, &aligned.yellow}) {
        EXPECT_FALSE(a->isAligned());
        EXPECT_EQ(a->problem, AlignmentProblem::tooLittleDetail);
    }
    EXPECT_TRUE(aligned.magenta.image.sharesPixelsWith(t.frames[1]));
    EXPECT_TRUE(aligned.yellow.image.sharesPixelsWith(t.frames[2]));
}

// The merge runs on the global queue; aligning from there finishes even while every other
// worker of the queue is busy.
TEST_F(PassAlignmentTest, FinishesOnTheGlobalQueueWhileItsOtherWorkersAreBusy) {
    const Triplet t = makeTriplet(1, moved({10, 5, 0, 1}), moved({-5, 10, 0, 1}));
    kit::GlobalQueue& pool = kit::DispatchQueue::global();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<void>> busy;
    for (unsigned i = 1; i < pool.threadCount(); ++i) {
        auto started = std::make_shared<std::promise<void>>();
        busy.push_back(started->get_future());
        pool.async([started, released] {
            started->set_value();
            released.wait();
        });
    }
    for (auto& b : busy)
        b.wait();

    std::promise<prisel::AlignedPasses> done;
    auto result = done.get_future();
    pool.async([&] { done.set_value(prisel::alignPasses(t.frames[0], t.frames[1], t.frames[2])); });
    const bool finished = result.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(finished) << "the alignment waited on work queued behind busy workers";
    const prisel::AlignedPasses aligned = result.get();
    EXPECT_TRUE(aligned.magenta.isAligned());
    EXPECT_TRUE(aligned.yellow.isAligned());
}

} // namespace
