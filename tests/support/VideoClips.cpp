/*
 * Makes and reads back test video with GStreamer elements built from gst-launch style text, and
 * describes files with the discoverer. Every public function calls initialise first, so gst_init
 * runs once per process whatever the order of calls. runPipeline waits on the bus for
 * end-of-stream or an error. decodeFrames and decodedAudioDuration instead pull samples from a
 * named appsink until none arrives in time. Each returns its pipeline to the NULL state and drops
 * its references before returning, and reports failure as an empty result: error text, an empty
 * vector, 0 or an unreadable description.
 */
#include "tests/support/VideoClips.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <mutex>

namespace testsupport {

namespace {

// call_once also covers first calls from several threads at once; gst_init gets no arguments, so
// no command line is parsed.
void initialise() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Plays a built pipeline to its end: the error message, or none.
std::optional<std::string> playToEnd(GstElement* pipeline) {
    // Waits up to 120 seconds for end-of-stream or an error; the filter drops every other bus
    // message it pops.
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::optional<std::string> problem;
    // A null message means the 120 seconds passed with neither end-of-stream nor an error.
    if (!message) {
        problem = "timed out";
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        // The parsed error may be absent, so a generic "error" is returned in its place.
        problem = error ? error->message : "error";
        g_clear_error(&error);
    }
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // Setting NULL here stops the streaming before the caller drops its last reference to the
    // pipeline.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return problem;
}

std::string quoted(const std::filesystem::path& path) {
    // The path becomes a file URI, and the quotes make the parser take it as one property value;
    // if conversion fails, only the two quotes remain.
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return "\"" + text + "\"";
}

} // namespace

std::optional<std::string> runPipeline(const std::string& description) {
    initialise();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // gst_parse_launch can return a pipeline together with an error; any error counts as failure,
    // and that partial pipeline is released.
    if (error) {
        std::string text = error->message;
        g_clear_error(&error);
        if (pipeline)
            gst_object_unref(pipeline);
        return text;
    }
    auto problem = playToEnd(pipeline);
    gst_object_unref(pipeline);
    return problem;
}

std::vector<DecodedFrame> decodeFrames(const std::filesystem::path& path) {
    initialise();
    // The appsink is named so it can be looked up below; sync=false hands over frames as fast as
    // they decode instead of at playback speed.
    const std::string description = "uridecodebin uri=" + quoted(path) +
                                    " ! videoconvert ! video/x-raw,format=RGB ! "
                                    "appsink name=frames sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
        g_clear_error(&error);
        if (pipeline)
            gst_object_unref(pipeline);
        return {};
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<DecodedFrame> frames;
    for (;;) {
        GstSample* sample = nullptr;
        // The sample stays null at end-of-stream or after 30 seconds without one, and either case
        // ends the loop.
        g_signal_emit_by_name(sink, "try-pull-sample", 30 * GST_SECOND, &sample);
        if (!sample)
            break;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstCaps* caps = gst_sample_get_caps(sample);
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        DecodedFrame frame;
        // Width and height come from the sample's caps; if either is missing it stays 0, and no
        // rows are copied.
        gst_structure_get_int(structure, "width", &frame.width);
        gst_structure_get_int(structure, "height", &frame.height);
        // A buffer without a timestamp carries GST_CLOCK_TIME_NONE, which this cast turns into -1.
        frame.time = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer));
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // Rows of RGB are padded to four bytes.
            const std::size_t row = static_cast<std::size_t>(frame.width) * 3;
            // Rounds the row up to a multiple of four: width 5 gives row 15 and stride 16, while
            // width 4 gives 12 for both. The padding is left out, so rgb stays tightly packed as
            // DecodedFrame::sample indexes it.
            const std::size_t stride = (row + 3) / 4 * 4;
            for (int y = 0; y < frame.height; ++y)
                frame.rgb.insert(frame.rgb.end(), map.data + y * stride,
                                 map.data + y * stride + row);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        frames.push_back(std::move(frame));
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // A pending error clears every frame, so a file that breaks partway reads as undecodable and
    // comes back empty.
    if (GstMessage* failed = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        frames.clear();
        gst_message_unref(failed);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frames;
}

VideoDescription describeVideo(const std::filesystem::path& path) {
    initialise();
    VideoDescription description;
    // Discovery runs synchronously with a 30-second timeout; every field keeps its default unless
    // the result is GST_DISCOVERER_OK.
    GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, nullptr);
    if (!discoverer)
        return description;
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, nullptr);
    g_free(uri);
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        description.readable = true;
        // Nanoseconds to seconds: 2500000000 gives 2.5.
        description.duration =
            static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
        // Gives the name of the first caps structure, such as video/x-h264, or an empty string
        // when the stream has no caps.
        const auto capsName = [](GstDiscovererStreamInfo* stream) {
            GstCaps* caps = gst_discoverer_stream_info_get_caps(stream);
            std::string name = caps && gst_caps_get_size(caps)
                                   ? gst_structure_get_name(gst_caps_get_structure(caps, 0))
                                   : "";
            if (caps)
                gst_caps_unref(caps);
            return name;
        };
        GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info);
        if (top) {
            description.container = capsName(top);
            gst_discoverer_stream_info_unref(top);
        }
        // Only the first video stream fills size, rate and codec; the list is freed either way.
        GList* videos = gst_discoverer_info_get_video_streams(info);
        if (videos) {
            auto* video = GST_DISCOVERER_VIDEO_INFO(videos->data);
            description.width = static_cast<int>(gst_discoverer_video_info_get_width(video));
            description.height = static_cast<int>(gst_discoverer_video_info_get_height(video));
            description.rateNumerator =
                static_cast<int>(gst_discoverer_video_info_get_framerate_num(video));
            description.rateDenominator =
                static_cast<int>(gst_discoverer_video_info_get_framerate_denom(video));
            description.videoCodec = capsName(GST_DISCOVERER_STREAM_INFO(video));
        }
        gst_discoverer_stream_info_list_free(videos);
        GList* audios = gst_discoverer_info_get_audio_streams(info);
        if (audios)
            description.audioCodec = capsName(GST_DISCOVERER_STREAM_INFO(audios->data));
        gst_discoverer_stream_info_list_free(audios);
    }
    if (info)
        gst_discoverer_info_unref(info);
    g_object_unref(discoverer);
    return description;
}

double decodedAudioDuration(const std::filesystem::path& path) {
    initialise();
    // Converting to mono S16LE makes every sample exactly two bytes, so sample counts follow from
    // buffer sizes.
    const std::string description = "uridecodebin uri=" + quoted(path) +
                                    " ! audioconvert ! "
                                    "audio/x-raw,format=S16LE,channels=1 ! appsink name=sound "
                                    "sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
        g_clear_error(&error);
        if (pipeline)
            gst_object_unref(pipeline);
        return 0;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sound");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::uint64_t samples = 0;
    int rate = 0;
    for (;;) {
        GstSample* sample = nullptr;
        g_signal_emit_by_name(sink, "try-pull-sample", 10 * GST_SECOND, &sample);
        if (!sample)
            break;
        // The rate is read from each sample's caps, and the last one read wins.
        gst_structure_get_int(gst_caps_get_structure(gst_sample_get_caps(sample), 0), "rate",
                              &rate);
        // Two bytes per sample: 96000 bytes count as 48000 samples, which at rate 48000 is 1.0
        // second.
        samples += gst_buffer_get_size(gst_sample_get_buffer(sample)) / 2;
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    // When no sample arrived, rate stays 0 and the result is 0 rather than a division by zero.
    return rate > 0 ? static_cast<double>(samples) / rate : 0;
}

} // namespace testsupport
