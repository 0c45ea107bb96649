#pragma once

#include "kit/core/Result.h"
#include "kit/ui/ControlState.h"
#include "kit/ui/PropertyValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

class View;

// Reading and writing the properties a view's class publishes in the shared
// ViewClassRegistry, by key:
//   setValue(view, "cornerRadius", 12.0);
//   value(view, "cornerRadius");   // 12.0
// Numbers convert between int, double and float as the property needs (to float by rounding);
// anything else must already be of the property's type. Main thread only.

// Sets the property; an unknown key or a value of the wrong kind is an error and changes
// nothing. `state` is for per-state properties (a button's title) and must stay `normal` for
// the others.
Result<void> setValue(View& view, std::string_view key, const PropertyValue& value,
                      ControlState state = ControlState::normal);

// The property's value; none for an unknown or write-only key.
[[nodiscard]] std::optional<PropertyValue> value(const View& view, std::string_view key,
                                                 ControlState state = ControlState::normal);

// `value` as the type `type` needs (see setValue), or an error naming what was expected.
[[nodiscard]] Result<PropertyValue> convertPropertyValue(const PropertyValue& value,
                                                         PropertyType type, bool acceptsNone,
                                                         const std::vector<std::string>& choices);

} // namespace kit
