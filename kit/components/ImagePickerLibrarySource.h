#pragma once

#include "kit/components/ImagePickerSource.h"
#include "kit/photos/FetchResult.h"

#include <memory>

namespace kit {

// The picker's source over the photo library's user-library album, newest first. The listing,
// the thumbnails (through the image manager, exactly fitted) and the originals (decoded with
// their orientation kept) are all read on the global queue.
class ImagePickerLibrarySource final
    : public ImagePickerSource,
      public std::enable_shared_from_this<ImagePickerLibrarySource> {
  public:
    void open(OpenCompletion completion) override;
    void loadThumbnail(std::size_t index, PixelSize pixelSize, CancelFlag cancelled,
                       ImageCompletion completion) override;
    void loadOriginal(std::size_t index, OriginalCompletion completion) override;
    // The library folder.
    [[nodiscard]] std::string placeName() const override;
    [[nodiscard]] bool placeExists() const override;

  private:
    // Set on the main thread when the listing arrives; read only there.
    FetchResult m_assets;
};

} // namespace kit
