/*
 * For each catalogue scene, renders the backdrop once at 1200 x 1600 pixels, then renders three
 * instants over it. Each instant is encoded as PNG and written atomically, replacing any earlier
 * file. Any failing step returns its error message at once, and files already written are left in
 * place.
 */
#include "tools/catalog/Scenes.h"

#include "camera-library/Scene.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"

#include <string>

namespace catalog {

std::optional<std::string> writeScenes(const std::filesystem::path& folder) {
    constexpr kit::PixelSize size{1200, 1600};
    const kit::Rect world = camlib::Scene::world();
    for (int index = 0; index < camlib::Scene::catalogueCount; ++index) {
        const camlib::Scene scene = camlib::Scene::catalogue(index);
        // The backdrop is rendered once per scene and reused for all three instants.
        auto backdrop = scene.renderBackdrop(size, world);
        if (!backdrop)
            return backdrop.error().message;
        for (int instant = 0; instant < 3; ++instant) {
            auto picture = scene.renderFrame(backdrop.value(), world, instant);
            if (!picture)
                return picture.error().message;
            auto png = kit::encodePng(picture.value());
            if (!png)
                return png.error().message;
            const std::string name =
                "image" + std::to_string(index) + std::to_string(instant + 1) + ".png";
            auto written =
                kit::writeFileAtomically(folder / name, png.value(), kit::ExistingFile::replace);
            if (!written)
                return written.error().message;
        }
    }
    return std::nullopt;
}

} // namespace catalog
