#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Video fixtures made and read back with GStreamer's own elements, independently of the kit's
// transcoder.
namespace testsupport {

// Runs a gst-launch style description to its end; the error when it fails.
std::optional<std::string> runPipeline(const std::string& description);

// A decoded frame, packed RGB, rows of 3 x width bytes.
struct DecodedFrame {
    std::int64_t time = 0; // presentation time, nanoseconds
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    [[nodiscard]] int sample(int x, int y, int channel) const {
        return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + channel];
    }
};

// Every frame of the file's first video stream, in order; empty when it cannot be decoded.
std::vector<DecodedFrame> decodeFrames(const std::filesystem::path& path);

// What the file holds, as GStreamer's discoverer sees it.
struct VideoDescription {
    bool readable = false;
    std::string container; // the container's caps name, e.g. "video/quicktime"
    int width = 0;
    int height = 0;
    int rateNumerator = 0;
    int rateDenominator = 1;
    std::string videoCodec; // caps names: "video/x-h264", "video/x-vp9"
    std::string audioCodec; // empty without sound: "audio/mpeg", "audio/x-opus"
    double duration = 0;    // seconds
};
VideoDescription describeVideo(const std::filesystem::path& path);

// The duration of the file's first audio stream in seconds, by decoding it; 0 without one.
double decodedAudioDuration(const std::filesystem::path& path);

} // namespace testsupport
