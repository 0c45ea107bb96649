#include "ui-library/SettingPresenterImpl.h"

#include "kit/core/Fatal.h"
#include "kit/io/Translation.h"

namespace uilib {

SettingPresenterImpl::SettingPresenterImpl(std::shared_ptr<SettingModel> settingModel)
    : m_settingModel(std::move(settingModel)) {
    if (!m_settingModel)
        kit::fatal("SettingPresenterImpl: no setting model");
}

std::string SettingPresenterImpl::title() const {
    return kit::tr("Settings");
}

std::vector<SettingPresenter::Row> SettingPresenterImpl::rows() const {
    const SettingModel& model = *m_settingModel;
    const bool changeable = !model.changeRefusal();
    return {
        {RowKind::appearance, kit::tr("Appearance"),
         model.isDarkTheme() ? kit::tr("Dark") : kit::tr("Light"), changeable},
        {RowKind::saveFormat, kit::tr("Save format"),
         model.saveFormat() == SaveFormat::png ? "PNG" : "JPEG", changeable},
        {RowKind::saveFolder, kit::tr("Save folder"), model.saveFolder().string(), false},
        {RowKind::version, kit::tr("Version"), model.version(), false},
    };
}

std::string SettingPresenterImpl::notice() const {
    return m_settingModel->changeRefusal().value_or(std::string());
}

void SettingPresenterImpl::didSelectRow(RowKind kind) {
    if (m_settingModel->changeRefusal())
        return;
    switch (kind) {
    case RowKind::appearance:
        m_settingModel->setDarkTheme(!m_settingModel->isDarkTheme());
        break;
    case RowKind::saveFormat:
        m_settingModel->setSaveFormat(
            m_settingModel->saveFormat() == SaveFormat::png ? SaveFormat::jpeg : SaveFormat::png);
        break;
    case RowKind::saveFolder:
    case RowKind::version:
        break;
    }
}

} // namespace uilib
