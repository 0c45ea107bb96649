#include "kit/image/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <utility>
#include <vector>

namespace kit {

namespace {
constexpr std::size_t hugePage = 2u << 20;
constexpr std::size_t hugeThreshold = 4u << 20;

// Freed buffers of frame size wait here for the next allocation of the same size: a few, so
// that the memory kept aside stays small.
constexpr std::size_t pooledFrom = 256u << 10;
constexpr std::size_t pooledBuffers = 6;

class Pool {
  public:
    void* take(std::size_t bytes) {
        if (!isPooled(bytes))
            return nullptr;
        std::lock_guard lock(m_mutex);
        for (auto it = m_free.begin(); it != m_free.end(); ++it) {
            if (it->first == bytes) {
                void* memory = it->second;
                m_free.erase(it);
                return memory;
            }
        }
        return nullptr;
    }

    // Keeps `memory` for later, or frees it.
    void give(void* memory, std::size_t bytes) {
        if (isPooled(bytes)) {
            std::lock_guard lock(m_mutex);
            if (m_free.size() >= pooledBuffers) {
                // The oldest goes: sizes no longer asked for leave the pool by themselves.
                std::free(m_free.front().second);
                m_free.erase(m_free.begin());
            }
            m_free.emplace_back(bytes, memory);
            return;
        }
        std::free(memory);
    }

  private:
    static bool isPooled(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Sanitizers must see every buffer freed, to catch a use after it.
        (void)bytes;
        return false;
#else
        return bytes >= pooledFrom && bytes < hugeThreshold;
#endif
    }

    std::mutex m_mutex;
    std::vector<std::pair<std::size_t, void*>> m_free;
};

Pool& pool() {
    // Never destroyed: buffers may be freed by static destructors after it would be.
    static auto* instance = new Pool();
    return *instance;
}

} // namespace

std::string notEnoughMemoryFor(PixelSize size) {
    return "not enough memory for " + std::to_string(size.width) + " x " +
           std::to_string(size.height) + " pixels";
}

void PixelBufferFree::operator()(std::uint32_t* p) const {
    pool().give(p, bytes);
}

std::optional<PixelBuffer> PixelBuffer::allocate(PixelSize size, Fill fill) {
    if (!isWithinPixelLimits(size))
        return std::nullopt;
    const std::size_t bytes = static_cast<std::size_t>(size.area()) * 4;
    void* memory = nullptr;
    std::size_t allocated = 0;
    if (bytes >= hugeThreshold) {
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        memory = std::aligned_alloc(hugePage, rounded);
        if (memory)
            madvise(memory, rounded, MADV_HUGEPAGE);
    } else {
        allocated = (bytes + 63) / 64 * 64;
        memory = pool().take(allocated);
        if (!memory)
            memory = std::aligned_alloc(64, allocated);
    }
    if (!memory)
        return std::nullopt;
    if (fill == Fill::transparent)
        std::memset(memory, 0, bytes);
    PixelBuffer buffer;
    buffer.m_data = std::unique_ptr<std::uint32_t[], Free>(static_cast<std::uint32_t*>(memory),
                                                           Free{allocated});
    buffer.m_size = size;
    return buffer;
}

} // namespace kit
