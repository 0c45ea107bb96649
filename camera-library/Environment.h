#pragma once

#include "kit/io/UserDirs.h"

namespace camlib {

// The library reads the environment only through such a lookup, so tests can hand in a table
// of their own.
using kit::EnvironmentLookup;
using kit::processEnvironment;

} // namespace camlib
