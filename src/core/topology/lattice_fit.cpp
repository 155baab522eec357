#include "core/topology/lattice_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/float_order.hpp"
#include "core/topology/point_index.hpp"
#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {

namespace {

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
    std::sort(v.begin(), v.end(), total_order_less);
    return median_sorted(v);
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

CoordsFit fit_grid_from_coords(std::span<const Point3> points, double tolerance) {
    check_tolerance(tolerance);

    std::vector<double> xs, ys;
    xs.reserve(points.size());
    ys.reserve(points.size());
    for (const auto& p : points) {
        if (std::isfinite(p.x) && std::isfinite(p.y)) {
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

    CoordsFit fit;
    fit.cells.reserve(n);
    std::int64_t cmax = 0, rmax = 0;
    constexpr double kSpanLimit = static_cast<double>(kMaxIndexSpan);
    for (std::size_t k = 0; k < n; ++k) {
        const double qa = (xs[k] - amin) / su;
        const double qb = (ys[k] - bmin) / sv;
        // Beyond the span limit an index is meaningless (and no longer fits an integer).
        if (qa >= kSpanLimit - 0.5 || qb >= kSpanLimit - 0.5 || std::isinf(qa) || std::isinf(qb))
            refuse(fmt::format("inferred lattice spans more than {} nodes along an axis", kMaxIndexSpan));
        const std::int64_t c = round_index(qa), r = round_index(qb);
        const double ra = std::fabs(qa - static_cast<double>(c)) * su;
        const double rb = std::fabs(qb - static_cast<double>(r)) * sv;
        const double residual = std::hypot(ra, rb);
        if (residual > tolerance)
            refuse(fmt::format("point misses inferred lattice by {}, above tolerance {}", fmt_num(residual),
                               fmt_num(tolerance)));
        cmax = std::max(cmax, c);
        rmax = std::max(rmax, r);
        fit.cells.emplace_back(c, r);
    }

    {
        std::vector<std::pair<std::int64_t, std::int64_t>> sorted = fit.cells;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            refuse("multiple points map to the same inferred grid node");
    }
    if (cmax == 0 || rmax == 0) refuse("detected points do not span a two-dimensional grid");

    Lattice& g = fit.geometry;
    g.xori = x0 + amin * u.x + bmin * v.x;
    g.yori = y0 + amin * u.y + bmin * v.y;
    g.xinc = su;
    g.yinc = sv;
    g.ncol = static_cast<std::uint64_t>(cmax) + 1;
    g.nrow = static_cast<std::uint64_t>(rmax) + 1;
    g.rotation = std::atan2(u.y, u.x) * kRadToDeg;
    g.yflip = false;
    return fit;
}

Lattice fit_grid_from_indexed(std::span<const IndexedNode> nodes, double tolerance) {
    check_tolerance(tolerance);
    if (nodes.size() < 4) refuse("column/row geometry inference requires at least four indexed points");

    std::int64_t imin = nodes[0].col, imax = imin, jmin = nodes[0].row, jmax = jmin;
    for (const auto& p : nodes) {
        imin = std::min(imin, p.col);
        imax = std::max(imax, p.col);
        jmin = std::min(jmin, p.row);
        jmax = std::max(jmax, p.row);
    }
    if (imin >= imax || jmin >= jmax) refuse("column/row attributes do not span a two-dimensional grid");
    const auto ncol = checked_index_span(imin, imax);
    const auto nrow = checked_index_span(jmin, jmax);
    if (!ncol || !nrow) throw_index_span_too_large(imin, imax, jmin, jmax);

    // (column, row) -> first node with that address, in ascending address order.
    std::vector<std::size_t> order(nodes.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    auto addr_less = [&](std::size_t a, std::size_t b) {
        return nodes[a].col != nodes[b].col ? nodes[a].col < nodes[b].col : nodes[a].row < nodes[b].row;
    };
    std::stable_sort(order.begin(), order.end(), addr_less);
    order.erase(std::unique(order.begin(), order.end(),
                            [&](std::size_t a, std::size_t b) {
                                return nodes[a].col == nodes[b].col && nodes[a].row == nodes[b].row;
                            }),
                order.end());
    auto find = [&](std::int64_t c, std::int64_t r) -> const IndexedNode* {
        auto it = std::lower_bound(order.begin(), order.end(), std::pair{c, r}, [&](std::size_t k, const auto& key) {
            return nodes[k].col != key.first ? nodes[k].col < key.first : nodes[k].row < key.second;
        });
        if (it == order.end() || nodes[*it].col != c || nodes[*it].row != r) return nullptr;
        return &nodes[*it];
    };

    std::vector<double> cx, cy, rx, ry;
    for (std::size_t k : order) {
        const IndexedNode& p = nodes[k];
        if (p.col < imax) {
            if (const IndexedNode* q = find(p.col + 1, p.row)) {
                const double dx = q->x - p.x, dy = q->y - p.y;
                if (std::hypot(dx, dy) > tolerance) {
                    cx.push_back(dx);
                    cy.push_back(dy);
                }
            }
        }
        if (p.row < jmax) {
            if (const IndexedNode* q = find(p.col, p.row + 1)) {
                const double dx = q->x - p.x, dy = q->y - p.y;
                if (std::hypot(dx, dy) > tolerance) {
                    rx.push_back(dx);
                    ry.push_back(dy);
                }
            }
        }
    }
    const auto mcx = median_unsorted(cx), mcy = median_unsorted(cy);
    const auto mrx = median_unsorted(rx), mry = median_unsorted(ry);
    if (!mcx || !mcy || !mrx || !mry)
        refuse("column/row attributes are present, but adjacent indexed nodes are too sparse to infer spacing");

    const double xinc = std::hypot(*mcx, *mcy);
    if (!(std::isfinite(xinc) && xinc > 0)) refuse("zero-length vector while detecting grid axes");
    const Vec2 u{*mcx / xinc, *mcy / xinc};
    const double d = u.x * *mry - u.y * *mrx;
    if (!(std::fabs(d) > tolerance)) refuse("column/row attributes imply a degenerate row spacing");
    const bool yflip = d < 0;

    std::vector<double> ox, oy;
    ox.reserve(nodes.size());
    oy.reserve(nodes.size());
    for (const auto& p : nodes) {
        const double o = static_cast<double>(p.col - imin) * xinc;
        const double r = static_cast<double>(p.row - jmin) * d;
        ox.push_back(p.x - u.x * o + u.y * r);
        oy.push_back(p.y - u.y * o - u.x * r);
    }
    const auto xori = median_unsorted(ox), yori = median_unsorted(oy);
    if (!xori || !yori) refuse("could not infer indexed grid origin");

    Lattice g;
    g.xori = *xori;
    g.yori = *yori;
    g.xinc = xinc;
    g.yinc = std::fabs(d);
    g.ncol = *ncol;
    g.nrow = *nrow;
    g.rotation = std::atan2(u.y, u.x) * kRadToDeg;
    g.yflip = yflip;

    std::vector<double> residuals;
    residuals.reserve(nodes.size());
    double worst = 0;
    for (const auto& p : nodes) {
        const auto [x, y] =
            g.node_xy(static_cast<std::uint64_t>(p.col - imin), static_cast<std::uint64_t>(p.row - jmin));
        const double res = std::hypot(p.x - x, p.y - y);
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
