/*
 * Provides value types for 2D geometry in points and pixels: points, sizes, rectangles and affine
 * transforms. Rectangles are half-open and treat a zero or negative size as empty. Transforms
 * compose left to right and can be inverted, with a singular transform giving the identity.
 */
#pragma once

#include <algorithm>
#include <cmath>

namespace kit {

// Points are device-independent units; a screen or image of scale s has s pixels per point.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    // A size is empty when either side is zero or negative, not only when both are.
    [[nodiscard]] bool isEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const Size&, const Size&) = default;
};

// Whole-pixel dimensions of a bitmap.
struct PixelSize {
    int width = 0;
    int height = 0;
    [[nodiscard]] bool isEmpty() const { return width <= 0 || height <= 0; }
    // The area is computed in long long so that large bitmaps do not overflow int. For example,
    // 50000 × 50000 is 2.5e9, which is above INT_MAX.
    [[nodiscard]] long long area() const { return static_cast<long long>(width) * height; }
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) {}
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

    [[nodiscard]] double minX() const { return origin.x; }
    [[nodiscard]] double minY() const { return origin.y; }
    [[nodiscard]] double maxX() const { return origin.x + size.width; }
    [[nodiscard]] double maxY() const { return origin.y + size.height; }
    [[nodiscard]] double midX() const { return origin.x + size.width / 2; }
    [[nodiscard]] double midY() const { return origin.y + size.height / 2; }
    [[nodiscard]] double width() const { return size.width; }
    [[nodiscard]] double height() const { return size.height; }
    [[nodiscard]] Point center() const { return {midX(), midY()}; }
    [[nodiscard]] bool isEmpty() const { return size.isEmpty(); }
    // The test is half-open. Rect(0, 0, 10, 10) contains (0, 0) but not (10, 5), so rectangles
    // that share an edge never both contain a point on it.
    [[nodiscard]] bool contains(Point p) const {
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    [[nodiscard]] Rect intersection(const Rect& other) const {
        const double x0 = std::max(minX(), other.minX());
        const double y0 = std::max(minY(), other.minY());
        const double x1 = std::min(maxX(), other.maxX());
        const double y1 = std::min(maxY(), other.maxY());
        // Rectangles that only touch or do not overlap give the default, empty Rect at the origin.
        if (x1 <= x0 || y1 <= y0)
            return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    // Each side moves in by the given amount. A negative inset grows the rectangle, and an inset
    // of more than half a side gives a negative size, which `isEmpty` reports.
    [[nodiscard]] Rect insetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A 2D affine transform in the column-vector convention:
//   x' = a*x + c*y + tx,  y' = b*x + d*y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    [[nodiscard]] static AffineTransform identity() { return {}; }
    [[nodiscard]] static AffineTransform translation(double x, double y) {
        return {1, 0, 0, 1, x, y};
    }
    [[nodiscard]] static AffineTransform scale(double sx, double sy) {
        return {sx, 0, 0, sy, 0, 0};
    }
    [[nodiscard]] static AffineTransform rotation(double radians) {
        const double cs = std::cos(radians), sn = std::sin(radians);
        // rotation(π/2) maps (1, 0) to about (0, 1), and (0, 1) to about (-1, 0).
        return {cs, sn, -sn, cs, 0, 0};
    }

    // The comparison is exact, so a transform that is only close to the identity through rounding
    // does not count as the identity.
    [[nodiscard]] bool isIdentity() const { return *this == AffineTransform{}; }

    // The transform that applies `this` first, then `next`.
    [[nodiscard]] AffineTransform concatenating(const AffineTransform& next) const {
        // Substituting the point mapped by this transform into `next` gives these coefficients.
        // For example, translation(3, 0) followed by scale(2, 2) maps (1, 0) to (8, 0).
        return {a * next.a + b * next.c,
                a * next.b + b * next.d,
                c * next.a + d * next.c,
                c * next.b + d * next.d,
                tx * next.a + ty * next.c + next.tx,
                tx * next.b + ty * next.d + next.ty};
    }
    [[nodiscard]] Point apply(Point p) const {
        return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
    }
    [[nodiscard]] double determinant() const { return a * d - b * c; }
    // The inverse; a singular transform yields the identity.
    [[nodiscard]] AffineTransform inverted() const {
        const double det = determinant();
        // A zero determinant means no inverse exists, so the identity is returned instead.
        if (det == 0)
            return {};
        // For example, translation(3, 4) has determinant 1 and inverts to tx = (0·4 − 1·3) = −3
        // and ty = −4.
        return {
            d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

} // namespace kit
