#pragma once

namespace kit {

// Which results a non-synchronous request delivers.
enum class DeliveryMode {
    opportunistic = 0,     // perhaps a quick degraded result first, then the final one
    highQualityFormat = 1, // the final result only
    fastFormat = 2,        // one result, which may be of lower quality (still marked final)
};

// How the picture is fitted to the target size.
enum class ResizeMode {
    none = 0,  // the decoder's nearest reduced size, at least as large as the target
    fast = 1,  // fitted to the target size (as exact)
    exact = 2, // exactly fitted to the target size
};

// Which rendition of the picture; the Linux library keeps only the file itself.
enum class Version { current = 0, unadjusted = 1, original = 2 };

struct ImageRequestOptions {
    // True: the handler runs on the calling thread, once, with the final result, before the
    // request returns. False: it runs on a background thread, later.
    bool synchronous = false;
    DeliveryMode deliveryMode = DeliveryMode::opportunistic;
    ResizeMode resizeMode = ResizeMode::fast;
    Version version = Version::current;
    // Pictures are local files; the flag is kept for callers and changes nothing.
    bool networkAccessAllowed = false;
};

} // namespace kit
