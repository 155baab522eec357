#include "core/topology/cell_triangulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "foundation/predicates.hpp"
#include "toolkit/foundation/cancel.hpp"

namespace revazuv::tri_surface {

namespace {

inline double orient(const NodeXY& a, const NodeXY& b, const NodeXY& c) noexcept {
    return predicates::orient2d(a[0], a[1], b[0], b[1], c[0], c[1]);
}

// Positive when d lies strictly inside the circle through a, b, c (counter-clockwise).
inline double incircle(const NodeXY& a, const NodeXY& b, const NodeXY& c, const NodeXY& d) noexcept {
    return predicates::incircle(a[0], a[1], b[0], b[1], c[0], c[1], d[0], d[1]);
}

// A cell's corners whose in-circle determinant is at most this (in lattice units,
// where it is of the order of one for a scattered cell) lie on a common circle up to
// the rounding of their coordinates: an exact lattice.
constexpr double kCocircular = 1e-6;
// The cells examined first, before an exact lattice is given back to the incremental
// triangulation.
constexpr std::size_t kFirstCells = 1024;
// The widest window of addresses (each way) a circumcircle may need checked: wider
// means a sliver no scattered lattice makes.
constexpr double kWidestWindow = 8;
// Added to each half width of a window: the circumcircles and the fit are computed in
// floating point, a few units of the last place off.
constexpr double kWindowMargin = 1e-6;
// Triangles whose area, four times over, is below this fraction of the squares of two
// sides added are slivers.
constexpr double kFat = 1e-3;

// The positions as an affine function of the addresses, fitted by least squares, and
// the spread of what it leaves: any node at address (a, b) lies at
// fit(a, b) + r with r within [lo, hi] on each axis. Coordinates are taken from `ref`.
struct AddressFit {
    NodeXY ref{}, centre{}, mean{};
    double m[2][2]{};    // d position / d (a, b)
    double inv[2][2]{};  // its inverse
    NodeXY lo{}, hi{};

    NodeXY at(double a, double b) const noexcept {
        const double da = a - mean[0], db = b - mean[1];
        return {centre[0] + m[0][0] * da + m[0][1] * db, centre[1] + m[1][0] * da + m[1][1] * db};
    }
};

std::optional<AddressFit> fit_addresses(std::span<const NodeXY> pos, std::size_t w, std::size_t h) {
    AddressFit f;
    f.ref = pos[0];
    f.mean = {0.5 * static_cast<double>(w - 1), 0.5 * static_cast<double>(h - 1)};
    // A full rectangle of addresses: the centred a and b are uncorrelated, so each
    // slope is its own ratio of sums.
    double sx = 0, sy = 0, sax = 0, say = 0, sbx = 0, sby = 0, saa = 0, sbb = 0;
    for (std::size_t b = 0; b < h; ++b) {
        const double db = static_cast<double>(b) - f.mean[1];
        double rx = 0, ry = 0, rax = 0, ray = 0;
        for (std::size_t a = 0; a < w; ++a) {
            const NodeXY& p = pos[b * w + a];
            const double x = p[0] - f.ref[0], y = p[1] - f.ref[1];
            const double da = static_cast<double>(a) - f.mean[0];
            rx += x;
            ry += y;
            rax += da * x;
            ray += da * y;
        }
        sx += rx;
        sy += ry;
        sax += rax;
        say += ray;
        sbx += db * rx;
        sby += db * ry;
        sbb += db * db * static_cast<double>(w);
    }
    for (std::size_t a = 0; a < w; ++a) {
        const double da = static_cast<double>(a) - f.mean[0];
        saa += da * da * static_cast<double>(h);
    }
    const double count = static_cast<double>(w * h);
    f.centre = {sx / count, sy / count};
    f.m[0][0] = sax / saa;
    f.m[1][0] = say / saa;
    f.m[0][1] = sbx / sbb;
    f.m[1][1] = sby / sbb;
    const double det = f.m[0][0] * f.m[1][1] - f.m[0][1] * f.m[1][0];
    if (!(std::isfinite(det) && det > 0.25)) return std::nullopt;  // far from a unit lattice
    f.inv[0][0] = f.m[1][1] / det;
    f.inv[0][1] = -f.m[0][1] / det;
    f.inv[1][0] = -f.m[1][0] / det;
    f.inv[1][1] = f.m[0][0] / det;
    const double inf = std::numeric_limits<double>::infinity();
    f.lo = {inf, inf};
    f.hi = {-inf, -inf};
    for (std::size_t b = 0; b < h; ++b) {
        for (std::size_t a = 0; a < w; ++a) {
            const NodeXY& p = pos[b * w + a];
            const NodeXY e = f.at(static_cast<double>(a), static_cast<double>(b));
            const double rx = (p[0] - f.ref[0]) - e[0], ry = (p[1] - f.ref[1]) - e[1];
            f.lo = {std::min(f.lo[0], rx), std::min(f.lo[1], ry)};
            f.hi = {std::max(f.hi[0], rx), std::max(f.hi[1], ry)};
        }
    }
    if (!(std::isfinite(f.lo[0]) && std::isfinite(f.lo[1]) && std::isfinite(f.hi[0]) && std::isfinite(f.hi[1])))
        return std::nullopt;
    return f;
}

// A triangle's circumcircle as the check reads it: the centre (from the triangle's
// first corner, so that nearby nodes are measured in differences of nearby
// coordinates), the squared radius beyond which a node is clearly outside, and the
// window of addresses (centre and half widths) that can hold a node inside.
struct Circle {
    double ux, uy, far2;
    double pa, pb, wa, wb;
};

// Checks triangles against the nodes their circumcircles could hold.
class EmptyCircles {
public:
    EmptyCircles(std::span<const NodeXY> pos, std::size_t w, std::size_t h, const AddressFit& fit)
        : pos_(pos), w_(w), h_(h), fit_(fit) {}

    // The circle through the corners (counter-clockwise); nothing where the triangle
    // is a sliver or the window is wider than any scattered lattice makes.
    std::optional<Circle> circle(const NodeXY& a, const NodeXY& b, const NodeXY& c) const noexcept {
        // The circumcentre from corner a.
        const double d1x = b[0] - a[0], d1y = b[1] - a[1];
        const double d2x = c[0] - a[0], d2y = c[1] - a[1];
        const double l1 = d1x * d1x + d1y * d1y, l2 = d2x * d2x + d2y * d2y;
        const double den = 2 * (d1x * d2y - d1y * d2x);
        // A sliver's circumcentre is ill-conditioned (and no scattered cell makes one).
        if (!(den > kFat * (l1 + l2))) return std::nullopt;
        // One division: the reciprocal's rounding is far inside the margins below.
        const double inv = 1.0 / den;
        const double ux = (d2y * l1 - d1y * l2) * inv, uy = (d1x * l2 - d2x * l1) * inv;
        const double r = std::sqrt(ux * ux + uy * uy);
        Circle k;
        k.ux = ux;
        k.uy = uy;
        k.far2 = (r + kWindowMargin) * (r + kWindowMargin);
        // A node at (p, q) inside lies at fit(p, q) + e, e within [lo, hi]: fit(p, q)
        // lies in the box around the centre widened by r and the spread, which the
        // inverse of the fit maps to a parallelogram; its bounding addresses are tried.
        const double cx = (a[0] - fit_.ref[0]) + ux, cy = (a[1] - fit_.ref[1]) + uy;
        const double hx = r + 0.5 * (fit_.hi[0] - fit_.lo[0]) + kWindowMargin;
        const double hy = r + 0.5 * (fit_.hi[1] - fit_.lo[1]) + kWindowMargin;
        const double mx = cx - 0.5 * (fit_.hi[0] + fit_.lo[0]) - fit_.centre[0];
        const double my = cy - 0.5 * (fit_.hi[1] + fit_.lo[1]) - fit_.centre[1];
        k.pa = fit_.mean[0] + fit_.inv[0][0] * mx + fit_.inv[0][1] * my;
        k.pb = fit_.mean[1] + fit_.inv[1][0] * mx + fit_.inv[1][1] * my;
        k.wa = std::abs(fit_.inv[0][0]) * hx + std::abs(fit_.inv[0][1]) * hy + kWindowMargin;
        k.wb = std::abs(fit_.inv[1][0]) * hx + std::abs(fit_.inv[1][1]) * hy + kWindowMargin;
        if (!(k.wa <= kWidestWindow && k.wb <= kWidestWindow)) return std::nullopt;  // NaN included
        return k;
    }

    // Whether no node of the circle's window other than the corners (vertex numbers)
    // and `skip` (the fourth corner of their cell, which the caller has tested) lies
    // in or on the circle through the corners.
    bool empty(const Circle& k, std::uint32_t va, std::uint32_t vb, std::uint32_t vc,
               std::uint32_t skip) const noexcept {
        // The addresses within the window's closed intervals.
        std::size_t ia0 = 0, ia1 = 0, ib0 = 0, ib1 = 0;
        const Span sa = span(k.pa, k.wa, w_ - 1, ia0, ia1), sb = span(k.pb, k.wb, h_ - 1, ib0, ib1);
        if (sa == Span::Unsure || sb == Span::Unsure) return false;
        if (sa == Span::Misses || sb == Span::Misses) return true;  // the window misses the lattice
        for (std::size_t q = ib0; q <= ib1; ++q) {
            const std::size_t row = q * w_;
            for (std::size_t p = ia0; p <= ia1; ++p) {
                const auto v = static_cast<std::uint32_t>(row + p);
                if (v == va || v == vb || v == vc || v == skip) continue;
                if (!outside(k, pos_[va], pos_[vb], pos_[vc], pos_[v])) return false;
            }
        }
        return true;
    }

    // The whole numbers within [centre - half, centre + half] and [0, top], as lo and
    // hi: ceiling and floor by truncation (the library's, without the rounding
    // instructions of newer processors, cost more than the rest of the check). Unsure
    // for a bound that is not finite or beyond the lattice's addresses by far.
    enum class Span { Holds, Misses, Unsure };
    static Span span(double centre, double half, std::size_t top, std::size_t& lo, std::size_t& hi) noexcept {
        const double a = centre - half, b = centre + half;
        const double limit = 2.0 * static_cast<double>(top) + 2 * kWidestWindow + 2;
        if (!(std::abs(a) <= limit && std::abs(b) <= limit)) return Span::Unsure;         // NaN included
        const auto ta = static_cast<std::int64_t>(a), tb = static_cast<std::int64_t>(b);  // toward zero
        const std::int64_t up = ta + (static_cast<double>(ta) < a), down = tb - (static_cast<double>(tb) > b);
        const std::int64_t first = std::max<std::int64_t>(0, up);
        const std::int64_t last = std::min(static_cast<std::int64_t>(top), down);
        if (first > last) return Span::Misses;
        lo = static_cast<std::size_t>(first);
        hi = static_cast<std::size_t>(last);
        return Span::Holds;
    }

    // Whether d lies strictly outside the circle through a, b, c (counter-clockwise):
    // clearly beyond it, or by the exact test.
    static bool outside(const Circle& k, const NodeXY& a, const NodeXY& b, const NodeXY& c, const NodeXY& d) noexcept {
        const double dx = (d[0] - a[0]) - k.ux, dy = (d[1] - a[1]) - k.uy;
        if (dx * dx + dy * dy > k.far2) return true;
        return incircle(a, b, c, d) < 0;
    }

private:
    std::span<const NodeXY> pos_;
    std::size_t w_, h_;
    const AddressFit& fit_;
};

}  // namespace

std::optional<delaunay::VertexTriangulation> cell_triangulation(std::span<const NodeXY> uv,
                                                                std::span<const OptLabel> labels, std::size_t* width) {
    const std::size_t n = labels.size();
    if (n < 4 || uv.size() != n || n >= kNoIndex) return std::nullopt;
    // One block of labels filling a rectangle of addresses.
    if (!labels[0]) return std::nullopt;
    const std::uint32_t block = labels[0]->block;
    std::int64_t ilo = labels[0]->i, ihi = ilo, jlo = labels[0]->j, jhi = jlo;
    for (const OptLabel& l : labels) {
        if (!l || l->block != block) return std::nullopt;
        ilo = std::min<std::int64_t>(ilo, l->i);
        ihi = std::max<std::int64_t>(ihi, l->i);
        jlo = std::min<std::int64_t>(jlo, l->j);
        jhi = std::max<std::int64_t>(jhi, l->j);
    }
    const auto w = static_cast<std::uint64_t>(ihi - ilo) + 1, h = static_cast<std::uint64_t>(jhi - jlo) + 1;
    if (w < 2 || h < 2 || w > n || h > n || w * h != n) return std::nullopt;
    delaunay::VertexTriangulation t;
    t.input.assign(n, kNoIndex);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t v =
            static_cast<std::uint64_t>(labels[k]->j - jlo) * w + static_cast<std::uint64_t>(labels[k]->i - ilo);
        if (t.input[v] != kNoIndex) return std::nullopt;  // two nodes at one address
        t.input[v] = static_cast<std::uint32_t>(k);
        for (const double c : uv[k])
            if (delaunay::check_coordinate(c)) return std::nullopt;
    }
    // An exact lattice shows in its first cells: given back before the passes below.
    const std::size_t cw = w - 1, ch = h - 1, cells = cw * ch;
    {
        const std::size_t probe = std::min(cells, kFirstCells);
        std::size_t cocircular = 0;
        for (std::size_t c = 0; c < probe; ++c) {
            const std::size_t v00 = (c / cw) * w + c % cw;
            const double s =
                incircle(uv[t.input[v00]], uv[t.input[v00 + 1]], uv[t.input[v00 + w + 1]], uv[t.input[v00 + w]]);
            cocircular += std::abs(s) <= kCocircular;
        }
        if (2 * cocircular > probe) return std::nullopt;
    }
    // The arrays below are written in order, in full: reserved, not filled first.
    t.positions.reserve(n);
    for (std::size_t v = 0; v < n; ++v) t.positions.push_back(uv[t.input[v]]);
    const std::optional<AddressFit> fit = fit_addresses(t.positions, w, h);
    if (!fit) return std::nullopt;

    cancel::check();

    // Each cell's diagonal: 0 from its first corner to the opposite one, 1 across.
    std::vector<std::uint8_t> diagonal(cells);
    t.triangles.reserve(2 * cells);
    const EmptyCircles circles(t.positions, w, h, *fit);
    const std::span<const NodeXY> pos(t.positions);
    std::size_t cocircular = 0;
    for (std::size_t b = 0; b < ch; ++b) {
        cancel::check();
        for (std::size_t a = 0; a < cw; ++a) {
            const std::size_t c = b * cw + a;
            const auto v00 = static_cast<std::uint32_t>(b * w + a), v10 = v00 + 1;
            const auto v01 = static_cast<std::uint32_t>(v00 + w), v11 = v01 + 1;
            if (!(orient(pos[v00], pos[v10], pos[v11]) > 0)) return std::nullopt;
            const double s = incircle(pos[v00], pos[v10], pos[v11], pos[v01]);
            if (s == 0) return std::nullopt;  // cocircular: the incremental order decides
            cocircular += std::abs(s) <= kCocircular;
            Triangle t1, t2;
            if (s < 0) {
                // v01 outside the circle through v00, v10, v11: the diagonal v00-v11.
                if (!(orient(pos[v00], pos[v11], pos[v01]) > 0)) return std::nullopt;
                diagonal[c] = 0;
                t1 = {v00, v10, v11};
                t2 = {v00, v11, v01};
            } else {
                if (!(orient(pos[v00], pos[v10], pos[v01]) > 0) || !(orient(pos[v10], pos[v11], pos[v01]) > 0))
                    return std::nullopt;
                diagonal[c] = 1;
                t1 = {v00, v10, v01};
                t2 = {v10, v11, v01};
            }
            const std::optional<Circle> k1 = circles.circle(pos[t1[0]], pos[t1[1]], pos[t1[2]]);
            const std::optional<Circle> k2 = circles.circle(pos[t2[0]], pos[t2[1]], pos[t2[2]]);
            if (!k1 || !k2) return std::nullopt;
            const std::uint32_t fourth1 = s < 0 ? v01 : v11, fourth2 = s < 0 ? v10 : v00;
            if (!circles.empty(*k1, t1[0], t1[1], t1[2], fourth1) || !circles.empty(*k2, t2[0], t2[1], t2[2], fourth2))
                return std::nullopt;
            t.triangles.push_back(t1);
            t.triangles.push_back(t2);
        }
    }
    if (2 * cocircular > cells) return std::nullopt;

    // The neighbours: below a cell its first triangle holds the bottom side, the second
    // the top; the right side lies in the first triangle of a cell split from its first
    // corner and in the second otherwise, the left side the other way round.
    t.neighbours.reserve(2 * cells);
    const auto right_of = [&](std::size_t c) { return static_cast<std::uint32_t>(2 * c + diagonal[c]); };
    const auto left_of = [&](std::size_t c) { return static_cast<std::uint32_t>(2 * c + 1 - diagonal[c]); };
    for (std::size_t b = 0; b < ch; ++b) {
        for (std::size_t a = 0; a < cw; ++a) {
            const std::size_t c = b * cw + a;
            const auto first = static_cast<std::uint32_t>(2 * c), second = first + 1;
            const std::uint32_t right = a + 1 < cw ? left_of(c + 1) : kNoIndex;
            const std::uint32_t left = a > 0 ? right_of(c - 1) : kNoIndex;
            const std::uint32_t below = b > 0 ? static_cast<std::uint32_t>(2 * (c - cw) + 1) : kNoIndex;
            const std::uint32_t above = b + 1 < ch ? static_cast<std::uint32_t>(2 * (c + cw)) : kNoIndex;
            if (diagonal[c] == 0) {
                t.neighbours.push_back({right, second, below});
                t.neighbours.push_back({above, left, first});
            } else {
                t.neighbours.push_back({second, left, below});
                t.neighbours.push_back({above, first, right});
            }
        }
    }
    if (width) *width = w;
    return t;
}

}  // namespace revazuv::tri_surface
