#pragma once

#include "kit/core/Result.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace kit {

// The container and codecs a transcode writes: H.264 and AAC in MP4, or VP9 and Opus in WebM.
enum class VideoContainer { mp4, webm };

// One decoded video frame as three planes of 8-bit samples, which a filter may rewrite in place.
struct RgbPlanes {
    int width = 0;
    int height = 0;
    std::array<std::uint8_t*, 3> planes{}; // red, green, blue
    std::array<int, 3> strides{};          // bytes from one row to the next, per plane
    std::chrono::nanoseconds time{};       // presentation time, from the first frame's
};

// Runs once per video frame, in presentation order, on one GStreamer streaming thread (the same
// one for every frame of a transcode). An error stops the transcode with that error.
using FrameFilter = std::function<Result<void>(RgbPlanes& frame)>;
// How far the transcode has come: the time of the last frame filtered and the input's duration
// (zero while unknown). Called on the thread that called transcodeVideo, a few times a second
// and once more at the end.
using TranscodeProgress =
    std::function<void(std::chrono::nanoseconds done, std::chrono::nanoseconds total)>;

struct VideoTranscodeOptions {
    VideoContainer container = VideoContainer::mp4;
    FrameFilter filter;
    TranscodeProgress progress;
    // Inputs whose frames have more pixels than this are refused before any frame is decoded.
    std::int64_t maximumPixels = std::int64_t{8192} * 8192;
    // The output's name in error messages ("<name>: cannot be written: ...").
    std::filesystem::path outputName;
};

// Decodes `input` (any file GStreamer's decodebin plays), hands each frame of its first video
// stream to the filter, and encodes the result into `outputDescriptor`, an empty file open for
// writing and seeking, with the input's frame size, frame rate and timestamps. The first audio
// stream, if any, is encoded alongside; other streams are left out. Blocks until done.
//
// Errors name the file they concern: "<input>: not a video file that can be read",
// "<input>: has no video", "<input>: cannot be decoded: the GStreamer plugin for H.265 (Main
// Profile) decoder is missing", "<output>: cannot be written: No space left on device". An
// encoder or muxer that is not installed is named with the package that has it.
// Any thread; transcodes may run at the same time.
[[nodiscard]] Result<void> transcodeVideo(const std::filesystem::path& input, int outputDescriptor,
                                          const VideoTranscodeOptions& options);

} // namespace kit
