#pragma once

#include "kit/io/UserDirectories.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// An environment made of the given variables only, for code that reads it through a lookup.
inline kit::EnvironmentLookup environmentTable(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

} // namespace testsupport
