/*
 * Every override forwards directly to the same-named setting of Config::shared(). The model holds
 * no state of its own, so every getter returns what the config holds at that moment. The one
 * exception is version, which returns a build constant.
 */
#include "ui-library/SettingModelImpl.h"

#include "ui-library/Config.h"

namespace uilib {

bool SettingModelImpl::isDarkTheme() const {
    return Config::shared().isDarkTheme();
}

// The setters do not check changeRefusal; SettingPresenterImpl checks it before calling any of
// them.
void SettingModelImpl::setDarkTheme(bool dark) {
    Config::shared().setDarkTheme(dark);
}

SaveFormat SettingModelImpl::saveFormat() const {
    return Config::shared().saveFormat();
}

void SettingModelImpl::setSaveFormat(SaveFormat format) {
    Config::shared().setSaveFormat(format);
}

int SettingModelImpl::startDelay() const {
    return Config::shared().startDelay();
}

void SettingModelImpl::setStartDelay(int seconds) {
    Config::shared().setStartDelay(seconds);
}

double SettingModelImpl::captureInterval() const {
    return Config::shared().captureInterval();
}

void SettingModelImpl::setCaptureInterval(double seconds) {
    Config::shared().setCaptureInterval(seconds);
}

bool SettingModelImpl::ghostOverlay() const {
    return Config::shared().ghostOverlay();
}

void SettingModelImpl::setGhostOverlay(bool ghost) {
    Config::shared().setGhostOverlay(ghost);
}

bool SettingModelImpl::alignPasses() const {
    return Config::shared().alignPasses();
}

void SettingModelImpl::setAlignPasses(bool align) {
    Config::shared().setAlignPasses(align);
}

std::filesystem::path SettingModelImpl::saveFolder() const {
    return Config::shared().saveFolder();
}

std::optional<std::string> SettingModelImpl::changeRefusal() const {
    // Forwards Config's settingsChangeRefusal; any value here makes the presenter disable every
    // row.
    return Config::shared().settingsChangeRefusal();
}

std::optional<std::string> SettingModelImpl::saveFailure() const {
    return Config::shared().settingsSaveFailure();
}

std::string SettingModelImpl::version() const {
    // The same PRISEL_VERSION macro that savePicture writes into picture metadata.
    return PRISEL_VERSION;
}

} // namespace uilib
