/*
 * Turns the model's values into display rows and turns taps into calls on the model's setters.
 * rows() and notice() read the model afresh on every call, so after didSelectRow a caller
 * refreshes by asking for the rows again. A change refusal from the model both clears every row's
 * selectable flag and makes didSelectRow ignore taps.
 */
#include "ui-library/SettingPresenterImpl.h"

#include "kit/core/Fatal.h"
#include "kit/io/Translation.h"
#include "ui-library/SettingsStore.h"

#include <algorithm>
#include <cstdio>

namespace uilib {

namespace {

std::string onOff(bool on) {
    return on ? kit::tr("On") : kit::tr("Off");
}

// "Off" for none, else the seconds with a decimal only where needed: "0.5 s", "3 s".
std::string seconds(double value) {
    // Zero or a negative value reads as Off.
    if (value <= 0)
        return kit::tr("Off");
    char number[32];
    // %g drops trailing zeros: 0.5 prints as "0.5" and 3.0 as "3".
    std::snprintf(number, sizeof number, "%g", value);
    return kit::substitute(kit::tr("{seconds} s"), {{"seconds", number}});
}

// The value after `current` in `values`, wrapping round; the first when `current` is not one.
template <typename T, std::size_t N> T following(const std::array<T, N>& values, T current) {
    const auto it = std::find(values.begin(), values.end(), current);
    // The last value wraps to the first, and a value missing from the array also restarts at the
    // first; the comparison is exact equality, doubles included.
    if (it == values.end() || std::next(it) == values.end())
        return values.front();
    return *std::next(it);
}

} // namespace

SettingPresenterImpl::SettingPresenterImpl(std::shared_ptr<SettingModel> settingModel)
    : m_settingModel(std::move(settingModel)) {
    // Failing here lets every other method dereference the model without a check.
    if (!m_settingModel)
        kit::fatal("SettingPresenterImpl: no setting model");
}

std::string SettingPresenterImpl::title() const {
    return kit::tr("Settings");
}

std::vector<SettingPresenter::Row> SettingPresenterImpl::rows() const {
    const SettingModel& model = *m_settingModel;
    // A single refusal check governs all six changeable rows; Save folder and Version are never
    // selectable.
    const bool changeable = !model.changeRefusal();
    return {
        {RowKind::appearance, kit::tr("Appearance"),
         model.isDarkTheme() ? kit::tr("Dark") : kit::tr("Light"), changeable},
        {RowKind::saveFormat, kit::tr("Save format"),
         model.saveFormat() == SaveFormat::png ? "PNG" : "JPEG", changeable},
        {RowKind::startDelay, kit::tr("Start delay"), seconds(model.startDelay()), changeable},
        {RowKind::captureInterval, kit::tr("Interval"), seconds(model.captureInterval()),
         changeable},
        {RowKind::ghostOverlay, kit::tr("Ghost overlay"), onOff(model.ghostOverlay()), changeable},
        {RowKind::alignPasses, kit::tr("Align passes"), onOff(model.alignPasses()), changeable},
        {RowKind::saveFolder, kit::tr("Save folder"), model.saveFolder().string(), false},
        {RowKind::version, kit::tr("Version"), model.version(), false},
    };
}

std::string SettingPresenterImpl::notice() const {
    // When the model reports both, the refusal wins and the save failure is not shown.
    if (auto refusal = m_settingModel->changeRefusal())
        return *refusal;
    if (auto failure = m_settingModel->saveFailure())
        return kit::substitute(
            kit::tr(
                "The last change could not be kept and lasts only until Prisel quits: {reason}"),
            {{"reason", *failure}});
    return {};
}

void SettingPresenterImpl::didSelectRow(RowKind kind) {
    // This guard keeps taps inert while changes are refused, even when a caller selects a row that
    // shows as not selectable.
    if (m_settingModel->changeRefusal())
        return;
    switch (kind) {
    case RowKind::appearance:
        // Two-valued settings flip; the others step through their stores' arrays.
        m_settingModel->setDarkTheme(!m_settingModel->isDarkTheme());
        break;
    case RowKind::saveFormat:
        m_settingModel->setSaveFormat(
            m_settingModel->saveFormat() == SaveFormat::png ? SaveFormat::jpeg : SaveFormat::png);
        break;
    case RowKind::startDelay:
        m_settingModel->setStartDelay(
            following(SettingsStore::startDelays, m_settingModel->startDelay()));
        break;
    case RowKind::captureInterval:
        // The current interval must equal an array entry exactly to advance; otherwise it restarts
        // at the first.
        m_settingModel->setCaptureInterval(
            following(SettingsStore::captureIntervals, m_settingModel->captureInterval()));
        break;
    case RowKind::ghostOverlay:
        m_settingModel->setGhostOverlay(!m_settingModel->ghostOverlay());
        break;
    case RowKind::alignPasses:
        m_settingModel->setAlignPasses(!m_settingModel->alignPasses());
        break;
    case RowKind::saveFolder:
    // The read-only rows are listed so the switch names every RowKind; selecting them changes
    // nothing.
    case RowKind::version:
        break;
    }
}

} // namespace uilib
