#pragma once

#include "ui-library/SettingModel.h"

namespace uilib {

// The settings of Config::shared(): a theme change there refreshes every StyleUpdatable, and
// both choices persist.
class SettingModelImpl final : public SettingModel {
  public:
    SettingModelImpl() = default;

    [[nodiscard]] bool isDarkTheme() const override;
    void setDarkTheme(bool dark) override;
    [[nodiscard]] SaveFormat saveFormat() const override;
    void setSaveFormat(SaveFormat format) override;
    [[nodiscard]] std::filesystem::path saveFolder() const override;
    [[nodiscard]] std::string version() const override;
    [[nodiscard]] std::optional<std::string> changeRefusal() const override;
};

} // namespace uilib
