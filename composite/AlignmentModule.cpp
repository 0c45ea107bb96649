/*
 * Hands the loader one table for the whole process: the version this module was built with and
 * both alignment functions.
 */
#include "composite/AlignmentModule.h"

extern "C" __attribute__((visibility("default"))) const prisel::AlignmentEntryPoints*
prisel_alignment_entry_points() {
    static const prisel::AlignmentEntryPoints entryPoints{
        prisel::alignmentModuleVersion, &prisel::alignFrame, &prisel::alignPasses};
    return &entryPoints;
}
