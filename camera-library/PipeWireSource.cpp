/*
 * Streams one PipeWire camera on a capture thread and turns its frames into preview images and
 * still captures. start runs run() on that thread, which owns a pw_loop and builds a Run. Run
 * connects through the remote, waits for the registry, chooses a camera and opens a stream
 * offering raw and MJPEG formats, linking it itself when no session manager runs. Frames are
 * copied out in onProcess and handed under m_frameMutex to a converter thread, which publishes the
 * preview and completes waiting captures. Main-thread calls share the source's state under m_mutex
 * and reach the loop only through the wake event.
 */
#include "camera-library/PipeWireSource.h"

#include "camera-library/CaptureRequest.h"
#include "camera-library/FrameConversion.h"
#include "camera-library/PipeWireSession.h"
#include "camera-library/PreviewChannel.h"
#include "kit/core/Result.h"
#include "kit/io/Translation.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <thread>

namespace camlib {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Frames larger than this are refused before any allocation.
constexpr int largestFrameSide = 8192;
// Works together with the side limit: 8192 x 8192 passes each side check, but its 67,108,864
// pixels exceed this area, so isUsableSize refuses it; 7680 x 4320, at 33,177,600 pixels, passes.
constexpr long long largestFrameArea = 40'000'000;

// The raw formats offered, cheapest to turn into RGB first; formats with alpha are read as
// their padded twins.
struct RawFormat {
    spa_video_format format;
    PixelLayout layout;
};
// The order matters twice: rawFormatParam offers the formats in this order with the first as
// default, and layoutOf returns the layout of the first entry that matches.
constexpr std::array<RawFormat, 17> rawFormats{{
    {SPA_VIDEO_FORMAT_RGB, PixelLayout::rgb},
    {SPA_VIDEO_FORMAT_BGR, PixelLayout::bgr},
    {SPA_VIDEO_FORMAT_RGBx, PixelLayout::rgbx},
    {SPA_VIDEO_FORMAT_BGRx, PixelLayout::bgrx},
    {SPA_VIDEO_FORMAT_xRGB, PixelLayout::xrgb},
    {SPA_VIDEO_FORMAT_xBGR, PixelLayout::xbgr},
    {SPA_VIDEO_FORMAT_RGBA, PixelLayout::rgbx},
    {SPA_VIDEO_FORMAT_BGRA, PixelLayout::bgrx},
    {SPA_VIDEO_FORMAT_ARGB, PixelLayout::xrgb},
    {SPA_VIDEO_FORMAT_ABGR, PixelLayout::xbgr},
    {SPA_VIDEO_FORMAT_YUY2, PixelLayout::yuy2},
    {SPA_VIDEO_FORMAT_UYVY, PixelLayout::uyvy},
    {SPA_VIDEO_FORMAT_YVYU, PixelLayout::yvyu},
    {SPA_VIDEO_FORMAT_NV12, PixelLayout::nv12},
    {SPA_VIDEO_FORMAT_NV21, PixelLayout::nv21},
    {SPA_VIDEO_FORMAT_I420, PixelLayout::i420},
    {SPA_VIDEO_FORMAT_YV12, PixelLayout::yv12},
}};

// Linear search over the table; a negotiated format that is not in it gives none, and onFormat
// then refuses the stream.
std::optional<PixelLayout> layoutOf(spa_video_format format) {
    for (const RawFormat& raw : rawFormats)
        if (raw.format == format)
            return raw.layout;
    return std::nullopt;
}

// Checked before m_rgb is sized to area × 3 bytes; 1920 x 1080, for example, needs 6,220,800
// bytes.
bool isUsableSize(kit::PixelSize size) {
    return size.width > 0 && size.height > 0 && size.width <= largestFrameSide &&
           size.height <= largestFrameSide && size.area() <= largestFrameArea;
}

// The size and rate choices of an offered format: 1280 x 720 at 30 frames a second where the
// camera can, anything it can otherwise.
void addSizeAndRate(spa_pod_builder& builder) {
    spa_pod_frame choice{};
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    // A range choice lists its default first, then its minimum and maximum: 1280 x 720 preferred,
    // anything from 1 x 1 to 8192 x 8192 allowed.
    spa_pod_builder_rectangle(&builder, 1280, 720);
    spa_pod_builder_rectangle(&builder, 1, 1);
    spa_pod_builder_rectangle(&builder, largestFrameSide, largestFrameSide);
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    // The rate uses the same layout: 30/1 preferred, anything from 0/1 to 1000/1 accepted.
    spa_pod_builder_fraction(&builder, 30, 1);
    spa_pod_builder_fraction(&builder, 0, 1);
    spa_pod_builder_fraction(&builder, 1000, 1);
    spa_pod_builder_pop(&builder, &choice);
}

// Builds the EnumFormat object for raw video: an enumeration of every table format plus the shared
// size and rate ranges. The returned pod lives in the builder's storage and is valid only while
// that storage is.
const spa_pod* rawFormatParam(spa_pod_builder& builder) {
    spa_pod_frame object{}, choice{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
    // An enumeration's first value is its default.
    spa_pod_builder_id(&builder, rawFormats.front().format);
    for (const RawFormat& raw : rawFormats)
        spa_pod_builder_id(&builder, raw.format);
    spa_pod_builder_pop(&builder, &choice);
    addSizeAndRate(builder);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Offers compressed frames with the same size and rate choices; no format enumeration is needed,
// since onFormat maps any MJPEG stream to PixelLayout::mjpeg.
const spa_pod* mjpegFormatParam(spa_pod_builder& builder) {
    spa_pod_frame object{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_mjpg);
    addSizeAndRate(builder);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// Asks for 8 buffers by default, at least 4 and at most 16; the data-type flags allow plain
// pointers and memfds, which the stream maps because connectStream sets
// PW_STREAM_FLAG_MAP_BUFFERS.
const spa_pod* buffersParam(spa_pod_builder& builder) {
    spa_pod_frame object{}, choice{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_buffers, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&builder, 8);
    spa_pod_builder_int(&builder, 4);
    spa_pod_builder_int(&builder, 16);
    spa_pod_builder_pop(&builder, &choice);
    // Memory the stream can map; no DMA buffers, which would need the GPU to read.
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Flags, 0);
    spa_pod_builder_int(&builder, (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
    spa_pod_builder_pop(&builder, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// The bytes of one data block of a buffer that its chunk says are filled, or none when the
// block is not mapped or its chunk points outside it.
std::optional<FramePlane> planeOf(const spa_data& data) {
    // A corrupted chunk counts like an unmapped block, and stage then drops the whole frame.
    if (!data.data || !data.chunk || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
        return std::nullopt;
    const std::uint32_t offset = data.chunk->offset;
    const std::uint32_t size = data.chunk->size;
    // Written so nothing overflows: offset 100, size 50 and maxsize 120 fail because 50 > 120 -
    // 100 = 20, where summing offset and size could wrap for values near 2^32. Empty chunks are
    // refused as well.
    if (offset > data.maxsize || size > data.maxsize - offset || size == 0)
        return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(data.data) + offset;
    // The chunk's stride is signed; a value of zero or below is passed on as 0 rather than turning
    // into a huge unsigned number.
    const std::size_t stride = data.chunk->stride > 0 ? data.chunk->stride : 0;
    return FramePlane{{bytes, size}, stride};
}

// Telephoto keeps the centre half of each side: 1280 x 720 gives x 320, y 180, 640 x 360. Every
// other lens uses the whole frame.
kit::Rect cropFor(kit::PixelSize frame, Lens lens) {
    const kit::Rect whole{0, 0, static_cast<double>(frame.width),
                          static_cast<double>(frame.height)};
    if (lens != Lens::telephoto)
        return whole;
    return {whole.width() / 4, whole.height() / 4, whole.width() / 2, whole.height() / 2};
}

// Wraps a reason in the translated "PipeWire: {reason}" message used for most failures.
std::string failedDetail(const std::string& reason) {
    return kit::substitute(kit::tr("PipeWire: {reason}"), {{"reason", reason}});
}

} // namespace

// One connection's life on the capture thread: the session, the stream and, without a session
// manager, the link between the camera and the stream. Everything here runs on that thread.
class PipeWireSource::Run final : public PipeWireSession::Observer {
  public:
    explicit Run(PipeWireSource& source) : m_source(source) {}
    ~Run() override;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void execute(std::stop_token stop);
    // The main thread asked for something: a capture's deadline to keep.
    void wake() { armTimer(); }

    void cameraRemoved(const PipeWireCamera& camera) override;
    void connectionFailed(int error, const std::string& message) override;

  private:
    void fail(std::string detail);
    [[nodiscard]] bool isOver() const { return m_finished || m_source.isStopping(); }
    // Iterates the loop until `done` or the run is over; false when `deadline` passed first.
    bool iterateUntil(const std::function<bool()>& done,
                      std::optional<SteadyClock::time_point> deadline);
    bool connectStream();
    void linkToCamera();
    void armTimer();
    void expireCaptures();

    void onStateChanged(pw_stream_state state, const char* error);
    void onFormat(const spa_pod* param);
    // Copies the newest frame in and gives the buffer back at once: the loop that serves the
    // stream never waits on a conversion, so the camera's cycles go on at its pace (a camera
    // that misses cycles may stop sending).
    void onProcess();
    void stage(const spa_buffer& buffer);
    // The converter thread: turns what was staged last into the preview and the stills.
    void convertFrames();
    void convert();

    static const pw_stream_events streamEvents;
    static const pw_proxy_events linkEvents;

    // The owning source outlives the run: run() builds the Run on its own stack and clears m_run
    // before the Run is destroyed.
    PipeWireSource& m_source;
    std::unique_ptr<PipeWireSession> m_session;
    // A copy of the chosen camera: its id is linked from and matched in cameraRemoved, its serial
    // or name targets the stream.
    PipeWireCamera m_camera;
    pw_stream* m_stream = nullptr;
    spa_hook m_streamListener{};
    // Created by linkToCamera only when no session manager runs; destroyed first in ~Run.
    pw_proxy* m_link = nullptr;
    spa_hook m_linkListener{};
    // Timer on the loop, armed for the earliest capture deadline; null until execute has a stream.
    spa_source* m_timer = nullptr;
    // Set by fail; once set, iterateUntil stops and later failures are ignored, so only the first
    // detail reaches the channel.
    bool m_finished = false;
    bool m_announced = false; // availability published for this stream
    // The frame staged for the converter thread, and the format it has.
    struct Staged {
        // All planes of the frame, packed one after another.
        std::vector<std::uint8_t> bytes;
        // Each plane's offset into the bytes, length and stride.
        std::vector<std::array<std::size_t, 3>> planes;
        // True while the bytes hold a frame the converter has not yet taken.
        bool fresh = false;
    };
    // Guards the hand-off between the loop's thread (onFormat, stage) and the converter thread.
    std::mutex m_frameMutex;
    std::condition_variable m_frameStaged;
    std::optional<PixelLayout> m_layout; // guarded by m_frameMutex
    kit::PixelSize m_size;               // guarded by m_frameMutex
    Staged m_staged;                     // guarded by m_frameMutex
    bool m_converterStopping = false;    // guarded by m_frameMutex
    // Started in connectStream before the stream connects; joined in ~Run once the stream is gone.
    std::thread m_converter;

    // Converter thread only.
    Staged m_frame;
    // RGB output, 3 bytes a pixel, resized for each frame and reused across frames.
    std::vector<std::uint8_t> m_rgb;
};

// Each callback gets the Run from the user data given to pw_stream_add_listener and runs on the
// capture thread inside pw_loop_iterate.
const pw_stream_events PipeWireSource::Run::streamEvents = {
    .version = PW_VERSION_STREAM_EVENTS,
    .destroy = nullptr,
    .state_changed =
        [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
            static_cast<Run*>(data)->onStateChanged(state, error);
        },
    .control_info = nullptr,
    .io_changed = nullptr,
    .param_changed =
        [](void* data, std::uint32_t id, const spa_pod* param) {
            // Only the negotiated format is acted on; every other param change is ignored.
            if (id == SPA_PARAM_Format)
                static_cast<Run*>(data)->onFormat(param);
        },
    .add_buffer = nullptr,
    .remove_buffer = nullptr,
    .process = [](void* data) { static_cast<Run*>(data)->onProcess(); },
    .drained = nullptr,
    .command = nullptr,
    .trigger_done = nullptr,
};

const pw_proxy_events PipeWireSource::Run::linkEvents = {
    .version = PW_VERSION_PROXY_EVENTS,
    .destroy = nullptr,
    .bound = nullptr,
    .removed = nullptr,
    .done = nullptr,
    .error =
        [](void* data, int, int res, const char* message) {
            // A link error ends the run with the daemon's message, or with the text of the error
            // code when there is no message.
            static_cast<Run*>(data)->fail(failedDetail(message ? message : spa_strerror(res)));
        },
};

// The order is link, stream, converter thread, timer, then the session last, because the link and
// the stream were made on the session's core.
PipeWireSource::Run::~Run() {
    if (m_link) {
        spa_hook_remove(&m_linkListener);
        pw_proxy_destroy(m_link);
    }
    // The stream goes first: after it nothing stages a frame.
    if (m_stream) {
        spa_hook_remove(&m_streamListener);
        pw_stream_destroy(m_stream);
    }
    if (m_converter.joinable()) {
        {
            std::lock_guard lock(m_frameMutex);
            // The flag is set under the lock, so the converter cannot miss it between checking its
            // wait condition and going to sleep.
            m_converterStopping = true;
        }
        m_frameStaged.notify_all();
        // The join waits for a conversion in progress, which may still publish a frame or complete
        // captures.
        m_converter.join();
    }
    if (m_timer)
        pw_loop_destroy_source(m_source.m_loop, m_timer);
    m_session.reset();
}

// Publishes unavailability once per run; isOver then turns true, and the loops in iterateUntil and
// execute end.
void PipeWireSource::Run::fail(std::string detail) {
    if (m_finished)
        return;
    m_finished = true;
    m_source.m_channel->publishAvailability({false, std::move(detail)});
}

// A deadline becomes a millisecond timeout for each iteration; without one, -1 waits until some
// event arrives. Example: 250 ms left lets pw_loop_iterate wait at most 250 ms, after which `done`
// is checked again.
bool PipeWireSource::Run::iterateUntil(const std::function<bool()>& done,
                                       std::optional<SteadyClock::time_point> deadline) {
    while (!done() && !isOver()) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - SteadyClock::now());
            // Truncation counts a remainder under 1 ms as passed: 400 µs left becomes 0 ms and
            // returns false, so the loop never spins with a zero timeout.
            if (left.count() <= 0)
                return false;
            timeout = static_cast<int>(left.count());
        }
        const int result = pw_loop_iterate(m_source.m_loop, timeout);
        // An interrupted wait is simply repeated; any other loop error fails the run yet still
        // returns true, so callers learn of it through isOver, not through the result.
        if (result < 0 && result != -EINTR) {
            fail(failedDetail(spa_strerror(result)));
            return true;
        }
    }
    return true;
}

// Runs a connection's steps in order: reach the daemon, wait for its registry, choose the camera,
// open the stream, then serve the loop until the run is over. Every early return leaves cleanup to
// ~Run.
void PipeWireSource::Run::execute(std::stop_token stop) {
    RemoteConnection connection = connectRemote(m_source.m_settings.remote, stop);
    // A stop during connecting, such as while the portal waits on the user, ends quietly without
    // publishing a failure.
    if (m_source.isStopping())
        return;
    if (connection.status != RemoteConnection::Status::connected)
        return fail(connection.detail);
    std::string error;
    m_session = PipeWireSession::connect(m_source.m_loop, std::move(connection.fd), this, error);
    if (!m_session)
        return fail(failedDetail(error));
    // Both sync rounds, the registry and then the nodes' details, must finish within
    // connectTimeout.
    const auto deadline = SteadyClock::now() + m_source.m_settings.connectTimeout;
    if (!iterateUntil([this] { return m_session->isSynced(); }, deadline))
        return fail(kit::tr("PipeWire did not answer."));
    // iterateUntil also returns true when the run ended inside it, so its result alone does not
    // mean synced.
    if (isOver())
        return;

    const std::string& wanted = m_source.m_settings.nodeName;
    {
        // The camera list and the chosen name are shared with the main thread's name(), isFront()
        // and flip().
        std::lock_guard lock(m_source.m_mutex);
        m_source.m_cameras = m_session->cameras();
        // m_activeName carries the last choice, or a flip's, into this run, so a reconnect picks
        // the same camera while it is still listed.
        const auto index = chooseCamera(m_source.m_cameras, wanted, m_source.m_activeName);
        if (index) {
            m_camera = m_source.m_cameras[*index];
            m_source.m_activeName = m_camera.name;
        }
    }
    // m_camera stays default-built when no index was chosen; a camera with neither name nor serial
    // could not be targeted either, so both cases end here.
    if (m_camera.name.empty() && m_camera.serial.empty())
        return fail(wanted.empty()
                        ? std::string(kit::tr("PipeWire offers no camera."))
                        : kit::substitute(kit::tr("PipeWire offers no camera named {name}."),
                                          {{"name", wanted}}));
    if (!connectStream())
        return;
    // The timer's callback calls armTimer, which expires due captures and then re-arms the same
    // timer.
    m_timer = pw_loop_add_timer(
        m_source.m_loop, [](void* data, std::uint64_t) { static_cast<Run*>(data)->armTimer(); },
        this);
    armTimer();
    // Serves the loop with no end condition of its own: only fail or a stop request ends it.
    iterateUntil([] { return false; }, std::nullopt);
}

bool PipeWireSource::Run::connectStream() {
    // The serial names this very node, also after another node took its name.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_NODE_NAME, "prisel-camera", PW_KEY_TARGET_OBJECT,
        (m_camera.serial.empty() ? m_camera.name : m_camera.serial).c_str(), nullptr);
    // pw_stream_new takes ownership of props, whether or not it succeeds.
    m_stream = pw_stream_new(m_session->core(), "Prisel camera", props);
    if (!m_stream) {
        fail(failedDetail(spa_strerror(-errno)));
        return false;
    }
    pw_stream_add_listener(m_stream, &m_streamListener, &streamEvents, this);
    // The converter starts before connecting so the first staged frame has a reader; if connecting
    // fails, ~Run still joins it.
    m_converter = std::thread([this] { convertFrames(); });

    // 1024 bytes hold both format offers; both pods point into this storage, which must outlive
    // pw_stream_connect.
    std::array<std::uint8_t, 1024> storage{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, storage.data(), storage.size());
    const spa_pod* raw = rawFormatParam(builder);
    const spa_pod* mjpeg = mjpegFormatParam(builder);
    std::array<const spa_pod*, 2> params{raw, mjpeg};
    // A session manager links streams that ask for it; without one, linkToCamera does.
    auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT);
    if (m_session->hasSessionManager())
        flags = static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_AUTOCONNECT);
    // PW_ID_ANY leaves the target to PW_KEY_TARGET_OBJECT for a session manager, or to
    // linkToCamera without one.
    const int result = pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags,
                                         params.data(), static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        fail(failedDetail(spa_strerror(result)));
        return false;
    }
    return true;
}

// Called on each paused or streaming state; m_link makes it link only once, and the stream's node
// id is known only after the daemon made the node. The link runs from the camera's node to this
// stream's node, and object.linger false removes it with this client.
void PipeWireSource::Run::linkToCamera() {
    if (m_link || m_session->hasSessionManager())
        return;
    const std::uint32_t node = pw_stream_get_node_id(m_stream);
    if (node == SPA_ID_INVALID)
        return;
    const std::string output = std::to_string(m_camera.id), input = std::to_string(node);
    pw_properties* props =
        pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, output.c_str(), PW_KEY_LINK_INPUT_NODE,
                          input.c_str(), PW_KEY_OBJECT_LINGER, "false", nullptr);
    m_link = static_cast<pw_proxy*>(pw_core_create_object(m_session->core(), "link-factory",
                                                          PW_TYPE_INTERFACE_Link, PW_VERSION_LINK,
                                                          &props->dict, 0));
    // The dictionary is no longer needed once the call returns, so the properties are freed here
    // on success and failure alike.
    pw_properties_free(props);
    if (!m_link)
        return fail(failedDetail(spa_strerror(-errno)));
    pw_proxy_add_listener(m_link, &m_linkListener, &linkEvents, this);
}

void PipeWireSource::Run::onStateChanged(pw_stream_state state, const char* error) {
    if (state == PW_STREAM_STATE_ERROR)
        return fail(failedDetail(error ? error : spa_strerror(-EIO)));
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
        linkToCamera();
}

// Called when negotiation fixes a format; a null param clears it and is ignored. A raw format
// needs a layout from the table, MJPEG is taken as it comes, and either must pass isUsableSize
// before anything is allocated.
void PipeWireSource::Run::onFormat(const spa_pod* param) {
    if (!param)
        return;
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video)
        return;
    std::optional<PixelLayout> layout;
    kit::PixelSize size;
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) >= 0) {
            layout = layoutOf(info.format);
            size = {static_cast<int>(info.size.width), static_cast<int>(info.size.height)};
        }
    } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
        spa_video_info_mjpg info{};
        if (spa_format_video_mjpg_parse(param, &info) >= 0) {
            layout = PixelLayout::mjpeg;
            size = {static_cast<int>(info.size.width), static_cast<int>(info.size.height)};
        }
    }
    if (!layout || !isUsableSize(size)) {
        // The error moves the stream into its error state, which onStateChanged turns into a
        // failure of the run.
        pw_stream_set_error(m_stream, -EINVAL, "unsupported video format");
        return;
    }
    {
        std::lock_guard lock(m_frameMutex);
        m_layout = layout;
        m_size = size;
        // A frame staged under the old format is dropped, so the converter never reads it with the
        // new layout and size.
        m_staged.fresh = false;
    }
    {
        std::lock_guard lock(m_source.m_mutex);
        // Published for streamInfo(), name() and isFront(), which prefer it over the cached camera
        // list.
        m_source.m_stream = StreamInfo{m_camera, *layout, size};
    }
    std::array<std::uint8_t, 256> storage{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, storage.data(), storage.size());
    // The buffer needs are announced only once a format is fixed.
    const spa_pod* buffers = buffersParam(builder);
    pw_stream_update_params(m_stream, &buffers, 1);
}

void PipeWireSource::Run::onProcess() {
    // Only the newest frame matters; older ones waiting in the queue go straight back.
    pw_buffer* newest = nullptr;
    // Example: with three buffers waiting, the first two are queued back as later ones come out,
    // and only the third is staged.
    while (pw_buffer* next = pw_stream_dequeue_buffer(m_stream)) {
        if (newest)
            pw_stream_queue_buffer(m_stream, newest);
        newest = next;
    }
    if (!newest)
        return;
    if (newest->buffer)
        stage(*newest->buffer);
    // The buffer goes back at once, because stage has already copied its bytes.
    pw_stream_queue_buffer(m_stream, newest);
}

// Runs under m_frameMutex, so the layout and size cannot change mid-copy. A multi-plane layout
// takes one data block per plane when the buffer has enough; otherwise the first block is split
// with planesInOneBuffer. Any bad block drops the whole frame.
void PipeWireSource::Run::stage(const spa_buffer& buffer) {
    {
        std::lock_guard lock(m_frameMutex);
        if (!m_layout || buffer.n_datas == 0)
            return;
        const int count = planeCount(*m_layout);
        std::vector<FramePlane> planes;
        if (count > 1 && buffer.n_datas >= static_cast<std::uint32_t>(count)) {
            for (int i = 0; i < count; ++i) {
                const auto plane = planeOf(buffer.datas[i]);
                if (!plane)
                    return;
                planes.push_back(*plane);
            }
        } else {
            const auto first = planeOf(buffer.datas[0]);
            if (!first)
                return;
            auto split = planesInOneBuffer(*m_layout, m_size, first->data, first->stride);
            if (!split)
                return;
            planes = std::move(*split);
        }
        // Planes are packed back to back: NV12 at 1280 x 720 in blocks of 921,600 and 460,800
        // bytes gives offsets 0 and 921,600 and 1,382,400 bytes in all.
        std::size_t total = 0;
        for (const FramePlane& plane : planes)
            total += plane.data.size();
        m_staged.bytes.resize(total);
        m_staged.planes.clear();
        std::size_t offset = 0;
        for (const FramePlane& plane : planes) {
            std::memcpy(m_staged.bytes.data() + offset, plane.data.data(), plane.data.size());
            m_staged.planes.push_back({offset, plane.data.size(), plane.stride});
            offset += plane.data.size();
        }
        // Overwrites any frame the converter has not taken yet, so only the newest one is ever
        // converted.
        m_staged.fresh = true;
    }
    // Notified after unlocking, so the woken converter does not block straight away on the mutex.
    m_frameStaged.notify_one();
}

void PipeWireSource::Run::convertFrames() {
    while (true) {
        {
            std::unique_lock lock(m_frameMutex);
            // Sleeps until a frame is fresh or the run ends; stopping wins over a frame still
            // waiting.
            m_frameStaged.wait(lock, [this] { return m_staged.fresh || m_converterStopping; });
            if (m_converterStopping)
                return;
        }
        convert();
    }
}

// Converts what was staged last, outside m_frameMutex so stage is never held up by a conversion.
void PipeWireSource::Run::convert() {
    std::optional<PixelLayout> layout;
    kit::PixelSize size;
    {
        std::lock_guard lock(m_frameMutex);
        if (!m_staged.fresh)
            return;
        // Swapping rather than copying hands over the bytes and gives both vectors' capacity back
        // for reuse; allocation happens only when frames grow.
        std::swap(m_staged, m_frame);
        m_staged.fresh = false;
        layout = m_layout;
        size = m_size;
    }
    if (!layout)
        return;
    std::vector<FramePlane> planes;
    for (const auto& [offset, length, stride] : m_frame.planes)
        planes.push_back({std::span(m_frame.bytes).subspan(offset, length), stride});
    m_rgb.resize(static_cast<std::size_t>(size.area()) * 3);

    kit::PixelSize previewSize;
    double scale = 1;
    Lens lens = Lens::wide;
    std::vector<PendingCapture> ready;
    {
        std::lock_guard lock(m_source.m_mutex);
        previewSize = m_source.m_previewSize;
        scale = m_source.m_scale;
        lens = m_source.m_lens;
        // Every pending capture is taken for this frame, whatever its WantedFrame.
        ready = m_source.m_pending.takeAll();
    }
    // The preview is resampled straight from the camera's pixels, converting only what it
    // reads; the whole frame is converted only for a capture waiting for it (and for MJPEG).
    const kit::Rect crop = cropFor(size, lens);
    const auto rows = RowConverter::create(*layout, size, planes);
    // The whole frame is converted when a capture waits or when the layout has no row converter.
    const bool whole = !ready.empty() || !rows;
    if (whole && !convertToRgb24(*layout, size, planes, m_rgb)) {
        // A damaged frame: whoever waits takes the next one, by the same deadline.
        std::lock_guard lock(m_source.m_mutex);
        // The captures go back ahead of any added meanwhile and keep their deadlines.
        m_source.m_pending.putBack(std::move(ready));
        return;
    }
    // Availability is published with the first good frame, not on connecting, so the camera counts
    // as live only once pixels arrive.
    if (!m_announced) {
        m_announced = true;
        m_source.m_channel->publishAvailability({true, {}});
    }
    const Rgb24Frame frame{m_rgb, size};
    // An empty preview size, unset or refused by setPreviewSize, skips the preview while captures
    // are still completed.
    if (!previewSize.isEmpty()) {
        auto preview = whole ? fillFromRgb24(frame, crop, previewSize)
                             : fillFromRows(*rows, size, crop, previewSize);
        if (preview)
            m_source.m_channel->publishFrame(preview->withScale(scale));
    }
    if (ready.empty())
        return;
    // completeAll runs outside m_mutex; the captures get the cropped frame, so a telephoto capture
    // holds only the centre half.
    completeAll(std::move(ready), imageFromRgb24(frame, crop));
}

// Expires due captures, then points the timer at the earliest deadline left; with none left, a
// zero time disarms it. When called through wake before the timer exists, it only expires.
void PipeWireSource::Run::armTimer() {
    expireCaptures();
    if (!m_timer)
        return;
    std::optional<SteadyClock::time_point> next;
    {
        std::lock_guard lock(m_source.m_mutex);
        next = m_source.m_pending.nextDeadline();
    }
    timespec value{};
    if (next) {
        // At least 1 ns, since a deadline that has already passed must still fire and zero would
        // disarm the timer. Example: 1.5 s left gives tv_sec 1 and tv_nsec 500,000,000.
        const auto wait = std::max(std::chrono::nanoseconds(1), *next - SteadyClock::now());
        value.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
        value.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
    }
    // A zero time disarms the timer.
    pw_loop_update_timer(m_source.m_loop, m_timer, &value, nullptr, false);
}

// Completes timed-out captures without a frame, outside the lock.
void PipeWireSource::Run::expireCaptures() {
    std::vector<PendingCapture> expired;
    {
        std::lock_guard lock(m_source.m_mutex);
        expired = m_source.m_pending.takeExpired(SteadyClock::now());
    }
    completeAll(std::move(expired));
}

void PipeWireSource::Run::cameraRemoved(const PipeWireCamera& camera) {
    // Only the removal of the streamed node ends the run; other cameras coming and going are
    // ignored.
    if (camera.id != m_camera.id)
        return;
    fail(kit::substitute(kit::tr("{camera} went away. Prisel looks for it again when the camera "
                                 "screen comes back."),
                         {{"camera", m_camera.label()}}));
}

void PipeWireSource::Run::connectionFailed(int error, const std::string& message) {
    // -EPIPE means the daemon went away; any other core error passes on the daemon's message.
    if (error == -EPIPE)
        return fail(
            kit::tr("PipeWire stopped. Prisel connects again when the camera screen comes back."));
    fail(failedDetail(message));
}

// Creates the loop and its wake event once for the source's whole life, so every run reuses them;
// without a loop, run() publishes an out-of-memory failure.
PipeWireSource::PipeWireSource(std::shared_ptr<PreviewChannel> channel, Settings settings,
                               std::vector<PipeWireCamera> cameras)
    : m_channel(std::move(channel)), m_settings(std::move(settings)),
      m_cameras(std::move(cameras)) {
    PipeWireSession::initialise();
    m_loop = pw_loop_new(nullptr);
    if (m_loop)
        m_wake = pw_loop_add_event(
            m_loop,
            [](void* data, std::uint64_t) {
                // Runs on the capture thread, inside the loop's iteration.
                auto* source = static_cast<PipeWireSource*>(data);
                if (source->m_run)
                    source->m_run->wake();
            },
            this);
}

// Stops the thread before the wake event and the loop it uses are destroyed.
PipeWireSource::~PipeWireSource() {
    stop();
    if (m_loop) {
        if (m_wake)
            pw_loop_destroy_source(m_loop, m_wake);
        pw_loop_destroy(m_loop);
    }
}

void PipeWireSource::start() {
    m_thread.start([this](std::stop_token stop) { run(std::move(stop)); });
}

void PipeWireSource::stop() {
    // The stop token ends a connection still being made; the wake ends the loop's wait.
    m_thread.stop(nullptr, [this] { wake(); });
}

// The main thread's only way into the loop: the signalled event's handler runs on the capture
// thread and re-arms the timer through the Run.
void PipeWireSource::wake() {
    if (m_loop && m_wake)
        pw_loop_signal_event(m_loop, m_wake);
}

// Takes m_mutex, so callers on the capture thread such as Run::isOver must not already hold it.
bool PipeWireSource::isStopping() const {
    std::lock_guard lock(m_mutex);
    return m_thread.isStopping();
}

// Builds the Run on this thread's stack between entering and leaving the loop; m_run points at it
// only while execute runs, for the wake handler.
void PipeWireSource::run(std::stop_token stop) {
    if (!m_loop) {
        m_channel->publishAvailability({false, failedDetail(kit::errorText(ENOMEM))});
    } else {
        pw_loop_enter(m_loop);
        {
            Run run(*this);
            m_run = &run;
            run.execute(std::move(stop));
            m_run = nullptr;
        }
        pw_loop_leave(m_loop);
    }
    // After the run, the thread is marked ended and the stream info cleared under m_mutex, so
    // capture() stops queueing before the leftovers are completed without a frame.
    std::vector<PendingCapture> abandoned;
    {
        std::lock_guard lock(m_mutex);
        m_thread.markEnded();
        m_stream.reset();
        abandoned = m_pending.takeAll();
    }
    completeAll(std::move(abandoned));
}

// While the thread takes work, queues the request with a deadline of now plus captureTimeout and
// wakes the loop so the timer is re-armed for it; otherwise completes it at once with no frame.
// The second parameter is ignored.
void PipeWireSource::capture(std::shared_ptr<CaptureRequest> request, bool) {
    {
        std::lock_guard lock(m_mutex);
        if (m_thread.isTakingWork()) {
            m_pending.add({std::move(request), SteadyClock::now() + m_settings.captureTimeout});
            request = nullptr;
        }
    }
    // Not taken: the source is stopped or its camera is gone.
    if (request)
        request->complete(std::nullopt);
    else
        wake();
}

void PipeWireSource::setPreviewSize(kit::PixelSize pixels, double scale) {
    std::lock_guard lock(m_mutex);
    // Sizes beyond the pixel limits become empty, which turns the preview off; a scale of zero or
    // below becomes 1.
    m_previewSize = kit::isWithinPixelLimits(pixels) ? pixels : kit::PixelSize{};
    m_scale = scale > 0 ? scale : 1;
}

void PipeWireSource::setLens(Lens lens) {
    std::lock_guard lock(m_mutex);
    m_lens = lens;
}

// Callers hold m_mutex. Chooses from the cached list the same way execute does: nodeName first,
// then m_activeName as the preference.
std::optional<std::size_t> PipeWireSource::activeIndex() const {
    return chooseCamera(m_cameras, m_settings.nodeName, m_activeName);
}

// The streamed camera while a format is fixed, else the camera a run would choose; empty when
// there is none.
std::string PipeWireSource::name() const {
    std::lock_guard lock(m_mutex);
    if (m_stream)
        return m_stream->camera.label();
    const auto index = activeIndex();
    return index ? m_cameras[*index].label() : std::string();
}

// An unknown location counts as front, and so does having no camera at all.
bool PipeWireSource::isFront() const {
    std::lock_guard lock(m_mutex);
    if (m_stream)
        return m_stream->camera.front.value_or(true);
    const auto index = activeIndex();
    return !index || m_cameras[*index].front.value_or(true);
}

// Moves to the next camera that faces the other way, or simply to the next one when all face
// alike, and restarts a running thread. Nothing happens with a fixed nodeName, with fewer than two
// cameras or without a current camera. Example: back A, front B, back C with A active gives B;
// back A, back C with A active gives C.
void PipeWireSource::flip() {
    bool restart = false;
    {
        std::lock_guard lock(m_mutex);
        const auto current = activeIndex();
        if (!m_settings.nodeName.empty() || m_cameras.size() < 2 || !current)
            return;
        const bool front = m_cameras[*current].front.value_or(true);
        std::size_t next = (*current + 1) % m_cameras.size();
        for (std::size_t step = 1; step < m_cameras.size(); ++step) {
            const std::size_t candidate = (*current + step) % m_cameras.size();
            if (m_cameras[candidate].front.value_or(true) != front) {
                next = candidate;
                break;
            }
        }
        // Only the name is stored; the restarted run picks it up as its preferred camera.
        m_activeName = m_cameras[next].name;
        // A thread that has ended is not restarted; the choice waits for the next start.
        restart = !m_thread.hasEnded();
    }
    if (!restart)
        return;
    stop();
    start();
}

std::optional<PipeWireSource::StreamInfo> PipeWireSource::streamInfo() const {
    std::lock_guard lock(m_mutex);
    return m_stream;
}

// Returns a copy of the list that each run refreshes from the registry.
std::vector<PipeWireCamera> PipeWireSource::cameras() const {
    std::lock_guard lock(m_mutex);
    return m_cameras;
}

} // namespace camlib
