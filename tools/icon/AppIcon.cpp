/*
 * Draws the application icon and writes it into a hicolor-style theme folder. The SVG goes under
 * scalable/apps, and a PNG goes under NxN/apps for each entry of pixelSizes. draw works in a
 * 128-unit square: the SVG surface uses that square as it is, and each PNG context is scaled to
 * its pixel size first. Each output passes through finished, which checks the context and surface
 * status before writing, and the first error ends the run with the path and message.
 */
#include "tools/icon/AppIcon.h"

#include "kit/image/CairoHandles.h"

#include <cairo-svg.h>
#include <numbers>
#include <system_error>

namespace appicon {

namespace {

// The design square: the icon is drawn in 128 x 128 units and scaled to each size.
constexpr double side = 128;
constexpr double pi = std::numbers::pi;

struct Rgb {
    double r, g, b;
};

// Four corner arcs run clockwise from the top right, and each arc joins the previous one with a
// straight edge. The new sub-path keeps the shape from joining any earlier current point.
void roundedSquare(cairo_t* cr, double x, double y, double size, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + size - radius, y + radius, radius, -pi / 2, 0);
    cairo_arc(cr, x + size - radius, y + size - radius, radius, 0, pi / 2);
    cairo_arc(cr, x + radius, y + size - radius, radius, pi / 2, pi);
    cairo_arc(cr, x + radius, y + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

void disc(cairo_t* cr, double x, double y, double radius) {
    // new_path discards any leftover path, so the disc is filled or clipped on its own.
    cairo_new_path(cr);
    cairo_arc(cr, x, y, radius, 0, 2 * pi);
}

// A dark camera body with a lens ring; inside the lens three light discs, red, green and blue,
// overlap as light adds up: yellow, cyan and magenta where two meet, white where all three do.
// The trichrome merge in one picture. Regions are filled flat, one colour each, so that the
// scalable icon needs no blend modes.
void draw(cairo_t* cr) {
    roundedSquare(cr, 8, 8, 112, 26);
    // A vertical gradient from y 8 to y 120, the body's top and bottom edges, lighter at the top.
    const kit::CairoPatternPtr body(cairo_pattern_create_linear(0, 8, 0, 120));
    cairo_pattern_add_color_stop_rgb(body.get(), 0, 0.20, 0.20, 0.23);
    cairo_pattern_add_color_stop_rgb(body.get(), 1, 0.09, 0.09, 0.11);
    cairo_set_source(cr, body.get());
    cairo_fill(cr);

    constexpr double cx = 64, cy = 64;
    disc(cr, cx, cy, 45);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.06);
    // fill_preserve keeps the circle, so the same path is then stroked as the 6-unit light ring,
    // half of which lies outside radius 45.
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 6);
    cairo_set_source_rgb(cr, 0.80, 0.80, 0.84);
    cairo_stroke(cr);

    constexpr double radius = 20, offset = 12;
    struct Light {
        double x, y;
        Rgb colour;
    };
    // The centres lie 12 units from the lens centre, 120° apart. 0.866 and 0.5 are the cosine and
    // sine of 30°. The centres are about 20.8 units apart, so discs of radius 20 overlap.
    const Light lights[3] = {
        {cx, cy - offset, {0.94, 0.26, 0.24}},                        // red, top
        {cx + offset * 0.866, cy + offset * 0.5, {0.24, 0.80, 0.36}}, // green, lower right
        {cx - offset * 0.866, cy + offset * 0.5, {0.25, 0.43, 0.95}}, // blue, lower left
    };
    const auto fillDisc = [cr](const Light& light, Rgb colour) {
        disc(cr, light.x, light.y, radius);
        cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
        cairo_fill(cr);
    };
    const auto clipTo = [cr](const Light& light) {
        disc(cr, light.x, light.y, radius);
        // cairo_clip intersects with the current clip and consumes the path, so callers save and
        // restore around it.
        cairo_clip(cr);
    };
    for (const Light& light : lights)
        fillDisc(light, light.colour);
    // Where two lights meet: red and green make yellow, green and blue cyan, blue and red
    // magenta.
    const Rgb pairs[3] = {{0.97, 0.86, 0.24}, {0.26, 0.84, 0.92}, {0.88, 0.30, 0.80}};
    // Pass i clips to light i and fills light i+1 with the pair colour, so only the overlap of
    // that pair changes: (0, 1) yellow, (1, 2) cyan, (2, 0) magenta.
    for (int i = 0; i < 3; ++i) {
        cairo_save(cr);
        clipTo(lights[i]);
        fillDisc(lights[(i + 1) % 3], pairs[i]);
        cairo_restore(cr);
    }
    // Clipping to two discs in turn leaves their intersection. Filling the third disc inside it
    // paints only the centre where all three meet, and since this is drawn last it covers the pair
    // colours there.
    cairo_save(cr);
    clipTo(lights[0]);
    clipTo(lights[1]);
    fillDisc(lights[2], {0.98, 0.98, 0.98});
    cairo_restore(cr);
}

std::optional<std::string> finished(cairo_t* cr, cairo_surface_t* surface,
                                    const std::filesystem::path& path) {
    // Checks the context first, then flushes so pending drawing reaches the surface before the
    // surface's status is read.
    if (auto drawn = kit::cairoStatus(cr, "drawing the icon"); !drawn)
        return path.string() + ": " + drawn.error().message;
    cairo_surface_flush(surface);
    if (const cairo_status_t status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS)
        return path.string() + ": " + cairo_status_to_string(status);
    return std::nullopt;
}

std::optional<std::string> makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return folder.string() + ": " + error.message();
    return std::nullopt;
}

} // namespace

std::optional<std::string> writeAppIcon(const std::filesystem::path& hicolor,
                                        const std::string& name) {
    {
        const std::filesystem::path folder = hicolor / "scalable" / "apps";
        if (auto failed = makeFolder(folder))
            return failed;
        const std::filesystem::path path = folder / (name + ".svg");
        const kit::CairoSurfacePtr surface(cairo_svg_surface_create(path.c_str(), side, side));
        // Pixel units make the SVG 128 x 128 px, matching the design square.
        cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
        const kit::CairoContextPtr cr(cairo_create(surface.get()));
        draw(cr.get());
        if (auto failed = finished(cr.get(), surface.get(), path))
            return failed;
        // Finishing the SVG surface completes its output file, so the status is read again
        // afterwards.
        cairo_surface_finish(surface.get());
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return path.string() + ": " +
                   cairo_status_to_string(cairo_surface_status(surface.get()));
    }
    // Each pixel size gets its own folder, e.g. 48 gives 48x48/apps/name.png.
    for (const int size : pixelSizes) {
        const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path folder = hicolor / dimensions / "apps";
        if (auto failed = makeFolder(folder))
            return failed;
        const std::filesystem::path path = folder / (name + ".png");
        const kit::CairoSurfacePtr surface(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
        const kit::CairoContextPtr cr(cairo_create(surface.get()));
        // side is a double, so size / side is a real ratio, e.g. 48 / 128 = 0.375, and the
        // 128-unit drawing fills the square exactly.
        cairo_scale(cr.get(), size / side, size / side);
        draw(cr.get());
        if (auto failed = finished(cr.get(), surface.get(), path))
            return failed;
        const cairo_status_t written = cairo_surface_write_to_png(surface.get(), path.c_str());
        if (written != CAIRO_STATUS_SUCCESS)
            return path.string() + ": " + cairo_status_to_string(written);
    }
    return std::nullopt;
}

} // namespace appicon
