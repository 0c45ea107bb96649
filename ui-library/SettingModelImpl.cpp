#include "ui-library/SettingModelImpl.h"

#include "ui-library/Config.h"

namespace uilib {

bool SettingModelImpl::isDarkTheme() const {
    return Config::shared().isDarkTheme();
}

void SettingModelImpl::setDarkTheme(bool dark) {
    Config::shared().setDarkTheme(dark);
}

SaveFormat SettingModelImpl::saveFormat() const {
    return Config::shared().saveFormat();
}

void SettingModelImpl::setSaveFormat(SaveFormat format) {
    Config::shared().setSaveFormat(format);
}

std::filesystem::path SettingModelImpl::saveFolder() const {
    return Config::shared().saveFolder();
}

std::optional<std::string> SettingModelImpl::changeRefusal() const {
    return Config::shared().settingsChangeRefusal();
}

std::string SettingModelImpl::version() const {
    return PRISEL_VERSION;
}

} // namespace uilib
