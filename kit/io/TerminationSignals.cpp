#include "kit/io/TerminationSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kit {

namespace {

// The temporary files a signal removes. Everything here is touched by the signal handler, so
// it is plain memory and lock-free atomics only: a slot is claimed (writing), filled, published
// (ready) and then either released by its owner or taken by the handler (removing).
enum SlotState : int { freeSlot, writing, ready, removing };

struct Slot {
    std::atomic<int> state{freeSlot};
    int folder = -1;
    char name[256] = {};
};

constexpr std::size_t slotCount = 64;
std::array<Slot, slotCount> slots;

std::atomic<bool> installed{false};
std::atomic<bool> hasRequestHandler{false};
std::atomic<bool> requested{false};
int requestPipe[2] = {-1, -1};

std::mutex handlerMutex;
std::function<void(int)> requestHandler; // guarded by handlerMutex

void removeTemporaryFiles() {
    for (Slot& slot : slots) {
        int expected = ready;
        if (slot.state.compare_exchange_strong(expected, removing))
            ::unlinkat(slot.folder, slot.name, 0);
    }
}

void onTerminationSignal(int signal) {
    const int savedErrno = errno;
    if (hasRequestHandler.load() && !requested.exchange(true)) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        (void)!::write(requestPipe[1], &byte, 1);
        errno = savedErrno;
        return;
    }
    removeTemporaryFiles();
    // The signal is blocked while this runs; raised again with the default action, it ends
    // the program as soon as the handler returns, and the parent sees which signal it was.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    errno = savedErrno;
}

// Hands each request from the signal handler to the request handler, outside signal context.
void watchRequests() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(requestPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        std::function<void(int)> handler;
        {
            std::lock_guard lock(handlerMutex);
            handler = requestHandler;
        }
        if (handler)
            handler(byte);
    }
}

} // namespace

void installTerminationHandlers() {
    if (installed.exchange(true))
        return;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) {
        // A signal ignored from the start stays ignored: a shell starts a background job with
        // SIGINT ignored so that Ctrl+C at the terminal leaves it running.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void setTerminationRequestHandler(std::function<void(int signal)> handler) {
    static std::once_flag watcher;
    const bool set = static_cast<bool>(handler);
    if (set) {
        std::call_once(watcher, [] {
            if (::pipe2(requestPipe, O_CLOEXEC) != 0)
                return;
            std::thread(watchRequests).detach();
        });
    }
    {
        std::lock_guard lock(handlerMutex);
        requestHandler = std::move(handler);
    }
    requested = false;
    hasRequestHandler = set && requestPipe[1] >= 0;
}

TemporaryFileGuard::TemporaryFileGuard(int folderDescriptor, const std::string& name) {
    if (name.size() >= sizeof(Slot::name))
        return;
    for (std::size_t i = 0; i < slotCount; ++i) {
        int expected = freeSlot;
        if (!slots[i].state.compare_exchange_strong(expected, writing))
            continue;
        slots[i].folder = folderDescriptor;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        slots[i].state.store(ready);
        m_slot = static_cast<int>(i);
        return;
    }
}

TemporaryFileGuard::~TemporaryFileGuard() {
    if (m_slot < 0)
        return;
    // When the handler has taken the slot, the program is ending: leave it be.
    int expected = ready;
    slots[static_cast<std::size_t>(m_slot)].state.compare_exchange_strong(expected, freeSlot);
}

} // namespace kit
