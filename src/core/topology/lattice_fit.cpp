#include "core/topology/lattice_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

#include <fmt/format.h>

#include "core/float_order.hpp"
#include "core/topology/grid_detect.hpp"
#include "core/topology/point_index.hpp"
#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {

namespace {

using topology::fast_hypot;

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kMachineEps = 2.220446049250313e-16;
// Neighbours asked of the index per sample (the sample itself among them).
constexpr std::size_t kNeighbours = 13;
// Samples taken: every point below twice this, between this and twice this above.
constexpr std::size_t kSampleTarget = 2000;

[[noreturn]] void refuse(std::string text) { throw GeoError::geometry_inference(std::move(text)); }

void check_tolerance(double tolerance) {
    if (!(std::isfinite(tolerance) && tolerance > 0)) refuse("tolerance must be a finite positive number");
}

// Median of values already sorted in the total order.
double median_sorted(const std::vector<double>& v) {
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of the values in the total order, reordering them: the middle element
// selected (not a full sort), and for an even count the largest of the lower half.
double median_in_place(std::vector<double>& v) {
    const std::size_t n = v.size(), mid = n / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end(), total_order_less);
    if (n % 2 == 1) return v[mid];
    const double below = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), total_order_less);
    return (below + v[mid]) / 2;
}

// A rigid lattice in the frame the refinement works in: node (c, r) sits at
// o + c * a + r * b, with a = xinc (cos t, sin t) and b = s yinc (-sin t, cos t),
// s = -1 when the rows run clockwise from the columns.
struct Frame {
    Vec2 o;
    double theta = 0;
    double xinc = 0, yinc = 0;
    double s = 1;
    Vec2 a() const noexcept { return {xinc * std::cos(theta), xinc * std::sin(theta)}; }
    Vec2 b() const noexcept { return {-s * yinc * std::sin(theta), s * yinc * std::cos(theta)}; }
};

// Least squares of a rigid lattice with row orientation s over the nodes k < n for
// which use(k) holds; get(k) gives (column, row, x, y). The affine fit x, y ~ o +
// c a + r b comes first (centred sums, so large coordinates lose nothing); its two
// axis directions, weighted by how well each is determined, give the rotation, and
// the spacings and origin follow from the regressions along the fitted axes. None
// when the nodes span no two-dimensional lattice.
template <class Get, class Use>
std::optional<Frame> fit_rigid(std::size_t n, double s, Get&& get, Use&& use) {
    std::size_t count = 0;
    double rc = 0, rr = 0, rx = 0, ry = 0;  // the first node used: sums are taken about it
    double mc = 0, mr = 0, mx = 0, my = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!use(k)) continue;
        const auto [c, r, x, y] = get(k);
        if (count == 0) rc = c, rr = r, rx = x, ry = y;
        ++count;
        mc += c - rc, mr += r - rr, mx += x - rx, my += y - ry;
    }
    if (count < 3) return std::nullopt;
    const double inv = 1.0 / static_cast<double>(count);
    mc = rc + mc * inv, mr = rr + mr * inv;
    const double dx0 = mx * inv, dy0 = my * inv;  // mean position less (rx, ry)
    double scc = 0, scr = 0, srr = 0, scx = 0, scy = 0, srx = 0, sry = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!use(k)) continue;
        const auto [c, r, x, y] = get(k);
        const double dc = c - mc, dr = r - mr, dx = (x - rx) - dx0, dy = (y - ry) - dy0;
        scc += dc * dc, scr += dc * dr, srr += dr * dr;
        scx += dc * dx, scy += dc * dy, srx += dr * dx, sry += dr * dy;
    }
    const double det = scc * srr - scr * scr;
    if (!(scc > 0 && srr > 0 && det > 1e-9 * scc * srr)) return std::nullopt;
    const double ax = (srr * scx - scr * srx) / det, bx = (scc * srx - scr * scx) / det;
    const double ay = (srr * scy - scr * sry) / det, by = (scc * sry - scr * scy) / det;
    const double ta = std::atan2(ay, ax), tb = std::atan2(-s * bx, s * by);
    const double wa = (ax * ax + ay * ay) * scc, wb = (bx * bx + by * by) * srr;
    if (!(wa + wb > 0) || !std::isfinite(wa + wb)) return std::nullopt;
    Frame f;
    f.s = s;
    f.theta = ta + wb / (wa + wb) * std::remainder(tb - ta, 2 * std::numbers::pi);
    const Vec2 u{std::cos(f.theta), std::sin(f.theta)};
    const Vec2 v{-s * u.y, s * u.x};
    f.xinc = (scx * u.x + scy * u.y) / scc;
    f.yinc = (srx * v.x + sry * v.y) / srr;
    if (!(f.xinc > 0 && f.yinc > 0 && std::isfinite(f.xinc) && std::isfinite(f.yinc))) return std::nullopt;
    // Node (mc, mr) sits at the mean position.
    f.o = {rx + dx0 - mc * f.xinc * u.x - mr * f.yinc * v.x, ry + dy0 - mc * f.xinc * u.y - mr * f.yinc * v.y};
    return f;
}

// Distance of (x, y) from node (c, r) of the frame.
inline double miss(const Frame& f, const Vec2& a, const Vec2& b, double c, double r, double x, double y) noexcept {
    return fast_hypot(x - (f.o.x + c * a.x + r * b.x), y - (f.o.y + c * a.y + r * b.y));
}

// How far a node may miss a lattice that is exact but for the rounding of doubles at
// the coordinates' magnitude: such a lattice is kept as found, bit for bit.
inline double exact_bound(double scale) noexcept { return 64 * kMachineEps * std::max(scale, 1.0); }

// Most refinement rounds; each takes the nodes the previous fit holds within the
// tolerance, and the rounds stop when that set no longer grows.
constexpr int kRefineRounds = 8;
// Most values the medians of the first indexed lattice are taken over.
constexpr std::size_t kMedianSample = std::size_t{1} << 17;

// Column or row number of a lattice coordinate: rounded half away from zero, NaN as 0.
// The quotient has been checked to lie below the span limit.
std::int64_t round_index(double q) { return std::isnan(q) ? 0 : static_cast<std::int64_t>(std::round(q)); }

std::string span_text(std::int64_t lo, std::int64_t hi) {
    // hi - lo + 1 can reach 2^64, one more than fits in 64 bits.
    const unsigned __int128 span = static_cast<unsigned __int128>(static_cast<__int128>(hi) - lo + 1);
    if (span >> 64) return "18446744073709551616";
    return fmt::format("{}", static_cast<std::uint64_t>(span));
}

}  // namespace

std::optional<double> median_unsorted(std::span<const double> values) {
    if (values.empty()) return std::nullopt;
    std::vector<double> v(values.begin(), values.end());
    return median_in_place(v);
}

std::optional<std::uint64_t> checked_index_span(std::int64_t lo, std::int64_t hi) noexcept {
    if (hi < lo) return std::nullopt;
    const __int128 span = static_cast<__int128>(hi) - lo + 1;
    if (span > static_cast<__int128>(kMaxIndexSpan)) return std::nullopt;
    return static_cast<std::uint64_t>(span);
}

void throw_index_span_too_large(std::int64_t imin, std::int64_t imax, std::int64_t jmin, std::int64_t jmax) {
    refuse(fmt::format("column/row attributes span too many nodes ({} x {})", span_text(imin, imax),
                       span_text(jmin, jmax)));
}

double spacing_along(std::span<const Vec2> vectors, Vec2 axis, double tolerance) {
    std::vector<double> kept;
    for (const auto& d : vectors) {
        const double along = std::fabs(d.x * axis.x + d.y * axis.y);
        const double across = std::fabs(d.y * axis.x - d.x * axis.y);
        if (along > tolerance && across <= tolerance) kept.push_back(along);
    }
    if (kept.empty()) refuse("could not detect regular spacing on both grid axes");
    std::sort(kept.begin(), kept.end());
    // The shortest length and its near-equals; its multiples go.
    const double limit = tolerance + 1.5 * kept.front();
    kept.erase(std::find_if(kept.begin(), kept.end(), [&](double v) { return !(v <= limit); }), kept.end());
    if (kept.empty()) refuse("could not detect regular spacing on both grid axes");
    return median_sorted(kept);
}

namespace {

// The angle (radians, counter-clockwise) from the unit axis to the mean of the
// vectors spacing_along keeps for it, each turned to point along the axis: the
// column direction over many steps instead of one.
double column_step_turn(std::span<const Vec2> vectors, Vec2 axis, double tolerance) {
    double smallest = std::numeric_limits<double>::infinity();
    for (const auto& d : vectors) {
        const double along = std::fabs(d.x * axis.x + d.y * axis.y);
        const double across = std::fabs(d.y * axis.x - d.x * axis.y);
        if (along > tolerance && across <= tolerance) smallest = std::min(smallest, along);
    }
    const double limit = tolerance + 1.5 * smallest;
    double sa = 0, sc = 0;
    for (const auto& d : vectors) {
        const double along = d.x * axis.x + d.y * axis.y;
        const double across = d.y * axis.x - d.x * axis.y;
        if (std::fabs(along) > tolerance && std::fabs(across) <= tolerance && std::fabs(along) <= limit) {
            const double sign = along < 0 ? -1.0 : 1.0;
            sa += sign * along;
            sc += sign * across;
        }
    }
    return sa > 0 ? std::atan2(sc, sa) : 0.0;
}

}  // namespace

CoordsFit fit_grid_from_coords(std::span<const Point3> points, double tolerance) {
    check_tolerance(tolerance);

    std::vector<double> xs, ys;
    xs.reserve(points.size());
    ys.reserve(points.size());
    double scale = 0;  // the largest coordinate magnitude
    for (const auto& p : points) {
        if (std::isfinite(p.x) && std::isfinite(p.y)) {
            scale = std::max({scale, std::fabs(p.x), std::fabs(p.y)});
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
    }
    const std::size_t n = xs.size();
    if (n < 4) refuse("at least four finite points are required");

    // Neighbour vectors around a bounded sample of the points.
    std::vector<Vec2> vectors;
    {
        const PointIndex index(xs, ys);
        const std::size_t step = std::max<std::size_t>(1, n / kSampleTarget);
        std::vector<std::size_t> near;
        for (std::size_t s = 0; s < n; s += step) {
            index.nearest(xs[s], ys[s], kNeighbours, near);
            for (std::size_t k : near) {
                if (k == s) continue;
                const Vec2 d{xs[k] - xs[s], ys[k] - ys[s]};
                if (std::hypot(d.x, d.y) > tolerance) vectors.push_back(d);
            }
        }
    }
    if (vectors.size() < 2) refuse("not enough neighbouring points to detect grid axes");

    // The shortest vector is the column axis.
    std::vector<std::pair<double, std::size_t>> by_length;
    by_length.reserve(vectors.size());
    for (std::size_t k = 0; k < vectors.size(); ++k) by_length.emplace_back(std::hypot(vectors[k].x, vectors[k].y), k);
    const auto shortest = std::min_element(by_length.begin(), by_length.end(), [](const auto& a, const auto& b) {
        const auto ka = total_order_key(a.first), kb = total_order_key(b.first);
        return ka != kb ? ka < kb : a.second < b.second;
    });
    const double len = shortest->first;
    if (!(std::isfinite(len) && len > 0)) refuse("zero-length vector while detecting grid axes");
    Vec2 u{vectors[shortest->second].x / len, vectors[shortest->second].y / len};
    if (u.x < 0 || (std::fabs(u.x) <= kMachineEps && u.y < 0)) u = {-u.x, -u.y};
    const Vec2 v{-u.y, u.x};

    const double su = spacing_along(vectors, u, tolerance);
    const double sv = spacing_along(vectors, v, tolerance);

    // Local coordinates from the first point as provisional origin.
    const double x0 = xs[0], y0 = ys[0];
    double amin = std::numeric_limits<double>::infinity(), bmin = amin;
    for (std::size_t k = 0; k < n; ++k) {
        const double dx = xs[k] - x0, dy = ys[k] - y0;
        const double a = dx * u.x + dy * u.y;
        const double b = dx * v.x + dy * v.y;
        xs[k] = a;  // xs and ys now hold the local coordinates
        ys[k] = b;
        amin = std::fmin(amin, a);
        bmin = std::fmin(bmin, b);
    }

    // The first lattice, in local coordinates: the shortest vector's axis, the median
    // spacings, and the smallest local coordinates as origin.
    Frame first;
    first.o = {amin, bmin};
    first.xinc = su;
    first.yinc = sv;

    constexpr double kSpanLimit = static_cast<double>(kMaxIndexSpan);
    std::vector<std::pair<std::int64_t, std::int64_t>> cells(n), trial(n);
    std::vector<double> misses(n), trial_misses(n);
    // Column, row and miss of every point on the frame's nearest node; false when an
    // index would pass the span limit, where it is meaningless (and no longer fits
    // an integer).
    auto beyond_span = [&](double q) { return !std::isnan(q) && !(std::fabs(q) < kSpanLimit - 0.5); };
    auto assign = [&](const Frame& f, std::vector<std::pair<std::int64_t, std::int64_t>>& out,
                      std::vector<double>& miss_out) {
        const Vec2 a = f.a(), b = f.b();
        const Vec2 ua{a.x / f.xinc, a.y / f.xinc}, vb{b.x / f.yinc, b.y / f.yinc};
        for (std::size_t k = 0; k < n; ++k) {
            const double dx = xs[k] - f.o.x, dy = ys[k] - f.o.y;
            const double qa = (dx * ua.x + dy * ua.y) / f.xinc;
            const double qb = (dx * vb.x + dy * vb.y) / f.yinc;
            if (beyond_span(qa) || beyond_span(qb)) return false;
            const std::int64_t c = round_index(qa), r = round_index(qb);
            out[k] = {c, r};
            miss_out[k] = miss(f, a, b, static_cast<double>(c), static_cast<double>(r), xs[k], ys[k]);
        }
        return true;
    };
    auto held_count = [&](const std::vector<double>& m) {
        return static_cast<std::size_t>(std::count_if(m.begin(), m.end(), [&](double r) { return r <= tolerance; }));
    };
    if (!assign(first, cells, misses))
        refuse(fmt::format("inferred lattice spans more than {} nodes along an axis", kMaxIndexSpan));
    const bool exact = *std::max_element(misses.begin(), misses.end()) <= exact_bound(scale);
    if (!exact) {
        // The axis turned to the mean direction of the column steps: one vector's
        // direction carries the full rounding of its two ends, and far nodes would
        // take the wrong column.
        first.theta = column_step_turn(vectors, u, tolerance);
        if (!assign(first, cells, misses))
            refuse(fmt::format("inferred lattice spans more than {} nodes along an axis", kMaxIndexSpan));
    }

    // Refined by least squares on the indices, as fit_grid_from_indexed does, each
    // round giving every point its nearest node of the new lattice again. Nodes the
    // first lattice already places to the rounding of their coordinates keep it.
    Frame best = first;
    std::size_t best_held = held_count(misses);
    for (int round = 0; round < kRefineRounds && !exact; ++round) {
        const bool all = 2 * best_held < n;
        auto get = [&](std::size_t k) {
            return std::tuple{static_cast<double>(cells[k].first), static_cast<double>(cells[k].second), xs[k], ys[k]};
        };
        const std::optional<Frame> next =
            fit_rigid(n, 1.0, get, [&](std::size_t k) { return all || misses[k] <= tolerance; });
        if (!next || !assign(*next, trial, trial_misses)) break;
        const std::size_t next_held = held_count(trial_misses);
        if (next_held < best_held) break;
        const bool grew = next_held > best_held || trial != cells;
        best = *next;
        best_held = next_held;
        cells.swap(trial);
        misses.swap(trial_misses);
        if (!grew) break;
    }

    for (std::size_t k = 0; k < n; ++k)
        if (misses[k] > tolerance)
            refuse(fmt::format("point misses inferred lattice by {}, above tolerance {}", fmt_num(misses[k]),
                               fmt_num(tolerance)));

    // The column axis points into the right half-plane, as the first axis did, and
    // the first column and row are 0.
    const double turn = std::atan2(u.y, u.x) + best.theta;
    const bool reverse = std::cos(turn) < 0 || (std::fabs(std::cos(turn)) <= kMachineEps && std::sin(turn) < 0);
    std::int64_t cmin = std::numeric_limits<std::int64_t>::max(), rmin = cmin;
    std::int64_t cmax = std::numeric_limits<std::int64_t>::min(), rmax = cmax;
    for (auto& [c, r] : cells) {
        if (reverse) c = -c, r = -r;
        cmin = std::min(cmin, c), rmin = std::min(rmin, r);
        cmax = std::max(cmax, c), rmax = std::max(rmax, r);
    }
    if (!checked_index_span(cmin, cmax) || !checked_index_span(rmin, rmax))
        refuse(fmt::format("inferred lattice spans more than {} nodes along an axis", kMaxIndexSpan));
    for (auto& [c, r] : cells) c -= cmin, r -= rmin;

    {
        std::vector<std::pair<std::int64_t, std::int64_t>> sorted = cells;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            refuse("multiple points map to the same inferred grid node");
    }
    if (cmax == cmin || rmax == rmin) refuse("detected points do not span a two-dimensional grid");

    // Node (cmin, rmin) of the refined frame (before any reversal) is the origin.
    const Vec2 a = best.a(), b = best.b();
    const double oc = static_cast<double>(reverse ? -cmin : cmin), orow = static_cast<double>(reverse ? -rmin : rmin);
    const double la = best.o.x + oc * a.x + orow * b.x, lb = best.o.y + oc * a.y + orow * b.y;
    CoordsFit fit;
    fit.cells = std::move(cells);
    Lattice& g = fit.geometry;
    g.xori = x0 + la * u.x + lb * v.x;
    g.yori = y0 + la * u.y + lb * v.y;
    g.xinc = best.xinc;
    g.yinc = best.yinc;
    g.ncol = static_cast<std::uint64_t>(cmax - cmin) + 1;
    g.nrow = static_cast<std::uint64_t>(rmax - rmin) + 1;
    const double along = reverse ? turn + std::numbers::pi : turn;
    g.rotation = (best.theta == 0 ? std::atan2(u.y, u.x) : std::atan2(std::sin(along), std::cos(along))) * kRadToDeg;
    g.yflip = false;
    return fit;
}

Lattice fit_grid_from_indexed(std::span<const IndexedPoint> nodes, double tolerance) {
    check_tolerance(tolerance);
    if (nodes.size() < 4) refuse("column/row geometry inference requires at least four indexed points");

    std::int64_t imin = nodes[0].column, imax = imin, jmin = nodes[0].row, jmax = jmin;
    for (const auto& p : nodes) {
        imin = std::min(imin, p.column);
        imax = std::max(imax, p.column);
        jmin = std::min(jmin, p.row);
        jmax = std::max(jmax, p.row);
    }
    if (imin >= imax || jmin >= jmax) refuse("column/row attributes do not span a two-dimensional grid");
    const auto ncol = checked_index_span(imin, imax);
    const auto nrow = checked_index_span(jmin, jmax);
    if (!ncol || !nrow) throw_index_span_too_large(imin, imax, jmin, jmax);

    // (column, row) -> first node with that address. A lattice no larger than a few
    // times the node count gets a dense table; a sparse one sorted addresses.
    constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t cells = *ncol * *nrow;  // both at most 2^31: no overflow
    const bool dense = nodes.size() < kAbsent && cells <= 4 * static_cast<std::uint64_t>(nodes.size()) + 4096;
    // Laid out in the order the nodes come (rows outer, as most point files list
    // them, or columns outer, as the shells' arrays are stored), so that filling and
    // reading it runs along memory.
    const bool by_columns = nodes[0].column == nodes[1].column;
    auto slot_of = [&](std::int64_t c, std::int64_t r) {
        return by_columns ? static_cast<std::size_t>(c - imin) * *nrow + static_cast<std::size_t>(r - jmin)
                          : static_cast<std::size_t>(r - jmin) * *ncol + static_cast<std::size_t>(c - imin);
    };
    std::vector<std::uint32_t> table;
    std::vector<std::size_t> order;
    if (dense) {
        table.assign(static_cast<std::size_t>(cells), kAbsent);
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            std::uint32_t& slot = table[slot_of(nodes[k].column, nodes[k].row)];
            if (slot == kAbsent) slot = static_cast<std::uint32_t>(k);
        }
    } else {
        order.resize(nodes.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (nodes[a].column != nodes[b].column) return nodes[a].column < nodes[b].column;
            return nodes[a].row != nodes[b].row ? nodes[a].row < nodes[b].row : a < b;
        });
        order.erase(std::unique(order.begin(), order.end(),
                                [&](std::size_t a, std::size_t b) {
                                    return nodes[a].column == nodes[b].column && nodes[a].row == nodes[b].row;
                                }),
                    order.end());
    }
    auto find = [&](std::int64_t c, std::int64_t r) -> const IndexedPoint* {
        if (dense) {
            const std::uint32_t k = table[slot_of(c, r)];
            return k == kAbsent ? nullptr : &nodes[k];
        }
        auto it = std::lower_bound(order.begin(), order.end(), std::pair{c, r}, [&](std::size_t k, const auto& key) {
            return nodes[k].column != key.first ? nodes[k].column < key.first : nodes[k].row < key.second;
        });
        if (it == order.end() || nodes[*it].column != c || nodes[*it].row != r) return nullptr;
        return &nodes[*it];
    };

    // The steps to the next column and the next row from the distinct addresses, in
    // input order (a lattice listed row by row then finds its neighbours close by);
    // beyond kMedianSample nodes from an evenly spaced subset, which gives the first
    // lattice as well as all of them would (the least squares below use every node).
    std::size_t stride = std::max<std::size_t>(1, nodes.size() / kMedianSample);
    std::vector<double> cx, cy, rx, ry;
    auto first_at_address = [&](std::size_t k) {
        if (dense) return table[slot_of(nodes[k].column, nodes[k].row)] == k;
        return find(nodes[k].column, nodes[k].row) == &nodes[k];
    };
    auto gather_steps = [&] {
        for (auto* list : {&cx, &cy, &rx, &ry}) list->clear(), list->reserve(nodes.size() / stride + 1);
        for (std::size_t k = 0; k < nodes.size(); k += stride) {
            const IndexedPoint& p = nodes[k];
            if (!first_at_address(k)) continue;
            if (p.column < imax) {
                if (const IndexedPoint* q = find(p.column + 1, p.row)) {
                    const double dx = q->x - p.x, dy = q->y - p.y;
                    if (fast_hypot(dx, dy) > tolerance) {
                        cx.push_back(dx);
                        cy.push_back(dy);
                    }
                }
            }
            if (p.row < jmax) {
                if (const IndexedPoint* q = find(p.column, p.row + 1)) {
                    const double dx = q->x - p.x, dy = q->y - p.y;
                    if (fast_hypot(dx, dy) > tolerance) {
                        rx.push_back(dx);
                        ry.push_back(dy);
                    }
                }
            }
        }
    };
    gather_steps();
    // Steps too few to show in the subset: every node is asked.
    if ((cx.empty() || rx.empty()) && stride > 1) {
        stride = 1;
        gather_steps();
    }
    if (cx.empty() || rx.empty())
        refuse("column/row attributes are present, but adjacent indexed nodes are too sparse to infer spacing");
    const double mcx = median_in_place(cx), mcy = median_in_place(cy);
    const double mrx = median_in_place(rx), mry = median_in_place(ry);
    std::vector<double>().swap(cx), std::vector<double>().swap(cy);
    std::vector<double>().swap(rx), std::vector<double>().swap(ry);
    std::vector<std::uint32_t>().swap(table), std::vector<std::size_t>().swap(order);

    const double xinc = std::hypot(mcx, mcy);
    if (!(std::isfinite(xinc) && xinc > 0)) refuse("zero-length vector while detecting grid axes");
    const Vec2 u{mcx / xinc, mcy / xinc};
    const double d = u.x * mry - u.y * mrx;
    if (!(std::fabs(d) > tolerance)) refuse("column/row attributes imply a degenerate row spacing");
    const bool yflip = d < 0;

    // The first lattice: those steps, and the median of the origins the nodes imply.
    Frame first;
    {
        std::vector<double> ox, oy;
        ox.reserve(nodes.size() / stride + 1);
        oy.reserve(nodes.size() / stride + 1);
        for (std::size_t k = 0; k < nodes.size(); k += stride) {
            const IndexedPoint& p = nodes[k];
            const double o = static_cast<double>(p.column - imin) * xinc;
            const double r = static_cast<double>(p.row - jmin) * d;
            ox.push_back(p.x - u.x * o + u.y * r);
            oy.push_back(p.y - u.y * o - u.x * r);
        }
        first.o = {median_in_place(ox), median_in_place(oy)};
    }
    first.theta = std::atan2(u.y, u.x);
    first.xinc = xinc;
    first.yinc = std::fabs(d);
    first.s = yflip ? -1.0 : 1.0;

    // Refined by least squares on the node indices: single neighbour steps carry the
    // full rounding of the coordinates, a fit over the whole lattice averages it out.
    // Each round fits the nodes the previous lattice holds within the tolerance (all
    // of them when fewer than half are), so that a few misplaced nodes do not pull
    // the lattice off the rest; a round that holds fewer nodes is not taken.
    const std::size_t n = nodes.size();
    auto get = [&](std::size_t k) {
        const IndexedPoint& p = nodes[k];
        return std::tuple{static_cast<double>(p.column - imin), static_cast<double>(p.row - jmin), p.x, p.y};
    };
    std::vector<std::uint8_t> held(n);
    double worst_held = 0;
    auto hold = [&](const Frame& f) {
        const Vec2 a = f.a(), b = f.b();
        std::size_t count = 0;
        worst_held = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const auto [c, r, x, y] = get(k);
            const double m = miss(f, a, b, c, r, x, y);
            held[k] = m <= tolerance;
            count += held[k];
            worst_held = std::max(worst_held, m);
        }
        return count;
    };
    Frame best = first;
    std::size_t best_held = hold(best);
    double scale = 0;
    for (const auto& p : nodes) scale = std::max({scale, std::fabs(p.x), std::fabs(p.y)});
    // Nodes the first lattice already places to the rounding of their coordinates
    // keep it.
    const bool exact = worst_held <= exact_bound(scale);
    for (int round = 0; round < kRefineRounds && !exact; ++round) {
        const bool all = 2 * best_held < n;
        const std::optional<Frame> next = fit_rigid(n, best.s, get, [&](std::size_t k) { return all || held[k]; });
        if (!next) break;
        const std::size_t next_held = hold(*next);
        if (next_held < best_held) break;
        const bool grew = next_held > best_held;
        best = *next;
        best_held = next_held;
        if (!grew) break;
    }

    Lattice g;
    g.xori = best.o.x;
    g.yori = best.o.y;
    g.xinc = best.xinc;
    g.yinc = best.yinc;
    g.ncol = *ncol;
    g.nrow = *nrow;
    g.rotation = best.theta * kRadToDeg;
    g.yflip = yflip;

    std::vector<double> residuals;
    residuals.reserve(n);
    double worst = 0;
    const LatticePlacer place(g);
    for (const auto& p : nodes) {
        const auto i = static_cast<std::uint64_t>(p.column - imin), j = static_cast<std::uint64_t>(p.row - jmin);
        const double res = fast_hypot(p.x - place.x(i, j), p.y - place.y(i, j));
        residuals.push_back(res);
        if (res > worst) worst = res;
    }
    const double median = median_unsorted(residuals).value_or(0.0);
    if (median > tolerance)
        refuse(
            fmt::format("column/row nodes miss the inferred regular lattice by a median of {} (worst {}), above "
                        "tolerance {}; the mesh is curvilinear rather than a regular grid \u2014 use "
                        "to_structured_surface, which carries explicit per-node XY",
                        fmt_num(median), fmt_num(worst), fmt_num(tolerance)));
    return g;
}

}  // namespace revazuv
