/*
 * Holds the process-wide registry and resolves outlets and actions by name for a controller. It
 * walks the registered classes from newest to oldest and takes the first class that the controller
 * is an instance of and that has the name.
 */
#include "kit/ui/ControllerClassRegistry.h"

namespace kit {

ControllerClassRegistry& ControllerClassRegistry::shared() {
    static ControllerClassRegistry registry;
    return registry;
}

// When a class and a class above it both register one name, the class registered last wins.
const ControllerClassRegistry::Outlet*
ControllerClassRegistry::outlet(const ViewController& controller, std::string_view name) const {
    for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it) {
        if (!it->isInstance(controller))
            continue;
        if (const auto found = it->outlets.find(name); found != it->outlets.end())
            return &found->second;
    }
    return nullptr;
}

const ControllerClassRegistry::Action*
ControllerClassRegistry::action(const ViewController& controller, std::string_view name) const {
    // Same newest-first search as outlet, over the action maps.
    for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it) {
        if (!it->isInstance(controller))
            continue;
        if (const auto found = it->actions.find(name); found != it->actions.end())
            return &found->second;
    }
    return nullptr;
}

} // namespace kit
