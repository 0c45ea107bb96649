/*
 * Exercises the JSON layout loader from end to end. A layout written under a controller's class
 * name becomes that controller's view tree, with its properties applied and its outlets and
 * actions wired through the names SignInController registers in ControllerClassRegistry. Anchor
 * constraints resolve once the tree sits in a Window. Colour and image names go through asset
 * lookups handed to the loader, and every malformed file must abort with the file name and a
 * JSON-pointer path. Tests that load by class name need the registry filled and the file written
 * before view() is first called.
 */
#include "kit/image/AssetBundle.h"
#include "kit/ui/AspectFitView.h"
#include "kit/ui/Button.h"
#include "kit/ui/ControllerClassRegistry.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/LayoutLoader.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLayoutFolder.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace kit;
using testsupport::MainLayoutFolder;

namespace {

// Constraint layout works in doubles, so expectFrame compares each side within this margin instead
// of exactly.
constexpr double tolerance = 1e-9;

// A controller with one outlet of each kind and two actions, as a layout file connects them.
class SignInController : public ViewController {
  public:
    // Raw-pointer outlet; the loader fills it with the Label whose "outlet" key names it, and it
    // keeps its null default otherwise.
    Label* titleLabel = nullptr;
    Button* okButton = nullptr;
    // Outlets may also be weak pointers; the first test locks this one and expects the root's
    // first subview.
    std::weak_ptr<View> panel;
    // Records each action call in order, so a test can check both which actions ran and how often.
    std::vector<std::string> calls;

    // The sender's current title decides the entry: the button whose normal title is "OK" records
    // "ok OK", and a button with no title would record "ok ".
    void okDidTap(Button& sender) { calls.push_back("ok " + sender.currentTitle().value_or("")); }
    // An action with no sender parameter; the third button's "touchDown" action uses this shape.
    void panelDidTouch() { calls.push_back("panel"); }

    static void registerConnections() {
        // The function-local static makes the registration run once per process even though every
        // test calls registerConnections, so no name is ever added twice.
        static const bool registered = [] {
            auto& r = ControllerClassRegistry::shared();
            r.addOutlet("titleLabel", &SignInController::titleLabel);
            r.addOutlet("okButton", &SignInController::okButton);
            r.addOutlet("panel", &SignInController::panel);
            r.addAction("okDidTap", &SignInController::okDidTap);
            r.addAction("panelDidTouch", &SignInController::panelDidTouch);
            return true;
        }();
        (void)registered;
    }
};

// A controller with no layout file of its own.
class PlainController : public ViewController {};

// A root View with three subviews: a panel (id "panel", tag 7) holding a title label, the OK
// button placed below the panel by its id, and a disabled "Other" button placed from the OK
// button's id. A "to" may name "superview", "safeArea", "self" or an id, and an anchor without
// "to", such as width 100, is a fixed size.
constexpr std::string_view signInLayout = R"({
  "class": "View",
  "properties": {"backgroundColor": "#102030"},
  "views": [
    {
      "class": "View", "id": "panel", "outlet": "panel",
      "properties": {"tag": 7, "clipsToBounds": true},
      "constraints": [
        {"anchor": "leading", "to": "superview", "constant": 20},
        {"anchor": "trailing", "to": "superview", "constant": -20},
        {"anchor": "top", "to": "safeArea", "constant": 10},
        {"anchor": "height", "to": "superview", "multiplier": 0.5}
      ],
      "subviews": [
        {
          "class": "Label", "outlet": "titleLabel",
          "properties": {"text": "Welcome", "textColor": "white", "fontSize": 20,
                         "textAlignment": "center", "numberOfLines": 2},
          "constraints": [
            {"anchor": "centerX", "to": "superview"},
            {"anchor": "top", "to": "superview", "constant": 8}
          ]
        }
      ]
    },
    {
      "class": "Button", "id": "ok", "outlet": "okButton",
      "properties": {
        "title": {"normal": "OK", "highlighted": "Sure"},
        "titleColor": "#FF0000",
        "fontSize": 18, "fontWeight": "bold", "exclusiveTouch": true
      },
      "constraints": [
        {"anchor": "top", "to": "panel", "toAnchor": "bottom", "constant": 12},
        {"anchor": "centerX", "to": "superview"},
        {"anchor": "width", "constant": 100},
        {"anchor": "height", "to": "self", "toAnchor": "width", "multiplier": 0.5}
      ],
      "actions": {"touchUpInside": "okDidTap"}
    },
    {
      "class": "Button",
      "properties": {"title": "Other", "enabled": false},
      "constraints": [
        {"anchor": "leading", "to": "ok", "toAnchor": "trailing", "constant": 4},
        {"anchor": "top", "to": "ok"},
        {"anchor": "width", "constant": 50},
        {"anchor": "height", "constant": 20}
      ],
      "actions": {"touchDown": "panelDidTouch"}
    }
  ]
})";

// Each side is compared separately, so a failure shows which of x, y, width or height drifted.
void expectFrame(const View& view, Rect expected) {
    const Rect f = view.frame();
    EXPECT_NEAR(f.minX(), expected.minX(), tolerance);
    EXPECT_NEAR(f.minY(), expected.minY(), tolerance);
    EXPECT_NEAR(f.width(), expected.width(), tolerance);
    EXPECT_NEAR(f.height(), expected.height(), tolerance);
}

} // namespace

TEST(LayoutLoader, ControllerViewComesFromTheFileNamedAfterItsClassWithOutletsConnected) {
    SignInController::registerConnections();
    MainLayoutFolder folder;
    // The file is written under the controller's class name so the loader finds it when view() is
    // first asked for.
    folder.write("SignInController", signInLayout);
    auto controller = std::make_shared<SignInController>();
    // This first call to view() loads and builds the tree from the file; the asserts below expect
    // the outlets to be set once it returns.
    auto root = controller->view();

    EXPECT_EQ(root->backgroundColor(), Color::rgb8(0x10, 0x20, 0x30));
    // Top-level entries of "views" become the root's subviews in file order: panel, OK button,
    // Other button.
    ASSERT_EQ(root->subviews().size(), 3u);
    ASSERT_NE(controller->titleLabel, nullptr);
    ASSERT_NE(controller->okButton, nullptr);
    auto panel = controller->panel.lock();
    ASSERT_NE(panel, nullptr);
    // Outlets point at the very objects in the tree, shown by pointer equality with subviews()[0],
    // [1] and the panel's first subview.
    EXPECT_EQ(panel, root->subviews()[0]);
    EXPECT_EQ(controller->okButton, root->subviews()[1].get());
    EXPECT_EQ(controller->titleLabel, panel->subviews()[0].get());

    EXPECT_EQ(root->viewWithTag(7), panel.get());
    // The layout's "clipsToBounds" key is expected to show up as the layer's masksToBounds.
    EXPECT_TRUE(panel->layer().masksToBounds());
    EXPECT_EQ(controller->titleLabel->text(), "Welcome");
    EXPECT_EQ(controller->titleLabel->textColor(), Color::white());
    EXPECT_EQ(controller->titleLabel->font().size, 20);
    EXPECT_EQ(controller->titleLabel->textAlignment(), TextAlignment::center);
    EXPECT_EQ(controller->titleLabel->numberOfLines(), 2);
    auto* ok = controller->okButton;
    EXPECT_EQ(ok->title(ControlState::normal), "OK");
    EXPECT_EQ(ok->title(ControlState::highlighted), "Sure");
    EXPECT_EQ(ok->titleColor(ControlState::normal), Color::rgb8(255, 0, 0));
    // "fontSize" and "fontWeight" together form one system font of size 18 and bold weight.
    EXPECT_EQ(ok->titleFont(), Font::system(18, FontWeight::bold));
    EXPECT_TRUE(ok->isExclusiveTouch());
    auto* other = dynamic_cast<Button*>(root->subviews()[2].get());
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->isEnabled());

    // Constraints: laid out in a 300 x 400 window whose top 20 points are inset.
    auto window = Window::create({0, 0, 300, 400});
    // Only the top inset is set, so the safe area starts at y 20 while its sides match the window.
    window->setSafeAreaInsets({.top = 20});
    window->setRootViewController(controller);
    window->layoutTree();
    // Panel: leading 20 and trailing -20 against the 300-point root give x 20 and width 260; top
    // is the safe area's 20 plus 10, so y 30; height is 0.5 of 400, so 200.
    expectFrame(*panel, {20, 30, 260, 200});
    // OK button: width 100, height 0.5 of its own width, so 50; centred in 300 gives x 150 - 50 =
    // 100; top is the panel's bottom (30 + 200) plus 12, so 242.
    expectFrame(*ok, {100, 242, 100, 50});
    // Other: leading is OK's trailing edge 200 plus 4, so x 204; top equals OK's top 242; fixed
    // size 50 by 20.
    expectFrame(*other, {204, 242, 50, 20});
    // The label has no width or height constraint, so its size comes from its intrinsic content
    // size.
    const Size title = *controller->titleLabel->intrinsicContentSize();
    // The frame is in the panel's coordinates: centred in the 260-wide panel puts its middle at
    // 130, and its top sits 8 below the panel's top.
    expectFrame(*controller->titleLabel, {130 - title.width / 2, 8, title.width, title.height});
}

TEST(LayoutLoader, ActionsRunOnTheControllerWhenATapReachesTheControl) {
    SignInController::registerConnections();
    MainLayoutFolder folder;
    folder.write("SignInController", signInLayout);
    auto controller = std::make_shared<SignInController>();
    auto window = Window::create({0, 0, 300, 400});
    window->setRootViewController(controller);
    // The window is shown and laid out first, so taps are hit-tested against real frames.
    window->makeKeyAndVisible();
    window->layoutTree();

    // The tap on the OK button fires touchUpInside, which runs okDidTap with that button as
    // sender.
    window->tap(*controller->okButton);
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"ok OK"}));

    // Taps elsewhere reach no action; the disabled button takes no touch-down.
    window->tap({5, 395});
    auto other = controller->view()->subviews()[2];
    // The Other button is disabled, so its touchDown action panelDidTouch must not run.
    window->tap(*other);
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"ok OK"}));

    // The action holds the controller weakly.
    std::weak_ptr<SignInController> weak = controller;
    // This owning pointer keeps the button alive on its own while the controller goes away.
    auto button = std::static_pointer_cast<Control>(controller->okButton->shared_from_this());
    // Detaching from the window drops the window's hold on the controller, so resetting the local
    // pointer leaves it no owner.
    window->setRootViewController(nullptr);
    controller.reset();
    // Expiry shows the action the loader connected did not keep a strong reference to its target.
    EXPECT_TRUE(weak.expired());
    // Sending the action after its target is gone must return without reaching the freed
    // controller.
    button->sendActions(ControlEvent::touchUpInside);
}

TEST(LayoutLoader, AControllerWithoutAFileKeepsAPlainView) {
    MainLayoutFolder folder;
    // No file named PlainController exists in the folder, so view() falls back to a bare View:
    // exactly type View, not a subclass, and with no subviews.
    auto controller = std::make_shared<PlainController>();
    auto root = controller->view();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(typeid(*root), typeid(View));
    EXPECT_TRUE(root->subviews().empty());
}

TEST(LayoutLoader, ColoursAndImagesComeFromHexBuiltInNamesOrTheCatalogue) {
    const Image icon = testsupport::solidImage(2, 2, testsupport::rgb(0, 255, 0));
    // The loader gets an empty folder and two lookups, each returning nullopt for any name it does
    // not know.
    LayoutLoader loader({}, {.color = [](std::string_view name) -> std::optional<Color> {
                                 if (name == "Accent")
                                     return Color::rgb8(1, 2, 3);
                                 return std::nullopt;
                             },
                             .image = [&](std::string_view name) -> std::optional<Image> {
                                 if (name == "Icon")
                                     return icon;
                                 return std::nullopt;
                             }});
    // An entry without a "class" key is a plain View; the file name only labels messages, and with
    // no controller nothing is connected.
    auto root = loader.loadText(R"({"views": [
        {"properties": {"backgroundColor": "Accent", "tintColor": "#11223344"}},
        {"properties": {"backgroundColor": "clear"}},
        {"properties": {"backgroundColor": null}},
        {"class": "ImageView", "properties": {"image": "Icon", "contentMode": "scaleAspectFit",
                                              "imageRenderingMode": "alwaysTemplate"}},
        {"class": "Button", "properties": {"image": {"selected": "Icon"}, "frame": [1, 2, 30, 40]}}
    ]})",
                                "Colours.json", nullptr);
    const auto& views = root->subviews();
    ASSERT_EQ(views.size(), 5u);
    EXPECT_EQ(views[0]->backgroundColor(), Color::rgb8(1, 2, 3));
    // Eight hex digits read as red, green, blue, then alpha: 0x44 over 255 gives an alpha near
    // 0.267.
    EXPECT_EQ(views[0]->tintColor(), Color::rgb8(0x11, 0x22, 0x33, 0x44 / 255.0));
    // "clear" is a built-in colour name, resolved without the catalogue.
    EXPECT_EQ(views[1]->backgroundColor(), Color::clear());
    // A JSON null leaves the background unset instead of failing.
    EXPECT_EQ(views[2]->backgroundColor(), std::nullopt);
    auto& imageView = dynamic_cast<ImageView&>(*views[3]);
    EXPECT_EQ(imageView.image(), icon);
    EXPECT_EQ(imageView.contentMode(), ContentMode::scaleAspectFit);
    EXPECT_EQ(imageView.renderingMode(), ImageRenderingMode::alwaysTemplate);
    auto& button = dynamic_cast<Button&>(*views[4]);
    // An image given as an object is keyed by control state; only "selected" is set, so the normal
    // state has no image.
    EXPECT_EQ(button.image(ControlState::selected), icon);
    EXPECT_EQ(button.image(ControlState::normal), std::nullopt);
    // "frame" takes [x, y, width, height] in points.
    EXPECT_EQ(button.frame(), Rect(1, 2, 30, 40));
}

TEST(LayoutLoaderDeathTest, EveryDefectStopsNamingTheFileAndThePlace) {
    // The threadsafe style runs each death statement in a freshly started copy of the test binary
    // instead of a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The outlet and action cases look names up in the registry, and their messages name
    // SignInController.
    SignInController::registerConnections();
    struct Case {
        const char* name;
        const char* json;
        const char* message; // an extended regular expression
    };
    // Each message holds the file name passed to loadText and a JSON-pointer path to the faulty
    // value, with array entries counted from 0, so the second view is /views/1. The subclass-key
    // case shows a subview without "class" is a View, which rejects Label's "text".
    const Case cases[] = {
        {"unknown class", R"({"views": [{"class": "Nope"}]})",
         "Bad.json, at /views/0/class: unknown view class \"Nope\""},
        {"unknown key", R"({"views": [{}, {"class": "Button", "properties": {"cornerRadiu": 3}}]})",
         "at /views/1/properties/cornerRadiu: unknown key \"cornerRadiu\" for the view class "
         "Button"},
        {"key of a subclass only",
         R"({"views": [{"class": "Label", "subviews": [{"properties": {"text": "x"}}]}]})",
         "at /views/0/subviews/0/properties/text: unknown key \"text\" for the view class View"},
        {"unknown outlet", R"({"views": [{"outlet": "nothing"}]})",
         "at /views/0/outlet: unknown outlet \"nothing\" of SignInController"},
        {"outlet of the wrong class", R"({"views": [{"class": "Button", "outlet": "titleLabel"}]})",
         "at /views/0/outlet: the outlet \"titleLabel\" of SignInController takes a Label, not a "
         "Button"},
        {"outlet connected twice",
         R"({"views": [{"outlet": "panel"}, {"subviews": [{"outlet": "panel"}]}]})",
         "at /views/1/subviews/0/outlet: the outlet \"panel\" is connected twice"},
        {"unknown action",
         R"({"views": [{"class": "Button", "actions": {"touchUpInside": "gone"}}]})",
         "at /views/0/actions/touchUpInside: unknown action \"gone\" of SignInController"},
        {"action on a view that is no control",
         R"({"views": [{"class": "Label", "actions": {"touchUpInside": "okDidTap"}}]})",
         "at /views/0/actions/touchUpInside: actions need a control, and a Label is none"},
        {"unknown control event",
         R"({"views": [{"class": "Button", "actions": {"tapped": "okDidTap"}}]})",
         "at /views/0/actions/tapped: unknown control event \"tapped\""},
        {"value of the wrong kind", R"({"views": [{"properties": {"alpha": "half"}}]})",
         "at /views/0/properties/alpha: \"alpha\" takes a number"},
        {"choice not offered",
         R"({"views": [{"class": "Label", "properties": {"textAlignment": "middle"}}]})",
         "at /views/0/properties/textAlignment: \"textAlignment\" takes one of natural, left, "
         "center, "
         "right"},
        {"unknown colour", R"({"properties": {"backgroundColor": "Mauve"}})",
         "at /properties/backgroundColor: no colour named \"Mauve\""},
        {"unknown control state",
         R"({"views": [{"class": "Button", "properties": {"title": {"pressed": "x"}}}]})",
         "at /views/0/properties/title/pressed: unknown control state \"pressed\""},
        {"unknown anchor",
         R"({"views": [{"constraints": [{"anchor": "middle", "to": "superview"}]}]})",
         "at /views/0/constraints/0/anchor: unknown anchor \"middle\""},
        {"unknown view id", R"({"views": [{"constraints": [{"anchor": "top", "to": "header"}]}]})",
         "at /views/0/constraints/0/to: unknown view id \"header\""},
        {"anchors on different axes",
         R"({"views": [{"constraints": [{"anchor": "top", "to": "superview", "toAnchor": "leading"}]}]})",
         "at /views/0/constraints/0: \"top\" cannot equal \"leading\""},
        {"position without a reference",
         R"({"views": [{"constraints": [{"anchor": "top", "constant": 3}]}]})",
         "at /views/0/constraints/0: the position \"top\" needs a \"to\""},
        {"unknown structural key", R"({"views": [{"subview": []}]})",
         "at /views/0/subview: unknown key \"subview\""},
        {"duplicate id", R"({"views": [{"id": "a"}, {"id": "a"}]})",
         "at /views/1/id: the id \"a\" is used twice"},
        {"malformed JSON", R"({"views": [)", "Bad.json, at /: malformed JSON: .*parse error"},
    };
    // SCOPED_TRACE adds the case name to failures, since all cases share one loop.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The controller is made inside the death statement, so it exists in the child process
        // that is expected to stop.
        EXPECT_DEATH(
            {
                auto controller = std::make_shared<SignInController>();
                (void)LayoutLoader().loadText(test.json, "Bad.json", controller.get());
            },
            test.message);
    }
}

TEST(LayoutLoaderDeathTest, AFileTooDeepOrUnreadableStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Eighty nested levels of "subviews" inside the one "views" array, past the limit of 64 the
    // message names; the closing loops balance each opened object and array.
    std::string deep = R"({"views": [)";
    for (int i = 0; i < 80; ++i)
        deep += R"({"subviews": [)";
    for (int i = 0; i < 80; ++i)
        deep += "]}";
    deep += "]}";
    EXPECT_DEATH((void)LayoutLoader().loadText(deep, "Deep.json", nullptr), "nest deeper than 64");
    // The folder is empty, so Missing.json does not exist and loadFile must stop.
    testsupport::TempDir dir;
    EXPECT_DEATH((void)LayoutLoader().loadFile(dir / "Missing.json", nullptr),
                 "Layout file .*Missing.json cannot be read");
}

TEST(LayoutLoader, TheMainLoaderReadsTheLayoutsFolderOfTheAssetCatalogue) {
    const auto& bundle = AssetBundle::main();
    // With no asset folder the main loader has none either; otherwise its folder is the "layouts"
    // folder inside the catalogue and both asset lookups are set.
    if (bundle->folder().empty()) {
        EXPECT_TRUE(LayoutLoader::main().folder().empty());
    } else {
        EXPECT_EQ(LayoutLoader::main().folder(), bundle->folder() / "layouts");
        EXPECT_TRUE(LayoutLoader::main().assets().color);
        EXPECT_TRUE(LayoutLoader::main().assets().image);
    }
    // pathForLayout joins the folder, the class name and ".json".
    EXPECT_EQ(LayoutLoader("/x/layouts").pathForLayout("CameraViewController"),
              std::filesystem::path("/x/layouts/CameraViewController.json"));
}

TEST(AspectFitView, KeepsItsSubviewsAtTheShapeAsTheContainerResizes) {
    LayoutLoader loader;
    // The ratio [3, 4] and the frame come from the layout, so the loader's AspectFitView keys are
    // covered too.
    auto root = loader.loadText(R"({"views": [
        {"class": "AspectFitView", "properties": {"aspectRatio": [3, 4], "frame": [0, 0, 300, 800]},
         "subviews": [{"class": "View"}]}
    ]})",
                                "Fit.json", nullptr);
    auto& container = dynamic_cast<AspectFitView&>(*root->subviews()[0]);
    const auto& area = *container.subviews()[0];
    struct Ratio {
        double w, h;
    };
    struct Case {
        Size container;
        Ratio ratio;
        Rect expected;
    };
    // Tall: 3:4 at full width 300 gives height 400, centred in 800 at y 200. Wide: at full height
    // 400 the width is 300, centred in 900 at x 300. A zero or negative side fills the whole
    // container.
    const Case cases[] = {
        {{300, 800}, {3, 4}, {0, 200, 300, 400}}, // tall: full width, centred vertically
        {{900, 400}, {3, 4}, {300, 0, 300, 400}}, // wide: full height, centred across
        {{300, 400}, {3, 4}, {0, 0, 300, 400}},   // exact
        {{300, 800}, {0, 4}, {0, 0, 300, 800}},   // a zero side: fill
        {{300, 800}, {3, -1}, {0, 0, 300, 800}},  // a negative side: fill
    };
    for (const auto& c : cases) {
        // Ratio, then frame, then layoutIfNeeded, so each case lays out with its own ratio and
        // size.
        container.setAspectRatio({c.ratio.w, c.ratio.h});
        container.setFrame({0, 0, c.container.width, c.container.height});
        container.layoutIfNeeded();
        EXPECT_EQ(area.frame(), c.expected) << c.container.width << "x" << c.container.height
                                            << " at " << c.ratio.w << ":" << c.ratio.h;
    }
}
