#pragma once

#include "kit/core/Geometry.h"
#include "kit/image/Image.h"
#include "kit/ui/Renderer.h"

#include <SDL.h>
#include <cstdint>
#include <optional>
#include <vector>

namespace kit {

// Shows what Renderer::renderInterface made through an SDL renderer: one streaming texture
// per video layer, holding its frame (uploaded once per frame, a mirrored layer's as a
// mirrored copy), and the interface as a texture with alpha over them. Where the renderer has
// a blend mode for premultiplied pixels (GPU renderers) the interface is uploaded as Cairo
// drew it. SDL's software renderer blends straight alpha (the few translucent pixels are
// converted on upload), and blending a whole window costs it more than the rest of a frame:
// there a frame of the layer's own pixel size is composed with the interface over it in one
// pass into its texture, and the interface is copied around it. Main thread only, with the
// renderer it was made for.
class SdlLayerComposer {
  public:
    explicit SdlLayerComposer(SDL_Renderer* renderer);
    ~SdlLayerComposer();
    SdlLayerComposer(const SdlLayerComposer&) = delete;
    SdlLayerComposer& operator=(const SdlLayerComposer&) = delete;

    // Takes the interface `drawing` last rendered (call after each renderInterface).
    void uploadInterface(const Renderer& drawing);
    [[nodiscard]] bool hasInterface() const { return m_texture != nullptr; }
    // Fills the renderer's output: black, each video layer's current frame (uploaded when it
    // is new) and the interface over them, stretched to the output when its size differs.
    // With the software renderer and only new frames, only the layers' areas are drawn.
    void compose(const Renderer& drawing);

  private:
    void composeVideo(const Renderer& drawing, double toOutputX, double toOutputY);
    [[nodiscard]] bool fusedLayer(const Renderer& drawing, const VideoLayer& layer,
                                  const Image& frame, double toOutputX, double toOutputY) const;

    struct VideoTexture {
        SDL_Texture* texture = nullptr;
        PixelSize size;
        std::optional<std::uint64_t> generation;
        bool mirrored = false;
        // Holding the frame composed with the interface over it (see fusedLayer).
        bool fused = false;
        std::uint64_t interfaceGeneration = 0;
    };
    SDL_Renderer* m_renderer;
    SDL_Texture* m_texture = nullptr;
    PixelSize m_textureSize;
    bool m_premultipliedBlend = false;
    std::uint64_t m_interfaceGeneration = 0;
    // The interface generation and output size last copied whole to the software renderer's
    // window pixels; 0 when the last composition drew otherwise.
    std::uint64_t m_composedInterface = 0;
    PixelSize m_composedOutput;
    SDL_BlendMode m_premultiplied;
    std::vector<VideoTexture> m_videos;
};

} // namespace kit
