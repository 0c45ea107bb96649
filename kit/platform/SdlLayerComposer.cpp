#include "kit/platform/SdlLayerComposer.h"

#include "kit/image/Image.h"
#include "kit/ui/VideoView.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// Cairo's premultiplied pixels as the straight alpha that SDL's own blend mode expects, for
// renderers without a blend mode of premultiplied pixels (SDL's software renderer). Opaque
// and clear pixels, nearly all of them, are copied as they are.
void unpremultiplyRows(const std::uint32_t* in, PixelSize size, std::uint8_t* out, int pitch) {
    for (int y = 0; y < size.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y) * pitch);
        const std::uint32_t* from = in + static_cast<std::ptrdiff_t>(y) * size.width;
        for (int x = 0; x < size.width; ++x) {
            const std::uint32_t p = from[x];
            const std::uint32_t a = p >> 24;
            if (a == 255 || a == 0) {
                row[x] = p;
                continue;
            }
            const auto straight = [a](std::uint32_t c) {
                return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
            };
            row[x] = a << 24 | straight(p >> 16 & 0xff) << 16 | straight(p >> 8 & 0xff) << 8 |
                     straight(p & 0xff);
        }
    }
}

// Copies a frame into a streaming texture of its size, mirrored left to right on request.
void uploadFrame(SDL_Texture* texture, const Image& frame, bool mirrored) {
    void* target = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &target, &pitch) != 0)
        return;
    const PixelSize size = frame.pixelSize();
    const std::uint32_t* in = frame.pixels();
    for (int y = 0; y < size.height; ++y) {
        const std::uint32_t* from = in + static_cast<std::ptrdiff_t>(y) * size.width;
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(target) +
                                                     static_cast<std::ptrdiff_t>(y) * pitch);
        if (mirrored)
            std::reverse_copy(from, from + size.width, row);
        else
            std::copy_n(from, size.width, row);
    }
    SDL_UnlockTexture(texture);
}

// The frame, mirrored on request, with the interface blended over it, into a streaming
// texture of the frame's size: what blending the two textures would show, in two passes
// over the layer's pixels only.
void uploadComposite(SDL_Texture* texture, const Image& frame, const VideoLayer& layer,
                     const Renderer& drawing) {
    void* target = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &target, &pitch) != 0)
        return;
    const PixelSize size = frame.pixelSize();
    const std::uint32_t* in = frame.pixels();
    for (int y = 0; y < size.height; ++y) {
        const std::uint32_t* from = in + static_cast<std::ptrdiff_t>(y) * size.width;
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(target) +
                                                     static_cast<std::ptrdiff_t>(y) * pitch);
        if (layer.mirrored)
            std::reverse_copy(from, from + size.width, row);
        else
            std::copy_n(from, size.width, row);
    }
    drawing.blendInterfaceOver(layer, static_cast<std::uint32_t*>(target), pitch);
    SDL_UnlockTexture(texture);
}

} // namespace

void SdlLayerComposer::uploadInterface(const Renderer& drawing) {
    const PixelSize size = drawing.pixelSize();
    const std::uint32_t* pixels = drawing.interfacePixels();
    if (!pixels)
        return;
    if (!m_texture || size != m_textureSize) {
        if (m_texture)
            SDL_DestroyTexture(m_texture);
        m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, size.width, size.height);
        m_textureSize = size;
        if (!m_texture)
            return;
        m_premultipliedBlend = SDL_SetTextureBlendMode(m_texture, m_premultiplied) == 0;
    }
    ++m_interfaceGeneration;
    // Without video layers every pixel is opaque: a plain copy, the cheapest there is.
    const bool layered = !drawing.videoLayers().empty();
    if (!layered) {
        SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
    } else if (m_premultipliedBlend) {
        SDL_SetTextureBlendMode(m_texture, m_premultiplied);
    } else {
        SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_BLEND);
        void* target = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(m_texture, nullptr, &target, &pitch) == 0) {
            unpremultiplyRows(pixels, size, static_cast<std::uint8_t*>(target), pitch);
            SDL_UnlockTexture(m_texture);
        }
        return;
    }
    // The surface's ARGB32 pixels (native order) are SDL's ARGB8888: no conversion.
    SDL_UpdateTexture(m_texture, nullptr, pixels, size.width * 4);
}

void SdlLayerComposer::composeVideo(const Renderer& drawing, double toOutputX, double toOutputY) {
    const auto& layers = drawing.videoLayers();
    if (m_videos.size() > layers.size()) {
        for (std::size_t i = layers.size(); i < m_videos.size(); ++i)
            if (m_videos[i].texture)
                SDL_DestroyTexture(m_videos[i].texture);
        m_videos.resize(layers.size());
    }
    m_videos.resize(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const VideoLayer& layer = layers[i];
        const auto view = layer.view.lock();
        if (!view || !view->videoFrame() || view->videoFrame()->isEmpty())
            continue;
        const Image& frame = *view->videoFrame();
        const PixelSize size = frame.pixelSize();
        VideoTexture& video = m_videos[i];
        if (!video.texture || video.size != size) {
            if (video.texture)
                SDL_DestroyTexture(video.texture);
            // Opaque pixels: ARGB32 in native order is SDL's RGB888 with the alpha ignored.
            video.texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGB888,
                                              SDL_TEXTUREACCESS_STREAMING, size.width, size.height);
            video.size = size;
            video.generation.reset();
            if (!video.texture)
                continue;
            SDL_SetTextureBlendMode(video.texture, SDL_BLENDMODE_NONE);
        }
        // Each frame is uploaded once, however often the window is composed.
        const bool fused = fusedLayer(drawing, layer, frame, toOutputX, toOutputY);
        if (video.generation != view->frameGeneration() || video.mirrored != layer.mirrored ||
            video.fused != fused || (fused && video.interfaceGeneration != m_interfaceGeneration)) {
            if (fused)
                uploadComposite(video.texture, frame, layer, drawing);
            else
                uploadFrame(video.texture, frame, layer.mirrored);
            video.generation = view->frameGeneration();
            video.mirrored = layer.mirrored;
            video.fused = fused;
            video.interfaceGeneration = m_interfaceGeneration;
        }
        // The part of the frame under the layer's pixels; a mirrored frame is stored mirrored,
        // so it maps without a flip.
        const AffineTransform& t = layer.toDevice;
        const Rect image = view->imageRect();
        const double left = std::min(t.a * image.minX(), t.a * image.maxX()) + t.tx;
        const double top = t.d * image.minY() + t.ty;
        const double width = std::abs(t.a) * image.width(), height = t.d * image.height();
        if (!(width > 0) || !(height > 0))
            continue;
        const double sx = size.width / width, sy = size.height / height;
        SDL_Rect source{static_cast<int>(std::lround((layer.x - left) * sx)),
                        static_cast<int>(std::lround((layer.y - top) * sy)),
                        static_cast<int>(std::lround(layer.width * sx)),
                        static_cast<int>(std::lround(layer.height * sy))};
        source.w = std::clamp(source.w, 1, size.width - std::clamp(source.x, 0, size.width - 1));
        source.h = std::clamp(source.h, 1, size.height - std::clamp(source.y, 0, size.height - 1));
        source.x = std::clamp(source.x, 0, size.width - 1);
        source.y = std::clamp(source.y, 0, size.height - 1);
        const SDL_Rect target{static_cast<int>(std::lround(layer.x * toOutputX)),
                              static_cast<int>(std::lround(layer.y * toOutputY)),
                              static_cast<int>(std::lround(layer.width * toOutputX)),
                              static_cast<int>(std::lround(layer.height * toOutputY))};
        SDL_RenderCopy(m_renderer, video.texture, &source, &target);
    }
}

SdlLayerComposer::SdlLayerComposer(SDL_Renderer* renderer)
    : m_renderer(renderer),
      m_premultiplied(SDL_ComposeCustomBlendMode(
          SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
          SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD)) {}

SdlLayerComposer::~SdlLayerComposer() {
    for (const VideoTexture& video : m_videos)
        if (video.texture)
            SDL_DestroyTexture(video.texture);
    if (m_texture)
        SDL_DestroyTexture(m_texture);
}

bool SdlLayerComposer::fusedLayer(const Renderer& drawing, const VideoLayer& layer,
                                  const Image& frame, double toOutputX, double toOutputY) const {
    // Where the renderer blends premultiplied textures itself (a GPU), it does; SDL's software
    // renderer would blend the whole window with the straight-alpha interface every frame, so
    // a frame of exactly the layer's pixels is composed with the interface in one pass.
    return !m_premultipliedBlend && drawing.interfacePixels() && toOutputX == 1 && toOutputY == 1 &&
           frame.pixelSize() == PixelSize{layer.width, layer.height} && layer.x >= 0 &&
           layer.y >= 0 && layer.x + layer.width <= m_textureSize.width &&
           layer.y + layer.height <= m_textureSize.height;
}

void SdlLayerComposer::compose(const Renderer& drawing) {
    if (!m_texture) {
        SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
        SDL_RenderClear(m_renderer);
        return;
    }
    int outputW = 0, outputH = 0;
    SDL_GetRendererOutputSize(m_renderer, &outputW, &outputH);
    // Drawn at the window's own pixels per point the interface covers the window pixel for
    // pixel; a scale the person chose over the compositor's is stretched to it.
    const double toOutputX = m_textureSize.width > 0 ? double(outputW) / m_textureSize.width : 1;
    const double toOutputY = m_textureSize.height > 0 ? double(outputH) / m_textureSize.height : 1;
    bool allFused = true;
    for (const VideoLayer& layer : drawing.videoLayers()) {
        const auto view = layer.view.lock();
        if (view && view->videoFrame() &&
            !fusedLayer(drawing, layer, *view->videoFrame(), toOutputX, toOutputY))
            allFused = false;
    }
    if (allFused && !drawing.videoLayers().empty()) {
        // The interface covers the window; the layers' composites replace their areas. The
        // software renderer draws into the window's own pixels, which stay between frames
        // (a resize or an exposure draws the interface anew): when only frames are new, only
        // their areas are drawn.
        const PixelSize output{outputW, outputH};
        if (m_composedInterface != m_interfaceGeneration || m_composedOutput != output) {
            SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
            SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
            m_composedInterface = m_interfaceGeneration;
            m_composedOutput = output;
        }
        composeVideo(drawing, toOutputX, toOutputY);
        return;
    }
    m_composedInterface = 0;
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    composeVideo(drawing, toOutputX, toOutputY);
    if (!drawing.videoLayers().empty())
        SDL_SetTextureBlendMode(m_texture,
                                m_premultipliedBlend ? m_premultiplied : SDL_BLENDMODE_BLEND);
    SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
}

} // namespace kit
