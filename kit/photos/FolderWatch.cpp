#include "kit/photos/FolderWatch.h"

#include <array>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace kit::photos {

namespace {

// Whatever changes what a listing sees: entries made, removed or renamed, contents written,
// times or permissions changed, and the folder itself removed or moved.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

FolderWatch::FolderWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    m_valid = m_fd >= 0;
}

FolderWatch::~FolderWatch() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderWatch::add(const std::string& folder) {
    if (m_valid && ::inotify_add_watch(m_fd, folder.c_str(), watchedEvents) < 0)
        m_valid = false;
}

bool FolderWatch::unchanged() {
    if (!m_valid)
        return false;
    alignas(inotify_event) std::array<char, 4096> events;
    for (;;) {
        const ssize_t got = ::read(m_fd, events.data(), events.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // Any notice (or a failing read) means the listing must be made again.
        m_valid = false;
        return false;
    }
}

} // namespace kit::photos
