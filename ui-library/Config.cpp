#include "ui-library/Config.h"

#include "kit/io/UserDirectories.h"
#include "kit/ui/NotificationCenter.h"
#include "ui-library/SettingsStore.h"

namespace uilib {

Config& Config::shared() {
    static Config config;
    return config;
}

bool Config::isDarkTheme() const {
    return SettingsStore::shared().isDarkTheme();
}

void Config::setDarkTheme(bool dark) {
    if (SettingsStore::shared().isDarkTheme() == dark)
        return;
    // A failed write has been warned about; the theme still changes for this run. A refused
    // change changes nothing.
    (void)SettingsStore::shared().setDarkTheme(dark);
    if (SettingsStore::shared().isDarkTheme() == dark)
        kit::NotificationCenter::defaultCenter().post(styleDidChangeNotification, this);
}

void Config::setAppVariant(AppVariant variant) {
    if (m_appVariant == variant)
        return;
    m_appVariant = variant;
    kit::NotificationCenter::defaultCenter().post(styleDidChangeNotification, this);
}

SaveFormat Config::saveFormat() const {
    return SettingsStore::shared().saveFormat();
}

void Config::setSaveFormat(SaveFormat format) {
    (void)SettingsStore::shared().setSaveFormat(format);
}

// A failed write has been warned about; the value still holds for this run.
bool Config::alignPasses() const {
    return SettingsStore::shared().alignPasses();
}

void Config::setAlignPasses(bool align) {
    (void)SettingsStore::shared().setAlignPasses(align);
}

bool Config::ghostOverlay() const {
    return SettingsStore::shared().ghostOverlay();
}

void Config::setGhostOverlay(bool ghost) {
    (void)SettingsStore::shared().setGhostOverlay(ghost);
}

int Config::startDelay() const {
    return SettingsStore::shared().startDelay();
}

void Config::setStartDelay(int seconds) {
    (void)SettingsStore::shared().setStartDelay(seconds);
}

double Config::captureInterval() const {
    return SettingsStore::shared().captureInterval();
}

void Config::setCaptureInterval(double seconds) {
    (void)SettingsStore::shared().setCaptureInterval(seconds);
}

std::optional<std::string> Config::settingsChangeRefusal() const {
    return SettingsStore::shared().changeRefusal();
}

std::optional<std::string> Config::settingsSaveFailure() const {
    return SettingsStore::shared().saveFailure();
}

void Config::setSaveFolderOverride(std::optional<std::filesystem::path> folder) {
    m_saveFolderOverride = std::move(folder);
}

std::filesystem::path Config::saveFolder() const {
    if (m_saveFolderOverride)
        return *m_saveFolderOverride;
    const auto pictures = kit::picturesFolder(kit::processEnvironmentLookup());
    // Without a usable HOME the pictures folder is unknown; a relative folder keeps saving
    // possible from where the program was started.
    return pictures.value_or(std::filesystem::path("Pictures")) / "Prisel";
}

} // namespace uilib
