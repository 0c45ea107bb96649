/*
 * Holds the view classes by name, each with its C++ type, an instance test, a factory, its depth
 * below the root and its own properties. A superclass must be added before its subclasses, because
 * addClass reads the superclass's depth. Property and key lookups walk the superclass names
 * upward. className() matches a view by exact type or by the deepest passing instance test. Any
 * registration rule broken ends the program through fatal().
 */
#include "kit/ui/ViewClassRegistry.h"

#include "kit/core/Fatal.h"
#include "kit/ui/StandardViewClasses.h"
#include "kit/ui/TypeName.h"
#include "kit/ui/View.h"

namespace kit {

ViewClassRegistry& ViewClassRegistry::shared() {
    // The function-local static is built once, on the first call, with the standard classes
    // already in it.
    static ViewClassRegistry registry = [] {
        ViewClassRegistry r;
        registerStandardViewClasses(r);
        return r;
    }();
    return registry;
}

void ViewClassRegistry::addClass(std::string name, std::string superclass,
                                 const std::type_info& type,
                                 std::function<bool(const View&)> isInstance, Factory factory) {
    if (name.empty() || find(name))
        fatal("ViewClassRegistry: the view class \"" + name + "\" is registered twice");
    std::size_t depth = 0;
    if (!superclass.empty()) {
        const Class* above = find(superclass);
        if (!above)
            fatal("ViewClassRegistry: \"" + name + "\" names the unknown superclass \"" +
                  superclass + "\"");
        // The root has depth 0 and each class one more than its superclass; className() uses this
        // to prefer the most derived match.
        depth = above->depth + 1;
    }
    Class entry{name,
                std::move(superclass),
                std::type_index(type),
                std::move(isInstance),
                std::move(factory),
                depth,
                {}};
    // `name` was copied into the entry above, so it can be moved into the key here.
    m_classes.emplace(std::move(name), std::move(entry));
}

const ViewClassRegistry::Class* ViewClassRegistry::find(std::string_view name) const {
    const auto it = m_classes.find(name);
    return it == m_classes.end() ? nullptr : &it->second;
}

bool ViewClassRegistry::isRegistered(std::string_view name) const {
    return find(name) != nullptr;
}

std::shared_ptr<View> ViewClassRegistry::make(std::string_view name) const {
    const Class* c = find(name);
    return c ? c->factory() : nullptr;
}

std::string ViewClassRegistry::className(const View& view) const {
    const std::type_index type(typeid(view));
    const Class* best = nullptr;
    for (const auto& [name, c] : m_classes) {
        if (c.type == type)
            return name;
        // Without an exact type match, the deepest class whose test passes wins. View's test
        // always passes at depth 0, so an unregistered subclass of a registered class gets that
        // class's name. Among equal depths, the first in name order stays.
        if ((!best || c.depth > best->depth) && c.isInstance(view))
            best = &c;
    }
    return best ? best->name : unqualifiedTypeName(typeid(view));
}

std::string ViewClassRegistry::className(const std::type_info& type) const {
    const std::type_index index(type);
    for (const auto& [name, c] : m_classes)
        if (c.type == index)
            return name;
    return unqualifiedTypeName(type);
}

std::optional<std::string> ViewClassRegistry::superclassOf(std::string_view name) const {
    const Class* c = find(name);
    if (!c || c->superclass.empty())
        return std::nullopt;
    return c->superclass;
}

void ViewClassRegistry::addProperty(std::string_view className, ViewProperty property) {
    auto it = m_classes.find(className);
    if (it == m_classes.end())
        fatal("ViewClassRegistry: a key for the unknown view class \"" + std::string(className) +
              "\"");
    if (property.name.empty() || !property.set)
        fatal("ViewClassRegistry: a key of \"" + std::string(className) +
              "\" without a name or a setter");
    // The lookup walks superclasses too, so a class cannot add a key that any class above it
    // already has.
    if (this->property(className, property.name))
        fatal("ViewClassRegistry: the key \"" + property.name + "\" of \"" +
              std::string(className) + "\" is registered twice");
    // Copied before the call because the same call moves `property`.
    auto name = property.name;
    it->second.properties.emplace(std::move(name), std::move(property));
}

const ViewProperty* ViewClassRegistry::property(std::string_view className,
                                                std::string_view key) const {
    // The nearest class holding the key wins; an unknown class name gives null.
    for (const Class* c = find(className); c;
         c = c->superclass.empty() ? nullptr : find(c->superclass))
        if (const auto it = c->properties.find(key); it != c->properties.end())
            return &it->second;
    return nullptr;
}

const ViewProperty* ViewClassRegistry::property(const View& view, std::string_view key) const {
    return property(className(view), key);
}

std::vector<std::string> ViewClassRegistry::keys(std::string_view className) const {
    std::vector<std::string> result;
    for (const Class* c = find(className); c;
         c = c->superclass.empty() ? nullptr : find(c->superclass))
        for (const auto& [key, p] : c->properties)
            result.push_back(key);
    return result;
}

} // namespace kit
