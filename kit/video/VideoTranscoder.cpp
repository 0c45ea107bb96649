/*
 * Re-encodes a video file and writes the result to a file descriptor, passing each decoded video
 * frame as planar RGB through an optional filter. With mp4 the video becomes H.264 and the audio
 * AAC; otherwise the video becomes VP9 and the audio Opus in WebM. build makes the fixed chain
 * from file source to sink. On streaming threads, decodebin's pad-added callback then links the
 * first raw video stream and the first raw audio stream, and sends any other stream to a fakesink.
 * Those threads and the calling thread share a Transcode record guarded by its mutex. A streaming
 * thread stops the transcode by storing a failure and posting an application message. The bus loop
 * on the calling thread ends on that message, on an error or on end of stream, and reports
 * progress every 100 ms.
 */
#include "kit/video/VideoTranscoder.h"

#include <algorithm>
#include <atomic>
#include <gst/gst.h>
#include <gst/pbutils/missing-plugins.h>
#include <gst/video/video.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kit {

namespace {

// The elements a transcode may need, with the Debian package that holds each.
struct ElementSource {
    const char* factory;
    const char* package;
};
constexpr ElementSource elementSources[] = {
    {"filesrc", "gstreamer1.0-plugins-base"},       {"decodebin", "gstreamer1.0-plugins-base"},
    {"queue", "gstreamer1.0-plugins-base"},         {"videoconvert", "gstreamer1.0-plugins-base"},
    {"capsfilter", "gstreamer1.0-plugins-base"},    {"audioconvert", "gstreamer1.0-plugins-base"},
    {"audioresample", "gstreamer1.0-plugins-base"}, {"fakesink", "gstreamer1.0-plugins-base"},
    {"fdsink", "gstreamer1.0-plugins-base"},        {"opusenc", "gstreamer1.0-plugins-base"},
    {"x264enc", "gstreamer1.0-plugins-ugly"},       {"avenc_aac", "gstreamer1.0-libav"},
    {"voaacenc", "gstreamer1.0-plugins-bad"},       {"mp4mux", "gstreamer1.0-plugins-good"},
    {"vp9enc", "gstreamer1.0-plugins-good"},        {"webmmux", "gstreamer1.0-plugins-good"},
};

// A linear search of the table; a factory not listed gets a general hint instead of a package
// name.
std::string packageOf(const char* factory) {
    for (const auto& source : elementSources)
        if (std::string_view(source.factory) == factory)
            return source.package;
    return "GStreamer's plugins";
}

Result<void> initialiseGStreamer() {
    // call_once makes one start attempt per process. A failure is kept in problem and returned to
    // every later call.
    static std::once_flag once;
    static std::optional<std::string> problem;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            problem = std::string("GStreamer cannot start: ") +
                      (error ? error->message : "unknown reason");
            g_clear_error(&error);
        }
    });
    if (problem)
        return Error{*problem};
    return {};
}

// Owns one reference to a GStreamer object.
struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
using Pipeline = std::unique_ptr<GstElement, ObjectUnref>;

struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};

// On success the caller holds the new element until gst_bin_add hands it to the pipeline; every
// failure path below unrefs the elements not yet added.
Result<GstElement*> makeElement(const char* factory, const char* name = nullptr) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        return Error{std::string("the GStreamer element ") + factory + " is missing (install " +
                     packageOf(factory) + ")"};
    return element;
}

// Everything the streaming threads and the bus loop share during one transcode.
struct Transcode {
    // input and options point at transcodeVideo's arguments and live as long as that call. The
    // element pointers are borrowed, since the pipeline bin owns the elements.
    const std::filesystem::path* input = nullptr;
    const VideoTranscodeOptions* options = nullptr;
    GstElement* pipeline = nullptr;
    GstElement* muxer = nullptr;
    GstElement* videoEntry = nullptr; // the video branch's first element
    GstElement* sink = nullptr;

    std::mutex mutex; // guards what follows, up to the atomics
    bool videoLinked = false;
    bool audioLinked = false;
    std::optional<Error> failure; // set by a streaming thread; the bus loop stops on it
    std::optional<GstVideoInfo> frameInfo;
    // The caps frameInfo was read from, held so that other caps never come at its address.
    GstCaps* frameCaps = nullptr;
    std::optional<GstClockTime> firstTime;

    // Written by the video probe and read by the bus loop's progress report without the mutex. It
    // holds the last frame's presentation time, before firstTime is subtracted.
    std::atomic<std::int64_t> lastTime{0};
};

// Stops the bus loop from a streaming thread: the first failure wins.
void fail(Transcode& transcode, Error error) {
    {
        const std::lock_guard lock(transcode.mutex);
        if (transcode.failure)
            return;
        transcode.failure = std::move(error);
    }
    gst_element_post_message(
        transcode.pipeline,
        gst_message_new_application(GST_OBJECT(transcode.pipeline),
                                    gst_structure_new_empty("kit-transcode-failed")));
}

std::string inputError(const Transcode& transcode, const std::string& reason) {
    return transcode.input->string() + ": " + reason;
}

GstPadProbeReturn filterFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& transcode = *static_cast<Transcode*>(data);
    // gst_buffer_make_writable may return a copy, so the copy is put back into info for the pad to
    // push in place of the original.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;

    // Once any failure is stored, every later frame is dropped without being mapped or filtered.
    std::unique_lock lock(transcode.mutex);
    if (transcode.failure)
        return GST_PAD_PROBE_DROP;
    // The frames' layout is read again whenever the caps change (a stream may change its size
    // midway); the caps are compared by identity, which is cheap.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!transcode.frameInfo || caps != transcode.frameCaps) {
        GstVideoInfo videoInfo;
        const bool known = caps && gst_video_info_from_caps(&videoInfo, caps);
        // frameCaps keeps its own reference, so the identity test at 483 cannot match unrelated
        // caps at a reused address. The reference from gst_pad_get_current_caps is released
        // separately.
        gst_caps_replace(&transcode.frameCaps, caps);
        if (!known) {
            if (caps)
                gst_caps_unref(caps);
            lock.unlock();
            fail(transcode, Error{inputError(transcode, "its video frames cannot be read")});
            return GST_PAD_PROBE_DROP;
        }
        transcode.frameInfo = videoInfo;
    }
    if (caps)
        gst_caps_unref(caps);
    GstVideoInfo videoInfo = *transcode.frameInfo;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!transcode.firstTime && GST_CLOCK_TIME_IS_VALID(pts))
        transcode.firstTime = pts;
    const GstClockTime first = transcode.firstTime.value_or(0);
    // The lock is released before mapping and filtering, so a slow filter does not hold up
    // pad-added or the bus loop's progress report.
    lock.unlock();

    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_READWRITE)) {
        fail(transcode, Error{inputError(transcode, "a video frame cannot be read")});
        return GST_PAD_PROBE_DROP;
    }
    RgbPlanes planes;
    planes.width = GST_VIDEO_FRAME_WIDTH(&frame);
    planes.height = GST_VIDEO_FRAME_HEIGHT(&frame);
    // Asking for each component by its R, G and B index picks the right plane, whatever order the
    // GBR format stores them in.
    const int components[3] = {GST_VIDEO_COMP_R, GST_VIDEO_COMP_G, GST_VIDEO_COMP_B};
    for (std::size_t c = 0; c < 3; ++c) {
        planes.planes[c] =
            static_cast<std::uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, components[c]));
        planes.strides[c] = GST_VIDEO_FRAME_COMP_STRIDE(&frame, components[c]);
    }
    // Times count from the first valid timestamp. With a first pts of 5 s, a frame at 5.04 s gets
    // 40 ms. A frame with no valid pts, or one earlier than the first, gets 0.
    const GstClockTime time = GST_CLOCK_TIME_IS_VALID(pts) && pts >= first ? pts - first : 0;
    planes.time = std::chrono::nanoseconds(time);
    Result<void> filtered;
    if (transcode.options->filter)
        filtered = transcode.options->filter(planes);
    gst_video_frame_unmap(&frame);
    if (!filtered) {
        fail(transcode, filtered.error());
        return GST_PAD_PROBE_DROP;
    }
    if (GST_CLOCK_TIME_IS_VALID(pts))
        transcode.lastTime.store(static_cast<std::int64_t>(pts), std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

// The audio branch: converted, encoded and queued in front of the muxer. The queue holds encoded
// audio only, so that however far the audio runs ahead of the video's encoder, it stays small.
void linkAudio(Transcode& transcode, GstPad* decoded) {
    // mp4 uses avenc_aac when that factory exists and voaacenc otherwise; any other container uses
    // opusenc.
    const bool mp4 = transcode.options->container == VideoContainer::mp4;
    const char* encoderName = "opusenc";
    if (mp4) {
        GstElementFactory* aac = gst_element_factory_find("avenc_aac");
        encoderName = aac ? "avenc_aac" : "voaacenc";
        if (aac)
            gst_object_unref(aac);
    }
    std::vector<GstElement*> elements;
    for (const char* factory : {"queue", "audioconvert", "audioresample", encoderName, "queue"}) {
        auto element = makeElement(factory);
        if (!element) {
            for (GstElement* unused : elements)
                gst_object_unref(unused);
            fail(transcode, element.error());
            return;
        }
        elements.push_back(element.value());
    }
    // The last queue, in front of the muxer, is made unbounded by setting all three of its limits
    // to zero.
    g_object_set(elements.back(), "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                 guint64{0}, nullptr);
    for (GstElement* element : elements)
        gst_bin_add(GST_BIN(transcode.pipeline), element);
    bool linked = true;
    for (std::size_t i = 0; i + 1 < elements.size(); ++i)
        linked = linked && gst_element_link(elements[i], elements[i + 1]);
    GstPad* muxerPad = gst_element_request_pad_simple(transcode.muxer, "audio_%u");
    GstPad* queueSource = gst_element_get_static_pad(elements.back(), "src");
    linked = linked && muxerPad && gst_pad_link(queueSource, muxerPad) == GST_PAD_LINK_OK;
    gst_object_unref(queueSource);
    if (muxerPad)
        gst_object_unref(muxerPad);
    // The new elements join the running pipeline's state. The decoder's pad is linked at 572,
    // after the chain and the muxer pad are linked.
    for (GstElement* element : elements)
        gst_element_sync_state_with_parent(element);
    GstPad* entry = gst_element_get_static_pad(elements.front(), "sink");
    linked = linked && gst_pad_link(decoded, entry) == GST_PAD_LINK_OK;
    gst_object_unref(entry);
    if (!linked)
        fail(transcode, Error{inputError(transcode, "its sound cannot be encoded")});
}

// Streams past the first video and audio stream end in a sink that drops them.
void linkToNothing(Transcode& transcode, GstPad* decoded) {
    // When fakesink is missing, the stream stays unlinked. sync and async off stop the sink from
    // waiting on the clock or holding up preroll.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink)
        return;
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(transcode.pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* entry = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(decoded, entry);
    gst_object_unref(entry);
}

void onPadAdded(GstElement*, GstPad* decoded, gpointer data) {
    auto& transcode = *static_cast<Transcode*>(data);
    // The current caps may not be set yet, so the pad's possible caps are queried instead. Either
    // call returns a reference, which is released at 604.
    GstCaps* caps = gst_pad_get_current_caps(decoded);
    if (!caps)
        caps = gst_pad_query_caps(decoded, nullptr);
    const GstStructure* structure =
        gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const std::string kind = structure ? gst_structure_get_name(structure) : "";
    // Width and height stay 0 when the caps do not carry them, so such a stream passes the size
    // check.
    int width = 0, height = 0;
    if (structure) {
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
    }
    gst_caps_unref(caps);

    std::unique_lock lock(transcode.mutex);
    if (kind == "video/x-raw" && !transcode.videoLinked) {
        transcode.videoLinked = true;
        lock.unlock();
        // The product is formed in 64 bits so large frame sizes cannot overflow int. For example,
        // 3840 x 2160 gives 8,294,400, which is compared with maximumPixels.
        const std::int64_t pixels = std::int64_t{width} * height;
        if (pixels > transcode.options->maximumPixels) {
            fail(transcode,
                 Error{inputError(transcode, "its frames of " + std::to_string(width) + " x " +
                                                 std::to_string(height) + " pixels are more than " +
                                                 std::to_string(transcode.options->maximumPixels) +
                                                 " pixels")});
            // An oversized stream is drained into a fakesink, so nothing blocks while the bus loop
            // stops.
            linkToNothing(transcode, decoded);
            return;
        }
        GstPad* entry = gst_element_get_static_pad(transcode.videoEntry, "sink");
        if (gst_pad_link(decoded, entry) != GST_PAD_LINK_OK)
            fail(transcode, Error{inputError(transcode, "its video cannot be converted")});
        gst_object_unref(entry);
        return;
    }
    if (kind == "audio/x-raw" && !transcode.audioLinked) {
        transcode.audioLinked = true;
        lock.unlock();
        linkAudio(transcode, decoded);
        return;
    }
    lock.unlock();
    linkToNothing(transcode, decoded);
}

void onNoMorePads(GstElement*, gpointer data) {
    auto& transcode = *static_cast<Transcode*>(data);
    bool video = false;
    {
        const std::lock_guard lock(transcode.mutex);
        // decodebin signals no-more-pads after its last pad-added, so videoLinked is final here.
        video = transcode.videoLinked;
    }
    if (!video)
        fail(transcode, Error{inputError(transcode, "has no video")});
}

// Builds the fixed part: the file, the decoder, the video branch, the muxer and the sink. The
// video branch converts to planar RGB for the filter (so that each channel is a plane of its
// own), then to 4:2:0 for the encoder.
Result<void> build(Transcode& transcode, int outputDescriptor) {
    const bool mp4 = transcode.options->container == VideoContainer::mp4;
    // The element order is fixed: the indices read at 670 to 678 and the link loop at 702 depend
    // on it.
    const std::vector<const char*> factories = {"filesrc",    "decodebin",
                                                "queue",      "videoconvert",
                                                "capsfilter", "videoconvert",
                                                "capsfilter", mp4 ? "x264enc" : "vp9enc",
                                                "queue",      mp4 ? "mp4mux" : "webmmux",
                                                "fdsink"};
    std::vector<GstElement*> elements;
    for (const char* factory : factories) {
        auto element = makeElement(factory);
        if (!element) {
            for (GstElement* unused : elements)
                gst_object_unref(unused);
            // Elements already added to the pipeline are freed with it, because transcodeVideo
            // owns the pipeline.
            return element.error();
        }
        elements.push_back(element.value());
    }
    for (GstElement* element : elements)
        gst_bin_add(GST_BIN(transcode.pipeline), element);
    GstElement* source = elements[0];
    GstElement* decoder = elements[1];
    GstElement* rgbFilter = elements[4];
    GstElement* yuvFilter = elements[6];
    GstElement* encoder = elements[7];
    GstElement* encodedQueue = elements[8];
    transcode.videoEntry = elements[2];
    transcode.muxer = elements[9];
    GstElement* sink = elements[10];
    transcode.sink = sink;

    g_object_set(source, "location", transcode.input->c_str(), nullptr);
    GstCaps* rgb = gst_caps_from_string("video/x-raw,format=GBR");
    g_object_set(rgbFilter, "caps", rgb, nullptr);
    gst_caps_unref(rgb);
    GstCaps* yuv = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(yuvFilter, "caps", yuv, nullptr);
    gst_caps_unref(yuv);
    if (mp4) {
        // Constant quality (x264's CRF) rather than the element's fixed 2 Mbit/s.
        gst_util_set_object_arg(G_OBJECT(encoder), "pass", "qual");
        g_object_set(encoder, "quantizer", 20u, nullptr);
    } else {
        gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "q");
        g_object_set(encoder, "cq-level", 24, "cpu-used", 4, "deadline", gint64{1}, "row-mt", TRUE,
                     nullptr);
    }
    g_object_set(encodedQueue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                 guint64{0}, nullptr);
    g_object_set(sink, "fd", outputDescriptor, nullptr);

    bool linked = gst_element_link(source, decoder);
    // Links queue, videoconvert, capsfilter, videoconvert, capsfilter, encoder and queue in turn
    // (indices 2 to 8). The decoder's pads are linked later, in onPadAdded.
    for (std::size_t i = 2; i + 1 < 9; ++i)
        linked = linked && gst_element_link(elements[i], elements[i + 1]);
    GstPad* muxerPad = gst_element_request_pad_simple(transcode.muxer, "video_%u");
    GstPad* queueSource = gst_element_get_static_pad(encodedQueue, "src");
    linked = linked && muxerPad && gst_pad_link(queueSource, muxerPad) == GST_PAD_LINK_OK;
    gst_object_unref(queueSource);
    if (muxerPad)
        gst_object_unref(muxerPad);
    linked = linked && gst_element_link(transcode.muxer, sink);
    if (!linked)
        return Error{"the GStreamer pipeline for " + transcode.input->string() +
                     " cannot be built"};

    GstPad* rgbSource = gst_element_get_static_pad(rgbFilter, "src");
    // The probe sits after the GBR capsfilter, so each buffer it sees is already planar RGB.
    gst_pad_add_probe(rgbSource, GST_PAD_PROBE_TYPE_BUFFER, filterFrame, &transcode, nullptr);
    gst_object_unref(rgbSource);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(onPadAdded), &transcode);
    g_signal_connect(decoder, "no-more-pads", G_CALLBACK(onNoMorePads), &transcode);
    return {};
}

bool isWithin(GstObject* object, GstElement* element) {
    // Walks up the object's parents, so a message from a child of the sink still counts as the
    // sink's.
    for (GstObject* at = object; at; at = GST_OBJECT_PARENT(at))
        if (at == GST_OBJECT(element))
            return true;
    return false;
}

// The error a GStreamer error message stands for, naming the file it concerns.
Error errorFrom(const Transcode& transcode, GstMessage* message,
                const std::vector<std::string>& missing) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = error ? error->message : "unknown error";
    const bool resource = error && error->domain == GST_RESOURCE_ERROR;
    const bool stream = error && error->domain == GST_STREAM_ERROR;
    const int code = error ? error->code : 0;
    g_clear_error(&error);
    g_free(debug);
    // The order of the checks decides which error wins. A missing plugin comes first, then any
    // message from the sink or a disk-full error, which name the output. Then come other resource
    // errors, then wrong-type stream errors, then the message's own text.
    if (!missing.empty())
        return Error{inputError(transcode, "cannot be decoded: the GStreamer plugin for " +
                                               missing.front() + " is missing")};
    if (isWithin(GST_MESSAGE_SRC(message), transcode.sink) ||
        (resource && code == GST_RESOURCE_ERROR_NO_SPACE_LEFT))
        return Error{transcode.options->outputName.string() + ": cannot be written: " + text};
    if (resource)
        return Error{inputError(transcode, text)};
    if (stream && (code == GST_STREAM_ERROR_TYPE_NOT_FOUND || code == GST_STREAM_ERROR_WRONG_TYPE))
        return Error{inputError(transcode, "not a video file that can be read")};
    return Error{inputError(transcode, text)};
}

void noteMissingPlugin(GstMessage* message, std::vector<std::string>& missing) {
    // Element messages that do not report a missing plugin are ignored.
    if (!gst_is_missing_plugin_message(message))
        return;
    gchar* description = gst_missing_plugin_message_get_description(message);
    if (description)
        missing.emplace_back(description);
    g_free(description);
}

} // namespace

Result<void> transcodeVideo(const std::filesystem::path& input, int outputDescriptor,
                            const VideoTranscodeOptions& options) {
    if (auto started = initialiseGStreamer(); !started)
        return started;
    Transcode transcode;
    transcode.input = &input;
    transcode.options = &options;
    // The unique_ptr unrefs the pipeline on every return, with all the elements added to it.
    Pipeline pipeline(gst_pipeline_new(nullptr));
    transcode.pipeline = pipeline.get();
    if (auto built = build(transcode, outputDescriptor); !built)
        return built;
    std::unique_ptr<GstBus, ObjectUnref> bus(gst_element_get_bus(pipeline.get()));
    std::vector<std::string> missing;
    std::optional<Error> failure;
    gint64 knownTotal = 0; // the duration, once known
    // The duration is queried on each report, and the last positive answer is kept. The progress
    // done is lastTime minus firstTime, clamped at 0. At the end it becomes the total: with a
    // known total of 10 s and a last frame at 9.96 s, the final report says 10 s of 10 s.
    const auto report = [&](bool atEnd) {
        if (!options.progress)
            return;
        gint64 queried = 0;
        if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &queried) && queried > 0)
            knownTotal = queried;
        const gint64 total = knownTotal;
        std::int64_t done = transcode.lastTime.load(std::memory_order_relaxed);
        {
            const std::lock_guard lock(transcode.mutex);
            done -= static_cast<std::int64_t>(transcode.firstTime.value_or(0));
        }
        if (atEnd && total > 0)
            done = total;
        options.progress(std::chrono::nanoseconds(std::max<std::int64_t>(done, 0)),
                         std::chrono::nanoseconds(total));
    };

    // A state-change failure only sets this generic error when the bus holds nothing. When a
    // message is pending, the loop reads it for a more precise reason.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE &&
        !gst_bus_have_pending(bus.get()))
        failure = Error{input.string() + ": cannot be opened"};
    bool finished = false;
    while (!failure && !finished) {
        // The 100 ms timeout lets the loop send progress while no message arrives.
        std::unique_ptr<GstMessage, MessageUnref> message(gst_bus_timed_pop_filtered(
            bus.get(), 100 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT |
                                        GST_MESSAGE_APPLICATION)));
        if (!message) {
            report(false);
            continue;
        }
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_EOS:
            finished = true;
            break;
        case GST_MESSAGE_ELEMENT:
            noteMissingPlugin(message.get(), missing);
            break;
        case GST_MESSAGE_APPLICATION: {
            // A failure of ours; a missing plugin said just before it is the better reason.
            while (GstMessage* pending = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ELEMENT)) {
                noteMissingPlugin(pending, missing);
                gst_message_unref(pending);
            }
            const std::lock_guard lock(transcode.mutex);
            if (!missing.empty())
                failure =
                    Error{inputError(transcode, "cannot be decoded: the GStreamer plugin for " +
                                                    missing.front() + " is missing")};
            else
                failure = transcode.failure.value_or(Error{input.string() + ": failed"});
            break;
        }
        case GST_MESSAGE_ERROR: {
            {
                const std::lock_guard lock(transcode.mutex);
                // A failure a streaming thread already stored takes priority over the bus error
                // that it may have caused.
                if (transcode.failure) {
                    failure = transcode.failure;
                    break;
                }
            }
            failure = errorFrom(transcode, message.get(), missing);
            break;
        }
        default:
            break;
        }
    }
    // At the end of a short input, the loop may not have asked for the duration yet: the
    // pipeline can still answer before it stops.
    if (!failure)
        report(true);
    // Stopping the pipeline ends the streaming threads before transcode goes out of scope. Only
    // after that is frameCaps released.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    gst_caps_replace(&transcode.frameCaps, nullptr);
    if (failure)
        return *failure;
    {
        // A streaming thread can store a failure after end of stream was popped, so the record is
        // checked once more.
        const std::lock_guard lock(transcode.mutex);
        if (transcode.failure)
            return *transcode.failure;
    }
    return {};
}

} // namespace kit
