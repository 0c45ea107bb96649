#pragma once

#include <string>
#include <typeinfo>

namespace kit {

// The readable name of a type without its namespaces ("Button" for kit::Button), as messages
// and layout files name classes.
[[nodiscard]] std::string unqualifiedTypeName(const std::type_info& type);

} // namespace kit
