#pragma once

#include "kit/core/Geometry.h"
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
// drew it; SDL's software renderer blends straight alpha, so the few translucent pixels are
// converted on upload. Main thread only, with the renderer it was made for.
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
    void compose(const Renderer& drawing);

  private:
    void composeVideo(const Renderer& drawing, double toOutputX, double toOutputY);

    struct VideoTexture {
        SDL_Texture* texture = nullptr;
        PixelSize size;
        std::optional<std::uint64_t> generation;
        bool mirrored = false;
    };
    SDL_Renderer* m_renderer;
    SDL_Texture* m_texture = nullptr;
    PixelSize m_textureSize;
    bool m_premultipliedBlend = false;
    SDL_BlendMode m_premultiplied;
    std::vector<VideoTexture> m_videos;
};

} // namespace kit
