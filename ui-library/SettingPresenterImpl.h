#pragma once

#include "ui-library/SettingModel.h"
#include "ui-library/SettingPresenter.h"

#include <memory>

namespace uilib {

// Rows: Appearance (Dark or Light), Save format (JPEG or PNG), Start delay (Off, 3 s, 10 s),
// Interval (Off, 0.5 s, 1 s, 2 s), Ghost overlay and Align passes (Off or On), Save folder,
// Version.
class SettingPresenterImpl final : public SettingPresenter {
  public:
    explicit SettingPresenterImpl(std::shared_ptr<SettingModel> settingModel);

    [[nodiscard]] std::string title() const override;
    [[nodiscard]] std::vector<Row> rows() const override;
    void didSelectRow(RowKind kind) override;
    // While the model refuses changes, no row is selectable and the notice says why; after a
    // change that could not be kept, the notice says so and why.
    [[nodiscard]] std::string notice() const override;

  private:
    std::shared_ptr<SettingModel> m_settingModel;
};

} // namespace uilib
