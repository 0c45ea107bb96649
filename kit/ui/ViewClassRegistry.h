#pragma once

#include "kit/ui/ViewProperty.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace kit {

class View;

// The view classes that layout files can name, each with a factory, its superclass and the
// properties it publishes by key. A class answers to its own keys and to those of every class
// above it. The shared registry starts with the kit's classes (View, Control, ImageView,
// Button, Label) and their keys; the app adds its own before loading a layout that names them.
// Registering a name or a key twice is a defect. Main thread only.
class ViewClassRegistry {
  public:
    using Factory = std::function<std::shared_ptr<View>()>;

    // An empty registry; `shared()` is the one layout files use.
    ViewClassRegistry() = default;
    [[nodiscard]] static ViewClassRegistry& shared();

    // Registers V under `name`, below `superclass` (empty only for the root class, View).
    // Instances are made by `factory`, or with make_shared<V>() without one.
    // clang-tidy 14 takes the moved parameters below for copies.
    // NOLINTBEGIN(performance-unnecessary-value-param)
    template <class V>
    void registerClass(std::string name, std::string superclass, Factory factory) {
        addClass(
            std::move(name), std::move(superclass), typeid(V),
            [](const View& view) {
                if constexpr (std::is_same_v<V, View>)
                    return true;
                else
                    return dynamic_cast<const V*>(&view) != nullptr;
            },
            std::move(factory));
    }
    // NOLINTEND(performance-unnecessary-value-param)
    template <class V> void registerClass(std::string name, std::string superclass) {
        registerClass<V>(std::move(name), std::move(superclass),
                         [] { return std::static_pointer_cast<View>(std::make_shared<V>()); });
    }
    [[nodiscard]] bool isRegistered(std::string_view name) const;
    // A new instance of the class, or null for a name not registered.
    [[nodiscard]] std::shared_ptr<View> make(std::string_view name) const;

    // The most derived registered class the view is an instance of.
    [[nodiscard]] std::string className(const View& view) const;
    // The registered name of a C++ view type, else the type's own name.
    [[nodiscard]] std::string className(const std::type_info& type) const;
    [[nodiscard]] std::optional<std::string> superclassOf(std::string_view name) const;

    void addProperty(std::string_view className, ViewProperty property);
    // Typed forms: the setter and getter take the class's own C++ type.
    template <class V>
    void addProperty(std::string_view className, std::string name, PropertyType type,
                     std::function<void(V&, const PropertyValue&)> set,
                     std::function<PropertyValue(const V&)> get = {}, bool acceptsNone = false,
                     std::vector<std::string> choices = {}) {
        ViewProperty p;
        p.name = std::move(name);
        p.type = type;
        p.acceptsNone = acceptsNone;
        p.choices = std::move(choices);
        p.set = [set = std::move(set)](View& v, const PropertyValue& value, ControlState) {
            set(static_cast<V&>(v), value);
        };
        if (get)
            p.get = [get = std::move(get)](const View& v, ControlState) {
                return get(static_cast<const V&>(v));
            };
        addProperty(className, std::move(p));
    }
    template <class V>
    void addStateProperty(std::string_view className, std::string name, PropertyType type,
                          std::function<void(V&, const PropertyValue&, ControlState)> set,
                          std::function<PropertyValue(const V&, ControlState)> get,
                          bool acceptsNone) {
        ViewProperty p;
        p.name = std::move(name);
        p.type = type;
        p.acceptsNone = acceptsNone;
        p.perState = true;
        p.set = [set = std::move(set)](View& v, const PropertyValue& value, ControlState state) {
            set(static_cast<V&>(v), value, state);
        };
        p.get = [get = std::move(get)](const View& v, ControlState state) {
            return get(static_cast<const V&>(v), state);
        };
        addProperty(className, std::move(p));
    }

    // The property `key` of the class or of a class above it; null when none has it.
    [[nodiscard]] const ViewProperty* property(std::string_view className,
                                               std::string_view key) const;
    [[nodiscard]] const ViewProperty* property(const View& view, std::string_view key) const;
    // Every key the class answers to, its own first, then its superclasses'.
    [[nodiscard]] std::vector<std::string> keys(std::string_view className) const;

  private:
    struct Class {
        std::string name;
        std::string superclass;
        std::type_index type;
        std::function<bool(const View&)> isInstance;
        Factory factory;
        std::size_t depth;
        std::map<std::string, ViewProperty, std::less<>> properties;
    };
    void addClass(std::string name, std::string superclass, const std::type_info& type,
                  std::function<bool(const View&)> isInstance, Factory factory);
    [[nodiscard]] const Class* find(std::string_view name) const;

    std::map<std::string, Class, std::less<>> m_classes;
};

} // namespace kit
