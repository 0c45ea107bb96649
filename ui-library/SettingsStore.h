#pragma once

#include "kit/core/Result.h"
#include "ui-library/SaveFormat.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace uilib {

// The persisted settings: a small JSON file read once when the store is made and written
// atomically (replacing the old file) each time a setting changes. A missing file gives the
// defaults quietly; an unreadable or corrupt one gives the defaults with one warning line, and
// is never overwritten: changes are refused, saying why, for as long as the store lives.
// Thread-safe.
class SettingsStore {
  public:
    // Reads `file` now; warnings go to `warnings` (which must outlive the store).
    explicit SettingsStore(std::filesystem::path file, std::ostream& warnings);

    // The store of the running program, at defaultFile(), made at first use.
    [[nodiscard]] static SettingsStore& shared();
    // Makes the shared store afresh from defaultFile() (tests that point XDG_CONFIG_HOME at
    // a temporary folder). Main thread, while nothing else uses the store.
    static void reloadShared();
    // $XDG_CONFIG_HOME/prisel/settings.json, else ~/.config/prisel/settings.json.
    [[nodiscard]] static std::filesystem::path defaultFile();

    [[nodiscard]] const std::filesystem::path& file() const { return m_file; }

    [[nodiscard]] bool isDarkTheme() const;
    [[nodiscard]] SaveFormat saveFormat() const;
    // Each setter writes the file when the value changes; the new value holds in memory even
    // when the write fails (the error is returned and warned about). Refused, changing nothing,
    // while changeRefusal() says why.
    kit::Result<void> setDarkTheme(bool dark);
    kit::Result<void> setSaveFormat(SaveFormat format);

    // Why settings cannot be changed (the file could not be read, so writing it would lose
    // what it holds), or none.
    [[nodiscard]] std::optional<std::string> changeRefusal() const;

  private:
    void load();
    kit::Result<void> persist();
    void refuseChanges(const std::string& problem);

    std::filesystem::path m_file;
    std::ostream& m_warnings;
    mutable std::mutex m_mutex;
    bool m_darkTheme = true;
    SaveFormat m_saveFormat = SaveFormat::jpeg;
    std::optional<std::string> m_refusal;
};

} // namespace uilib
