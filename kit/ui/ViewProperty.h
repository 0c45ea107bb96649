#pragma once

#include "kit/ui/ControlState.h"
#include "kit/ui/PropertyValue.h"

#include <functional>
#include <string>
#include <vector>

namespace kit {

class View;

// One property of a view class published by name, for layout files and key-value access.
// `set` and `get` receive views of the class that published the property (or a subclass) and
// values already converted to `type`; `get` may be empty (a property only a file sets).
struct ViewProperty {
    std::string name;
    PropertyType type = PropertyType::number;
    // For `choice`: the accepted spellings.
    std::vector<std::string> choices;
    // Whether none (std::monostate) is a value: no colour, no image.
    bool acceptsNone = false;
    // Whether the value is kept per control state (a button's titles).
    bool perState = false;
    std::function<void(View&, const PropertyValue&, ControlState)> set;
    std::function<PropertyValue(const View&, ControlState)> get;
};

} // namespace kit
