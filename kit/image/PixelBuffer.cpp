/*
 * Allocates the pixel storage with aligned_alloc, so the deleter's std::free matches it. Large
 * buffers get 2 MiB alignment and a huge-page hint, and small ones get 64-byte alignment.
 */
#include "kit/image/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace kit {

namespace {
constexpr std::size_t hugePage = 2u << 20;
constexpr std::size_t hugeThreshold = 4u << 20;
} // namespace

std::string notEnoughMemoryFor(PixelSize size) {
    return "not enough memory for " + std::to_string(size.width) + " x " +
           std::to_string(size.height) + " pixels";
}

void PixelBuffer::Free::operator()(std::uint32_t* p) const {
    std::free(p);
}

std::optional<PixelBuffer> PixelBuffer::allocate(PixelSize size, Fill fill) {
    if (!isWithinPixelLimits(size))
        return std::nullopt;
    // The limits checked above bound this at 2^28 × 4 bytes, which is 1 GiB.
    const std::size_t bytes = static_cast<std::size_t>(size.area()) * 4;
    void* memory = nullptr;
    if (bytes >= hugeThreshold) {
        // aligned_alloc wants a size that is a multiple of the alignment: for example, a 5 MiB
        // buffer is rounded up to 6 MiB.
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        memory = std::aligned_alloc(hugePage, rounded);
        if (memory)
            madvise(memory, rounded, MADV_HUGEPAGE);
    } else {
        // The size is rounded up to a multiple of 64: for example, 100 bytes becomes 128.
        memory = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    }
    if (!memory)
        return std::nullopt;
    // Only the pixel bytes are cleared, not the rounding tail, and Fill::uninitialized leaves the
    // memory as it came.
    if (fill == Fill::transparent)
        std::memset(memory, 0, bytes);
    PixelBuffer buffer;
    buffer.m_data.reset(static_cast<std::uint32_t*>(memory));
    buffer.m_size = size;
    return buffer;
}

} // namespace kit
