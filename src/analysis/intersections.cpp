#include "analysis/intersections.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <fmt/format.h>

#include "analysis/surface_index.hpp"
#include "core/float_order.hpp"
#include "core/well/trajectory.hpp"
#include "core/well/well.hpp"
#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52
constexpr double kInf = std::numeric_limits<double>::infinity();

inline Point3 sub(const Point3& a, const Point3& b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Point3 add(const Point3& a, const Point3& b) noexcept { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Point3 scaled(const Point3& a, double s) noexcept { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(const Point3& a, const Point3& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Point3 cross(const Point3& a, const Point3& b) noexcept {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const Point3& a) noexcept { return std::sqrt(dot(a, a)); }
// The length without overflow or underflow in the squares, for lengths of any size
// (pieces of a path of MD 1e300); the plain form where the squares are safe.
inline double safe_norm(const Point3& a) noexcept {
    const double d = dot(a, a);
    return d < 1e300 && d > 1e-300 ? std::sqrt(d) : std::hypot(a.x, a.y, a.z);
}
inline Point3 vertex(const std::array<double, 3>& v) noexcept { return {v[0], v[1], v[2]}; }

// One triangle with the quantities every test needs.
struct Tri {
    Point3 a, b, c;
    Point3 e1, e2, n;
    double n_len;
    double e_max;  // max(1, |e1|, |e2|)

    Tri(const Point3& a_, const Point3& b_, const Point3& c_) noexcept
        : a(a_),
          b(b_),
          c(c_),
          e1(sub(b_, a_)),
          e2(sub(c_, a_)),
          n(cross(e1, e2)),
          n_len(norm(n)),
          e_max(std::max({1.0, norm(e1), norm(e2)})) {}

    // Signed distance of q from the plane; only meaningful when n_len > 0.
    double plane_distance(const Point3& q) const noexcept { return dot(n, sub(q, a)) / n_len; }
};

// Barycentric weights of q's projection; false when the triangle is degenerate.
struct Bary {
    double d00, d01, d11, den;
    explicit Bary(const Tri& t) noexcept
        : d00(dot(t.e1, t.e1)), d01(dot(t.e1, t.e2)), d11(dot(t.e2, t.e2)), den(d00 * d11 - d01 * d01) {}
    bool degenerate() const noexcept { return std::abs(den) <= kEps; }
    bool inside(const Tri& t, const Point3& q, double lim) const noexcept {
        const Point3 w = sub(q, t.a);
        const double d20 = dot(w, t.e1);
        const double d21 = dot(w, t.e2);
        const double wb = (d11 * d20 - d01 * d21) / den;
        const double wc = (d00 * d21 - d01 * d20) / den;
        return wb >= lim && wc >= lim && 1.0 - wb - wc >= lim;
    }
};

bool point_in_tri(const Tri& t, const Point3& q, double tol) noexcept {
    const Bary bary(t);
    if (bary.degenerate()) return false;
    return bary.inside(t, q, -tol / t.e_max);
}

std::optional<double> segment_tri(const Point3& p0, const Point3& p1, const Tri& t, double tol) noexcept {
    const Point3 dir = sub(p1, p0);
    const Point3 h = cross(dir, t.e2);
    const double det = dot(t.e1, h);
    if (std::abs(det) <= tol * t.e_max) return std::nullopt;
    const double inv = 1.0 / det;
    const Point3 s = sub(p0, t.a);
    const double u = inv * dot(s, h);
    if (u < -tol || u > 1.0 + tol) return std::nullopt;
    const Point3 q = cross(s, t.e1);
    const double v = inv * dot(dir, q);
    if (v < -tol || u + v > 1.0 + tol) return std::nullopt;
    // The slack on the segment parameter is tol as a length along the segment, so a
    // crossing's MD never moves by more than tol with it.
    const double slack = tol / norm(dir);
    const double tt = inv * dot(t.e2, q);
    if (tt < -slack || tt > 1.0 + slack) return std::nullopt;
    return std::clamp(tt, 0.0, 1.0);
}

bool coplanar_overlap(const Point3& p0, const Point3& p1, const Tri& t, double tol) noexcept {
    if (t.n_len == 0) return false;
    const Point3 m = add(p0, scaled(sub(p1, p0), 0.5));
    if (std::abs(t.plane_distance(p0)) > tol || std::abs(t.plane_distance(m)) > tol ||
        std::abs(t.plane_distance(p1)) > tol)
        return false;
    const Bary bary(t);
    if (bary.degenerate()) return false;
    const double lim = -tol / t.e_max;
    if (!bary.inside(t, p0, lim) && !bary.inside(t, m, lim) && !bary.inside(t, p1, lim)) return false;
    return norm(sub(p1, p0)) > tol;
}

bool has_nan(const Point3& p) noexcept { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

using BPoint = bg::model::point<double, 3, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using Entry = std::pair<BBox, std::uint64_t>;  // padded triangle box, triangle index

struct Segment {
    double m0;
    Point3 p0;
    double m1;
    Point3 p1;
};

// The box that holds every usable triangle of the surface (infinite sides where a
// bound is not known).
struct Extent {
    Point3 lo{-kInf, -kInf, -kInf}, hi{kInf, kInf, kInf};
};

class Intersector {
public:
    Intersector(CurvePosition position, double tol, double step, const Extent& extent)
        : pos_(position), tol_(tol), floor_(step), step_(step), extent_(extent) {}
    // The step known only as at least `floor` until `step()` computes it: asked only
    // for a chord longer than a quarter of the floor, and only when it is not longer
    // than a quarter of `ceiling()`, a cheaper bound from above on the step.
    // `extent` may leave sides unknown (infinite) that `full_extent()` gives at some
    // cost: asked once, for a piece longer than the known sides span.
    Intersector(CurvePosition position, double tol, double floor, std::function<double()> step,
                std::function<double()> ceiling, const Extent& extent, std::function<Extent()> full_extent)
        : pos_(position),
          tol_(tol),
          floor_(floor),
          exact_step_(std::move(step)),
          ceiling_of_(std::move(ceiling)),
          extent_(extent),
          full_extent_(std::move(full_extent)) {}

    std::optional<Point3> at(double md) const { return pos_(md); }

    // Halves a piece while it is long against the mesh or bends by more than tol/4,
    // at most 24 times along any branch; never splits a piece shorter than tol/4 in MD.
    // A piece that cannot come near the surface is not split at all: no piece of it
    // can meet a triangle, so what it is cut into follows the surface's extent, not
    // the path's numbers. Halvings of a piece far larger than the surface do not count
    // against the 24: only the halves that may still reach the surface are cut again,
    // so a path of any finite length comes down to the surface's scale in as many
    // halvings as its length has binary orders above it. Throws GeoError::Unsupported
    // when such a piece can no longer be halved in MD (its MD values are spaced wider
    // than tol/4 there).
    template <class Emit>
    void subdivide(double m0, const Point3& p0, double m1, const Point3& p1, int depth, Emit& out) const {
        if (m1 - m0 > tol_ / 4 && depth <= 23) {
            const double h = (m0 + m1) / 2;
            if (const auto q = at(h)) {
                const double chord = safe_norm(sub(p1, p0));
                const double bend = safe_norm(sub(*q, add(p0, scaled(sub(p1, p0), 0.5))));
                const Reach reach = may_reach_surface(m1 - m0, p0, p1, chord, bend);
                if (reach != Reach::No && (longer_than_step(chord) || bend > tol_ / 4)) {
                    if (!(m0 < h && h < m1))
                        throw GeoError::unsupported(
                            fmt::format("trajectory MD {} is too coarse to resolve a crossing to the tolerance {}",
                                        fmt_num(m0), fmt_num(tol_)));
                    const int next = reach == Reach::FarLarger ? depth : depth + 1;
                    subdivide(m0, p0, h, *q, next, out);
                    subdivide(h, *q, m1, p1, next, out);
                    return;
                }
            }
        }
        out(Segment{m0, p0, m1, p1});
    }

    // Ternary search over [lo, hi] for the MD closest to the triangle's plane.
    double minimize_plane_distance(double guess, double lo, double hi, const Tri& t) const {
        const auto dist = [&](double m) {
            const auto p = at(m);
            return p ? std::abs(t.plane_distance(*p)) : kInf;
        };
        for (int r = 0; r < 36; ++r) {
            const double third = (hi - lo) / 3;
            const double a = lo + third;
            const double b = hi - third;
            if (dist(a) <= dist(b))
                hi = b;
            else
                lo = a;
        }
        const double mid = (lo + hi) / 2;
        return at(mid) ? mid : guess;
    }

    // The pieces of the path between consecutive breaks, in MD order; each break is
    // evaluated once and a pair with an absent end contributes nothing.
    std::vector<Segment> segments(std::span<const double> md_breaks) const {
        std::vector<Segment> out;
        each_segment(md_breaks, [&out](const Segment& s) { out.push_back(s); });
        return out;
    }

    // f(piece) for each of those pieces, in the same order, none stored.
    template <class F>
    void each_segment(std::span<const double> md_breaks, F&& f) const {
        std::optional<Point3> prev = at(md_breaks[0]);
        for (std::size_t k = 1; k < md_breaks.size(); ++k) {
            std::optional<Point3> next = at(md_breaks[k]);
            if (prev && next) subdivide(md_breaks[k - 1], *prev, md_breaks[k], *next, 0, f);
            prev = next;
        }
    }

    // Tests one segment against one candidate triangle; appends a hit when found.
    void test(const Segment& s, const Tri& t, std::vector<CurveHit>& hits) const {
        if (coplanar_overlap(s.p0, s.p1, t, tol_))
            throw GeoError::unsupported(fmt::format(
                "trajectory interval {}..{} is coplanar with the surface; intersection is not a discrete pick",
                fmt_fixed(s.m0, 6), fmt_fixed(s.m1, 6)));
        if (const auto seg_t = segment_tri(s.p0, s.p1, t, tol_)) {
            const double d0 = t.plane_distance(s.p0);
            const double d1 = t.plane_distance(s.p1);
            double m;
            if (std::signbit(d0) != std::signbit(d1))
                m = bisect(s, t, d0);
            else
                m = minimize_plane_distance(s.m0 + *seg_t * (s.m1 - s.m0), s.m0, s.m1, t);
            const auto q = at(m);
            if (q && point_in_tri(t, *q, tol_)) hits.push_back({m, *q});
            return;
        }
        probe(s, t, hits);
    }

private:
    // Whether the piece may come within reach of a triangle (2 tol: both boxes are
    // padded by tol). Its points lie within half its length of its chord's midpoint
    // (MD measures length along the path; the chord and the midpoint's deviation are
    // added for paths whose MD does not), so a ball of that radius around the midpoint
    // that misses the surface's box keeps every piece it could be cut into away from
    // every triangle. Anything not finite may reach it.
    // No: the piece cannot come within reach. FarLarger: it may, and its ball is more
    // than 8 times the largest side of the surface's box (every side known).
    enum class Reach { No, Yes, FarLarger };
    Reach may_reach_surface(double span, const Point3& p0, const Point3& p1, double chord, double bend) const {
        const Point3 c = add(p0, scaled(sub(p1, p0), 0.5));
        double r = std::max(span, chord) / 2 + bend + 2 * tol_;
        r += 1e-9 * (r + std::abs(c.x) + std::abs(c.y) + std::abs(c.z));
        const auto misses = [&] {
            return c.x + r < extent_.lo.x || c.x - r > extent_.hi.x || c.y + r < extent_.lo.y ||
                   c.y - r > extent_.hi.y || c.z + r < extent_.lo.z || c.z - r > extent_.hi.z;
        };
        if (misses()) return Reach::No;
        // A piece longer than the known sides span: the unknown ones are worth asking.
        if (full_extent_ && r > (extent_.hi.x - extent_.lo.x) + (extent_.hi.y - extent_.lo.y)) {
            extent_ = full_extent_();
            full_extent_ = nullptr;
            if (misses()) return Reach::No;
        }
        const double side =
            std::max({extent_.hi.x - extent_.lo.x, extent_.hi.y - extent_.lo.y, extent_.hi.z - extent_.lo.z});
        return std::isfinite(side) && std::isfinite(r) && r > 8 * side ? Reach::FarLarger : Reach::Yes;
    }

    // chord > step / 4. The step is at least the floor, so a chord within a quarter
    // of the floor is within a quarter of the step too.
    bool longer_than_step(double chord) const {
        if (!(chord > floor_ / 4)) return false;
        if (!step_) {
            // Between the floor and the ceiling the step itself decides.
            if (!ceiling_) ceiling_ = ceiling_of_ ? ceiling_of_() : kInf;
            if (chord > *ceiling_ / 4) return true;
            step_ = exact_step_();
        }
        return chord > *step_ / 4;
    }

    double bisect(const Segment& s, const Tri& t, double d0) const {
        double lo = s.m0, hi = s.m1, dlo = d0;
        const double stop = tol_ / 10;
        for (int r = 0; r < 48; ++r) {
            const double mid = (lo + hi) / 2;
            const auto p = at(mid);
            if (!p || hi - lo <= stop) return mid;
            const double dm = t.plane_distance(*p);
            if (std::abs(dm) <= stop) return mid;
            if (std::signbit(dm) == std::signbit(dlo)) {
                lo = mid;
                dlo = dm;
            } else {
                hi = mid;
            }
        }
        return (lo + hi) / 2;
    }

    // A segment parallel to or missing the triangle can still run within tol of it:
    // probe five points along it and refine from the closest one inside.
    void probe(const Segment& s, const Tri& t, std::vector<CurveHit>& hits) const {
        if (t.n_len == 0) return;
        double best_m = 0, best_d = 0;
        bool found = false;
        for (int j = 0; j <= 4; ++j) {
            const double mj = s.m0 + j * 0.25 * (s.m1 - s.m0);
            const auto qj = at(mj);
            if (!qj) return;
            if (point_in_tri(t, *qj, tol_)) {
                const double d = std::abs(t.plane_distance(*qj));
                if (!found || d < best_d) {
                    found = true;
                    best_d = d;
                    best_m = mj;
                }
            }
        }
        if (!found || best_d > tol_) return;
        const double m = minimize_plane_distance(best_m, s.m0, s.m1, t);
        const auto q = at(m);
        if (!q || std::abs(t.plane_distance(*q)) > tol_ || !point_in_tri(t, *q, tol_)) return;
        hits.push_back({m, *q});
    }

    CurvePosition pos_;
    double tol_;
    double floor_;
    mutable std::optional<double> step_, ceiling_;
    std::function<double()> exact_step_, ceiling_of_;
    mutable Extent extent_;
    mutable std::function<Extent()> full_extent_;
};

// The hits sorted by MD (total order, stable), every hit dropped that lies within
// 4*max(sqrt(tol), tol) in MD and 4*tol in space of the last one kept.
std::vector<CurveHit> merged_hits(std::vector<CurveHit> hits, double tol) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const CurveHit& a, const CurveHit& b) { return total_order_less(a.md, b.md); });
    const double md_gap = 4 * std::max(std::sqrt(tol), tol);
    const double xyz_gap = 4 * tol;
    std::vector<CurveHit> out;
    out.reserve(hits.size());
    for (const CurveHit& h : hits) {
        if (!out.empty()) {
            const CurveHit& last = out.back();
            if (std::abs(h.md - last.md) <= md_gap && norm(sub(h.xyz, last.xyz)) <= xyz_gap) continue;
        }
        out.push_back(h);
    }
    return out;
}

BBox padded_box(const Point3& lo, const Point3& hi, double tol) {
    return BBox(BPoint(lo.x - tol, lo.y - tol, lo.z - tol), BPoint(hi.x + tol, hi.y + tol, hi.z + tol));
}

BBox segment_envelope(const Segment& s, double tol) {
    const Point3 lo{std::min(s.p0.x, s.p1.x), std::min(s.p0.y, s.p1.y), std::min(s.p0.z, s.p1.z)};
    const Point3 hi{std::max(s.p0.x, s.p1.x), std::max(s.p0.y, s.p1.y), std::max(s.p0.z, s.p1.z)};
    return padded_box(lo, hi, tol);
}

BBox triangle_envelope(const Tri& t, double tol) {
    const Point3 lo{std::min({t.a.x, t.b.x, t.c.x}), std::min({t.a.y, t.b.y, t.c.y}), std::min({t.a.z, t.b.z, t.c.z})};
    const Point3 hi{std::max({t.a.x, t.b.x, t.c.x}), std::max({t.a.y, t.b.y, t.c.y}), std::max({t.a.z, t.b.z, t.c.z})};
    return padded_box(lo, hi, tol);
}

// Which cells of a coarse XY grid over `reach` some segment box covers. Used as a
// conservative pre-filter: cell indices are monotone in x and y, so a triangle box
// that meets a segment box always shares a covered cell with it. Answers come from a
// summed-area table, so each box test costs O(1).
class XyCoverage {
public:
    XyCoverage(const BBox& reach, std::size_t cells_per_axis)
        : x0_(bg::get<bg::min_corner, 0>(reach)), y0_(bg::get<bg::min_corner, 1>(reach)) {
        const double w = bg::get<bg::max_corner, 0>(reach) - x0_;
        const double h = bg::get<bg::max_corner, 1>(reach) - y0_;
        nx_ = (w > 0 && std::isfinite(w)) ? cells_per_axis : 1;
        ny_ = (h > 0 && std::isfinite(h)) ? cells_per_axis : 1;
        cw_ = nx_ > 1 ? w / static_cast<double>(nx_) : 1;
        ch_ = ny_ > 1 ? h / static_cast<double>(ny_) : 1;
        diff_.assign((nx_ + 1) * (ny_ + 1), 0);
    }

    void cover(const BBox& b) {
        const auto [i0, i1, j0, j1] = cells(b);
        const std::size_t s = ny_ + 1;
        ++diff_[i0 * s + j0];
        --diff_[(i1 + 1) * s + j0];
        --diff_[i0 * s + j1 + 1];
        ++diff_[(i1 + 1) * s + j1 + 1];
    }

    // Turns the rectangle marks into the summed-area table of covered cells.
    void finish() {
        const std::size_t s = ny_ + 1;
        std::vector<std::int64_t> count(diff_.size(), 0);
        sat_.assign((nx_ + 1) * s, 0);
        for (std::size_t i = 0; i < nx_; ++i)
            for (std::size_t j = 0; j < ny_; ++j) {
                std::int64_t c = diff_[i * s + j];
                if (i) c += count[(i - 1) * s + j];
                if (j) c += count[i * s + j - 1];
                if (i && j) c -= count[(i - 1) * s + j - 1];
                count[i * s + j] = c;
                sat_[(i + 1) * s + j + 1] =
                    (c > 0 ? 1u : 0u) + sat_[i * s + j + 1] + sat_[(i + 1) * s + j] - sat_[i * s + j];
            }
        std::vector<std::int64_t>().swap(diff_);
    }

    bool any(const BBox& b) const {
        const auto [i0, i1, j0, j1] = cells(b);
        const std::size_t s = ny_ + 1;
        return sat_[(i1 + 1) * s + j1 + 1] - sat_[i0 * s + j1 + 1] - sat_[(i1 + 1) * s + j0] + sat_[i0 * s + j0] > 0;
    }

private:
    static std::size_t cell(double v, double origin, double size, std::size_t n) noexcept {
        const double f = (v - origin) / size;
        if (!(f > 0)) return 0;
        if (f >= static_cast<double>(n - 1)) return n - 1;
        return static_cast<std::size_t>(f);
    }
    std::array<std::size_t, 4> cells(const BBox& b) const noexcept {
        return {cell(bg::get<bg::min_corner, 0>(b), x0_, cw_, nx_), cell(bg::get<bg::max_corner, 0>(b), x0_, cw_, nx_),
                cell(bg::get<bg::min_corner, 1>(b), y0_, ch_, ny_), cell(bg::get<bg::max_corner, 1>(b), y0_, ch_, ny_)};
    }

    double x0_, y0_, cw_ = 1, ch_ = 1;
    std::size_t nx_ = 1, ny_ = 1;
    std::vector<std::int64_t> diff_;
    std::vector<std::uint32_t> sat_;
};

}  // namespace

namespace curve_surface {

std::optional<double> segment_triangle(const Point3& p0, const Point3& p1, const Point3& a, const Point3& b,
                                       const Point3& c, double tol) noexcept {
    return segment_tri(p0, p1, Tri(a, b, c), tol);
}

bool point_in_triangle(const Point3& q, const Point3& a, const Point3& b, const Point3& c, double tol) noexcept {
    return point_in_tri(Tri(a, b, c), q, tol);
}

bool segment_coplanar_overlap(const Point3& p0, const Point3& p1, const Point3& a, const Point3& b, const Point3& c,
                              double tol) noexcept {
    return coplanar_overlap(p0, p1, Tri(a, b, c), tol);
}

std::vector<std::uint64_t> valid_triangles(std::span<const std::array<double, 3>> vertices,
                                           std::span<const std::array<std::uint32_t, 3>> triangles) {
    const auto finite = [](const std::array<double, 3>& v) {
        return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
    };
    std::vector<std::uint64_t> out;
    out.reserve(triangles.size());
    for (std::size_t k = 0; k < triangles.size(); ++k) {
        const auto& tr = triangles[k];
        if (tr[0] < vertices.size() && tr[1] < vertices.size() && tr[2] < vertices.size() && finite(vertices[tr[0]]) &&
            finite(vertices[tr[1]]) && finite(vertices[tr[2]]))
            out.push_back(k);
    }
    return out;
}

double mesh_scale(std::span<const std::array<double, 3>> vertices,
                  std::span<const std::array<std::uint32_t, 3>> triangles, std::span<const std::uint64_t> valid) {
    std::vector<double> lengths;
    lengths.reserve(valid.size() * 3);
    for (std::uint64_t k : valid) {
        const auto& tr = triangles[k];
        const Point3 a = vertex(vertices[tr[0]]), b = vertex(vertices[tr[1]]), c = vertex(vertices[tr[2]]);
        for (double len : {norm(sub(b, a)), norm(sub(c, b)), norm(sub(a, c))})
            if (std::isfinite(len) && len > 0) lengths.push_back(len);
    }
    return surface_index::upper_median_length(lengths);
}

void check_tolerance(double tol) {
    if (!(std::isfinite(tol) && tol > 0))
        throw GeoError::out_of_range("intersection tolerance must be finite and positive");
}

void check_tolerance_width(double tol, double width) {
    if (std::isfinite(width) && width > 0 && tol > width)
        throw GeoError::out_of_range(
            fmt::format("intersection tolerance {} exceeds the surface's width {}", fmt_num(tol), fmt_num(width)));
}

}  // namespace curve_surface

std::vector<CurveHit> intersect_curve_surface(std::span<const double> md_breaks, CurvePosition position,
                                              std::span<const std::array<double, 3>> vertices, double tol,
                                              std::span<const std::array<std::uint32_t, 3>> triangles) {
    curve_surface::check_tolerance(tol);
    if (md_breaks.size() < 2) return {};
    const std::vector<std::uint64_t> valid = curve_surface::valid_triangles(vertices, triangles);
    if (valid.empty()) return {};
    const double step = std::max(curve_surface::mesh_scale(vertices, triangles, valid), 8 * tol);
    Extent extent{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
    for (std::uint64_t k : valid)
        for (std::uint32_t n : triangles[k]) {
            const Point3 p = vertex(vertices[n]);
            extent.lo = {std::min(extent.lo.x, p.x), std::min(extent.lo.y, p.y), std::min(extent.lo.z, p.z)};
            extent.hi = {std::max(extent.hi.x, p.x), std::max(extent.hi.y, p.y), std::max(extent.hi.z, p.z)};
        }
    curve_surface::check_tolerance_width(tol, std::max(extent.hi.x - extent.lo.x, extent.hi.y - extent.lo.y));
    const Intersector ix(position, tol, step, extent);

    const std::vector<Segment> segments = ix.segments(md_breaks);

    // A triangle can only be a candidate when its padded box meets some segment box,
    // so the index holds only triangles that pass two conservative filters: the box
    // around all segment boxes and the XY cells they cover. The candidate sets are
    // the same as over the whole mesh. A box with a NaN corner meets nothing.
    std::vector<char> searchable(segments.size());
    bool any = false;
    Point3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const Segment& s = segments[k];
        if (has_nan(s.p0) || has_nan(s.p1)) continue;
        searchable[k] = 1;
        any = true;
        lo = {std::min({lo.x, s.p0.x, s.p1.x}), std::min({lo.y, s.p0.y, s.p1.y}), std::min({lo.z, s.p0.z, s.p1.z})};
        hi = {std::max({hi.x, s.p0.x, s.p1.x}), std::max({hi.y, s.p0.y, s.p1.y}), std::max({hi.z, s.p0.z, s.p1.z})};
    }
    if (!any) return {};
    const BBox reach = padded_box(lo, hi, tol);

    const auto tri_of = [&](std::uint64_t k) {
        const auto& tr = triangles[k];
        return Tri(vertex(vertices[tr[0]]), vertex(vertices[tr[1]]), vertex(vertices[tr[2]]));
    };
    // About two triangles per cell, at most 1024 x 1024 cells.
    const auto per_axis =
        static_cast<std::size_t>(std::clamp(std::sqrt(static_cast<double>(valid.size()) / 2), 1.0, 1024.0));
    XyCoverage coverage(reach, per_axis);
    for (std::size_t k = 0; k < segments.size(); ++k)
        if (searchable[k]) coverage.cover(segment_envelope(segments[k], tol));
    coverage.finish();
    std::vector<Entry> entries;
    for (std::uint64_t k : valid) {
        BBox box = triangle_envelope(tri_of(k), tol);
        if (bg::intersects(box, reach) && coverage.any(box)) entries.emplace_back(box, k);
    }
    if (entries.empty()) return {};
    const bgi::rtree<Entry, bgi::rstar<16>> index(entries.begin(), entries.end());
    std::vector<Entry>().swap(entries);

    std::vector<CurveHit> hits;
    std::vector<Entry> found;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (!searchable[k]) continue;
        const Segment& s = segments[k];
        found.clear();
        index.query(bgi::intersects(segment_envelope(s, tol)), std::back_inserter(found));
        // Mesh order, whatever order the index returns them in.
        std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.second < b.second; });
        for (const Entry& e : found) ix.test(s, tri_of(e.second), hits);
    }

    return merged_hits(std::move(hits), tol);
}

PreparedSurface::PreparedSurface(const IntersectableSurface& surface) {
    if (std::optional<IntersectionView> view = surface.intersection_view()) {
        view_ = *view;
    } else {
        mesh_ = std::make_shared<const IntersectionMesh>(surface.intersection_mesh());
        view_.form = IntersectionView::Form::Triangles;
        view_.vertex_count = mesh_->vertices.size();
        view_.xy = mesh_->vertices.empty() ? nullptr : mesh_->vertices.front().data();
        view_.xy_stride = 3;
        view_.zs = mesh_->vertices.empty() ? nullptr : mesh_->vertices.front().data() + 2;
        view_.z_stride = 3;
        view_.triangles = mesh_->triangles;
    }
    index_ = surface_index::Index::of(surface, view_);
}

PreparedSurface::~PreparedSurface() = default;

std::vector<CurveHit> intersect_curve_surface(std::span<const double> md_breaks, CurvePosition position,
                                              const PreparedSurface& surface, double tol) {
    curve_surface::check_tolerance(tol);
    if (md_breaks.size() < 2) return {};
    const surface_index::Index& index = surface.index();
    if (!index.any()) return {};
    {
        const surface_index::Box b = index.bounds();
        curve_surface::check_tolerance_width(tol, std::max(b.hi[0] - b.lo[0], b.hi[1] - b.lo[1]));
    }
    // The mesh scale only when a piece of the path is long enough for it to matter.
    const auto extent_of = [](const surface_index::Box& b) {
        return Extent{{b.lo[0], b.lo[1], b.lo[2]}, {b.hi[0], b.hi[1], b.hi[2]}};
    };
    const Intersector ix(
        position, tol, std::max(index.scale_floor(), 8 * tol),
        [&] { return std::max(index.mesh_scale(surface.view()), 8 * tol); },
        [&] { return std::max(index.scale_ceiling(surface.view()), 8 * tol); }, extent_of(index.bounds()),
        [&] { return extent_of(index.full_bounds(surface.view())); });

    // The index answers with a superset of the triangles whose padded box meets the
    // segment's: its boxes are unpadded, so the query is the segment's box grown by
    // both paddings and a rounding margin. The exact test of the mesh form then keeps
    // the same candidates, taken in mesh order.
    const auto widen = [tol](double v, double dir) {
        const double w = v + dir * (2 * tol);
        return std::isfinite(w) ? w + dir * (1e-12 * (std::abs(w) + tol) + 1e-300) : w;
    };
    std::vector<CurveHit> hits;
    std::vector<surface_index::Candidate> found;
    std::vector<std::uint64_t> stack;
    // Each piece is tested as the subdivision gives it (none stored: no allocation
    // that grows with the path).
    ix.each_segment(md_breaks, [&](const Segment& s) {
        if (has_nan(s.p0) || has_nan(s.p1)) return;
        const BBox envelope = segment_envelope(s, tol);
        const surface_index::Box query{{widen(std::min(s.p0.x, s.p1.x), -1), widen(std::min(s.p0.y, s.p1.y), -1),
                                        widen(std::min(s.p0.z, s.p1.z), -1)},
                                       {widen(std::max(s.p0.x, s.p1.x), 1), widen(std::max(s.p0.y, s.p1.y), 1),
                                        widen(std::max(s.p0.z, s.p1.z), 1)}};
        found.clear();
        index.candidates(surface.view(), query, found, stack);
        std::sort(found.begin(), found.end(),
                  [](const surface_index::Candidate& a, const surface_index::Candidate& b) { return a.key < b.key; });
        for (const surface_index::Candidate& c : found) {
            const Tri t(c.a, c.b, c.c);
            if (bg::intersects(triangle_envelope(t, tol), envelope)) ix.test(s, t, hits);
        }
    });
    index.end_call(surface.view());
    return merged_hits(std::move(hits), tol);
}

std::vector<CurveHit> intersect_curve_surface(const Trajectory& trajectory,
                                              std::span<const std::array<double, 3>> vertices, double tol,
                                              std::span<const std::array<std::uint32_t, 3>> triangles) {
    const std::vector<double> breaks = trajectory.md_breaks();
    Trajectory::Walker walker(trajectory);
    const auto position = [&walker](double md) { return walker.xyz(md); };
    return intersect_curve_surface(breaks, position, vertices, tol, triangles);
}

std::vector<SurfaceIntersection> intersections(const Trajectory& trajectory, const PreparedSurface& surface,
                                               double tol) {
    const std::vector<double> breaks = trajectory.md_breaks();
    Trajectory::Walker walker(trajectory);
    const auto position = [&walker](double md) { return walker.xyz(md); };
    const std::vector<CurveHit> hits = intersect_curve_surface(breaks, position, surface, tol);
    std::vector<SurfaceIntersection> out;
    out.reserve(hits.size());
    for (const CurveHit& h : hits) out.push_back({std::nullopt, std::nullopt, std::nullopt, h.md, h.xyz});
    return out;
}

std::vector<SurfaceIntersection> intersections(const Sidetrack& bore, const PreparedSurface& surface, double tol) {
    const Trajectory* active = bore.active();
    if (!active) return {};
    std::vector<SurfaceIntersection> out = intersections(*active, surface, tol);
    for (auto& rec : out) rec = SurfaceIntersection::identify(std::move(rec), std::nullopt, bore.name(), std::nullopt);
    return out;
}

std::vector<SurfaceIntersection> intersections(const Well& well, const PreparedSurface& surface, double tol) {
    const Sidetrack& bore = well.require_resolved();
    std::vector<SurfaceIntersection> out = intersections(bore, surface, tol);
    for (auto& rec : out) rec = SurfaceIntersection::identify(std::move(rec), well.name(), bore.name(), std::nullopt);
    return out;
}

std::vector<SurfaceIntersection> intersections(const Trajectory& trajectory, const IntersectableSurface& surface,
                                               double tol) {
    return intersections(trajectory, PreparedSurface(surface), tol);
}

std::vector<SurfaceIntersection> intersections(const Sidetrack& bore, const IntersectableSurface& surface, double tol) {
    // A bore without an active trajectory never asks the surface for anything.
    if (!bore.active()) return {};
    return intersections(bore, PreparedSurface(surface), tol);
}

std::vector<SurfaceIntersection> intersections(const Well& well, const IntersectableSurface& surface, double tol) {
    const Sidetrack& bore = well.require_resolved();
    std::vector<SurfaceIntersection> out = intersections(bore, surface, tol);
    for (auto& rec : out) rec = SurfaceIntersection::identify(std::move(rec), well.name(), bore.name(), std::nullopt);
    return out;
}

}  // namespace revazuv
