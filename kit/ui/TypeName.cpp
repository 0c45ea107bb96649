/*
 * Turns a type_info name into readable text with the C++ ABI demangler, falls back to the raw name
 * if that fails, then drops everything up to the last "::".
 */
#include "kit/ui/TypeName.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace kit {

std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    // The demangler returns a malloc'd buffer, so std::free releases it.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    if (const auto pos = name.rfind("::"); pos != std::string::npos)
        name.erase(0, pos + 2);
    return name;
}

} // namespace kit
