/*
 * Steps the pass forward and back under a wrap rule, and maps each pass to its preview tint.
 */
#include "Camera/PriselShutterState.h"

#include "app/AssetCatalog.h"

namespace prisel {

namespace {
// Raw value arithmetic with the wrap rule: anything outside 0...3 becomes cyan.
PriselShutterState::Value wrapped(std::int64_t raw) {
    if (auto state = PriselShutterState::fromRawValue(raw))
        return state->value();
    return PriselShutterState::cyan;
}
} // namespace

void PriselShutterState::next() {
    // From finish, raw 4 is out of range and wraps to cyan.
    m_value = wrapped(rawValue() + 1);
}

void PriselShutterState::previous() {
    // From cyan, raw -1 is out of range and also becomes cyan, so previous never wraps round to
    // finish.
    m_value = wrapped(rawValue() - 1);
}

kit::Color PriselShutterState::filterColor() const {
    switch (m_value) {
    case cyan:
        return AssetCatalog::Color::priselCyan.color().withAlpha(0.5);
    case magenta:
        return AssetCatalog::Color::priselMagenta.color().withAlpha(0.5);
    case yellow:
        return AssetCatalog::Color::priselYellow.color().withAlpha(0.5);
    case finish:
        // finish falls out of the switch to the dark tint below.
        break;
    }
    return kit::Color::black().withAlpha(0.8);
}

} // namespace prisel
