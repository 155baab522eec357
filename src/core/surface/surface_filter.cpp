// Smoothing, hole filling, outline and dip of the regular surface.
#include "core/surface/surface_filter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/surface/surface.hpp"
#include "foundation/error.hpp"
#include "toolkit/foundation/cancel.hpp"
#include "toolkit/gridding/grid.hpp"
#include "toolkit/gridding/grid_support.hpp"
#include "toolkit/gridding/idw.hpp"

namespace revazuv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRadToDeg = 57.29577951308232;

std::size_t saturating_add(std::size_t a, std::uint64_t b) noexcept {
    const std::uint64_t limit = std::numeric_limits<std::size_t>::max();
    return b > limit - a ? static_cast<std::size_t>(limit) : a + static_cast<std::size_t>(b);
}

}  // namespace

namespace {

// The window mean node by node: every defined value of the (2r+1)^2 window summed in
// row order. Kept for what the block sums below cannot reproduce: finite values large
// enough that a window's sum could overflow, where the order of the additions decides.
void smooth_window_loop(const Array2D<double>& values, std::uint64_t radius, Array2D<double>& out) {
    const std::size_t ncol = values.ncol(), nrow = values.nrow();
    const double* v = values.data();
    double* o = out.data();
    for (std::size_t j = 0; j < nrow; ++j) {
        const std::size_t j0 = radius >= j ? 0 : j - static_cast<std::size_t>(radius);
        const std::size_t j1 = std::min(saturating_add(j, radius), nrow - 1);
        for (std::size_t i = 0; i < ncol; ++i) {
            const double centre = v[i * nrow + j];
            if (std::isnan(centre)) continue;
            const std::size_t i0 = radius >= i ? 0 : i - static_cast<std::size_t>(radius);
            const std::size_t i1 = std::min(saturating_add(i, radius), ncol - 1);
            double sum = 0;
            std::size_t count = 0;
            for (std::size_t jj = j0; jj <= j1; ++jj) {
                for (std::size_t ii = i0; ii <= i1; ++ii) {
                    const double w = v[ii * nrow + jj];
                    if (std::isnan(w)) continue;
                    sum += w;
                    ++count;
                }
            }
            const double mean = sum / static_cast<double>(count);
            // A window holding both infinities has no mean: keep the node's own value.
            o[i * nrow + j] = std::isnan(mean) ? centre : mean;
        }
    }
}

// The same means at a cost independent of the radius, without ever subtracting a
// value: the lattice is cut into blocks of w = 2r + 1 nodes along each axis, and each
// block keeps its sums from the start up to every node (prefix) and from every node
// to its end (suffix). A window of at most w nodes lies within two neighbouring
// blocks, so its sum is the suffix from its first node plus the prefix up to its last
// one: a sum of the window's own values only. Running sums that add the entering and
// subtract the leaving value would instead carry the rounding of every value that
// ever passed through the window, and one huge node (1e16, 1e300) would wipe out the
// means of the windows beside it. Pass 1 sums each column's rows, pass 2 those column
// sums over the window's columns; the counts of defined values are whole numbers and
// run exactly. The result differs from the plain loop only by the order of summation.
// Infinities take part as in the plain loop (a window holding both gives NaN and the
// node keeps its value); finite values whose sum could overflow do not come here.
void smooth_block_sums(const Array2D<double>& values, std::size_t r, Array2D<double>& out) {
    const std::size_t ncol = values.ncol(), nrow = values.nrow();
    const std::size_t w = 2 * r + 1;
    const double* v = values.data();
    double* o = out.data();
    // The sum of x[lo..hi] (at most w entries) from the block prefix and suffix sums.
    auto window = [w](std::size_t lo, std::size_t hi, const auto& prefix, const auto& suffix) {
        if (lo / w != hi / w) return suffix(lo) + prefix(hi);
        return lo % w == 0 ? prefix(hi) : suffix(lo);  // within one block: its start or its end is the window's
    };

    // Pass 1: col_sum(i, j) = sum over the window's rows of column i.
    std::vector<double> col_sum(values.size());
    std::vector<std::uint32_t> col_count(values.size());
    std::vector<double> suffix(nrow);
    for (std::size_t i = 0; i < ncol; ++i) {
        const double* c = v + i * nrow;
        double* s1 = col_sum.data() + i * nrow;
        std::uint32_t* c1 = col_count.data() + i * nrow;
        for (std::size_t b = 0; b < nrow; b += w) {
            const std::size_t e = std::min(b + w, nrow);
            double run = 0;
            for (std::size_t j = b; j < e; ++j) s1[j] = run += std::isnan(c[j]) ? 0.0 : c[j];
            run = 0;
            for (std::size_t j = e; j-- > b;) suffix[j] = run += std::isnan(c[j]) ? 0.0 : c[j];
        }
        // The prefix sums are overwritten in place: node j reads prefix j + r or later.
        std::uint32_t count = 0;
        for (std::size_t j = 0; j < std::min(r, nrow); ++j) count += !std::isnan(c[j]);
        for (std::size_t j = 0; j < nrow; ++j) {
            if (j + r < nrow) count += !std::isnan(c[j + r]);
            if (j > r) count -= !std::isnan(c[j - r - 1]);
            const std::size_t lo = j >= r ? j - r : 0, hi = std::min(j + r, nrow - 1);
            s1[j] = window(
                lo, hi, [&](std::size_t k) { return s1[k]; }, [&](std::size_t k) { return suffix[k]; });
            c1[j] = count;
        }
    }

    // Pass 2: the same along the columns, a whole column of row sums at a time. The
    // block suffix sums are kept for every column; the prefix runs with the window's
    // last column.
    std::vector<double> col_suffix(values.size());
    for (std::size_t b = 0; b < ncol; b += w) {
        const std::size_t e = std::min(b + w, ncol);
        std::copy_n(col_sum.data() + (e - 1) * nrow, nrow, col_suffix.data() + (e - 1) * nrow);
        for (std::size_t i = e - 1; i-- > b;) {
            const double* s1 = col_sum.data() + i * nrow;
            const double* next = col_suffix.data() + (i + 1) * nrow;
            double* sx = col_suffix.data() + i * nrow;
            for (std::size_t j = 0; j < nrow; ++j) sx[j] = s1[j] + next[j];
        }
    }
    std::vector<double> prefix(nrow, 0.0);
    std::vector<std::uint64_t> count(nrow, 0);
    std::size_t last = 0;                 // columns [block start, last) are in `prefix`
    auto advance = [&](std::size_t to) {  // extend prefix and count up to column `to`
        for (; last <= to; ++last) {
            const double* s1 = col_sum.data() + last * nrow;
            const std::uint32_t* c1 = col_count.data() + last * nrow;
            if (last % w == 0)
                std::copy_n(s1, nrow, prefix.data());
            else
                for (std::size_t j = 0; j < nrow; ++j) prefix[j] += s1[j];
            for (std::size_t j = 0; j < nrow; ++j) count[j] += c1[j];
        }
    };
    for (std::size_t i = 0; i < ncol; ++i) {
        const std::size_t lo = i >= r ? i - r : 0, hi = std::min(i + r, ncol - 1);
        advance(hi);
        if (i > r) {
            const std::uint32_t* c1 = col_count.data() + (i - r - 1) * nrow;
            for (std::size_t j = 0; j < nrow; ++j) count[j] -= c1[j];
        }
        const double* c = v + i * nrow;
        double* oc = o + i * nrow;
        const double* sx = col_suffix.data() + lo * nrow;
        const bool two_blocks = lo / w != hi / w, from_start = lo % w == 0;
        for (std::size_t j = 0; j < nrow; ++j) {
            if (std::isnan(c[j])) continue;
            const double sum = two_blocks ? sx[j] + prefix[j] : from_start ? prefix[j] : sx[j];
            const double mean = sum / static_cast<double>(count[j]);
            // A window holding both infinities has no mean: keep the node's own value.
            oc[j] = std::isnan(mean) ? c[j] : mean;
        }
    }
}

}  // namespace

Surface Surface::smooth(std::uint64_t radius) const {
    const std::size_t ncol = values.ncol(), nrow = values.nrow();
    Array2D<double> out(ncol, nrow, kNaN);
    // No nodes: nothing to visit, however many rows an empty column list names.
    if (values.empty())
        return surface::derived(*this, std::move(out), fmt::format("surface.smooth(radius={})", radius));
    // A radius past the lattice covers it all.
    const std::size_t r = static_cast<std::size_t>(std::min<std::uint64_t>(radius, std::max(ncol, nrow)));
    double largest = 0;
    for (double w : values)
        if (std::isfinite(w)) largest = std::max(largest, std::fabs(w));
    // A window whose sum of finite values could overflow keeps the plain loop's
    // outcome, which depends on the order of its additions.
    const double window =
        static_cast<double>(std::min(ncol, 2 * r + 1)) * static_cast<double>(std::min(nrow, 2 * r + 1));
    const bool plain =
        largest * window > std::numeric_limits<double>::max() / 4 || nrow >= std::numeric_limits<std::uint32_t>::max();
    if (plain)
        smooth_window_loop(values, radius, out);
    else
        smooth_block_sums(values, r, out);
    return surface::derived(*this, std::move(out), fmt::format("surface.smooth(radius={})", radius));
}

namespace {

// True when every node of the lattice has a finite position and distinct nodes have
// distinct positions: the fills below then see the same nodes the gridding kernels
// would.
bool lattice_places_every_node(const Lattice& lattice) {
    if (!gridding::lattice_maps_points(lattice) || lattice.ncol == 0 || lattice.nrow == 0) return false;
    if (!std::isfinite(static_cast<double>(lattice.ncol - 1) * std::fabs(lattice.xinc)) ||
        !std::isfinite(static_cast<double>(lattice.nrow - 1) * std::fabs(lattice.yinc)))
        return false;
    const gridding::LatticeFrame frame(lattice);
    const double ci = static_cast<double>(lattice.ncol - 1), cj = static_cast<double>(lattice.nrow - 1);
    for (const auto& [i, j] : {std::pair{0.0, 0.0}, {ci, 0.0}, {0.0, cj}, {ci, cj}}) {
        const auto [x, y] = frame.node_xy(i, j);
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
    }
    return true;
}

}  // namespace

namespace surface {

bool fill_nearest_by_distance_transform(const Array2D<double>& values, const Lattice& lattice, Array2D<double>& out) {
    const std::size_t ncol = values.ncol(), nrow = values.nrow();
    constexpr std::size_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (ncol >= kMaxSide || nrow >= kMaxSide || !lattice_places_every_node(lattice)) return false;
    // Distances in column steps: d^2 = di^2 + ratio * dj^2 (the lattice's axes are
    // at right angles). With square cells ratio is 1 and every distance an exact
    // whole number, so ties are exact.
    const double ratio = (lattice.yinc / lattice.xinc) * (lattice.yinc / lattice.xinc);
    if (!std::isfinite(ratio) || !(ratio > 0)) return false;
    const double* v = values.data();
    auto source = [&](std::size_t k) { return std::isfinite(v[k]); };

    // Pass 1, row by row (a whole column of rows at a time, in memory order): the
    // nearest source column of every node within its row, the lower column on a tie
    // (the lower input index). -1: the row has no source.
    std::vector<std::int32_t> near_col(values.size());
    {
        std::vector<std::int32_t> last(nrow, -1);
        for (std::size_t i = 0; i < ncol; ++i) {
            const std::size_t base = i * nrow;
            for (std::size_t j = 0; j < nrow; ++j) {
                if (source(base + j)) last[j] = static_cast<std::int32_t>(i);
                near_col[base + j] = last[j];
            }
        }
        std::fill(last.begin(), last.end(), -1);
        for (std::size_t i = ncol; i-- > 0;) {
            const std::size_t base = i * nrow;
            const auto ii = static_cast<std::int64_t>(i);
            for (std::size_t j = 0; j < nrow; ++j) {
                if (source(base + j)) last[j] = static_cast<std::int32_t>(i);
                const std::int32_t left = near_col[base + j], right = last[j];
                if (right >= 0 && (left < 0 || right - ii < ii - left)) near_col[base + j] = right;
            }
        }
    }

    // Pass 2, down each column that holds a hole: every row with a source offers its
    // nearest source, at a cost c + ratio * (j - row)^2 for node j (c the squared
    // column distance). The lower envelope of those parabolas, on whole rows, names
    // the nearest source of every node; on a tie the lower row wins, which is the
    // lower input index (sources are numbered rows outer, columns inner).
    std::vector<std::int32_t> env_row(nrow);
    std::vector<std::int64_t> env_start(nrow);
    std::vector<double> env_cost(nrow);
    auto cost = [&](double c, std::int64_t row, std::int64_t j) {
        const double dj = static_cast<double>(j - row);
        return c + ratio * (dj * dj);
    };
    // The last row at which parabola (ca, a) is preferred to (cb, b), a < b: ties
    // go to a. Near the real crossing, settled by comparing the costs themselves so
    // that the envelope agrees with them exactly.
    auto last_preferred = [&](double ca, std::int64_t a, double cb, std::int64_t b) -> std::int64_t {
        auto prefer_a = [&](std::int64_t j) { return cost(ca, a, j) <= cost(cb, b, j); };
        const double db = static_cast<double>(b - a);
        const double cross = ((cb - ca) / ratio + static_cast<double>(b + a) * db) / (2 * db);
        const double hi = static_cast<double>(nrow);
        std::int64_t t = cross >= hi   ? static_cast<std::int64_t>(nrow)
                         : cross <= -1 ? -1
                                       : static_cast<std::int64_t>(std::floor(cross));
        for (int k = 0; k < 4 && t < static_cast<std::int64_t>(nrow) && prefer_a(t + 1); ++k) ++t;
        for (int k = 0; k < 4 && t >= 0 && !prefer_a(t); ++k) --t;
        return t;
    };
    double* o = out.data();
    for (std::size_t i = 0; i < ncol; ++i) {
        cancel::check();
        const std::size_t base = i * nrow;
        bool holes = false;
        for (std::size_t j = 0; j < nrow && !holes; ++j) holes = std::isnan(v[base + j]);
        if (!holes) continue;
        const auto ii = static_cast<std::int64_t>(i);
        std::size_t top = 0;  // parabolas on the envelope
        for (std::size_t q = 0; q < nrow; ++q) {
            const std::int32_t col = near_col[base + q];
            if (col < 0) continue;
            const double dc = static_cast<double>(ii - col);
            const double cq = dc * dc;
            const auto row = static_cast<std::int64_t>(q);
            std::int64_t start = 0;
            while (top > 0) {
                const std::int64_t t = last_preferred(env_cost[top - 1], env_row[top - 1], cq, row);
                if (t < env_start[top - 1]) {
                    --top;  // never preferred over its own rows: gone
                    continue;
                }
                start = t + 1;
                break;
            }
            if (start >= static_cast<std::int64_t>(nrow)) continue;  // preferred at no row of the lattice
            env_row[top] = static_cast<std::int32_t>(q);
            env_cost[top] = cq;
            env_start[top] = start;
            ++top;
        }
        if (top == 0) continue;  // no source at all (the caller has refused that)
        std::size_t k = 0;
        for (std::size_t j = 0; j < nrow; ++j) {
            while (k + 1 < top && env_start[k + 1] <= static_cast<std::int64_t>(j)) ++k;
            if (!std::isnan(v[base + j])) continue;
            const std::size_t row = static_cast<std::size_t>(env_row[k]);
            o[base + j] = v[static_cast<std::size_t>(near_col[base + row]) * nrow + row];
        }
    }
    return true;
}

void fill_idw_holes(const Array2D<double>& values, const Lattice& lattice, std::span<const gridding::XyzPoint> sources,
                    Array2D<double>& out) {
    std::vector<std::size_t> holes;
    for (std::size_t k = 0; k < values.size(); ++k)
        if (std::isnan(values.data()[k])) holes.push_back(k);
    idw::grid_idw_at(sources, lattice, holes, out);
}

}  // namespace surface

Surface Surface::extrapolate(GridMethod method) const {
    // The gridded fill is shaped by the lattice; the values must match it node for node.
    surface::check_shape("Surface::extrapolate", geom, values);
    std::string entry = fmt::format("surface.extrapolate(method={})", grid_method_name(method));
    const bool has_holes = std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
    if (!has_holes) return surface::derived(*this, values, std::move(entry));
    if (std::none_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        throw GeoError::out_of_range("surface.extrapolate requires at least one finite source node");

    // Only the holes are computed: the nearest source by a distance transform of the
    // lattice, the inverse-distance mean over the sources at each hole; the same
    // values gridding every node and keeping the holes gives (the reference below).
    if (method == GridMethod::Nearest) {
        Array2D<double> out = values;
        if (surface::fill_nearest_by_distance_transform(values, geom, out))
            return surface::derived(*this, std::move(out), std::move(entry));
    }
    const std::vector<gridding::XyzPoint> sources = surface::extrapolation_sources(values, geom);
    if (method == GridMethod::InverseDistance) {
        Array2D<double> out = values;
        surface::fill_idw_holes(values, geom, sources, out);
        return surface::derived(*this, std::move(out), std::move(entry));
    }
    return surface::derived(*this, surface::extrapolate_by_gridding(values, geom, sources, method), std::move(entry));
}

namespace surface {

std::vector<gridding::XyzPoint> extrapolation_sources(const Array2D<double>& values, const Lattice& lattice) {
    const std::size_t ncol = values.ncol(), nrow = values.nrow();
    std::vector<gridding::XyzPoint> sources;
    for (std::size_t j = 0; j < nrow; ++j) {
        for (std::size_t i = 0; i < ncol; ++i) {
            const double v = values(i, j);
            if (!std::isfinite(v)) continue;
            const auto [x, y] = lattice.node_xy(i, j);
            sources.push_back({x, y, v});
        }
    }
    return sources;
}

Array2D<double> extrapolate_by_gridding(const Array2D<double>& values, const Lattice& lattice,
                                        std::span<const gridding::XyzPoint> sources, GridMethod method) {
    const Array2D<double> gridded =
        with_tools([&] { return gridding::grid(sources, lattice, static_cast<std::uint8_t>(method)); });
    Array2D<double> out = values;
    for (std::size_t k = 0; k < out.size(); ++k)
        if (std::isnan(out.data()[k])) out.data()[k] = gridded.data()[k];
    return out;
}

}  // namespace surface

std::optional<PolygonSet> Surface::edge_of_every_node() const {
    // No nodes, no outline; and no walk over the rows of an empty column list.
    if (values.empty()) return std::nullopt;
    const std::size_t ncol = values.ncol(), nrow = values.nrow();
    const Lattice& lattice = geom;
    std::vector<NodeXY> nodes;
    for (std::size_t j = 0; j < nrow; ++j) {
        for (std::size_t i = 0; i < ncol; ++i) {
            if (std::isnan(values(i, j))) continue;
            const auto [x, y] = lattice.node_xy(i, j);
            nodes.push_back({x, y});
        }
    }
    if (nodes.size() < 3) return std::nullopt;
    std::optional<PolygonSet> hull = PolygonSet::convex_hull_xy(std::move(nodes));
    // Collinear nodes come back as the closed two-point ring [a, b, a]: that outline
    // has no area and fewer than three corners, so it is no edge.
    if (hull && hull->polygons.front().exterior.size() < 4) return std::nullopt;
    return hull;
}

namespace {

// True when the lattice's node positions are finite and its steps stand well clear
// of the rounding of its coordinates, so that a node between the two defined ends of
// a row, with defined rows on both sides, lies strictly inside the hull of the others
// even as rounded: rounding moves a node by a few units in the last place of the
// largest coordinate, far less than a step.
bool outline_from_row_ends(const Lattice& lattice, std::size_t ncol, std::size_t nrow) {
    double largest = 0;
    for (const auto& [i, j] :
         {std::pair<std::size_t, std::size_t>{0, 0}, {ncol - 1, 0}, {0, nrow - 1}, {ncol - 1, nrow - 1}}) {
        const auto [x, y] = lattice.node_xy(i, j);
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        largest = std::max({largest, std::fabs(x), std::fabs(y)});
    }
    const double step = std::min(std::fabs(lattice.xinc), std::fabs(lattice.yinc));
    return std::isfinite(step) && std::isfinite(largest) && largest < 1e300 && step > largest * 1e-9;
}

}  // namespace

std::optional<PolygonSet> Surface::edge() const {
    // No nodes, no outline; and no walk over the rows of an empty column list.
    if (values.empty()) return std::nullopt;
    const OutlineKey key{geom, values.data(), values.ncol(), values.nrow()};
    return *edge_slot.get(key, [&]() -> std::optional<PolygonSet> {
        const std::size_t ncol = values.ncol(), nrow = values.nrow();
        const Lattice& lattice = geom;
        if (!outline_from_row_ends(lattice, ncol, nrow)) return edge_of_every_node();
        // The hull's corners are among each row's first and last defined nodes and
        // the defined nodes of the first and last rows that have any: a node between
        // two defined nodes of its row, with defined rows on both sides, is inside.
        constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> first(nrow, kNone), last(nrow, kNone);
        const double* v = values.data();
        for (std::size_t i = 0; i < ncol; ++i) {
            const double* column = v + i * nrow;
            for (std::size_t j = 0; j < nrow; ++j) {
                if (std::isnan(column[j])) continue;
                if (first[j] == kNone) first[j] = i;
                last[j] = i;
            }
        }
        std::size_t j_lo = kNone, j_hi = 0;
        for (std::size_t j = 0; j < nrow; ++j)
            if (first[j] != kNone) j_lo = std::min(j_lo, j), j_hi = j;
        if (j_lo == kNone) return std::nullopt;
        std::vector<NodeXY> nodes;
        auto push = [&](std::size_t i, std::size_t j) {
            const auto [x, y] = lattice.node_xy(i, j);
            nodes.push_back({x, y});
        };
        for (std::size_t j = j_lo; j <= j_hi; ++j) {
            if (first[j] == kNone) continue;
            if (j == j_lo || j == j_hi) {
                for (std::size_t i = first[j]; i <= last[j]; ++i)
                    if (!std::isnan(v[i * nrow + j])) push(i, j);
            } else {
                push(first[j], j);
                if (last[j] != first[j]) push(last[j], j);
            }
        }
        std::optional<PolygonSet> hull = PolygonSet::convex_hull_xy(std::move(nodes));
        if (hull && hull->polygons.front().exterior.size() < 4) return std::nullopt;
        return hull;
    });
}

std::pair<Surface, Surface> Surface::dip_surfaces() const {
    const double dy = geom.yflip ? -geom.yinc : geom.yinc;
    auto [angle, azimuth] = surface::dip_fields(values, geom.xinc, dy, geom.rotation);
    return {surface::derived(*this, std::move(angle), "surface.dip_angle()"),
            surface::derived(*this, std::move(azimuth), "surface.dip_azimuth()")};
}

Surface Surface::dip_angle() const { return dip_surfaces().first; }

Surface Surface::dip_azimuth() const { return dip_surfaces().second; }

namespace surface {

namespace {

// Slope along one axis from the node's value v and its neighbours before and after
// (null when the lattice has none there). False when neither neighbour is usable
// (absent or NaN); the slope itself may still be NaN or infinite from infinite values.
inline bool axis_slope(const double* before, double v, const double* after, double step, double& slope) noexcept {
    const bool b = before && !std::isnan(*before);
    const bool a = after && !std::isnan(*after);
    if (b && a)
        slope = (*after - *before) / (2.0 * step);
    else if (a)
        slope = (*after - v) / step;
    else if (b)
        slope = (v - *before) / step;
    return a || b;
}

}  // namespace

std::pair<Array2D<double>, Array2D<double>> dip_fields(const Array2D<double>& values, double dx, double dy,
                                                       double rotation_deg) {
    const std::size_t ncol = values.ncol(), nrow = values.nrow();
    Array2D<double> angle(ncol, nrow, kNaN);
    Array2D<double> azimuth(ncol, nrow, kNaN);
    if (dx == 0.0 || dy == 0.0 || !std::isfinite(dx) || !std::isfinite(dy) || values.empty())
        return {std::move(angle), std::move(azimuth)};

    const double theta = rotation_deg * kDegToRad;
    const double c = std::cos(theta), s = std::sin(theta);
    const double* v = values.data();
    for (std::size_t j = 0; j < nrow; ++j) {
        for (std::size_t i = 0; i < ncol; ++i) {
            const std::size_t k = i * nrow + j;
            const double z = v[k];
            if (std::isnan(z)) continue;
            double gx = 0, gy = 0;
            if (!axis_slope(i > 0 ? &v[k - nrow] : nullptr, z, i + 1 < ncol ? &v[k + nrow] : nullptr, dx, gx)) continue;
            if (!axis_slope(j > 0 ? &v[k - 1] : nullptr, z, j + 1 < nrow ? &v[k + 1] : nullptr, dy, gy)) continue;

            const double wx = c * gx - s * gy;
            const double wy = s * gx + c * gy;
            const double h = std::hypot(wx, wy);
            angle.data()[k] = std::atan(h) * kRadToDeg;
            if (h != 0.0) {
                double az = std::fmod(std::atan2(-wx, -wy) * kRadToDeg, 360.0);
                if (az < 0) az += 360.0;
                azimuth.data()[k] = az;
            }
        }
    }
    return {std::move(angle), std::move(azimuth)};
}

}  // namespace surface

}  // namespace revazuv
