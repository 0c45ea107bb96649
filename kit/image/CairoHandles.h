#pragma once

// Owning handles for Cairo's objects, a guard that pairs cairo_save with cairo_restore, and
// Cairo's sticky status read as a Result. For the sources that draw with Cairo (the kit's
// image and ui layers, the scene camera, the catalogue generator); no public header of a
// layer above the kit shows a Cairo type.

#include "kit/core/Result.h"

#include <cairo.h>
#include <memory>
#include <string>
#include <string_view>

namespace kit {

struct CairoRelease {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};

using CairoContextPtr = std::unique_ptr<cairo_t, CairoRelease>;
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoRelease>;
using CairoPatternPtr = std::unique_ptr<cairo_pattern_t, CairoRelease>;
using CairoRegionPtr = std::unique_ptr<cairo_region_t, CairoRelease>;

// cairo_save now, cairo_restore when the scope ends.
class CairoSavedState {
  public:
    explicit CairoSavedState(cairo_t* context) : m_context(context) { cairo_save(context); }
    ~CairoSavedState() { cairo_restore(m_context); }
    CairoSavedState(const CairoSavedState&) = delete;
    CairoSavedState& operator=(const CairoSavedState&) = delete;

  private:
    cairo_t* m_context;
};

// Success, or an Error "<what>: <Cairo's reason>" ("screenshot: out of memory"). Cairo keeps
// the first failure of an object and ignores later calls on it, so one read after a run of
// calls tells whether all of them worked.
[[nodiscard]] inline Result<void> cairoStatus(cairo_status_t status, std::string_view what) {
    if (status == CAIRO_STATUS_SUCCESS)
        return {};
    return Error{std::string(what) + ": " + cairo_status_to_string(status)};
}
[[nodiscard]] inline Result<void> cairoStatus(cairo_t* context, std::string_view what) {
    return cairoStatus(cairo_status(context), what);
}
[[nodiscard]] inline Result<void> cairoStatus(cairo_surface_t* surface, std::string_view what) {
    return cairoStatus(cairo_surface_status(surface), what);
}

} // namespace kit
