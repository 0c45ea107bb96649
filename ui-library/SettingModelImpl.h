/*
 * Declares the concrete settings model. It overrides each pure virtual of SettingModel and also
 * the two optional reports, changeRefusal and saveFailure, which the base otherwise answers with
 * none.
 */
#pragma once

#include "ui-library/SettingModel.h"

namespace uilib {

// The settings of Config::shared(): a theme change there refreshes every StyleUpdatable, and
// every choice persists.
class SettingModelImpl final : public SettingModel {
  public:
    // There are no members, so any number of instances are interchangeable views of the one shared
    // config.
    SettingModelImpl() = default;

    [[nodiscard]] bool isDarkTheme() const override;
    void setDarkTheme(bool dark) override;
    [[nodiscard]] SaveFormat saveFormat() const override;
    void setSaveFormat(SaveFormat format) override;
    [[nodiscard]] int startDelay() const override;
    void setStartDelay(int seconds) override;
    [[nodiscard]] double captureInterval() const override;
    void setCaptureInterval(double seconds) override;
    [[nodiscard]] bool ghostOverlay() const override;
    void setGhostOverlay(bool ghost) override;
    [[nodiscard]] bool alignPasses() const override;
    void setAlignPasses(bool align) override;
    [[nodiscard]] std::filesystem::path saveFolder() const override;
    [[nodiscard]] std::string version() const override;
    // With these two overridden, the presenter's notice and its row gating reflect Config's actual
    // state instead of the base's empty answers.
    [[nodiscard]] std::optional<std::string> changeRefusal() const override;
    [[nodiscard]] std::optional<std::string> saveFailure() const override;
};

} // namespace uilib
