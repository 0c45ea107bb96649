#pragma once

#include "kit/core/Geometry.h"
#include "kit/core/Result.h"
#include "kit/image/Image.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

// What the image picker shows: a list of pictures, newest first (index 0 is the newest).
// Every call is made on the main thread; the work behind them belongs off it. Each completion
// runs exactly once, on the main queue, never inside the call that started it.
class ImagePickerSource {
  public:
    // Set by the picker when it no longer wants a thumbnail; a source checks it before
    // costly work and may then skip the work (its completion still runs, with none).
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;
    using OpenCompletion = std::function<void(std::size_t count)>;
    // The picture, or none when it cannot be read or decoded (or the request was cancelled).
    using ImageCompletion = std::function<void(std::optional<Image> image)>;
    // The picture, or why it cannot be had, in words a person can act on.
    using OriginalCompletion = std::function<void(Result<Image> image)>;

    virtual ~ImagePickerSource() = default;

    // Lists the pictures; `completion` gets how many there are.
    virtual void open(OpenCompletion completion) = 0;
    // A reduced copy of picture `index` fitting inside `pixelSize`, upright.
    virtual void loadThumbnail(std::size_t index, PixelSize pixelSize, CancelFlag cancelled,
                               ImageCompletion completion) = 0;
    // Picture `index` at full size with its orientation kept (not applied to the pixels).
    virtual void loadOriginal(std::size_t index, OriginalCompletion completion) = 0;
    // Where the pictures come from, as a person knows it (a folder); empty when there is no
    // such place. Shown when there are no pictures.
    [[nodiscard]] virtual std::string placeName() const { return {}; }
    // Whether that place is there: false when the folder is missing, so that an empty list is
    // told apart from a folder that does not exist. Checked on the main thread; it must be quick.
    [[nodiscard]] virtual bool placeExists() const { return true; }
};

} // namespace kit
