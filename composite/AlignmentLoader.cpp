// The program's alignment: the module is loaded on first use, from next to the program (a build
// folder) or from the installed library folder. Without it, frames are used as they are.
#include "composite/AlignmentModule.h"

#include <array>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>

namespace prisel {

namespace {

// Resolves the running program's path through /proc/self/exe. It then tries the module next to it
// and the installed one, in that order, and returns the first whose entry points report this
// build's version. The last reason for failure is printed once.
const AlignmentEntryPoints* load() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "prisel: the alignment module cannot be found: %s\n",
                     error.message().c_str());
        return nullptr;
    }
    const std::array candidates = {program.parent_path() / PRISEL_ALIGNMENT_MODULE,
                                   program.parent_path() / PRISEL_ALIGNMENT_MODULE_INSTALLED};
    std::string reason = "not found";
    for (const fs::path& candidate : candidates) {
        // A filesystem error here counts the same as a missing file.
        if (!fs::exists(candidate, error))
            continue;
        // Kept loaded for the rest of the process.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* message = ::dlerror();
            reason = message ? message : "cannot be loaded";
            continue;
        }
        using Entry = const AlignmentEntryPoints* (*)();
        const auto entry =
            reinterpret_cast<Entry>(::dlsym(module, "prisel_alignment_entry_points"));
        const AlignmentEntryPoints* points = entry ? entry() : nullptr;
        // A module of another version is skipped, because its entry points may not match
        // AlignmentEntryPoints.
        if (points && points->version == alignmentModuleVersion)
            return points;
        reason = candidate.string() + " is of another build";
    }
    std::fprintf(stderr, "prisel: the alignment module cannot be loaded: %s\n", reason.c_str());
    return nullptr;
}

const AlignmentEntryPoints* module() {
    // A function-local static loads the module once, and C++ makes that first call thread-safe. A
    // failure is cached as null too, so it is neither retried nor reported again.
    static const AlignmentEntryPoints* const loaded = load();
    return loaded;
}

} // namespace

AlignedFrame alignFrame(const kit::Image& reference, kit::Image frame) {
    if (const AlignmentEntryPoints* points = module())
        return points->alignFrame(reference, std::move(frame));
    // Without the module, the frame is returned as it came, with no transform and the problem set
    // to unavailable.
    return {std::move(frame), std::nullopt, AlignmentProblem::unavailable};
}

AlignedPasses alignPasses(const kit::Image& cyan, kit::Image magenta, kit::Image yellow) {
    if (const AlignmentEntryPoints* points = module())
        return points->alignPasses(cyan, std::move(magenta), std::move(yellow));
    // Both passes come back unchanged and marked unavailable; cyan is the reference and is not
    // part of the result.
    AlignedPasses unaligned;
    unaligned.magenta = {std::move(magenta), std::nullopt, AlignmentProblem::unavailable};
    unaligned.yellow = {std::move(yellow), std::nullopt, AlignmentProblem::unavailable};
    return unaligned;
}

} // namespace prisel
