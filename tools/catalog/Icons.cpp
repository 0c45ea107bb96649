/*
 * Renders seven white glyphs with cairo onto transparent ARGB32 surfaces at scales 1, 2 and 3, and
 * writes each as a PNG file. Each glyph is a plain function that draws into a 28-unit square.
 * writeIcons scales the context to the pixel size, sets the white source and calls the function
 * from the icons table, so the glyphs set only stroke style, operator and fill rule. A drawing
 * error stops before the file is written, and the first failure of any kind ends the whole loop
 * with its message.
 */
#include "tools/catalog/Icons.h"

#include "kit/image/CairoHandles.h"

#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace catalog {

namespace {

// Side of the design square in points. Multiplied by the scale it gives the pixel side, e.g. 84 at
// scale 3.
constexpr int iconPoints = 28;
constexpr double pi = std::numbers::pi;

using Draw = void (*)(cairo_t*);

// Every glyph is drawn in a 28 x 28 unit square. Strokes of even width sit on whole units and
// filled edges on whole units where they can, so the scale-1 variant stays crisp.
void setStroke(cairo_t* cr, double width) {
    cairo_set_line_width(cr, width);
    // setStroke resets caps and joins to round on every call, so drawGrid must set butt caps after
    // calling it, not before.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

void boltPath(cairo_t* cr) {
    cairo_move_to(cr, 17, 2);
    cairo_line_to(cr, 6.5, 16);
    cairo_line_to(cr, 13, 16);
    cairo_line_to(cr, 11, 26);
    cairo_line_to(cr, 21.5, 12);
    cairo_line_to(cr, 15, 12);
    cairo_close_path(cr);
}

void drawFlashOn(cairo_t* cr) {
    boltPath(cr);
    setStroke(cr, 1);
    // The 1-unit stroke over the fill widens the bolt by half a unit on every side and rounds off
    // its sharp points.
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
}

void drawFlashOff(cairo_t* cr) {
    drawFlashOn(cr);
    // Clear a channel around the slash so it reads as a separate stroke over the bolt.
    setStroke(cr, 5);
    // CLEAR makes everything under the 5-unit line transparent. The 2-unit white slash drawn next
    // along the same line then leaves a 1.5-unit transparent gap on each side of it.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_move_to(cr, 4, 4);
    cairo_line_to(cr, 24, 24);
    cairo_stroke(cr);
    // The operator must go back to OVER; otherwise the slash itself would also clear pixels
    // instead of painting them.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    setStroke(cr, 2);
    cairo_move_to(cr, 4, 4);
    cairo_line_to(cr, 24, 24);
    cairo_stroke(cr);
}

// An arc of the circle around (14, 14) with an arrowhead at its end, pointing along the arc.
void arrowArc(cairo_t* cr, double radius, double from, double to) {
    setStroke(cr, 2);
    // A new sub-path stops cairo_arc from drawing a line from the current point to the arc's
    // start.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 14, 14, radius, from, to);
    cairo_stroke(cr);
    const double tipX = 14 + radius * std::cos(to), tipY = 14 + radius * std::sin(to);
    // Direction of travel at the end of a clockwise (increasing angle) arc.
    const double dx = -std::sin(to), dy = std::cos(to);
    // (nx, ny) is the unit normal to the direction of travel. The head's tip lies 2 units past the
    // arc's end, and its base lies 4.5 units back and 3.5 units to each side.
    const double nx = -dy, ny = dx;
    const double back = 4.5, wide = 3.5;
    cairo_move_to(cr, tipX + dx * 2, tipY + dy * 2);
    cairo_line_to(cr, tipX - dx * back + nx * wide, tipY - dy * back + ny * wide);
    cairo_line_to(cr, tipX - dx * back - nx * wide, tipY - dy * back - ny * wide);
    cairo_close_path(cr);
    setStroke(cr, 1);
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
}

void drawFlip(cairo_t* cr) {
    // A camera body outline with two turning arrows inside it: front and back swap.
    setStroke(cr, 2);
    cairo_move_to(cr, 10, 6);
    cairo_line_to(cr, 11.5, 3.5);
    cairo_line_to(cr, 16.5, 3.5);
    cairo_line_to(cr, 18, 6);
    // Starts the body outline as its own sub-path, so it is not joined to the open bump path by a
    // line.
    cairo_new_sub_path(cr);
    const double x0 = 2, y0 = 6, x1 = 26, y1 = 25, r = 3;
    // Four quarter arcs run clockwise from the top right. Each arc call adds a straight line from
    // the previous arc's end, and these lines form the straight edges of the rounded rectangle.
    cairo_arc(cr, x1 - r, y0 + r, r, -pi / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, pi / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, pi / 2, pi);
    cairo_arc(cr, x0 + r, y0 + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
    cairo_stroke(cr);
    cairo_save(cr);
    // Points are transformed in the reverse of the order written: moved so that (14, 14) is the
    // origin, scaled by 0.78, moved back, then shifted down 1.5. This shrinks the arrows about the
    // centre and lowers them inside the body.
    cairo_translate(cr, 0, 1.5);
    cairo_translate(cr, 14, 14);
    cairo_scale(cr, 0.78, 0.78);
    cairo_translate(cr, -14, -14);
    // The two arcs cover opposite halves of the circle, each 0.75π long and starting 0.05π past
    // the left and the right, so the arrows chase each other round.
    arrowArc(cr, 7, pi * 1.05, pi * 1.8);
    arrowArc(cr, 7, pi * 0.05, pi * 0.8);
    cairo_restore(cr);
}

void drawGrid(cairo_t* cr) {
    setStroke(cr, 2);
    const double x0 = 4, y0 = 4, x1 = 24, y1 = 24, r = 3;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -pi / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, pi / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, pi / 2, pi);
    cairo_arc(cr, x0 + r, y0 + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
    cairo_stroke(cr);
    setStroke(cr, 1.5);
    // Butt caps stop the inner lines at the frame's centre line, instead of letting them poke 0.75
    // units beyond it.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    // The two positions are symmetric about the centre, 14, and sit 6.5 units apart.
    for (double t : {10.75, 17.25}) {
        cairo_move_to(cr, t, y0);
        cairo_line_to(cr, t, y1);
        cairo_move_to(cr, x0, t);
        cairo_line_to(cr, x1, t);
    }
    cairo_stroke(cr);
}

void drawPlus(cairo_t* cr) {
    setStroke(cr, 2);
    cairo_move_to(cr, 14, 5);
    cairo_line_to(cr, 14, 23);
    cairo_move_to(cr, 5, 14);
    cairo_line_to(cr, 23, 14);
    cairo_stroke(cr);
}

void drawSettings(cairo_t* cr) {
    // A gear: eight trapezoid teeth on a ring, with a hole (even-odd fill).
    constexpr int teeth = 8;
    const double outer = 12, rim = 9, hole = 4;
    for (int i = 0; i < teeth; ++i) {
        // Tooth i is centred at angle 2πi/8. Its base spans 0.62 of half the pitch on each side of
        // that angle and its tip 0.38, so the tip is narrower and the tooth is a trapezoid.
        const double mid = 2 * pi * i / teeth;
        const double baseHalf = pi / teeth * 0.62, tipHalf = pi / teeth * 0.38;
        const double a0 = mid - baseHalf, a1 = mid - tipHalf, a2 = mid + tipHalf,
                     a3 = mid + baseHalf;
        // The first tooth starts the path and later teeth continue it, so the ring is one closed
        // outline.
        if (i == 0)
            cairo_move_to(cr, 14 + rim * std::cos(a0), 14 + rim * std::sin(a0));
        else
            cairo_line_to(cr, 14 + rim * std::cos(a0), 14 + rim * std::sin(a0));
        cairo_line_to(cr, 14 + outer * std::cos(a1), 14 + outer * std::sin(a1));
        cairo_line_to(cr, 14 + outer * std::cos(a2), 14 + outer * std::sin(a2));
        cairo_line_to(cr, 14 + rim * std::cos(a3), 14 + rim * std::sin(a3));
        const double next = 2 * pi * (i + 1) / teeth - baseHalf;
        // The rim arc joins this tooth's base end to the next tooth's base start. For the last
        // tooth, next is 2π minus baseHalf, the same point where the first tooth started.
        cairo_arc(cr, 14, 14, rim, a3, next);
    }
    cairo_close_path(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 14, 14, hole, 0, 2 * pi);
    // Even-odd makes the inner circle a hole whichever way it winds relative to the ring.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
}

void drawUndo(cairo_t* cr) {
    // An arrow pointing left whose shaft bends back round to the right and down.
    setStroke(cr, 2);
    cairo_move_to(cr, 7, 10);
    cairo_line_to(cr, 17, 10);
    // A half circle runs clockwise from the top at (17, 10), round the right side, to the bottom
    // at (17, 23). The line then returns left to (9, 23).
    cairo_arc(cr, 17, 16.5, 6.5, -pi / 2, pi / 2);
    cairo_line_to(cr, 9, 23);
    cairo_stroke(cr);
    // The head is a separate open chevron, with its point at the start of the shaft, (7, 10).
    cairo_move_to(cr, 12, 5);
    cairo_line_to(cr, 7, 10);
    cairo_line_to(cr, 12, 15);
    cairo_stroke(cr);
}

struct IconSpec {
    const char* name;
    Draw draw;
};

// The order here only sets the output order. Each name becomes the file stem.
constexpr std::array<IconSpec, 7> icons{{
    {"FlashOff", drawFlashOff},
    {"FlashOn", drawFlashOn},
    {"Flip", drawFlip},
    {"Grid", drawGrid},
    {"Plus", drawPlus},
    {"Settings", drawSettings},
    {"Undo", drawUndo},
}};

} // namespace

std::optional<std::string> writeIcons(const std::filesystem::path& folder) {
    for (const IconSpec& icon : icons) {
        for (int scale = 1; scale <= 3; ++scale) {
            const int side = iconPoints * scale;
            // ARGB32 surfaces start fully transparent, so only the white glyph ends up opaque.
            const kit::CairoSurfacePtr surface(
                cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
            {
                const kit::CairoContextPtr cr(cairo_create(surface.get()));
                // Scaling first lets each glyph use 28-unit coordinates at every pixel size.
                cairo_scale(cr.get(), scale, scale);
                cairo_set_source_rgb(cr.get(), 1, 1, 1);
                icon.draw(cr.get());
                // cairoStatus checks the context's error state after drawing, and prefixes its
                // message with the icon name.
                if (const auto drawn =
                        kit::cairoStatus(cr.get(), std::string("drawing ") + icon.name);
                    !drawn)
                    return drawn.error().message;
            }
            std::string file = icon.name;
            if (scale > 1)
                file += "@" + std::to_string(scale) + "x";
            file += ".png";
            const std::filesystem::path path = folder / file;
            const cairo_status_t written = cairo_surface_write_to_png(surface.get(), path.c_str());
            if (written != CAIRO_STATUS_SUCCESS)
                return path.string() + ": " + cairo_status_to_string(written);
        }
    }
    return std::nullopt;
}

} // namespace catalog
