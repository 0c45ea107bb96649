#pragma once

#include "kit/core/Color.h"
#include "kit/image/Image.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

class View;
class ViewController;

// Builds view trees from layout files: JSON text naming view classes, their properties,
// constraints, and the outlets and actions to connect on a controller. A controller's layout is
// the file `<folder>/<layoutName>.json` (see ViewController::loadView).
//
//   {
//     "class": "View",                       root view class; "View" when left out
//     "properties": {"backgroundColor": "#000000"},
//     "views": [                             the root's subviews, back to front
//       {
//         "class": "Button", "id": "shutter", "outlet": "shutterButton",
//         "properties": {"title": {"normal": "Snap", "highlighted": "..."}, "cornerRadius": 30},
//         "constraints": [
//           {"anchor": "centerX", "to": "superview"},
//           {"anchor": "bottom", "to": "safeArea", "constant": -20},
//           {"anchor": "width", "constant": 60},
//           {"anchor": "height", "to": "self", "toAnchor": "width", "multiplier": 1}
//         ],
//         "actions": {"touchUpInside": "shutterButtonDidTap"},
//         "subviews": [ ... ]
//       }
//     ]
//   }
//
// Properties are the keys the view's class publishes (ViewClassRegistry). Colours are
// "#RRGGBB", "#RRGGBBAA", "clear", "white", "black" or a catalogue colour name; images are
// catalogue image names; null clears a colour or an image. A per-state property takes one value
// (the normal state) or an object keyed by "normal", "highlighted", "disabled", "selected".
// A constraint reads `anchor == to.toAnchor * multiplier + constant`; "to" is "superview",
// "safeArea" (the superview's safe area), "self" or the id of any view of the file; "toAnchor"
// defaults to "anchor"; without "to" it fixes a width or height to "constant".
//
// Layout files are part of the package, so every mistake in one is a defect: an unknown class,
// key, outlet, action, anchor or view id, a value of the wrong kind, an outlet of the wrong view
// class, or malformed JSON stops the program with a message naming the file and the place as a
// JSON pointer (/views/3/subviews/1/properties/title). Main thread only.
class LayoutLoader {
  public:
    // Catalogue lookups for colour and image names; an empty function finds nothing.
    struct Assets {
        std::function<std::optional<Color>(std::string_view name)> color;
        std::function<std::optional<Image>(std::string_view name)> image;
    };

    LayoutLoader() = default;
    explicit LayoutLoader(std::filesystem::path folder, Assets assets = {});

    // The loader controllers use: the `layouts` folder of the application's asset catalogue
    // (AssetBundle::main(), whose colour and image names the files may use); no folder when
    // there is no catalogue.
    [[nodiscard]] static LayoutLoader& main();

    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }
    void setFolder(std::filesystem::path folder) { m_folder = std::move(folder); }
    [[nodiscard]] const Assets& assets() const { return m_assets; }
    void setAssets(Assets assets) { m_assets = std::move(assets); }

    // The file that holds the layout of that name.
    [[nodiscard]] std::filesystem::path pathForLayout(std::string_view layoutName) const;

    // The view tree of the controller's layout file, with its outlets and actions connected;
    // null when the controller has no layout file. The controller must be owned by a
    // shared_ptr, as the actions hold it weakly.
    [[nodiscard]] std::shared_ptr<View> loadView(ViewController& owner) const;
    // The view tree of one file; outlets and actions need an owner. A missing file is a defect.
    [[nodiscard]] std::shared_ptr<View> loadFile(const std::filesystem::path& file,
                                                 ViewController* owner) const;
    // As loadFile, from text; `fileName` names the source in messages.
    [[nodiscard]] std::shared_ptr<View> loadText(std::string_view text, const std::string& fileName,
                                                 ViewController* owner) const;

  private:
    std::filesystem::path m_folder;
    Assets m_assets;
};

} // namespace kit
