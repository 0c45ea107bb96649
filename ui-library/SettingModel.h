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
    // The capture tools: seconds before the first pass, seconds between passes, the last
    // frame over the preview, and lining the passes up before the merge.
    [[nodiscard]] virtual int startDelay() const = 0;
    virtual void setStartDelay(int seconds) = 0;
    [[nodiscard]] virtual double captureInterval() const = 0;
    virtual void setCaptureInterval(double seconds) = 0;
    [[nodiscard]] virtual bool ghostOverlay() const = 0;
    virtual void setGhostOverlay(bool ghost) = 0;
    [[nodiscard]] virtual bool alignPasses() const = 0;
    virtual void setAlignPasses(bool align) = 0;
    // Where the editor saves; shown, not changed here.
    [[nodiscard]] virtual std::filesystem::path saveFolder() const = 0;
    [[nodiscard]] virtual std::string version() const = 0;
    // Why the settings cannot be changed now, or none; the setters then change nothing.
    [[nodiscard]] virtual std::optional<std::string> changeRefusal() const { return std::nullopt; }
    // Why the last change could not be kept (it holds only until the program ends), or none.
    [[nodiscard]] virtual std::optional<std::string> saveFailure() const { return std::nullopt; }
};

} // namespace uilib
