/*
 * Implements VideoDevice over libv4l2 for one /dev/video node. open checks the node with plain
 * system calls, then hands it to libv4l2 with conversion off and adds an eventfd and a
 * libv4lconvert context. State owns all of these plus the buffer mappings and releases them when
 * the device goes away. Streaming follows the V4L2 order: setFormat, requestBuffers, mapBuffer for
 * each buffer, queueBuffer, streamOn, then poll and dequeueBuffer in a loop. setFormat also
 * records the format that convertToRgb24 decodes.
 */
#include "camera-library/V4l2Device.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libv4l2.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace camlib {

namespace {

// v4l2_ioctl, repeated while a signal interrupts it.
int ioctlRetrying(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = v4l2_ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Folds a failed ioctl into a Result carrying its errno.
kit::Result<void> call(int fd, unsigned long request, void* argument) {
    if (ioctlRetrying(fd, request, argument) == -1)
        return kit::Error::fromErrno(errno);
    return {};
}

std::uint32_t controlId(DeviceControl which) {
    switch (which) {
    case DeviceControl::zoom:
        return V4L2_CID_ZOOM_ABSOLUTE;
    case DeviceControl::autoFocus:
        return V4L2_CID_FOCUS_AUTO;
    case DeviceControl::autoFocusStart:
        return V4L2_CID_AUTO_FOCUS_START;
    case DeviceControl::torch:
        return V4L2_CID_FLASH_LED_MODE;
    }
    // This is reached only for a value outside the enumeration.
    return 0;
}

// Adds `size` only if it lies inside the range and on its step grid, skipping duplicates. With
// min_width 160 and step 16, a width of 1280 passes because (1280 - 160) % 16 is 0.
void addIfWithin(std::vector<kit::PixelSize>& sizes, kit::PixelSize size,
                 const v4l2_frmsize_stepwise& range) {
    const auto w = static_cast<std::uint32_t>(size.width),
               h = static_cast<std::uint32_t>(size.height);
    if (w < range.min_width || w > range.max_width || h < range.min_height || h > range.max_height)
        return;
    if (range.step_width > 1 && (w - range.min_width) % range.step_width != 0)
        return;
    if (range.step_height > 1 && (h - range.min_height) % range.step_height != 0)
        return;
    // The range's maximum may itself be 1920 x 1080, so duplicates are skipped.
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
        sizes.push_back(size);
}

} // namespace

// Owns every resource of an open device. The destructor unmaps the buffers before closing the
// descriptor they came from.
struct V4l2Device::State {
    int fd = -1;
    int wake = -1;
    v4lconvert_data* converter = nullptr;
    // The last format the driver accepted in setFormat. convertToRgb24 decodes with it.
    v4l2_format format{};
    struct Mapping {
        void* start = nullptr;
        std::size_t length = 0;
    };
    std::vector<Mapping> mappings;

    ~State() {
        for (const Mapping& m : mappings)
            v4l2_munmap(m.start, m.length);
        if (converter)
            v4lconvert_destroy(converter);
        if (fd >= 0)
            v4l2_close(fd);
        if (wake >= 0)
            ::close(wake);
    }
};

namespace {

// libv4l2 writes its errors to stderr unless given a log file of its own; they are the
// program's to report, so they go nowhere.
void silenceLibraryMessages() {
    // The static initialiser runs once even with concurrent callers. A log file already set is
    // left alone.
    static const bool silenced = [] {
        if (!v4l2_log_file)
            v4l2_log_file = std::fopen("/dev/null", "we");
        return true;
    }();
    (void)silenced;
}

// Whether `fd` is a character device whose driver answers the V4L2 capability query; the errno
// when it is not (ENOTTY for a file, a folder or another kind of device). Asked before libv4l2
// sees the node, which would otherwise complain on stderr.
int checkVideoDevice(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    if (!S_ISCHR(info.st_mode))
        return ENOTTY;
    v4l2_capability caps{};
    int result;
    do {
        // Plain ioctl is used because libv4l2 has not taken this descriptor yet.
        result = ::ioctl(fd, VIDIOC_QUERYCAP, &caps);
    } while (result == -1 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

} // namespace

kit::Result<std::unique_ptr<VideoDevice>> V4l2Device::open(const std::string& path) {
    silenceLibraryMessages();
    auto state = std::make_unique<State>();
    // O_NONBLOCK makes VIDIOC_DQBUF fail with EAGAIN instead of blocking, so waiting happens in
    // poll, where interrupt can end it.
    const int raw = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0)
        return kit::Error::fromErrno(errno);
    if (const int error = checkVideoDevice(raw); error != 0) {
        ::close(raw);
        return kit::Error::fromErrno(error);
    }
    // Raw frames: the native format is converted once, by convertToRgb24.
    state->fd = v4l2_fd_open(raw, V4L2_DISABLE_CONVERSION);
    if (state->fd < 0) {
        // errno is saved before close can change it. A failure that left errno at 0 is reported as
        // ENOTTY.
        const int error = errno;
        ::close(raw);
        return kit::Error::fromErrno(error != 0 ? error : ENOTTY);
    }
    state->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // From here on, early returns leave cleanup to State's destructor, which closes the device
    // descriptor.
    if (state->wake < 0)
        return kit::Error::fromErrno(errno);
    state->converter = v4lconvert_create(state->fd);
    if (!state->converter)
        return kit::Error::fromErrno(ENOMEM);
    // The constructor is private, so make_unique cannot be used.
    return std::unique_ptr<VideoDevice>(new V4l2Device(std::move(state)));
}

V4l2Device::V4l2Device(std::unique_ptr<State> state) : m_state(std::move(state)) {}

V4l2Device::~V4l2Device() = default;

kit::Result<DeviceCapabilities> V4l2Device::capabilities() {
    v4l2_capability caps{};
    if (ioctlRetrying(m_state->fd, VIDIOC_QUERYCAP, &caps) == -1)
        return kit::Error::fromErrno(errno);
    // When device_caps is present it describes this node, rather than the whole physical device.
    const std::uint32_t flags =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    DeviceCapabilities out;
    // The card field need not end in a NUL, so strnlen bounds the copy to the array.
    out.card.assign(reinterpret_cast<const char*>(caps.card),
                    strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
    out.videoCapture = (flags & V4L2_CAP_VIDEO_CAPTURE) != 0;
    out.streaming = (flags & V4L2_CAP_STREAMING) != 0;
    return out;
}

std::vector<PixelFormatInfo> V4l2Device::formats() {
    std::vector<PixelFormatInfo> out;
    // The driver refusing an index ends the list. The cap of 256 bounds the loop if it never
    // refuses.
    for (std::uint32_t index = 0; index < 256; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctlRetrying(m_state->fd, VIDIOC_ENUM_FMT, &description) == -1)
            break;
        // Formats libv4l2 would make by converting are skipped, so only native ones are listed.
        if (description.flags & V4L2_FMT_FLAG_EMULATED)
            continue;
        out.push_back(
            {description.pixelformat, (description.flags & V4L2_FMT_FLAG_COMPRESSED) != 0});
    }
    return out;
}

std::vector<kit::PixelSize> V4l2Device::frameSizes(FourCc format) {
    std::vector<kit::PixelSize> out;
    for (std::uint32_t index = 0; index < 256; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = format;
        if (ioctlRetrying(m_state->fd, VIDIOC_ENUM_FRAMESIZES, &size) == -1)
            break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            out.push_back(
                {static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)});
            continue;
        }
        // A range: its largest size and the common sizes inside it.
        const v4l2_frmsize_stepwise& range = size.stepwise;
        // Continuous ranges report step 1, which addIfWithin treats as no grid.
        addIfWithin(out, {static_cast<int>(range.max_width), static_cast<int>(range.max_height)},
                    range);
        addIfWithin(out, {1920, 1080}, range);
        addIfWithin(out, {1280, 720}, range);
        addIfWithin(out, {640, 480}, range);
        // A stepwise or continuous answer comes alone at index 0, so nothing follows it.
        break;
    }
    return out;
}

std::vector<FrameInterval> V4l2Device::frameIntervals(FourCc format, kit::PixelSize size) {
    std::vector<FrameInterval> out;
    for (std::uint32_t index = 0; index < 256; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = format;
        interval.width = static_cast<std::uint32_t>(size.width);
        interval.height = static_cast<std::uint32_t>(size.height);
        if (ioctlRetrying(m_state->fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == -1)
            break;
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            out.push_back({interval.discrete.numerator, interval.discrete.denominator});
            continue;
        }
        // A range: its fastest interval, and 1/30 when it lies inside.
        const v4l2_frmival_stepwise& range = interval.stepwise;
        // The range's min interval is the shortest, so its rate is the fastest.
        out.push_back({range.min.numerator, range.min.denominator});
        const FrameInterval thirty{1, 30};
        // With min 1/60 and max 1/5 the rates are 60 and 5, so 30 lies between them and 1/30 is
        // added.
        if (FrameInterval{range.min.numerator, range.min.denominator}.rate() >= 30 &&
            FrameInterval{range.max.numerator, range.max.denominator}.rate() <= 30)
            out.push_back(thirty);
        break;
    }
    return out;
}

kit::Result<StreamFormat> V4l2Device::setFormat(FourCc format, kit::PixelSize size) {
    v4l2_format requested{};
    requested.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    requested.fmt.pix.pixelformat = format;
    requested.fmt.pix.width = static_cast<std::uint32_t>(size.width);
    requested.fmt.pix.height = static_cast<std::uint32_t>(size.height);
    // V4L2_FIELD_ANY lets the driver pick the field order.
    requested.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver may change the fourcc or size, and writes its choice back into `requested`.
    if (ioctlRetrying(m_state->fd, VIDIOC_S_FMT, &requested) == -1)
        return kit::Error::fromErrno(errno);
    m_state->format = requested;
    const v4l2_pix_format& pix = requested.fmt.pix;
    // Clamping to 2^30 keeps the cast to int from overflowing on an absurd driver answer.
    return StreamFormat{pix.pixelformat,
                        {static_cast<int>(std::min<std::uint32_t>(pix.width, 1u << 30)),
                         static_cast<int>(std::min<std::uint32_t>(pix.height, 1u << 30))},
                        pix.bytesperline,
                        pix.sizeimage};
}

kit::Result<FrameInterval> V4l2Device::setFrameInterval(FrameInterval interval) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe.numerator = interval.numerator;
    parameters.parm.capture.timeperframe.denominator = interval.denominator;
    if (ioctlRetrying(m_state->fd, VIDIOC_S_PARM, &parameters) == -1)
        return kit::Error::fromErrno(errno);
    // The driver writes the interval it settled on back into the same structure.
    const v4l2_fract& chosen = parameters.parm.capture.timeperframe;
    return FrameInterval{chosen.numerator, chosen.denominator};
}

kit::Result<std::uint32_t> V4l2Device::requestBuffers(std::uint32_t count) {
    v4l2_requestbuffers request{};
    request.count = count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (ioctlRetrying(m_state->fd, VIDIOC_REQBUFS, &request) == -1)
        return kit::Error::fromErrno(errno);
    // The driver may grant a different count than asked, including fewer.
    return request.count;
}

kit::Result<std::span<const std::uint8_t>> V4l2Device::mapBuffer(std::uint32_t index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (ioctlRetrying(m_state->fd, VIDIOC_QUERYBUF, &buffer) == -1)
        return kit::Error::fromErrno(errno);
    if (buffer.length == 0)
        return kit::Error::fromErrno(EINVAL);
    void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_state->fd,
                            buffer.m.offset);
    if (start == MAP_FAILED)
        return kit::Error::fromErrno(errno);
    // The mapping is recorded so unmapBuffers or the destructor can release it.
    m_state->mappings.push_back({start, buffer.length});
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(start), buffer.length);
}

void V4l2Device::unmapBuffers() {
    for (const State::Mapping& m : m_state->mappings)
        v4l2_munmap(m.start, m.length);
    m_state->mappings.clear();
}

kit::Result<void> V4l2Device::queueBuffer(std::uint32_t index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return call(m_state->fd, VIDIOC_QBUF, &buffer);
}

kit::Result<FilledBuffer> V4l2Device::dequeueBuffer() {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (ioctlRetrying(m_state->fd, VIDIOC_DQBUF, &buffer) == -1)
        return kit::Error::fromErrno(errno);
    // The error flag marks a frame the driver filled but considers corrupt. The caller still gets
    // the index so it can requeue the buffer.
    return FilledBuffer{buffer.index, buffer.bytesused, (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0};
}

kit::Result<void> V4l2Device::streamOn() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return call(m_state->fd, VIDIOC_STREAMON, &type);
}

kit::Result<void> V4l2Device::streamOff() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return call(m_state->fd, VIDIOC_STREAMOFF, &type);
}

kit::Result<PollOutcome> V4l2Device::poll(std::chrono::milliseconds timeout) {
    // The eventfd sits beside the device so interrupt from another thread ends the wait.
    pollfd watched[2] = {{m_state->fd, POLLIN, 0}, {m_state->wake, POLLIN, 0}};
    const int ready =
        ::poll(watched, 2, static_cast<int>(std::clamp<long long>(timeout.count(), 0, 60'000)));
    if (ready < 0)
        return kit::Error::fromErrno(errno);
    // The wake is checked first, so an interrupt wins even when a frame is ready. Reading the
    // eventfd resets its counter, so the next poll is not ended by the same interrupt.
    if (watched[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(m_state->wake, &count, sizeof count);
        return PollOutcome::interrupted;
    }
    // An error or hang-up on the device node means it went away, reported as ENODEV.
    if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL))
        return kit::Error::fromErrno(ENODEV);
    if (watched[0].revents & POLLIN)
        return PollOutcome::frameReady;
    // Zero ready descriptors means the timeout passed.
    return PollOutcome::timedOut;
}

void V4l2Device::interrupt() {
    // Each write adds 1 to the eventfd counter. Several interrupts before a poll still end only
    // that one poll.
    const std::uint64_t one = 1;
    (void)!::write(m_state->wake, &one, sizeof one);
}

kit::Result<void> V4l2Device::convertToRgb24(std::span<const std::uint8_t> data,
                                             std::span<std::uint8_t> rgb) {
    const v4l2_pix_format& pix = m_state->format.fmt.pix;
    // Packed RGB24 needs width * 3 bytes a row. At 640 x 480 that is 1920 bytes a row and 921600
    // in all.
    const std::size_t line = static_cast<std::size_t>(pix.width) * 3;
    if (rgb.size() < line * pix.height)
        return kit::Error::fromErrno(EINVAL);
    if (pix.pixelformat == V4L2_PIX_FMT_RGB24) {
        // A driver's row stride may exceed the packed width, so rows are copied one at a time. The
        // last row needs only `line` bytes: at 640 wide with 2048-byte rows and 480 rows, data
        // must hold 2048 * 479 + 1920 bytes.
        const std::size_t stride = std::max<std::size_t>(pix.bytesperline, line);
        if (data.size() < stride * (pix.height - 1) + line)
            return kit::Error::fromErrno(EINVAL);
        for (std::uint32_t y = 0; y < pix.height; ++y)
            std::memcpy(rgb.data() + y * line, data.data() + y * stride, line);
        return {};
    }
    // The target is the recorded format with its fourcc, stride and size replaced by packed RGB24.
    v4l2_format target = m_state->format;
    target.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    target.fmt.pix.bytesperline = static_cast<std::uint32_t>(line);
    target.fmt.pix.sizeimage = static_cast<std::uint32_t>(line * pix.height);
    // libv4lconvert does not write to the source; its signature is just not const-correct.
    const int written = v4lconvert_convert(
        m_state->converter, &m_state->format, &target, const_cast<std::uint8_t*>(data.data()),
        static_cast<int>(data.size()), rgb.data(), static_cast<int>(rgb.size()));
    // Anything short of a full image fails, including libv4lconvert's -1.
    if (written < static_cast<int>(line * pix.height))
        return kit::Error::fromErrno(EINVAL);
    return {};
}

std::optional<ControlRange> V4l2Device::control(DeviceControl which) {
    v4l2_queryctrl query{};
    query.id = controlId(which);
    if (ioctlRetrying(m_state->fd, VIDIOC_QUERYCTRL, &query) == -1)
        return std::nullopt;
    // A disabled or read-only control counts as absent, since it cannot be set.
    if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY))
        return std::nullopt;
    // A flash control whose menu stops below torch mode cannot light a lamp, so it counts as
    // absent.
    if (which == DeviceControl::torch && query.maximum < V4L2_FLASH_LED_MODE_TORCH)
        return std::nullopt;
    return ControlRange{query.minimum, query.maximum, query.step, query.default_value};
}

kit::Result<void> V4l2Device::setControl(DeviceControl which, int value) {
    v4l2_control setting{};
    setting.id = controlId(which);
    // Torch maps any nonzero value to torch mode and zero to no LED. Other controls take the value
    // as is.
    setting.value = which == DeviceControl::torch
                        ? (value != 0 ? V4L2_FLASH_LED_MODE_TORCH : V4L2_FLASH_LED_MODE_NONE)
                        : value;
    return call(m_state->fd, VIDIOC_S_CTRL, &setting);
}

} // namespace camlib
