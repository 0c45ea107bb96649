#pragma once

// The alignment as a module of its own: it carries OpenCV, whose libraries take a good part of
// a process's start, so the program loads it only when it first lines frames up. The module
// uses the program's own kit (the program exports those symbols to it).

#include "composite/PassAlignment.h"

namespace prisel {

struct AlignmentEntryPoints {
    int version; // alignmentModuleVersion, as the module was built
    AlignedFrame (*alignFrame)(const kit::Image& reference, kit::Image frame);
    AlignedPasses (*alignPasses)(const kit::Image& cyan, kit::Image magenta, kit::Image yellow);
};

// Raised whenever AlignmentEntryPoints changes, so that a stale module is refused.
inline constexpr int alignmentModuleVersion = 2;

} // namespace prisel

// The one symbol the module exports: its entry points.
extern "C" const prisel::AlignmentEntryPoints* prisel_alignment_entry_points();
