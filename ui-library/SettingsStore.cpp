#include "ui-library/SettingsStore.h"

#include "kit/io/FileIO.h"
#include "kit/io/Translation.h"
#include "kit/io/UserDirectories.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

namespace uilib {

namespace {

constexpr std::uintmax_t maxSettingsBytes = 1 << 20;

std::unique_ptr<SettingsStore>& sharedStore() {
    static std::unique_ptr<SettingsStore> store;
    return store;
}

const char* formatName(SaveFormat format) {
    return format == SaveFormat::png ? "png" : "jpeg";
}

} // namespace

SettingsStore::SettingsStore(std::filesystem::path file, std::ostream& warnings)
    : m_file(std::move(file)), m_warnings(warnings) {
    load();
}

SettingsStore& SettingsStore::shared() {
    auto& store = sharedStore();
    if (!store)
        store = std::make_unique<SettingsStore>(defaultFile(), std::cerr);
    return *store;
}

void SettingsStore::reloadShared() {
    sharedStore() = std::make_unique<SettingsStore>(defaultFile(), std::cerr);
}

std::filesystem::path SettingsStore::defaultFile() {
    const auto folder = kit::configFolder(kit::processEnvironmentLookup());
    // Without HOME there is nowhere sensible; the working folder keeps the settings reachable.
    return folder.value_or(std::filesystem::path(".config")) / "prisel" / "settings.json";
}

void SettingsStore::load() {
    std::error_code error;
    if (!std::filesystem::exists(m_file, error))
        return;
    const auto bytes = kit::readFileLimited(m_file, maxSettingsBytes);
    if (!bytes.ok()) {
        m_warnings << "prisel: "
                   << kit::substitute(
                          kit::tr("warning: cannot read settings ({reason}); using defaults"),
                          {{"reason", bytes.error().message}})
                   << "\n";
        refuseChanges(bytes.error().message);
        return;
    }
    const auto json =
        nlohmann::json::parse(bytes.value().begin(), bytes.value().end(), nullptr, false);
    const auto fail = [&](const std::string& reason) {
        m_warnings << "prisel: "
                   << kit::substitute(kit::tr("warning: {file}: {reason}; using default settings"),
                                      {{"file", m_file.string()}, {"reason", reason}})
                   << "\n";
        refuseChanges(m_file.string() + ": " + reason);
    };
    if (json.is_discarded() || !json.is_object()) {
        fail(kit::tr("not a settings file"));
        return;
    }
    // Read every value first so that a half-valid file changes nothing.
    bool dark = m_darkTheme;
    SaveFormat format = m_saveFormat;
    if (const auto it = json.find("darkTheme"); it != json.end()) {
        if (!it->is_boolean()) {
            fail(kit::tr("darkTheme is not true or false"));
            return;
        }
        dark = it->get<bool>();
    }
    if (const auto it = json.find("saveFormat"); it != json.end()) {
        if (*it == "jpeg") {
            format = SaveFormat::jpeg;
        } else if (*it == "png") {
            format = SaveFormat::png;
        } else {
            fail(kit::tr("saveFormat is neither \"jpeg\" nor \"png\""));
            return;
        }
    }
    m_darkTheme = dark;
    m_saveFormat = format;
}

void SettingsStore::refuseChanges(const std::string& problem) {
    m_refusal = "Settings cannot be changed: " + problem +
                ". Fix or remove the file, then start Prisel again.";
}

std::optional<std::string> SettingsStore::changeRefusal() const {
    std::lock_guard lock(m_mutex);
    return m_refusal;
}

bool SettingsStore::isDarkTheme() const {
    std::lock_guard lock(m_mutex);
    return m_darkTheme;
}

SaveFormat SettingsStore::saveFormat() const {
    std::lock_guard lock(m_mutex);
    return m_saveFormat;
}

kit::Result<void> SettingsStore::setDarkTheme(bool dark) {
    std::lock_guard lock(m_mutex);
    if (m_darkTheme == dark)
        return {};
    if (m_refusal)
        return kit::Error{*m_refusal};
    m_darkTheme = dark;
    return persist();
}

kit::Result<void> SettingsStore::setSaveFormat(SaveFormat format) {
    std::lock_guard lock(m_mutex);
    if (m_saveFormat == format)
        return {};
    if (m_refusal)
        return kit::Error{*m_refusal};
    m_saveFormat = format;
    return persist();
}

kit::Result<void> SettingsStore::persist() {
    const nlohmann::json json = {{"darkTheme", m_darkTheme},
                                 {"saveFormat", formatName(m_saveFormat)}};
    const std::string text = json.dump(2) + "\n";
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    kit::Result<void> result =
        error
            ? kit::Result<void>(kit::Error{m_file.parent_path().string() + ": " + error.message()})
            : kit::writeFileAtomically(
                  m_file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                  kit::ExistingFile::replace);
    if (!result.ok())
        m_warnings << "prisel: "
                   << kit::substitute(kit::tr("warning: cannot save settings: {reason}"),
                                      {{"reason", result.error().message}})
                   << "\n";
    return result;
}

} // namespace uilib
