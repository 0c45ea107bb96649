#pragma once

#include "kit/ui/Control.h"
#include "kit/ui/ViewClassRegistry.h"
#include "kit/ui/ViewController.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>

namespace kit {

// What a layout file may connect on a controller class: outlets (members that point at views
// of the file, with the view class each expects) and actions (member functions a control runs
// on touch-up-inside or another event). Entries are registered per class, by member pointer,
// and are seen by subclasses too:
//   auto& r = ControllerClassRegistry::shared();
//   r.addOutlet("gridView", &CameraViewController::m_gridView);          // GridView*
//   r.addAction("shutterButtonDidTap", &CameraViewController::shutterButtonDidTap);
// Registering again under a name replaces the entry. Main thread only.
class ControllerClassRegistry {
  public:
    struct Outlet {
        std::string expectedClass;
        std::function<bool(const View&)> accepts;
        std::function<void(ViewController&, View&)> connect;
    };
    struct Action {
        std::string senderClass;
        std::function<bool(const Control&)> accepts;
        std::function<void(ViewController&, Control&)> invoke;
    };

    [[nodiscard]] static ControllerClassRegistry& shared();

    // An outlet held as a non-owning pointer; valid while the controller keeps its root view.
    template <class C, class V> void addOutlet(std::string name, V* C::*member) {
        classFor<C>().outlets[std::move(name)] =
            Outlet{ViewClassRegistry::shared().className(typeid(V)),
                   [](const View& view) { return isA<V>(view); },
                   [member](ViewController& controller, View& view) {
                       static_cast<C&>(controller).*member = dynamic_cast<V*>(&view);
                   }};
    }
    // An outlet held weakly.
    template <class C, class V> void addOutlet(std::string name, std::weak_ptr<V> C::*member) {
        classFor<C>().outlets[std::move(name)] =
            Outlet{ViewClassRegistry::shared().className(typeid(V)),
                   [](const View& view) { return isA<V>(view); },
                   [member](ViewController& controller, View& view) {
                       static_cast<C&>(controller).*member =
                           std::dynamic_pointer_cast<V>(view.shared_from_this());
                   }};
    }
    // An action that receives the control that sent it.
    template <class C, class S> void addAction(std::string name, void (C::*method)(S&)) {
        static_assert(std::is_base_of_v<Control, S>, "an action's sender is a control");
        classFor<C>().actions[std::move(name)] =
            Action{ViewClassRegistry::shared().className(typeid(S)),
                   [](const Control& sender) { return isA<S>(sender); },
                   [method](ViewController& controller, Control& sender) {
                       (static_cast<C&>(controller).*method)(dynamic_cast<S&>(sender));
                   }};
    }
    template <class C> void addAction(std::string name, void (C::*method)()) {
        classFor<C>().actions[std::move(name)] =
            Action{"Control", [](const Control&) { return true; },
                   [method](ViewController& controller, Control&) {
                       (static_cast<C&>(controller).*method)();
                   }};
    }

    // The entry for the controller's class or a class above it; null when there is none.
    [[nodiscard]] const Outlet* outlet(const ViewController& controller,
                                       std::string_view name) const;
    [[nodiscard]] const Action* action(const ViewController& controller,
                                       std::string_view name) const;

  private:
    template <class T, class Base> static bool isA(const Base& object) {
        if constexpr (std::is_same_v<T, Base>)
            return true;
        else
            return dynamic_cast<const T*>(&object) != nullptr;
    }

    struct Class {
        std::type_index type;
        std::function<bool(const ViewController&)> isInstance;
        std::map<std::string, Outlet, std::less<>> outlets;
        std::map<std::string, Action, std::less<>> actions;
    };

    template <class C> Class& classFor() {
        static_assert(std::is_base_of_v<ViewController, C>, "outlets belong to view controllers");
        const std::type_index type(typeid(C));
        for (auto& c : m_classes)
            if (c.type == type)
                return c;
        return m_classes.emplace_back(Class{
            type, [](const ViewController& controller) { return isA<C>(controller); }, {}, {}});
    }

    // A deque: entries stay where they are as classes are added.
    std::deque<Class> m_classes;
};

} // namespace kit
