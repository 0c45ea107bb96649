/*
 * Reads the capture screen's four colours and seven icons from the asset catalogue. The braced
 * list fills CameraCatalog's fields by position, so both must keep the same order.
 */
#include "Camera/CameraCatalog.h"

#include "app/AssetCatalog.h"

namespace prisel {

CameraCatalog CameraCatalog::load() {
    namespace C = AssetCatalog::Color;
    namespace I = AssetCatalog::Images;
    return {C::priselCyan.color(),   C::priselMagenta.color(), C::priselYellow.color(),
            C::prislPrimary.color(), I::flip.image(),          I::grid.image(),
            I::undo.image(),         I::flashOn.image(),       I::flashOff.image(),
            I::settings.image(),     I::plus.image()};
}

} // namespace prisel
