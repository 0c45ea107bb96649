#pragma once

#include <cstddef>
#include <functional>

namespace kit {

// Runs body(0), body(1) ... body(count - 1), each exactly once and in any order, on the global
// queue's threads and on the calling thread, and returns once every call has returned. The
// caller splits its work into that many parts (bands of rows, say) and lets each call do one.
// The calling thread takes parts too, so the call finishes even when every pool thread is busy
// or is itself waiting in here: it may be made from a global-queue task. Any thread. `body`
// must not throw.
void concurrentPerform(std::size_t count, const std::function<void(std::size_t index)>& body);

} // namespace kit
