#pragma once

#include "ui-library/SaveFormat.h"

#include <filesystem>
#include <optional>
#include <string>

namespace uilib {

// What the settings screen shows and changes. Main thread only.
class SettingModel {
  public:
    virtual ~SettingModel() = default;

    [[nodiscard]] virtual bool isDarkTheme() const = 0;
    virtual void setDarkTheme(bool dark) = 0;
    [[nodiscard]] virtual SaveFormat saveFormat() const = 0;
    virtual void setSaveFormat(SaveFormat format) = 0;
    // Where the editor saves; shown, not changed here.
    [[nodiscard]] virtual std::filesystem::path saveFolder() const = 0;
    [[nodiscard]] virtual std::string version() const = 0;
    // Why the settings cannot be changed now, or none; the setters then change nothing.
    [[nodiscard]] virtual std::optional<std::string> changeRefusal() const { return std::nullopt; }
};

} // namespace uilib
