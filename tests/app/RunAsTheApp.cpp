// The app's tests run as the app does: with its identity, the kit finds the app's resource
// folder (PRISEL_RESOURCES, set by CTest) and names the app's folders as the app would.
#include "app/Identity.h"

namespace {

[[maybe_unused]] const bool identitySet = [] {
    kit::setApplicationIdentity(prisel::identity());
    return true;
}();

} // namespace
