#pragma once

#include <string>
#include <vector>

namespace uilib {

// The logic of the settings screen: its title, its rows and what a tap on a row does.
// Main thread only.
class SettingPresenter {
  public:
    enum class RowKind {
        appearance,
        saveFormat,
        startDelay,
        captureInterval,
        ghostOverlay,
        alignPasses,
        saveFolder,
        version
    };
    struct Row {
        RowKind kind;
        std::string title;
        std::string value;
        bool selectable = false; // a tap changes it
        friend bool operator==(const Row&, const Row&) = default;
    };

    virtual ~SettingPresenter() = default;

    [[nodiscard]] virtual std::string title() const = 0;
    // The rows as they read now, top to bottom.
    [[nodiscard]] virtual std::vector<Row> rows() const = 0;
    // A tap on a row: selectable rows switch to their next value (after the last, the first);
    // others do nothing.
    virtual void didSelectRow(RowKind kind) = 0;
    // A note shown under the rows (why nothing can be changed, say); empty for none.
    [[nodiscard]] virtual std::string notice() const { return {}; }
};

} // namespace uilib
