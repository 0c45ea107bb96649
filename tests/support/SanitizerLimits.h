#pragma once

namespace testsupport {

// Why a native Wayland window cannot be tested in this build, or null when it can. The window
// renders through Mesa's GL drivers, which are unloaded at exit: LeakSanitizer then finds
// leaks it can attribute to no module, and ThreadSanitizer ends the process when a library its
// suppressions name by caller (Mesa's software driver) goes away.
inline const char* nativeWaylandWindowSkipReason() {
#if defined(__SANITIZE_ADDRESS__)
    return "not under AddressSanitizer: Mesa's unloaded drivers leave unattributable leaks";
#elif defined(__SANITIZE_THREAD__)
    return "not under ThreadSanitizer: it stops the process when Mesa's driver unloads";
#else
    return nullptr;
#endif
}

} // namespace testsupport
