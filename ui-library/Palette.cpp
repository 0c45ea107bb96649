/*
 * Each colour is one of two fixed RGB values, chosen by asking Config::shared() for the theme on
 * every call. Nothing is cached, so callers get the new theme's colour the next time they ask.
 */
#include "ui-library/Palette.h"

#include "ui-library/Config.h"

namespace uilib::palette {

kit::Color background() {
    return Config::shared().isDarkTheme() ? kit::Color::rgb8(12, 12, 13)
                                          : kit::Color::rgb8(242, 242, 245);
}

kit::Color appBar() {
    return Config::shared().isDarkTheme() ? kit::Color::rgb8(34, 34, 37)
                                          : kit::Color::rgb8(255, 255, 255);
}

kit::Color imageIcon() {
    return Config::shared().isDarkTheme() ? kit::Color::rgb8(214, 214, 218)
                                          : kit::Color::rgb8(44, 44, 48);
}

} // namespace uilib::palette
