/*
 * Paints the scene camera's pictures with Cairo: seven styled landscapes on meadow, sea or snow,
 * with moving subjects on top, all drawn in one 1200 × 1600 world that applyViewport maps onto the
 * picture. renderBackdrop draws a style's unmoving parts once, from a Random seeded by the style,
 * so a style gives the same layout on each render. renderFrame copies that backdrop, draws the
 * cast for one moment over the copy and can brighten the result. Catalogue scenes show their
 * style's subject at three instants, while the back and front cameras move fixed casts
 * continuously, wrapping them across the world.
 */
#include "camera-library/Scene.h"

#include "camera-library/Random.h"
#include "kit/core/Fatal.h"
#include "kit/image/CairoHandles.h"
#include "kit/image/PixelBuffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace camlib {

namespace {

// World units, not pixels: applyViewport scales a chosen part of this area onto the picture.
constexpr int width = 1200;
constexpr int height = 1600;
constexpr double pi = std::numbers::pi;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// Splits 0xRRGGBB into channels of 0...1; 0xff8000 gives r 1, g 128/255 ≈ 0.502, b 0. Bits above
// the low 24 are ignored.
constexpr Rgb hex(std::uint32_t v) {
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

// Straight blend: t = 0 gives a and t = 1 gives b, and 0.25 between black and white gives 0.25 in
// every channel. Nothing clamps t, so values outside 0...1 extrapolate.
Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void setColor(cairo_t* cr, Rgb c, double alpha = 1) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Fills, and so uses up, whatever path the caller has built. Cairo pads gradient patterns by
// default, so the part of the path above y0 takes `top` and the part below y1 takes `bottom`.
void fillWithVerticalGradient(cairo_t* cr, double y0, Rgb top, double y1, Rgb bottom) {
    kit::CairoPatternPtr gradient(cairo_pattern_create_linear(0, y0, 0, y1));
    cairo_pattern_add_color_stop_rgb(gradient.get(), 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(gradient.get(), 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(cr, gradient.get());
    cairo_fill(cr);
}

enum class Ground { meadow, sea, snow };
// Only drawSubject reads this, for catalogue scenes; the back and front casts ignore it.
enum class Subject { kite, boat, ballAndBird, flock, car, walker, balloon };

// One scene of the table below. Each names its fields; what a scene leaves out it does not
// draw (the sea has no meadow and no village) or keeps at the default.
struct SceneStyle {
    // Seeds the Random that drawBackdrop uses, so the style's clouds, hills, village and grass
    // come out the same on each render.
    std::uint64_t seed;
    Ground ground;
    Subject subject;
    Rgb skyTop, skyHorizon;
    Rgb sun;
    // The sun's centre and disc radius in world units; its glow reaches six radii out, and drawSea
    // centres its glitter on sunX.
    double sunX, sunY, sunRadius;
    bool stars = false;
    // How many clouds drawBackdrop spreads down the upper sky; zero draws none.
    int clouds;
    Rgb cloud, cloudShade;
    Rgb farHill, midHill;
    // Black unless set; meadow and snow styles use these for the mid hill's foot, the ground
    // gradient, the grass and, through dimming, the flowers and path.
    Rgb groundFar{}, groundNear{};
    // Crown layers from back to front for drawTree; the speckles take shade from [0] and light
    // from [2]. Pines ignore these.
    std::array<Rgb, 3> foliage;
    // drawHouse picks one entry per house with between(0, 3), and roofs with between(0, 2), so an
    // entry left at its default gives black walls or roofs.
    std::array<Rgb, 4> walls{};
    std::array<Rgb, 3> roofs{};
    Rgb window{};
    // Swaps every tree, in the village and in front, for drawPine, which takes no random numbers,
    // so switching it also changes what the shared generator yields for everything drawn after.
    bool pines = false;
    // Lays a road band across the meadow from 1200 to 1290, keeps grass and flowers off it and
    // leaves out the fence.
    bool road = false;
    double dimming = 0; // how far flowers sink into the evening light, 0...1
};

// A line of hills: a sum of a few sines with random phases around `base`.
class Ridge {
  public:
    // Each wave is flatter and faster than the last: amplitude/(i + 1) scaled by 0.6...1,
    // frequency (i + 1) × 0.003...0.005. A braced list is evaluated left to right, so the three
    // draws per wave always come in the same order.
    Ridge(Random& random, double base, double amplitude) : m_base(base) {
        for (int i = 0; i < 3; ++i) {
            m_waves[i] = {amplitude / (i + 1) * random.uniform(0.6, 1.0),
                          (i + 1) * random.uniform(0.003, 0.005), random.uniform(0, 2 * pi)};
        }
    }
    // The waves add up to at most amplitude × (1 + 1/2 + 1/3) ≈ 1.83 × amplitude either side of
    // base; base 820 with amplitude 60 keeps the line within about 710...930.
    [[nodiscard]] double at(double x) const {
        double y = m_base;
        for (const Wave& w : m_waves)
            y += w.amplitude * std::sin(x * w.frequency + w.phase);
        return y;
    }
    // Closes the area under the ridge down to the bottom edge, sampling every 6 units; 1200 is a
    // multiple of 6, so the last sample lands on the right edge. The gradient runs from base − 80
    // to base + 220.
    void fill(cairo_t* cr, Rgb top, Rgb bottom) const {
        cairo_move_to(cr, 0, height);
        for (int x = 0; x <= width; x += 6)
            cairo_line_to(cr, x, at(x));
        cairo_line_to(cr, width, height);
        cairo_close_path(cr);
        fillWithVerticalGradient(cr, m_base - 80, top, m_base + 220, bottom);
    }

  private:
    struct Wave {
        double amplitude, frequency, phase;
    };
    double m_base;
    std::array<Wave, 3> m_waves{};
};

// The sky gradient pads to skyHorizon below 900; stars, glow and disc follow, and everything drawn
// later covers them.
void drawSky(cairo_t* cr, const SceneStyle& s, Random& random) {
    cairo_rectangle(cr, 0, 0, width, height);
    fillWithVerticalGradient(cr, 0, s.skyTop, 900, s.skyHorizon);
    if (s.stars) {
        for (int i = 0; i < 260; ++i) {
            // Stars sit in the top 620 units and fade downwards: their random opacity is scaled by
            // 1 − y/800, so a star at y 600 keeps a quarter of it.
            const double x = random.uniform(0, width), y = random.uniform(0, 620);
            const double r = random.uniform(0.8, 2.2);
            cairo_arc(cr, x, y, r, 0, 2 * pi);
            setColor(cr, hex(0xfff8e8), random.uniform(0.35, 0.95) * (1 - y / 800));
            cairo_fill(cr);
        }
    }
    // Glow, then the disc.
    kit::CairoPatternPtr glow(cairo_pattern_create_radial(s.sunX, s.sunY, s.sunRadius * 0.8, s.sunX,
                                                          s.sunY, s.sunRadius * 6));
    // The glow fades from 0.55 opacity at 0.8 radii to nothing at 6 radii; the full-world
    // rectangle carries it over the sky.
    cairo_pattern_add_color_stop_rgba(glow.get(), 0, s.sun.r, s.sun.g, s.sun.b, 0.55);
    cairo_pattern_add_color_stop_rgba(glow.get(), 1, s.sun.r, s.sun.g, s.sun.b, 0);
    cairo_set_source(cr, glow.get());
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_arc(cr, s.sunX, s.sunY, s.sunRadius, 0, 2 * pi);
    // The disc is the sun colour halfway to white, so it reads brighter than its glow.
    setColor(cr, mix(s.sun, hex(0xffffff), 0.5));
    cairo_fill(cr);
}

// Builds 7...12 overlapping circles across width w around cx, highest and largest in the middle
// where bulge = sin(t·π) peaks, and paints them twice: a shade copy offset by (6, 10), then the
// light copy over it. Each pass fills all puffs as one path, so overlaps do not double the alpha.
void drawCloud(cairo_t* cr, double cx, double cy, double w, Rgb light, Rgb shade, Random& random) {
    struct Puff {
        double x, y, r;
    };
    std::vector<Puff> puffs;
    const int count = random.between(7, 12);
    for (int i = 0; i < count; ++i) {
        // Puts each puff in the middle of one of `count` equal slots: with ten puffs, t runs 0.05,
        // 0.15 ... 0.95.
        const double t = (i + 0.5) / count;
        const double bulge = std::sin(t * pi);
        puffs.push_back({cx + (t - 0.5) * w, cy - bulge * w * 0.08 + random.uniform(-8, 8),
                         w * (0.07 + 0.09 * bulge) * random.uniform(0.8, 1.2)});
    }
    for (const Puff& p : puffs) {
        cairo_arc(cr, p.x + 6, p.y + 10, p.r, 0, 2 * pi);
        cairo_close_path(cr);
    }
    setColor(cr, shade, 0.75);
    cairo_fill(cr);
    for (const Puff& p : puffs) {
        cairo_arc(cr, p.x, p.y, p.r, 0, 2 * pi);
        cairo_close_path(cr);
    }
    setColor(cr, light, 0.92);
    cairo_fill(cr);
}

void drawTree(cairo_t* cr, double x, double baseY, double size, const SceneStyle& s,
              Random& random) {
    setColor(cr, hex(0x5a3d2b));
    cairo_rectangle(cr, x - size * 0.06, baseY - size * 0.55, size * 0.12, size * 0.55);
    cairo_fill(cr);
    const double crownY = baseY - size * 0.85;
    const int puffs = 9;
    for (int layer = 0; layer < 3; ++layer) {
        // Each layer gets its own generator seeded from the tree's position, so a crown's shape
        // does not depend on what the shared generator did before. A tree at (80, 1260) seeds 80 ×
        // 131 + 1260 × 7 = 19300, then 19301 and 19302; the speckles below still draw on `random`.
        Random local(static_cast<std::uint64_t>(x * 131 + baseY * 7) + layer);
        for (int i = 0; i < puffs; ++i) {
            const double a = local.uniform(0, 2 * pi), d = local.uniform(0, size * 0.3);
            // Each layer is shifted up and left and shrinks by a quarter, so the later, front
            // layers sit higher on the crown.
            const double px = x + std::cos(a) * d * 1.1 - layer * size * 0.05;
            const double py = crownY + std::sin(a) * d * 0.9 - layer * size * 0.06;
            const double r = size * local.uniform(0.16, 0.24) * (1 - layer * 0.25);
            cairo_arc(cr, px, py, r, 0, 2 * pi);
            cairo_close_path(cr);
        }
        setColor(cr, s.foliage[static_cast<std::size_t>(layer)]);
        cairo_fill(cr);
    }
    // Speckles of light and shade give the crown some texture.
    for (int i = 0; i < 40; ++i) {
        const double a = random.uniform(0, 2 * pi), d = random.uniform(0, size * 0.38);
        cairo_arc(cr, x + std::cos(a) * d, crownY + std::sin(a) * d * 0.8,
                  size * random.uniform(0.015, 0.035), 0, 2 * pi);
        // Odd speckles are foliage[2] lifted 25% towards white, even ones foliage[0] sunk 30%
        // towards black, all at 0.7 opacity.
        setColor(cr,
                 i % 2 ? mix(s.foliage[2], hex(0xffffff), 0.25) : mix(s.foliage[0], hex(0), 0.3),
                 0.7);
        cairo_fill(cr);
    }
}

void drawPine(cairo_t* cr, double x, double baseY, double size, bool snowy) {
    setColor(cr, hex(0x4a3426));
    cairo_rectangle(cr, x - size * 0.05, baseY - size * 0.25, size * 0.1, size * 0.25);
    cairo_fill(cr);
    // Four triangles, each later one lower, wider and lighter and painted over the one above: tier
    // 0 spans 1.1...0.55 × size above the base with half-width 0.18 × size, tier 3 spans
    // 0.56...0.25 with 0.39.
    for (int tier = 0; tier < 4; ++tier) {
        const double top = baseY - size * (1.1 - tier * 0.18);
        const double bottom = baseY - size * (0.55 - tier * 0.1);
        const double half = size * (0.18 + tier * 0.07);
        cairo_move_to(cr, x, top);
        cairo_line_to(cr, x + half, bottom);
        cairo_line_to(cr, x - half, bottom);
        cairo_close_path(cr);
        setColor(cr, mix(hex(0x1f4a36), hex(0x2f6b4c), tier / 4.0));
        cairo_fill(cr);
        // A snow cap over the top 55% of the tier, its lower edge a curve.
        if (snowy) {
            cairo_move_to(cr, x, top);
            cairo_line_to(cr, x + half * 0.55, top + (bottom - top) * 0.55);
            cairo_curve_to(cr, x + half * 0.2, top + (bottom - top) * 0.45, x - half * 0.2,
                           top + (bottom - top) * 0.62, x - half * 0.55,
                           top + (bottom - top) * 0.55);
            cairo_close_path(cr);
            setColor(cr, hex(0xf4f8ff));
            cairo_fill(cr);
        }
    }
}

void drawHouse(cairo_t* cr, double x, double baseY, double size, const SceneStyle& s,
               Random& random) {
    // The draws from `random` come in a fixed order (width, height, wall, roof, roof height,
    // chimney chance), so changing that order moves every later random value in the backdrop.
    const double w = size * random.uniform(0.9, 1.4), h = size * random.uniform(0.7, 1.0);
    const Rgb wall = s.walls[static_cast<std::size_t>(random.between(0, 3))];
    const Rgb roof = s.roofs[static_cast<std::size_t>(random.between(0, 2))];
    const double roofH = size * random.uniform(0.45, 0.65);
    // Chimney behind the roof.
    if (random.uniform(0, 1) < 0.6) {
        // About 60% of houses get one; it is drawn before the wall and roof, so only its top shows
        // above the roof line.
        setColor(cr, mix(roof, hex(0), 0.35));
        cairo_rectangle(cr, x + w * 0.2, baseY - h - roofH * 0.9, w * 0.1, roofH * 0.7);
        cairo_fill(cr);
    }
    setColor(cr, wall);
    cairo_rectangle(cr, x - w / 2, baseY - h, w, h);
    cairo_fill(cr);
    // The shaded side.
    setColor(cr, hex(0), 0.12);
    // A 12% black band over the wall's third quarter, from x + 0.25w to x + 0.5w.
    cairo_rectangle(cr, x + w * 0.25, baseY - h, w * 0.25, h);
    cairo_fill(cr);
    cairo_move_to(cr, x - w / 2 - size * 0.08, baseY - h);
    cairo_line_to(cr, x, baseY - h - roofH);
    cairo_line_to(cr, x + w / 2 + size * 0.08, baseY - h);
    cairo_close_path(cr);
    setColor(cr, roof);
    cairo_fill(cr);
    if (s.ground == Ground::snow) {
        cairo_move_to(cr, x - w / 2 - size * 0.08, baseY - h);
        cairo_line_to(cr, x, baseY - h - roofH);
        cairo_line_to(cr, x + w / 2 + size * 0.08, baseY - h);
        cairo_line_to(cr, x + w / 2, baseY - h + size * 0.06);
        cairo_line_to(cr, x, baseY - h - roofH * 0.7);
        cairo_line_to(cr, x - w / 2, baseY - h + size * 0.06);
        cairo_close_path(cr);
        setColor(cr, hex(0xf6f9ff));
        cairo_fill(cr);
    }
    // Windows and a door.
    const double win = size * 0.16;
    // Two windows at x − 0.3w and x + 0.08w, crossed by bars in the wall colour darkened by half;
    // the line width has a floor of 1, so small houses keep visible bars.
    for (int i = 0; i < 2; ++i) {
        const double wx = x - w * 0.3 + i * w * 0.38;
        setColor(cr, s.window);
        cairo_rectangle(cr, wx, baseY - h * 0.72, win, win);
        cairo_fill(cr);
        setColor(cr, mix(wall, hex(0), 0.5));
        cairo_set_line_width(cr, std::max(1.0, size * 0.02));
        cairo_move_to(cr, wx + win / 2, baseY - h * 0.72);
        cairo_line_to(cr, wx + win / 2, baseY - h * 0.72 + win);
        cairo_move_to(cr, wx, baseY - h * 0.72 + win / 2);
        cairo_line_to(cr, wx + win, baseY - h * 0.72 + win / 2);
        cairo_stroke(cr);
    }
    setColor(cr, mix(roof, hex(0), 0.25));
    cairo_rectangle(cr, x - w * 0.05, baseY - h * 0.42, size * 0.18, h * 0.42);
    cairo_fill(cr);
}

void drawVillage(cairo_t* cr, const Ridge& ridge, const SceneStyle& s, Random& random) {
    struct Item {
        double x, baseY, size;
        bool house;
    };
    std::vector<Item> items;
    // Eleven houses about 100 apart (80...1080, ±30) and sixteen trees anywhere, each a random
    // depth below the ridge; deeper means lower in the picture and larger (houses 60...100, trees
    // 70...130).
    for (int i = 0; i < 11; ++i) {
        const double x = 80 + i * 100 + random.uniform(-30, 30);
        const double depth = random.uniform(0, 1);
        items.push_back({x, ridge.at(x) + 30 + depth * 90, 60 + depth * 40, true});
    }
    for (int i = 0; i < 16; ++i) {
        const double x = random.uniform(0, width), depth = random.uniform(0, 1);
        items.push_back({x, ridge.at(x) + 20 + depth * 110, 70 + depth * 60, false});
    }
    // Painting in order of base line draws the farthest first, so nearer items cover the ones
    // behind; house and tree random draws happen in this sorted order.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.baseY < b.baseY; });
    for (const Item& item : items) {
        // Pines are drawn 1.3 times the size a tree would get.
        if (item.house)
            drawHouse(cr, item.x, item.baseY, item.size, s, random);
        else if (s.pines)
            drawPine(cr, item.x, item.baseY, item.size * 1.3, s.ground == Ground::snow);
        else
            drawTree(cr, item.x, item.baseY, item.size, s, random);
    }
}

void drawMeadow(cairo_t* cr, const SceneStyle& s, Random& random, double top) {
    // The ground fills from `top` down; the path, road, 5200 grass blades and, except on snow, 520
    // flowers follow, each covering the one before.
    cairo_rectangle(cr, 0, top, width, height - top);
    fillWithVerticalGradient(cr, top, s.groundFar, height, s.groundNear);
    const bool snow = s.ground == Ground::snow;
    // A path winding from the bottom edge towards the village.
    cairo_move_to(cr, 420, height);
    // The path is 460 wide at the bottom edge (420...880) and narrows to 28 (640...668) at `top`.
    cairo_curve_to(cr, 520, 1400, 700, 1250, 640, top);
    cairo_line_to(cr, 668, top);
    cairo_curve_to(cr, 760, 1250, 760, 1420, 880, height);
    cairo_close_path(cr);
    setColor(cr, snow ? hex(0xd9e2ef) : mix(hex(0xc9a878), s.groundNear, s.dimming));
    cairo_fill(cr);
    if (s.road) {
        // Road from 1200 to 1290, dashes every 120 units (60 long, centred on 1245) and a dark
        // strip at 1286...1294.
        cairo_rectangle(cr, 0, 1200, width, 90);
        setColor(cr, hex(0x55565c));
        cairo_fill(cr);
        setColor(cr, hex(0xf2f2f2));
        for (int x = 20; x < width; x += 120) {
            cairo_rectangle(cr, x, 1241, 60, 8);
            cairo_fill(cr);
        }
        setColor(cr, hex(0x3c3d42));
        cairo_rectangle(cr, 0, 1286, width, 8);
        cairo_fill(cr);
    }
    // Blades of grass (or tufts of snow), longer towards the viewer.
    for (int i = 0; i < 5200; ++i) {
        // A power of 0.7 pushes uniform values towards 1 (0.5 becomes about 0.62), so more blades
        // fall near the viewer, where they are also longer and thicker. y can reach 10 below the
        // bottom edge, so some blades rise from past it.
        const double t = std::pow(random.uniform(0, 1), 0.7);
        const double y = top + t * (height - top) + 10;
        const double x = random.uniform(-10, width + 10);
        // Blades rooted on the road are skipped; the band tested, 1190...1300, is a little wider
        // than the road.
        if (s.road && y > 1190 && y < 1300)
            continue;
        // At t = 1 a blade is 4 + 34 × 0.6...1.2, about 24 to 45 long; at the far edge it is 4.
        const double len = 4 + t * 34 * random.uniform(0.6, 1.2);
        const double lean = random.uniform(-0.35, 0.35);
        cairo_move_to(cr, x, y);
        cairo_curve_to(cr, x + lean * len * 0.3, y - len * 0.5, x + lean * len, y - len * 0.8,
                       x + lean * len * 1.3, y - len);
        cairo_set_line_width(cr, 1 + t * 2.2);
        // Meadow blades take the ground gradient at their depth pulled 10...45% towards a light or
        // a dark green; snow tufts range from blue-grey to white.
        const Rgb base = snow ? mix(hex(0xc8d6ea), hex(0xffffff), random.uniform(0, 1))
                              : mix(mix(s.groundFar, s.groundNear, t),
                                    random.uniform(0, 1) < 0.5 ? hex(0xd9e87a) : hex(0x1e4d1c),
                                    random.uniform(0.1, 0.45));
        setColor(cr, base, 0.85);
        cairo_stroke(cr);
    }
    if (snow)
        return;
    // Flowers.
    constexpr std::array<std::uint32_t, 5> petals{0xffffff, 0xffd93b, 0xe8413c, 0xb65de0, 0xff8fb1};
    for (int i = 0; i < 520; ++i) {
        // A power of 0.6 leans even harder towards the front than the grass; petals grow from 1.5
        // at the far edge to 7.5 at the bottom.
        const double t = std::pow(random.uniform(0, 1), 0.6);
        const double y = top + 40 + t * (height - top - 40);
        if (s.road && y > 1180 && y < 1310)
            continue;
        const double x = random.uniform(0, width), r = 1.5 + t * 6;
        setColor(cr, mix(hex(petals[static_cast<std::size_t>(random.between(0, 4))]), s.groundNear,
                         s.dimming));
        // Five petals at 72° steps, each a radius out from the centre, filled as one path so
        // overlaps stay one colour; dimming pulls petals and centre towards groundNear.
        for (int p = 0; p < 5; ++p) {
            const double a = p * 2 * pi / 5;
            cairo_arc(cr, x + std::cos(a) * r, y + std::sin(a) * r, r * 0.7, 0, 2 * pi);
            cairo_close_path(cr);
        }
        cairo_fill(cr);
        cairo_arc(cr, x, y, r * 0.5, 0, 2 * pi);
        setColor(cr, mix(hex(0xf5b62a), s.groundNear, s.dimming));
        cairo_fill(cr);
    }
}

void drawFence(cairo_t* cr, double y0, double y1, Rgb wood) {
    // Posts along a line that recedes from the left edge towards the middle.
    for (int i = 0; i < 9; ++i) {
        // Nine posts run from x 20 at y1 (near) to x 380 at y0 (far), shrinking from 120 to 50
        // high and from 16 to 8 wide.
        const double t = i / 8.0;
        const double x = 20 + t * 360, y = y1 + (y0 - y1) * t, h = 120 - t * 70, w = 16 - t * 8;
        setColor(cr, wood);
        cairo_rectangle(cr, x - w / 2, y - h, w, h);
        cairo_fill(cr);
        setColor(cr, hex(0), 0.2);
        cairo_rectangle(cr, x + w * 0.1, y - h, w * 0.4, h);
        cairo_fill(cr);
    }
    // Butt caps end the rails flush; the setting stays on the context for later strokes.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (double level : {0.75, 0.4}) {
        // Each rail starts at the same fraction of the first post's height (120) as it ends of the
        // last one's (50), so both rails follow the posts into the distance.
        cairo_move_to(cr, 10, y1 - 120 * level);
        cairo_line_to(cr, 385, y0 - 50 * level);
        cairo_set_line_width(cr, 9);
        setColor(cr, mix(wood, hex(0xffffff), 0.1));
        cairo_stroke(cr);
    }
}

void drawSea(cairo_t* cr, const SceneStyle& s, Random& random) {
    const double horizon = 900, shore = 1240;
    // The water reaches 40 below the shore because the beach edge waves up to 20 either side of
    // 1240 (14 + 6); without the extra depth, a gap would show where the edge dips below 1240.
    cairo_rectangle(cr, 0, horizon, width, shore - horizon + 40);
    fillWithVerticalGradient(cr, horizon, mix(s.skyHorizon, hex(0x2f7fa8), 0.6), shore,
                             hex(0x13597a));
    // Glitter under the sun and ripples everywhere.
    for (int i = 0; i < 2600; ++i) {
        const double t = random.uniform(0, 1);
        // Squaring t crowds the ripples towards the horizon, where they are also shorter (6 rather
        // than up to 46) and thinner.
        const double y = horizon + 4 + t * t * (shore - horizon);
        const double nearSun = std::exp(-std::pow((random.uniform(0, width) - s.sunX) / 180, 2));
        // Every third ripple is placed within 200 of the sun and drawn in the warm colour; the
        // rest spread over the whole width. Opacity runs from 0.25 to 0.65 with nearSun.
        const double x = i % 3 == 0 ? s.sunX + random.uniform(-200, 200) : random.uniform(0, width);
        const double len = 6 + t * 40;
        cairo_move_to(cr, x - len / 2, y);
        cairo_curve_to(cr, x - len / 4, y - 2 - t * 3, x + len / 4, y - 2 - t * 3, x + len / 2, y);
        cairo_set_line_width(cr, 1 + t * 2.5);
        setColor(cr, i % 3 == 0 ? hex(0xfff2c8) : hex(0xd8f0ff), 0.25 + 0.4 * nearSun);
        cairo_stroke(cr);
    }
    // Beach with a wet edge and a line of foam.
    cairo_move_to(cr, 0, shore);
    for (int x = 0; x <= width; x += 10)
        cairo_line_to(cr, x, shore + 14 * std::sin(x * 0.011) + 6 * std::sin(x * 0.037));
    cairo_line_to(cr, width, height);
    cairo_line_to(cr, 0, height);
    cairo_close_path(cr);
    fillWithVerticalGradient(cr, shore, hex(0xb9a27e), height, hex(0xf0d9a8));
    // The fill used up the path, so the edge is traced again for the foam stroke.
    cairo_move_to(cr, 0, shore);
    for (int x = 0; x <= width; x += 10)
        cairo_line_to(cr, x, shore + 14 * std::sin(x * 0.011) + 6 * std::sin(x * 0.037));
    cairo_set_line_width(cr, 7);
    setColor(cr, hex(0xffffff), 0.85);
    cairo_stroke(cr);
    for (int i = 0; i < 3000; ++i) {
        const double y = random.uniform(shore + 20, height), x = random.uniform(0, width);
        // Grains grow with distance below the shore, from 0.9 at 20 below it to 2.6 at the bottom
        // edge.
        cairo_arc(cr, x, y, 0.8 + (y - shore) / 200, 0, 2 * pi);
        setColor(cr, i % 2 ? hex(0xa88a5e) : hex(0xfff4da), 0.6);
        cairo_fill(cr);
    }
}

void drawLighthouse(cairo_t* cr, double x, double baseY) {
    const double h = 170, bottomHalf = 22, topHalf = 14;
    // Five bands taper from half-width 22 at the foot to 14 at 170 up, alternating two colours,
    // then the gallery, lamp room and roof on top.
    for (int band = 0; band < 5; ++band) {
        const double t0 = band / 5.0, t1 = (band + 1) / 5.0;
        const double y0 = baseY - h * t0, y1 = baseY - h * t1;
        const double h0 = bottomHalf + (topHalf - bottomHalf) * t0;
        const double h1 = bottomHalf + (topHalf - bottomHalf) * t1;
        cairo_move_to(cr, x - h0, y0);
        cairo_line_to(cr, x + h0, y0);
        cairo_line_to(cr, x + h1, y1);
        cairo_line_to(cr, x - h1, y1);
        cairo_close_path(cr);
        setColor(cr, band % 2 ? hex(0xd8322f) : hex(0xf7f4ee));
        cairo_fill(cr);
    }
    setColor(cr, hex(0x333840));
    cairo_rectangle(cr, x - 18, baseY - h - 8, 36, 8);
    cairo_fill(cr);
    setColor(cr, hex(0xffe58a));
    cairo_rectangle(cr, x - 11, baseY - h - 34, 22, 26);
    cairo_fill(cr);
    cairo_move_to(cr, x - 16, baseY - h - 34);
    cairo_line_to(cr, x, baseY - h - 54);
    cairo_line_to(cr, x + 16, baseY - h - 34);
    cairo_close_path(cr);
    setColor(cr, hex(0xd8322f));
    cairo_fill(cr);
}

void drawBeachHut(cairo_t* cr, double x, double baseY, Rgb stripe) {
    const double w = 90, h = 110;
    for (int i = 0; i < 6; ++i) {
        setColor(cr, i % 2 ? hex(0xfaf6ee) : stripe);
        // Each stripe is half a unit wider than a sixth, so it overlaps its neighbour and no seam
        // opens between them.
        cairo_rectangle(cr, x - w / 2 + i * w / 6, baseY - h, w / 6 + 0.5, h);
        cairo_fill(cr);
    }
    cairo_move_to(cr, x - w / 2 - 10, baseY - h);
    cairo_line_to(cr, x, baseY - h - 50);
    cairo_line_to(cr, x + w / 2 + 10, baseY - h);
    cairo_close_path(cr);
    setColor(cr, mix(stripe, hex(0), 0.3));
    cairo_fill(cr);
    setColor(cr, hex(0x5b4330));
    cairo_rectangle(cr, x - 14, baseY - 64, 28, 64);
    cairo_fill(cr);
}

// The parts of the picture that never move.
void drawBackdrop(cairo_t* cr, const SceneStyle& s) {
    // Seeded from the style, so every call redraws the same picture for it; all helpers below draw
    // on this one generator in turn, so drawing anything in a different order or amount changes
    // everything after it.
    Random random(s.seed);
    drawSky(cr, s, random);
    for (int i = 0; i < s.clouds; ++i) {
        const double w = random.uniform(260, 460);
        // Clouds step down from 140 by 560/clouds each, jittered by ±40; with 4 clouds their
        // centres sit near 140, 280, 420 and 560.
        drawCloud(cr, random.uniform(60, width - 60),
                  140 + i * 560.0 / std::max(1, s.clouds) + random.uniform(-40, 40), w, s.cloud,
                  s.cloudShade, random);
    }
    if (s.ground == Ground::sea) {
        // The sea style has no hills, village or meadow: a headland on the right, the lighthouse,
        // the sea and three beach huts, then it returns.
        const Ridge headland(random, 860, 30);
        cairo_move_to(cr, 640, 905);
        for (int x = 640; x <= width; x += 6)
            cairo_line_to(cr, x, std::min(905.0, headland.at(x) + (1 - (x - 640) / 560.0) * 60));
        cairo_line_to(cr, width, 905);
        cairo_close_path(cr);
        setColor(cr, s.farHill);
        cairo_fill(cr);
        // The lighthouse stands 8 below the ridge line at x 1010, so its foot sits in the ground.
        drawLighthouse(cr, 1010, headland.at(1010) + 8);
        drawSea(cr, s, random);
        // Huts further right stand higher in the picture, that is further away.
        drawBeachHut(cr, 160, 1420, hex(0x2d7dd2));
        drawBeachHut(cr, 300, 1390, hex(0xe94f37));
        drawBeachHut(cr, 430, 1365, hex(0x3bb273));
        return;
    }
    // Far ridge around 820, mid ridge around 930; the mid one is filled after the far one and its
    // shrubs, hiding those that fall below its line, and the village stands on it.
    const Ridge far(random, 820, 60), mid(random, 930, 45);
    far.fill(cr, s.farHill, mix(s.farHill, s.midHill, 0.5));
    // Shrubs dotted over the far hills.
    for (int i = 0; i < 420; ++i) {
        // Shrubs are scattered 6...150 below the far outline.
        const double x = random.uniform(0, width);
        const double y = far.at(x) + random.uniform(6, 150);
        cairo_arc(cr, x, y, random.uniform(2, 5), 0, 2 * pi);
        setColor(cr, mix(s.farHill, hex(0), 0.25), 0.6);
        cairo_fill(cr);
    }
    mid.fill(cr, s.midHill, s.groundFar);
    drawVillage(cr, mid, s, random);
    drawMeadow(cr, s, random, 1080);
    // Two large trees or pines stand at the left and right edges, in front of the village and
    // meadow.
    if (s.pines) {
        drawPine(cr, 90, 1330, 420, s.ground == Ground::snow);
        drawPine(cr, 1110, 1300, 380, s.ground == Ground::snow);
    } else {
        drawTree(cr, 80, 1260, 330, s, random);
        drawTree(cr, 1130, 1230, 300, s, random);
    }
    if (!s.road)
        drawFence(cr, 1170, 1330, hex(0x8a6242));
}

// Subjects. `t` runs over the instants: 0, 0.5, 1.

void drawBird(cairo_t* cr, double x, double y, double span, double flap, Rgb color) {
    // flap moves the wingtips: positive raises them by up to 0.35 × span at 1, negative lowers
    // them. The outline runs along the upper wing edges from tip through the body to tip, then
    // back along the lower edges.
    const double lift = span * 0.35 * flap;
    cairo_move_to(cr, x - span / 2, y - lift);
    cairo_curve_to(cr, x - span * 0.3, y - span * 0.2 - lift, x - span * 0.1, y - span * 0.12, x,
                   y);
    cairo_curve_to(cr, x + span * 0.1, y - span * 0.12, x + span * 0.3, y - span * 0.2 - lift,
                   x + span / 2, y - lift);
    cairo_curve_to(cr, x + span * 0.3, y - span * 0.08 - lift * 0.5, x + span * 0.1,
                   y + span * 0.02, x, y + span * 0.08);
    cairo_curve_to(cr, x - span * 0.1, y + span * 0.02, x - span * 0.3,
                   y - span * 0.08 - lift * 0.5, x - span / 2, y - lift);
    cairo_close_path(cr);
    setColor(cr, color);
    cairo_fill(cr);
}

void drawBall(cairo_t* cr, double x, double groundY, double r, double turn) {
    // The ball rests on groundY with radius r; callers pass turn = distance / r, so it rolls
    // without sliding (x 260 with r 78 gives about 3.33 radians).
    const double y = groundY - r;
    cairo_save(cr);
    // In a space scaled by 1 × 0.25 the circle at groundY × 4 becomes a flat ellipse at groundY,
    // 1.05 × r wide and a quarter as tall. It keeps that shape after cairo_restore, since Cairo
    // transforms path points as they are added.
    cairo_scale(cr, 1, 0.25);
    cairo_arc(cr, x + r * 0.2, groundY * 4, r * 1.05, 0, 2 * pi);
    cairo_restore(cr);
    setColor(cr, hex(0x1d2a14), 0.35);
    cairo_fill(cr);
    cairo_arc(cr, x, y, r, 0, 2 * pi);
    setColor(cr, hex(0xe0211d));
    // Keeping the disc's path lets it become the clip that holds the bands and shading inside the
    // ball.
    cairo_fill_preserve(cr);
    cairo_save(cr);
    cairo_clip(cr);
    // Two white bands that turn with the ball.
    cairo_matrix_t unturned;
    // Only the matrix is put back after the bands, not the whole state, because the clip must stay
    // for the shading; the shading is laid out unrotated, so its highlight stays at the upper left
    // whatever the turn.
    cairo_get_matrix(cr, &unturned);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, turn);
    setColor(cr, hex(0xfdfbf5));
    cairo_rectangle(cr, -r, -r * 0.16, 2 * r, r * 0.32);
    cairo_fill(cr);
    cairo_rectangle(cr, -r * 0.16, -r, r * 0.32, 2 * r);
    setColor(cr, hex(0x1c5fd6));
    cairo_fill(cr);
    cairo_set_matrix(cr, &unturned);
    kit::CairoPatternPtr shade(
        cairo_pattern_create_radial(x - r * 0.35, y - r * 0.4, r * 0.1, x, y, r * 1.05));
    cairo_pattern_add_color_stop_rgba(shade.get(), 0, 1, 1, 1, 0.55);
    cairo_pattern_add_color_stop_rgba(shade.get(), 0.35, 1, 1, 1, 0);
    cairo_pattern_add_color_stop_rgba(shade.get(), 1, 0, 0, 0, 0.45);
    cairo_set_source(cr, shade.get());
    cairo_paint(cr);
    cairo_restore(cr);
}

void drawKite(cairo_t* cr, double x, double y, double tilt) {
    // The kite is drawn rotated by `tilt` about (x, y): tail, four bows on alternate sides, then
    // four triangles from the centre to the corners. Its line comes after cairo_restore, so it is
    // not rotated and always ends at the bottom edge 180 to the right of x.
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, tilt);
    // Tail first, so the kite covers its root.
    cairo_move_to(cr, 0, 110);
    cairo_curve_to(cr, 40, 170, -40, 230, 10, 300);
    cairo_set_line_width(cr, 3);
    setColor(cr, hex(0x333333));
    cairo_stroke(cr);
    for (int i = 0; i < 4; ++i) {
        const double by = 150 + i * 40, bx = (i % 2 ? -12 : 14);
        cairo_move_to(cr, bx - 14, by - 8);
        cairo_line_to(cr, bx + 14, by + 8);
        cairo_line_to(cr, bx + 14, by - 8);
        cairo_line_to(cr, bx - 14, by + 8);
        cairo_close_path(cr);
        setColor(cr, i % 2 ? hex(0xffd21f) : hex(0x1f8fff));
        cairo_fill(cr);
    }
    const std::array<std::array<double, 2>, 4> corner{{{0, -110}, {75, 0}, {0, 110}, {-75, 0}}};
    const std::array<std::uint32_t, 4> colours{0xe8332c, 0xffd21f, 0x1f8fff, 0x2db34a};
    for (std::size_t i = 0; i < 4; ++i) {
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, corner[i][0], corner[i][1]);
        cairo_line_to(cr, corner[(i + 1) % 4][0], corner[(i + 1) % 4][1]);
        cairo_close_path(cr);
        setColor(cr, hex(colours[i]));
        cairo_fill(cr);
    }
    cairo_restore(cr);
    // The line runs down out of the picture.
    cairo_move_to(cr, x, y + 20);
    cairo_curve_to(cr, x + 40, y + 400, x + 120, y + 900, x + 180, height);
    cairo_set_line_width(cr, 1.5);
    setColor(cr, hex(0x222222), 0.7);
    cairo_stroke(cr);
}

void drawBoat(cairo_t* cr, double x, double waterY) {
    // Hull.
    cairo_move_to(cr, x - 130, waterY - 40);
    cairo_line_to(cr, x + 140, waterY - 40);
    cairo_curve_to(cr, x + 110, waterY, x + 90, waterY + 5, x + 60, waterY + 5);
    cairo_line_to(cr, x - 90, waterY + 5);
    cairo_curve_to(cr, x - 110, waterY, x - 120, waterY - 20, x - 130, waterY - 40);
    cairo_close_path(cr);
    setColor(cr, hex(0xb8241d));
    cairo_fill(cr);
    cairo_rectangle(cr, x - 128, waterY - 42, 268, 10);
    setColor(cr, hex(0xf7f4ee));
    cairo_fill(cr);
    // Mast and two sails.
    setColor(cr, hex(0x4a3829));
    cairo_rectangle(cr, x - 4, waterY - 330, 8, 290);
    cairo_fill(cr);
    cairo_move_to(cr, x + 8, waterY - 320);
    cairo_curve_to(cr, x + 90, waterY - 230, x + 120, waterY - 140, x + 125, waterY - 55);
    cairo_line_to(cr, x + 8, waterY - 55);
    cairo_close_path(cr);
    setColor(cr, hex(0xfbf8f0));
    cairo_fill(cr);
    cairo_move_to(cr, x - 8, waterY - 300);
    cairo_curve_to(cr, x - 60, waterY - 220, x - 90, waterY - 140, x - 100, waterY - 55);
    cairo_line_to(cr, x - 8, waterY - 55);
    cairo_close_path(cr);
    setColor(cr, hex(0xffc94a));
    cairo_fill(cr);
    // Reflection.
    cairo_rectangle(cr, x - 110, waterY + 8, 220, 36);
    setColor(cr, hex(0xb8241d), 0.25);
    cairo_fill(cr);
}

void drawCar(cairo_t* cr, double x, double roadY) {
    const double wheel = 34;
    cairo_save(cr);
    cairo_scale(cr, 1, 0.2);
    // In a space scaled by 1 × 0.2, (roadY + 4) × 5 lands at roadY + 4, giving a shadow ellipse
    // 340 wide and 68 tall under the car.
    cairo_arc(cr, x, (roadY + 4) * 5, 170, 0, 2 * pi);
    cairo_restore(cr);
    setColor(cr, hex(0), 0.35);
    cairo_fill(cr);
    // Body and cabin.
    cairo_move_to(cr, x - 170, roadY - 30);
    cairo_line_to(cr, x - 165, roadY - 85);
    cairo_line_to(cr, x - 90, roadY - 95);
    cairo_line_to(cr, x - 55, roadY - 150);
    cairo_line_to(cr, x + 60, roadY - 150);
    cairo_line_to(cr, x + 110, roadY - 95);
    cairo_line_to(cr, x + 165, roadY - 85);
    cairo_line_to(cr, x + 172, roadY - 30);
    cairo_close_path(cr);
    setColor(cr, hex(0xd62b27));
    cairo_fill(cr);
    setColor(cr, hex(0xbfe3f5));
    cairo_move_to(cr, x - 80, roadY - 98);
    cairo_line_to(cr, x - 50, roadY - 140);
    cairo_line_to(cr, x, roadY - 140);
    cairo_line_to(cr, x, roadY - 98);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_move_to(cr, x + 12, roadY - 98);
    cairo_line_to(cr, x + 12, roadY - 140);
    cairo_line_to(cr, x + 55, roadY - 140);
    cairo_line_to(cr, x + 92, roadY - 98);
    cairo_close_path(cr);
    cairo_fill(cr);
    setColor(cr, hex(0xffe27a));
    // The lamp is on the right, the way the catalogue car drives.
    cairo_rectangle(cr, x + 150, roadY - 80, 18, 14);
    cairo_fill(cr);
    for (double wx : {x - 100, x + 100}) {
        cairo_arc(cr, wx, roadY - wheel, wheel, 0, 2 * pi);
        setColor(cr, hex(0x1c1c1e));
        cairo_fill(cr);
        cairo_arc(cr, wx, roadY - wheel, wheel * 0.45, 0, 2 * pi);
        setColor(cr, hex(0xc9ccd1));
        cairo_fill(cr);
    }
}

void drawWalker(cairo_t* cr, double x, double groundY, double stride) {
    // Every size is multiplied by s = 1.6. stride swings the legs about the hip and the arm the
    // opposite way: at 0.7 the feet land 0.7 × 45 × 1.6 ≈ 50 either side.
    const double s = 1.6;
    // Round caps give rounded feet and hand; the setting stays on the context.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 16 * s);
    setColor(cr, hex(0x2a2f45));
    // Legs swing about the hip.
    for (double swing : {stride, -stride}) {
        cairo_move_to(cr, x, groundY - 95 * s);
        cairo_line_to(cr, x + swing * 45 * s, groundY - 8 * s);
        cairo_stroke(cr);
    }
    // Coat.
    cairo_move_to(cr, x - 30 * s, groundY - 80 * s);
    cairo_line_to(cr, x - 22 * s, groundY - 180 * s);
    cairo_curve_to(cr, x - 10 * s, groundY - 195 * s, x + 10 * s, groundY - 195 * s, x + 22 * s,
                   groundY - 180 * s);
    cairo_line_to(cr, x + 30 * s, groundY - 80 * s);
    cairo_close_path(cr);
    setColor(cr, hex(0xd7262b));
    cairo_fill(cr);
    cairo_set_line_width(cr, 12 * s);
    setColor(cr, hex(0xb51d22));
    cairo_move_to(cr, x, groundY - 175 * s);
    cairo_line_to(cr, x - stride * 40 * s, groundY - 110 * s);
    cairo_stroke(cr);
    // Head with a knitted hat.
    cairo_arc(cr, x, groundY - 215 * s, 22 * s, 0, 2 * pi);
    setColor(cr, hex(0xf1c7a4));
    cairo_fill(cr);
    // With y pointing down, the arc from π to 2π is the upper half, so the hat covers the top of
    // the head.
    cairo_arc(cr, x, groundY - 222 * s, 23 * s, pi, 2 * pi);
    setColor(cr, hex(0x1f6fd1));
    cairo_fill(cr);
    cairo_arc(cr, x, groundY - 248 * s, 8 * s, 0, 2 * pi);
    setColor(cr, hex(0xfafafa));
    cairo_fill(cr);
}

void drawBalloon(cairo_t* cr, double x, double y) {
    const double r = 120;
    // Ropes and basket.
    cairo_set_line_width(cr, 2);
    setColor(cr, hex(0x3b2a1e));
    cairo_move_to(cr, x - 60, y + 95);
    cairo_line_to(cr, x - 22, y + 190);
    cairo_move_to(cr, x + 60, y + 95);
    cairo_line_to(cr, x + 22, y + 190);
    cairo_stroke(cr);
    cairo_rectangle(cr, x - 26, y + 190, 52, 40);
    setColor(cr, hex(0x8a5a33));
    cairo_fill(cr);
    // Envelope in coloured gores.
    const std::array<std::uint32_t, 6> gores{0xe8332c, 0xffd21f, 0x1f8fff,
                                             0xe8332c, 0xffd21f, 0x1f8fff};
    for (std::size_t i = 0; i < gores.size(); ++i) {
        // The six gores split −1...1 into thirds; each runs from the neck at y + 110 out to 1.3 ×
        // r and up to the crown at y − r, so all gores meet at the top.
        const double a0 = -1 + 2.0 * i / gores.size(), a1 = -1 + 2.0 * (i + 1) / gores.size();
        cairo_move_to(cr, x + a0 * 30, y + 110);
        cairo_curve_to(cr, x + a0 * r * 1.3, y + 40, x + a0 * r * 1.15, y - r * 1.1, x, y - r);
        cairo_curve_to(cr, x + a1 * r * 1.15, y - r * 1.1, x + a1 * r * 1.3, y + 40, x + a1 * 30,
                       y + 110);
        cairo_close_path(cr);
        setColor(cr, hex(gores[i]));
        cairo_fill(cr);
    }
    // A shading pass over the whole envelope outline, lit at the upper left and darkened towards
    // the rim.
    kit::CairoPatternPtr shade(
        cairo_pattern_create_radial(x - r * 0.4, y - r * 0.4, r * 0.1, x, y, r * 1.3));
    cairo_pattern_add_color_stop_rgba(shade.get(), 0, 1, 1, 1, 0.35);
    cairo_pattern_add_color_stop_rgba(shade.get(), 0.5, 1, 1, 1, 0);
    cairo_pattern_add_color_stop_rgba(shade.get(), 1, 0, 0, 0, 0.35);
    cairo_move_to(cr, x - 30, y + 110);
    cairo_curve_to(cr, x - r * 1.3, y + 40, x - r * 1.15, y - r * 1.1, x, y - r);
    cairo_curve_to(cr, x + r * 1.15, y - r * 1.1, x + r * 1.3, y + 40, x + 30, y + 110);
    cairo_close_path(cr);
    cairo_set_source(cr, shade.get());
    cairo_fill(cr);
}

void drawSubject(cairo_t* cr, const SceneStyle& s, int instant) {
    // instant 0, 1 or 2 becomes t = 0, 0.5 or 1 along the subject's path; the kite, for one, moves
    // from x 300 to 900 and rises to y 300 at the middle instant, since sin(0.5π) is 1.
    const double t = instant / 2.0;
    switch (s.subject) {
    case Subject::kite:
        drawKite(cr, 300 + 600 * t, 420 - 120 * std::sin(t * pi), -0.3 + 0.4 * t);
        break;
    case Subject::boat:
        drawBoat(cr, 260 + 660 * t, 1080);
        break;
    case Subject::ballAndBird: {
        const double x = 260 + 680 * t;
        drawBall(cr, x, 1480, 78, x / 78);
        // The bird flies the opposite way to the ball and has its wings down only at the middle
        // instant.
        drawBird(cr, 980 - 700 * t, 380 + 40 * std::sin(t * 5), 120, instant == 1 ? -0.6 : 0.8,
                 hex(0x23272e));
        break;
    }
    case Subject::flock:
        for (int i = 0; i < 5; ++i) {
            // Fixed offsets spread five birds into a loose group, spans shrinking from 70 to 46;
            // (i + instant) % 2 makes neighbours flap opposite each other and each bird switch
            // between instants.
            const double ox = i * 70 - (i % 2) * 30, oy = (i % 3) * 45 + i * 10;
            drawBird(cr, 200 + 700 * t + ox, 330 + oy - 60 * t, 70 - i * 6,
                     ((i + instant) % 2) ? -0.5 : 0.7, hex(0x2a1a22));
        }
        break;
    case Subject::car:
        drawCar(cr, 250 + 700 * t, 1278);
        break;
    case Subject::walker:
        // The stride flips at the middle instant, so the three frames read as steps.
        drawWalker(cr, 330 + 540 * t, 1470, instant == 1 ? -0.7 : 0.7);
        break;
    case Subject::balloon:
        // The balloon rises from (760, 760) to (560, 380), drifting left.
        drawBalloon(cr, 760 - 200 * t, 760 - 380 * t);
        break;
    }
}

// In C++20, designated initialisers must follow SceneStyle's field order; fields left out take
// their defaults or zero. Scene::catalogue indexes this table directly, so its bound must not
// exceed the seven entries.
const std::array<SceneStyle, 7> scenes{{
    // 0: a bright morning over a meadow, a kite on the wind.
    {
        .seed = 101,
        .ground = Ground::meadow,
        .subject = Subject::kite,
        .skyTop = hex(0x3d8fe0),
        .skyHorizon = hex(0xbfe1f7),
        .sun = hex(0xfff4c2),
        .sunX = 980,
        .sunY = 170,
        .sunRadius = 55,
        .clouds = 4,
        .cloud = hex(0xffffff),
        .cloudShade = hex(0xb9c9de),
        .farHill = hex(0x7fa6a0),
        .midHill = hex(0x5e9a52),
        .groundFar = hex(0x67a84a),
        .groundNear = hex(0x3f7d2c),
        .foliage = {hex(0x2c6a2a), hex(0x3f8a35), hex(0x63a948)},
        .walls = {hex(0xf3e6cf), hex(0xe9c9a0), hex(0xdfe7ee), hex(0xf2d6c2)},
        .roofs = {hex(0xb5452f), hex(0x7a4a3a), hex(0x39566e)},
        .window = hex(0x8fb6cf),
    },
    // 1: the seaside, a sailing boat crossing the bay.
    {
        .seed = 202,
        .ground = Ground::sea,
        .subject = Subject::boat,
        .skyTop = hex(0x2f7dd1),
        .skyHorizon = hex(0xcbe6f5),
        .sun = hex(0xfff6d0),
        .sunX = 300,
        .sunY = 260,
        .sunRadius = 60,
        .clouds = 3,
        .cloud = hex(0xffffff),
        .cloudShade = hex(0xb8cadb),
        .farHill = hex(0x6f8f86),
        .midHill = hex(0x6f8f86),
        .foliage = {hex(0x2c6a2a), hex(0x3f8a35), hex(0x63a948)},
    },
    // 2: a village in summer; a ball rolls by and a bird flies over.
    {
        .seed = 303,
        .ground = Ground::meadow,
        .subject = Subject::ballAndBird,
        .skyTop = hex(0x4a90d9),
        .skyHorizon = hex(0xd4ecf7),
        .sun = hex(0xfff1b8),
        .sunX = 240,
        .sunY = 210,
        .sunRadius = 58,
        .clouds = 4,
        .cloud = hex(0xffffff),
        .cloudShade = hex(0xc1cfe0),
        .farHill = hex(0x86aab0),
        .midHill = hex(0x73a85a),
        .groundFar = hex(0x7cb356),
        .groundNear = hex(0x4b8a30),
        .foliage = {hex(0x23602a), hex(0x3a8436), hex(0x6db34e)},
        .walls = {hex(0xf6ead2), hex(0xf0c27b), hex(0xd8e4ea), hex(0xf4cfc2)},
        .roofs = {hex(0xc0472c), hex(0x6b3e2e), hex(0x2f5f7f)},
        .window = hex(0x95bdd6),
    },
    // 3: sunset, a flock heading home.
    {
        .seed = 404,
        .ground = Ground::meadow,
        .subject = Subject::flock,
        .skyTop = hex(0x3a3470),
        .skyHorizon = hex(0xf7a35c),
        .sun = hex(0xffb347),
        .sunX = 620,
        .sunY = 760,
        .sunRadius = 90,
        .clouds = 3,
        .cloud = hex(0xf5a8a0),
        .cloudShade = hex(0x8c5a86),
        .farHill = hex(0x6b4a6e),
        .midHill = hex(0x4a4a5e),
        .groundFar = hex(0x4f5c3c),
        .groundNear = hex(0x2f3b22),
        .foliage = {hex(0x1f3322), hex(0x2c4a2c), hex(0x40613a)},
        .walls = {hex(0xd9b48f), hex(0xc99a7a), hex(0xb7a9b5), hex(0xd8a58a)},
        .roofs = {hex(0x6e2e2a), hex(0x4a2f33), hex(0x2e3a4f)},
        .window = hex(0xffd27a),
        .dimming = 0.45,
    },
    // 4: autumn, a red car on the country road.
    {
        .seed = 505,
        .ground = Ground::meadow,
        .subject = Subject::car,
        .skyTop = hex(0x5c8fc2),
        .skyHorizon = hex(0xe8dccb),
        .sun = hex(0xfff0d0),
        .sunX = 900,
        .sunY = 230,
        .sunRadius = 50,
        .clouds = 2,
        .cloud = hex(0xfdf8f2),
        .cloudShade = hex(0xc9b8a8),
        .farHill = hex(0x9a8a6e),
        .midHill = hex(0xa07a3a),
        .groundFar = hex(0xb3913d),
        .groundNear = hex(0x7b6a2a),
        .foliage = {hex(0x9c3b14), hex(0xd8702a), hex(0xf2b33d)},
        .walls = {hex(0xf0e2c8), hex(0xe3c29a), hex(0xe6e0d6), hex(0xd9b8a0)},
        .roofs = {hex(0x7a2f22), hex(0x4f3a30), hex(0x3a4a5a)},
        .window = hex(0xa9bfd0),
        .road = true,
        .dimming = 0.1,
    },
    // 5: a winter morning, someone walking through the snow.
    {
        .seed = 606,
        .ground = Ground::snow,
        .subject = Subject::walker,
        .skyTop = hex(0x7fa9d6),
        .skyHorizon = hex(0xe9f1f8),
        .sun = hex(0xfffbe8),
        .sunX = 860,
        .sunY = 300,
        .sunRadius = 46,
        .clouds = 2,
        .cloud = hex(0xffffff),
        .cloudShade = hex(0xc3d0e0),
        .farHill = hex(0xb7c6d8),
        .midHill = hex(0xdfe8f2),
        .groundFar = hex(0xe6eef7),
        .groundNear = hex(0xfbfdff),
        .foliage = {hex(0x1f4a36), hex(0x2a5d44), hex(0x3b7456)},
        .walls = {hex(0xb5523b), hex(0xe3c07a), hex(0x5d7fa3), hex(0xf1e9dc)},
        .roofs = {hex(0x3b2f2a), hex(0x4a3a33), hex(0x2e3a4a)},
        .window = hex(0xffd98a),
        .pines = true,
    },
    // 6: dusk, a hot-air balloon rising over lit windows.
    {
        .seed = 707,
        .ground = Ground::meadow,
        .subject = Subject::balloon,
        .skyTop = hex(0x131a3f),
        .skyHorizon = hex(0xd97b5a),
        .sun = hex(0xffd9a0),
        .sunX = 300,
        .sunY = 820,
        .sunRadius = 40,
        .stars = true,
        .clouds = 2,
        .cloud = hex(0xe59a86),
        .cloudShade = hex(0x5a4670),
        .farHill = hex(0x34315a),
        .midHill = hex(0x2b3343),
        .groundFar = hex(0x2e3c2c),
        .groundNear = hex(0x1c2619),
        .foliage = {hex(0x14241a), hex(0x1d3324), hex(0x2b4630)},
        .walls = {hex(0xa89a8a), hex(0x9a8070), hex(0x8a8f9c), hex(0xb09080)},
        .roofs = {hex(0x4a2624), hex(0x352628), hex(0x232a3a)},
        .window = hex(0xffcf5a),
        .dimming = 0.55,
    },
}};

// The scene camera's views: the village in summer behind, the seaside in front.
constexpr std::size_t backStyle = 2;
constexpr std::size_t frontStyle = 1;

// Where a subject moving at `speed` world units a second stands at `seconds`: it crosses the
// world and comes back in at the other side, `margin` units out of sight in between.
double wrapped(double start, double speed, double seconds, double margin) {
    // The position is shifted by margin and taken modulo width + 2 × margin, so results lie in
    // [−margin, width + margin). With start 150, speed 170 and margin 120 at 10 s: (150 + 1700 +
    // 120) mod 1440 = 530, less 120 gives 410.
    const double span = width + 2 * margin;
    double x = std::fmod(start + speed * seconds + margin, span);
    // std::fmod keeps the dividend's sign, so negative speeds need this: start 1000, speed −330,
    // margin 120 at 5 s gives −530, then 910, so x is 790.
    if (x < 0)
        x += span;
    return x - margin;
}

// Behind: a kite drifts slowly, a ball rolls at a walking pace, a bird flies fast.
void drawBackCast(cairo_t* cr, double seconds) {
    // The kite sways in place instead of wrapping: ±260 across, ±60 up and down, tilt ±0.25, each
    // on its own frequency.
    drawKite(cr, 600 + 260 * std::sin(seconds * 0.35), 470 + 60 * std::sin(seconds * 0.8),
             0.25 * std::sin(seconds * 0.6));
    const double ballX = wrapped(150, 170, seconds, 120);
    // turn = x / r as in the catalogue scene; the jump in turn at a wrap happens 120 out of sight.
    drawBall(cr, ballX, 1290, 62, ballX / 62);
    // 0.1 + 0.7 × sin(8 s) swings the flap between −0.6 and 0.8.
    drawBird(cr, wrapped(1000, -330, seconds, 120), 560 + 30 * std::sin(seconds * 2.1), 120,
             0.1 + 0.7 * std::sin(seconds * 8), hex(0x23272e));
}

// In front: a boat sails slowly, a flock crosses faster, a ball rolls fast along the beach.
void drawFrontCast(cairo_t* cr, double seconds) {
    // The boat's hull and sails reach at most 140 either side of x, so a margin of 160 hides the
    // whole boat when it wraps.
    drawBoat(cr, wrapped(300, 80, seconds, 160), 1080);
    // The birds reach at most about 305 right of flockX and 35 left of it, so a margin of 420 has
    // every bird out of sight when the flock wraps.
    const double flockX = wrapped(200, 220, seconds, 420);
    for (int i = 0; i < 5; ++i) {
        const double ox = i * 70 - (i % 2) * 30, oy = (i % 3) * 45 + i * 10;
        drawBird(cr, flockX + ox, 430 + oy + 25 * std::sin(seconds * 1.3), 70 - i * 6,
                 0.1 + 0.6 * std::sin(seconds * 7 + i), hex(0x2a1a22));
    }
    // Rolls leftwards at 260 a second; wrapped corrects the negative result of fmod.
    const double ballX = wrapped(900, -260, seconds, 100);
    drawBall(cr, ballX, 1300, 55, ballX / 55);
}

// A Cairo surface over the pixels of `buffer`, which must outlive it.
kit::CairoSurfacePtr surfaceFor(kit::PixelBuffer& buffer) {
    // Cairo draws straight into the buffer's pixels using its stride, with no copy, so the buffer
    // must stay alive and in place while the surface exists; the render functions keep the surface
    // in an inner scope for that.
    return kit::CairoSurfacePtr(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(buffer.data()), CAIRO_FORMAT_ARGB32, buffer.width(),
        buffer.height(), static_cast<int>(buffer.strideBytes())));
}

// Maps the world's `viewport` onto the whole of a `size` picture.
void applyViewport(cairo_t* cr, kit::PixelSize size, const kit::Rect& viewport) {
    // Scale first, then translate in the scaled space: a world point p lands at (p − viewport
    // minimum) × size / viewport size. A viewport 600 wide starting at x 300 on a 1200-pixel
    // picture maps world x 300 to 0 and 900 to 1200.
    cairo_scale(cr, size.width / viewport.width(), size.height / viewport.height());
    cairo_translate(cr, -viewport.minX(), -viewport.minY());
}

// applyViewport divides by the viewport's width and height, so an empty or non-finite viewport is
// refused before any drawing.
bool isUsable(const kit::Rect& viewport) {
    return std::isfinite(viewport.minX()) && std::isfinite(viewport.minY()) &&
           std::isfinite(viewport.width()) && std::isfinite(viewport.height()) &&
           !viewport.isEmpty();
}

// Multiplies every colour channel of opaque pixels by `gain`, clipping at white.
void brighten(kit::PixelBuffer& buffer, double gain) {
    // Each channel value is mapped once through a 256-entry table, table[v] = min(255, round(v ×
    // gain)); with gain 1.5, 100 becomes 150 and 200 becomes 255.
    std::array<std::uint32_t, 256> table{};
    for (std::size_t v = 0; v < table.size(); ++v)
        table[v] = static_cast<std::uint32_t>(std::min(255.0, std::round(v * gain)));
    std::uint32_t* p = buffer.data();
    for (std::size_t i = 0, n = buffer.pixelCount(); i < n; ++i) {
        const std::uint32_t px = p[i];
        // The top byte (alpha) is kept; the three colour bytes are looked up and put back in
        // place.
        p[i] = (px & 0xff000000u) | table[(px >> 16) & 0xff] << 16 | table[(px >> 8) & 0xff] << 8 |
               table[px & 0xff];
    }
}

} // namespace

Scene Scene::catalogue(int index) {
    // An index outside 0 ... catalogueCount − 1 goes to kit::fatal.
    if (index < 0 || index >= catalogueCount)
        kit::fatal("no catalogue scene " + std::to_string(index));
    return {index, Cast::catalogue};
}

Scene Scene::backCamera() {
    // The back and front cameras reuse styles 2 and 1 but draw their own moving casts instead of
    // the catalogue subject.
    return {static_cast<int>(backStyle), Cast::back};
}
Scene Scene::frontCamera() {
    return {static_cast<int>(frontStyle), Cast::front};
}

kit::Rect Scene::viewport(Lens lens, kit::PixelSize size) {
    // Zoom is 1 for ultraWide, 1.5 for wide and 3 for any other lens, and the field is the world
    // divided by it. One side of the field is cut to the picture's aspect and the rectangle is
    // centred: a 1000 × 1000 field for a 1600 × 900 picture has aspect 1.78 > 1, so the height
    // becomes 1000 / 1.78 ≈ 563. An empty size keeps the whole field.
    const double zoom = lens == Lens::ultraWide ? 1.0 : lens == Lens::wide ? 1.5 : 3.0;
    const double fieldWidth = worldWidth / zoom, fieldHeight = worldHeight / zoom;
    double w = fieldWidth, h = fieldHeight;
    if (!size.isEmpty()) {
        const double aspect = static_cast<double>(size.width) / size.height;
        if (aspect > fieldWidth / fieldHeight)
            h = fieldWidth / aspect;
        else
            w = fieldHeight * aspect;
    }
    return {(worldWidth - w) / 2, (worldHeight - h) / 2, w, h};
}

kit::Result<kit::Image> Scene::renderBackdrop(kit::PixelSize size, kit::Rect viewport) const {
    // Failures come back as errors: an unusable viewport, no memory, or a failure Cairo reports
    // while drawing.
    if (!isUsable(viewport))
        return kit::Error{"the scene's viewport is empty"};
    // Starts transparent; the drawing below happens in an inner scope, so the context and surface
    // are gone before the pixels move into the Image.
    auto buffer = kit::PixelBuffer::allocate(size, kit::PixelBuffer::Fill::transparent);
    if (!buffer)
        return kit::Error{"no memory for a scene of that size"};
    {
        const kit::CairoSurfacePtr surface = surfaceFor(*buffer);
        const kit::CairoContextPtr cr(cairo_create(surface.get()));
        applyViewport(cr.get(), size, viewport);
        drawBackdrop(cr.get(), scenes[static_cast<std::size_t>(m_style)]);
        if (auto status = kit::cairoStatus(cr.get(), "drawing the scene"); !status)
            return status.error();
        // Flushes Cairo's drawing into the pixels before they are handed on.
        cairo_surface_flush(surface.get());
    }
    return kit::Image(std::move(*buffer));
}

kit::Result<kit::Image> Scene::renderFrame(const kit::Image& backdrop, kit::Rect viewport,
                                           double seconds, double exposure) const {
    return renderFrame(backdrop, viewport, seconds, exposure, std::nullopt);
}

kit::Result<kit::Image> Scene::renderFrame(const kit::Image& backdrop, kit::Rect viewport,
                                           double seconds, double exposure,
                                           std::optional<kit::PixelBuffer> buffer) const {
    // Subjects are drawn on a copy, so `backdrop` stays untouched and can serve every frame. A
    // passed buffer of the backdrop's size is reused and becomes the returned image's pixels; any
    // other buffer, or none, is replaced by a fresh one.
    if (backdrop.isEmpty())
        return kit::Error{"the scene has no backdrop"};
    if (!isUsable(viewport) || !std::isfinite(seconds))
        return kit::Error{"the scene's viewport or time is not usable"};
    const kit::PixelSize size = backdrop.pixelSize();
    if (!buffer || buffer->size() != size)
        buffer = kit::PixelBuffer::allocate(size, kit::PixelBuffer::Fill::uninitialized);
    if (!buffer)
        return kit::Error{"no memory for a scene of that size"};
    // Copies 4 bytes per pixel from the backdrop, so each frame starts from the unmoving picture.
    std::memcpy(buffer->data(), backdrop.pixels(), buffer->pixelCount() * 4);
    {
        const kit::CairoSurfacePtr surface = surfaceFor(*buffer);
        const kit::CairoContextPtr cr(cairo_create(surface.get()));
        applyViewport(cr.get(), size, viewport);
        switch (m_cast) {
        case Cast::catalogue:
            drawSubject(cr.get(), scenes[static_cast<std::size_t>(m_style)],
                        static_cast<int>(std::clamp(std::lround(seconds), 0L, 2L)));
            break;
        case Cast::back:
            drawBackCast(cr.get(), seconds);
            break;
        case Cast::front:
            drawFrontCast(cr.get(), seconds);
            break;
        }
        if (auto status = kit::cairoStatus(cr.get(), "drawing the scene's subjects"); !status)
            return status.error();
        cairo_surface_flush(surface.get());
    }
    // Only a finite exposure above 1 brightens; 1 or less leaves the frame as drawn, and isfinite
    // keeps infinity out of the table.
    if (exposure > 1 && std::isfinite(exposure))
        brighten(*buffer, exposure);
    return kit::Image(std::move(*buffer));
}

} // namespace camlib
