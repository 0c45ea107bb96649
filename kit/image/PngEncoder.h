#pragma once

#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "kit/image/ImageCodec.h"

#include <cstdint>
#include <optional>
#include <vector>

// The PNG writer behind encodePng, with its band layout open to choice. Private to kit/image
// and its tests.
namespace kit::encoders {

// Writes `image` as encodePng does, deflating bands of `rowsPerBand` rows (the last band may be
// shorter) side by side on the global queue and the calling thread. Every band is primed with
// the 32 KiB of filtered data before it, so the file is one ordinary zlib stream and barely
// larger than a single-band one; how the rows are banded never changes the decoded pixels.
// None picks the band height from the picture's size: one band for small pictures.
// Blocks until the file is complete. Any thread, including a global-queue worker.
[[nodiscard]] Result<std::vector<std::uint8_t>>
encodePngInBands(const Image& image, const PngOptions& options, std::optional<int> rowsPerBand);

// The same picture written through libpng with the same filter (average) and level, row by row
// on the calling thread.
[[nodiscard]] Result<std::vector<std::uint8_t>> encodePngWithLibpng(const Image& image,
                                                                    const PngOptions& options);

} // namespace kit::encoders
