#pragma once

#include "kit/core/Geometry.h"
#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "kit/ui/VideoLayer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace kit {

class View;

// Draws a view tree, with its presentation values, into premultiplied ARGB32 pixels at a
// scale (pixels per point): backgrounds with rounded corners, borders, blurred shadows,
// clipping, transforms, group alpha, images and text. The pixels are kept between frames and
// can be read, copied into an Image, or written as a PNG. Main thread only.
class Renderer {
  public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Renders `root` (its bounds fill the surface) at `scale`. The surface is (re)made when
    // the pixel size changes; the background where nothing draws is opaque black.
    // Returns false when the size is empty or too large to allocate.
    bool render(View& root, double scale);

    // Renders the interface of `root` alone, as render() would but with the area of each
    // video view that can be a layer left transparent (listed in videoLayers()); what the
    // views above draw there keeps its alpha. Its pixels are interfacePixels(), not pixels().
    bool renderInterface(View& root, double scale);
    // The premultiplied ARGB32 pixels of the last renderInterface (stride = width * 4), or
    // null before any.
    [[nodiscard]] const std::uint32_t* interfacePixels() const;
    [[nodiscard]] const std::vector<VideoLayer>& videoLayers() const;
    // Whether the last renderInterface drew a video view into the interface because it could
    // not be a layer: that view's new frames need the interface rendered again.
    [[nodiscard]] bool drewVideoIntoInterface() const;
    // Blends the last interface's pixels over `layer`'s area, given in `pixels` (opaque 32-bit
    // pixels, native order, `pitch` bytes a row, the layer's size), as composeLayers blends.
    void blendInterfaceOver(const VideoLayer& layer, std::uint32_t* pixels, int pitch) const;
    // Composes the last interface over the current frames of its video layers, in software,
    // into the frame that pixels(), snapshot() and writePng() give: what a window shows.
    bool composeLayers();

    // The pixel size of the last render or renderInterface.
    [[nodiscard]] PixelSize pixelSize() const;
    [[nodiscard]] double scale() const;
    // The last frame's pixels (row after row, stride = width * 4), or null before any frame.
    [[nodiscard]] const std::uint32_t* pixels() const;
    // A copy of the last frame (scale set, orientation up); empty before any frame.
    [[nodiscard]] Image snapshot() const;
    // Writes the last frame as a PNG, replacing the file only when the write succeeded.
    [[nodiscard]] Result<void> writePng(const std::filesystem::path& path) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kit
