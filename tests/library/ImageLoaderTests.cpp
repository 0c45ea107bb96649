/*
 * Tests the image loader with an injected request function, a fake that records every argument and
 * answers the handler as a test scripts it. The tests check the fixed request options. They check
 * the size used when none is given. They check that only a result marked non-degraded by a Bool in
 * its info reaches the completion, exactly once, on the main queue and never inside the request
 * itself. A final test uses the default manager on a real JPEG, with and without the file present.
 */
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "library/ImageLoaderImpl.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"

#include <any>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kit::ImageManager;
using kit::PhotoAsset;
using prisel::ImageLoaderImpl;

// Stands in for the image manager: records each request and answers it as told.
struct FakeManager {
    // One captured call, kept so tests can inspect the asset, size, content mode and options that
    // were requested.
    struct Request {
        PhotoAsset asset;
        kit::Size targetSize;
        kit::ImageContentMode contentMode;
        kit::ImageRequestOptions options;
    };
    std::vector<Request> requests;
    // Called with the handler inside the request; by default it answers nothing.
    std::function<void(const kit::ImageResultHandler&)> answer = [](const auto&) {};

    // The returned function captures this, so the manager must outlive the loader that holds it.
    // Here both live in the same scope.
    ImageLoaderImpl::RequestImageFunction function() {
        return [this](const PhotoAsset& asset, kit::Size targetSize, kit::ImageContentMode mode,
                      const kit::ImageRequestOptions& options, kit::ImageResultHandler handler) {
            requests.push_back({asset, targetSize, mode, options});
            answer(handler);
        };
    }
};

// Builds result info that holds only the degraded key. std::any lets the cases store a non-Bool
// value there.
kit::ImageResultInfo infoWith(std::any degraded) {
    return {{std::string(ImageManager::resultIsDegradedKey), std::move(degraded)}};
}

const PhotoAsset someAsset("/pictures/some.jpg", {}, 10);

TEST(ImageLoaderImpl, RequestsOneFinalExactAspectFitImageSynchronously) {
    FakeManager manager;
    ImageLoaderImpl loader(manager.function());
    const auto& options = loader.imageRequestOptions();
    EXPECT_TRUE(options.synchronous);
    EXPECT_EQ(options.deliveryMode, kit::DeliveryMode::highQualityFormat);
    EXPECT_EQ(options.resizeMode, kit::ResizeMode::exact);
    EXPECT_EQ(options.version, kit::Version::current);
    EXPECT_TRUE(options.networkAccessAllowed);

    // The overload without a size asks for ImageManager::maximumSize, as the second recorded
    // request shows.
    loader.requestImage(someAsset, {144, 144}, [](auto) {});
    loader.requestImage(someAsset, [](auto) {});
    ASSERT_EQ(manager.requests.size(), 2u);
    EXPECT_EQ(manager.requests[0].asset, someAsset);
    EXPECT_EQ(manager.requests[0].targetSize, (kit::Size{144, 144}));
    EXPECT_EQ(manager.requests[1].targetSize, ImageManager::maximumSize);
    for (const auto& request : manager.requests) {
        EXPECT_EQ(request.contentMode, kit::ImageContentMode::aspectFit);
        EXPECT_TRUE(request.options.synchronous);
        EXPECT_EQ(request.options.deliveryMode, kit::DeliveryMode::highQualityFormat);
        EXPECT_EQ(request.options.resizeMode, kit::ResizeMode::exact);
        EXPECT_EQ(request.options.version, kit::Version::current);
        EXPECT_TRUE(request.options.networkAccessAllowed);
    }
}

// Only info whose degraded entry is a Bool false counts as final. Missing info, a missing key, an
// int, the string "false", or true all mean no completion. A final result completes even without
// an image, or when it comes from another thread.
TEST(ImageLoaderImpl, OnlyAFinalResultCallsTheCompletionOnceLaterOnTheMainQueue) {
    const kit::Image image = testsupport::solidImage(3, 2, testsupport::rgb(1, 2, 3));
    struct Case {
        const char* what;
        std::optional<kit::Image> image;
        std::optional<kit::ImageResultInfo> info;
        bool fromAnotherThread;
        bool completes;
    };
    const std::vector<Case> cases = {
        {"final with image", image, infoWith(false), false, true},
        {"final without image", std::nullopt, infoWith(false), false, true},
        {"final from another thread", image, infoWith(false), true, true},
        {"degraded", image, infoWith(true), false, false},
        {"no information", image, std::nullopt, false, false},
        {"no degraded entry", image, kit::ImageResultInfo{{"other", true}}, false, false},
        {"degraded entry not a Bool", image, infoWith(0), false, false},
        {"degraded entry a string", image, infoWith(std::string("false")), false, false},
    };
    for (const Case& c : cases) {
        FakeManager manager;
        // The other thread is joined before answer returns, so the handler has finished before
        // requestImage returns.
        manager.answer = [&](const kit::ImageResultHandler& handler) {
            if (c.fromAnotherThread)
                std::thread([&] { handler(c.image, c.info); }).join();
            else
                handler(c.image, c.info);
        };
        ImageLoaderImpl loader(manager.function());
        std::vector<std::optional<kit::Image>> delivered;
        bool onMainThread = true;
        loader.requestImage(someAsset, {96, 96}, [&](std::optional<kit::Image> result) {
            onMainThread = onMainThread && kit::isMainThread();
            delivered.push_back(std::move(result));
        });
        // Even though the request is synchronous, the completion must be posted rather than run
        // inline, so nothing is delivered yet.
        EXPECT_TRUE(delivered.empty()) << c.what << ": called inside the request";
        // Several drains of the main queue let a posted completion run. A second delivery would
        // show up as a size of 2.
        for (int turn = 0; turn < 3; ++turn)
            kit::DispatchQueue::main().drain();
        ASSERT_EQ(delivered.size(), c.completes ? 1u : 0u) << c.what;
        if (c.completes) {
            EXPECT_TRUE(onMainThread) << c.what;
            EXPECT_EQ(delivered[0].has_value(), c.image.has_value()) << c.what;
            if (c.image && delivered[0]) {
                // The delivered image must hold the same pixels the manager gave, not a
                // re-rendered image.
                EXPECT_TRUE(delivered[0]->sharesPixelsWith(*c.image)) << c.what;
            }
        }
    }
}

// Aspect-fit into 96x96 scales 300x200 by 96/300 = 0.32, giving 96x64.
TEST(ImageLoaderImpl, TheDefaultManagerMakesAThumbnailOfALibraryFile) {
    testsupport::TempDir dir;
    const auto bytes =
        kit::encodeJpeg(testsupport::solidImage(300, 200, testsupport::rgb(0, 0, 255)));
    ASSERT_TRUE(bytes.ok());
    const fs::path path = dir / "photo.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.value().data()),
               static_cast<std::streamsize>(bytes.value().size()));
    ImageLoaderImpl loader;
    // The outer optional tells "not called yet" apart from "called with no image".
    std::optional<std::optional<kit::Image>> delivered;
    loader.requestImage(PhotoAsset(path, {}, fs::file_size(path)), {96, 96},
                        [&](std::optional<kit::Image> image) { delivered = std::move(image); });
    // runUntil pumps the main queue until the completion has run, and the ASSERT fails if it never
    // does.
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil([&] { return delivered.has_value(); }));
    ASSERT_TRUE(*delivered);
    EXPECT_EQ((*delivered)->pixelSize(), (kit::PixelSize{96, 64}));

    delivered.reset();
    // Without the file, the default manager still completes, but with no image.
    fs::remove(path);
    loader.requestImage(PhotoAsset(path, {}, 0), {96, 96},
                        [&](std::optional<kit::Image> image) { delivered = std::move(image); });
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil([&] { return delivered.has_value(); }));
    EXPECT_FALSE(*delivered);
}

} // namespace
