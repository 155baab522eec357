/*
 * Turns one lane of a surface into a viewer layer or into iso-lines. There are two routes to the
 * same result: the general one builds a MeshShell and carries the lane onto its nodes by their
 * labels, and the direct one works on the lattice or structured shell arrays without building that
 * mesh. The direct route is taken only after checks that the mesh would hold every node in row
 * order, and it has to reproduce the general route's nodes, triangles and values. Both routes
 * share the range, level and simplification helpers, and levels are settled before contouring
 * starts.
 */
#include "core/surface/value_layer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/shell/mesh_components.hpp"
#include "core/shell/structured_shell.hpp"
#include "core/shell/wireframe.hpp"
#include "core/surface/surface.hpp"
#include "foundation/error.hpp"
#include "foundation/predicates.hpp"
#include "foundation/text.hpp"

namespace revazuv {
namespace {

// Stands for a mesh node without a grid value and for the range of a lane with no finite value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A whole-number double to int64, saturating at both ends; NaN gives 0.
std::int64_t saturate_i64(double v) noexcept {
    if (std::isnan(v)) return 0;
    // 2^63 itself does not fit in int64, hence >= here, while -2^63 does fit, hence < below.
    // Converting a double outside these bounds would be undefined behaviour.
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

// Smallest and largest finite value, or NaN twice when there is none, as for an empty lane. For
// example {3, NaN, -1, +inf} gives {-1, 3}.
std::array<double, 2> finite_range(std::span<const double> values) noexcept {
    // Branch-free, so that the pass over a large lattice runs at memory speed.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double lo = kInf, hi = -kInf;
    bool any = false;
    for (double v : values) {
        const bool finite = std::isfinite(v);
        any |= finite;
        // A non-finite value is swapped for the one that cannot win: +inf for the minimum and -inf
        // for the maximum.
        const double low = finite ? v : kInf, high = finite ? v : -kInf;
        lo = low < lo ? low : lo;
        hi = high > hi ? high : hi;
    }
    // Without this flag a lane with no finite value would report the reversed range +inf to -inf.
    if (!any) return {kNaN, kNaN};
    return {lo, hi};
}

// Lists the multiples k * interval within min to max in rising order: 0.5 to 4.2 with interval 2
// gives k = 1 to 2, so levels 2 and 4. Needs finite bounds and a finite positive interval, which
// resolve_levels checks first.
std::vector<double> aligned_levels(double min, double max, double interval) {
    // Rounding must not lose a level that lies on an end of the range. With min 2.000000001, max 5
    // and interval 1 the margin is 5e-9, so level 2 is kept, although it is slightly below min.
    const double margin = std::max({interval, std::fabs(max), std::fabs(min)}) * 1e-9;
    const double lo_f = std::ceil((min - margin) / interval);
    const double hi_f = std::floor((max + margin) / interval);
    // No multiple falls inside the range: 0.2 to 0.8 with interval 1 gives 1 > 0.
    if (lo_f > hi_f) return {};
    const std::int64_t lo = saturate_i64(lo_f);
    const std::int64_t hi = saturate_i64(hi_f);
    // hi - lo fits in 64 unsigned bits even when both ends are saturated; an end that
    // saturated stands for more levels than any span can count.
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    constexpr double kI64Limit = 9223372036854775808.0;  // 2^63
    // The negated comparisons also count a NaN quotient as saturated. Interval 1e-300 over 0 to 1
    // gives an upper quotient near 1e300, far beyond int64, and is refused here before any memory
    // is reserved.
    const bool saturated = !(lo_f > -kI64Limit && lo_f < kI64Limit) || !(hi_f > -kI64Limit && hi_f < kI64Limit);
    // span is one less than the number of levels, so >= still lets exactly kMaxIsoLevels through.
    if (saturated || span >= kMaxIsoLevels)
        throw GeoError::out_of_range(fmt::format("iso-line interval {} over values {} to {} gives more than {} levels",
                                                 fmt_num(interval), fmt_num(min), fmt_num(max), kMaxIsoLevels));
    std::vector<double> out;
    out.reserve(span + 1);
    for (std::int64_t k = lo;; ++k) {
        // Multiplying afresh keeps rounding from building up, as it would if the interval were
        // added again and again.
        out.push_back(static_cast<double>(k) * interval);
        if (k == hi) break;
    }
    return out;
}

std::vector<double> resolve_levels(std::span<const double> values, std::optional<double> interval,
                                   std::optional<std::vector<double>> levels) {
    // Explicit levels win over an interval given with them and are passed on as they are, neither
    // sorted nor checked.
    if (levels) return std::move(*levels);
    if (!interval) throw GeoError::out_of_range("iso_lines: provide an interval or explicit levels");
    const auto [min, max] = finite_range(values);
    const double step = *interval;
    // Tested before the range, so a bad interval is refused even when the lane has no finite
    // value.
    if (!std::isfinite(step) || !(step > 0))
        throw GeoError::out_of_range(
            fmt::format("iso-line interval must be a finite positive number, got {}", fmt_num(step)));
    // A lane with nothing finite has no levels, which is not an error.
    if (!std::isfinite(min) || !std::isfinite(max)) return {};
    return aligned_levels(min, max, step);
}

IsoLines simplify_iso_lines(IsoLines lines, std::optional<double> tolerance) {
    // A missing tolerance means no simplification; a tolerance of zero is still handed to
    // douglas_peucker.
    if (!tolerance) return lines;
    for (IsoLevel& level : lines)
        for (Polyline& line : level.polylines) line = contour::douglas_peucker(line, *tolerance);
    return lines;
}

// Gives one value per mesh node by looking up the node's (i, j) label in the grid. Nodes without a
// label stay NaN, so the result matches the node list in length and order even when the mesh lacks
// some lattice nodes.
std::vector<double> grid_lane_on_mesh(const MeshShell& shell, const Array2D<double>& grid) {
    const auto& labels = shell.labels();
    std::vector<double> out(shell.nodes().size(), kNaN);
    for (std::size_t n = 0; n < labels.size() && n < out.size(); ++n) {
        const OptLabel& l = labels[n];
        if (!l) continue;
        // A label beyond the grid means that shell and grid do not belong together. The test has
        // to come before the read below, which uses the label as an index.
        if (l->i < 0 || l->j < 0 || std::uint64_t(l->i) >= grid.ncol() || std::uint64_t(l->j) >= grid.nrow())
            throw InternalError("grid_lane_on_mesh: node label outside the grid");
        out[n] = grid(std::uint64_t(l->i), std::uint64_t(l->j));
    }
    return out;
}

ValueLayer build_layer_strided(const MeshShell& shell, std::string name, std::vector<double> values,
                               std::optional<std::uint64_t> stride) {
    ValueLayer layer;
    layer.name = std::move(name);
    // Taken over the full lane before any thinning, so the range does not change with the stride.
    // It must also come before values is moved away below.
    layer.range = finite_range(values);
    // Strides 0 and 1 count as no stride and give the full mesh.
    if (stride && *stride > 1) {
        CoarseLattice coarse = strided_lattice(shell, *stride);
        layer.values.reserve(coarse.source.size());
        // source names, for each coarse node, the shell node it came from, so values follow the
        // nodes in the same order.
        for (std::uint64_t s : coarse.source) {
            if (s >= values.size()) throw InternalError("build_layer_strided: coarse node outside the values");
            layer.values.push_back(values[s]);
        }
        layer.nodes = std::move(coarse.nodes);
        layer.triangles = std::move(coarse.triangles);
    } else {
        layer.nodes = shell.nodes();
        layer.triangles = shell.triangles();
        layer.values = std::move(values);
    }
    return layer;
}

ValueLayer value_layer_via_mesh_shell(const Surface& surface, std::optional<std::string_view> attr,
                                      std::optional<std::uint64_t> stride) {
    // Built before the lane is looked up, so a lattice the shell refuses is reported ahead of an
    // unknown lane name.
    const MeshShell shell = to_mesh_shell(surface.geom);
    Surface::Layer layer = surface.lane(attr);
    // Moving the label out leaves layer.values, a separate pointer to the grid, usable in the same
    // call.
    return build_layer_strided(shell, std::move(layer.label), grid_lane_on_mesh(shell, *layer.values), stride);
}

IsoLines iso_lines_via_mesh_shell(const Surface& surface, std::optional<double> interval,
                                  std::optional<std::vector<double>> levels, std::optional<std::string_view> attr,
                                  std::optional<double> simplify) {
    const MeshShell shell = to_mesh_shell(surface.geom);
    Surface::Layer layer = surface.lane(attr);
    const std::vector<double> values = grid_lane_on_mesh(shell, *layer.values);
    // The range comes from the values at mesh nodes, so a grid value that no node carries cannot
    // add a level.
    const std::vector<double> chosen = resolve_levels(values, interval, std::move(levels));
    return simplify_iso_lines(contour::contour_trimesh(shell.nodes(), shell.triangles(), values, chosen), simplify);
}

namespace {

// True when the lattice's mesh shell would hold every node, numbered j * ncol + i
// (all positions finite), and be built without a refusal: then the lattice itself
// serves as that mesh. Otherwise the shell is built, and refuses as it does.
bool lattice_serves_as_mesh(const Lattice& g) {
    // 2^31 columns have indexes 0 to 2^31 - 1, the largest an int32 can hold.
    constexpr std::uint64_t kMaxLabel = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    if (g.ncol < 2 || g.nrow < 2 || g.ncol > kMaxLabel || g.nrow > kMaxLabel) return false;
    // Tests ncol * nrow against the limit by division; the line above has already ruled out nrow =
    // 0.
    if (g.ncol > kMaxMeshNodes / g.nrow) return false;
    // Every term of a node position stays below 1e300, so no sum overflows.
    const double reach =
        static_cast<double>(g.ncol) * std::fabs(g.xinc) + static_cast<double>(g.nrow) * std::fabs(g.yinc);
    // Comparisons with NaN are false, so a NaN origin or increment also sends the lattice to the
    // mesh route.
    return std::isfinite(g.rotation) && std::fabs(g.xori) < 1e300 && std::fabs(g.yori) < 1e300 && reach < 1e300;
}

// Lattice::node_xy with the rotation's sine and cosine taken once: the same
// operations in the same order, so the same positions to the bit (the tests compare
// with the mesh shell, whose nodes come from node_xy).
struct NodePositions {
    LatticePlacer place;
    explicit NodePositions(const Lattice& l) noexcept : place(l) {}
    NodeXY operator()(std::uint64_t i, std::uint64_t j) const noexcept { return {place.x(i, j), place.y(i, j)}; }
};

}  // namespace

namespace {

// The layer of an ncol x nrow lattice mesh (node (i, j) at position(i, j), value
// grid(i, j)), built as build_layer_strided builds it from that lattice's labelled
// mesh shell, without the shell.
template <class Position>
ValueLayer lattice_layer(std::uint64_t ncol, std::uint64_t nrow, const Array2D<double>& grid, const Position& position,
                         std::string label, std::optional<std::uint64_t> stride) {
    ValueLayer out;
    out.name = std::move(label);
    out.range = finite_range(std::span<const double>(grid.data(), grid.size()));
    // With k = 2, five columns keep 0, 2 and 4; six columns keep the same three, and the last
    // column is dropped. The counts below subtract one from ncol and nrow, so neither may be zero.
    const std::uint64_t k = stride && *stride > 1 ? *stride : 1;
    // The kept nodes: every k-th column of every k-th row, rows outer, as the labelled
    // mesh lists them (all of them for k = 1).
    const std::uint64_t mc = (ncol - 1) / k + 1, mr = (nrow - 1) / k + 1;
    out.nodes.reserve(static_cast<std::size_t>(mc * mr));
    out.values.reserve(static_cast<std::size_t>(mc * mr));
    for (std::uint64_t jj = 0; jj < mr; ++jj)
        for (std::uint64_t ii = 0; ii < mc; ++ii) {
            out.nodes.push_back(position(ii * k, jj * k));
            out.values.push_back(grid(ii * k, jj * k));
        }
    // A stride as long as a side leaves a single row or column: three columns with k = 5 keep just
    // column 0. Such a layer has nodes and values but no triangles.
    if (mc < 2 || mr < 2) return out;
    out.triangles.reserve(static_cast<std::size_t>(2 * (mc - 1) * (mr - 1)));
    for (std::uint64_t jj = 0; jj + 1 < mr; ++jj)
        for (std::uint64_t ii = 0; ii + 1 < mc; ++ii) {
            // a and b lie on row jj, c and d on the next, and the cell is cut along a-d. With mc =
            // 3, cell (1, 0) has a = 1, b = 2, c = 4, d = 5 and gives triangles (1, 2, 5) and (1,
            // 5, 4).
            const auto a = static_cast<std::uint32_t>(jj * mc + ii), b = a + 1;
            const auto c = static_cast<std::uint32_t>((jj + 1) * mc + ii), d = c + 1;
            if (k == 1) {
                // The mesh shell's split: each triangle turned by the exact orientation.
                for (const Triangle& t : {Triangle{a, b, d}, Triangle{a, d, c}}) {
                    const NodeXY &p = out.nodes[t[0]], &q = out.nodes[t[1]], &r = out.nodes[t[2]];
                    // A negative result means clockwise, as when yinc is negative and xinc
                    // positive; swapping the last two corners turns the triangle
                    // counter-clockwise. A flat triangle gives zero and is kept as it is.
                    if (predicates::orient2d(p[0], p[1], q[0], q[1], r[0], r[1]) < 0)
                        out.triangles.push_back({t[0], t[2], t[1]});
                    else
                        out.triangles.push_back(t);
                }
            } else {
                // The coarse lattice's split (strided_lattice).
                push_ccw_edge(out.triangles, out.nodes, Triangle{a, b, d});
                push_ccw_edge(out.triangles, out.nodes, Triangle{a, d, c});
            }
        }
    return out;
}

// The node positions of a structured shell, read from its arrays.
struct ShellPositions {
    // Borrowed arrays: they must outlive this object, which the functions below ensure by using it
    // within one call.
    const Array2D<double>* x;
    const Array2D<double>* y;
    NodeXY operator()(std::uint64_t i, std::uint64_t j) const noexcept { return {(*x)(i, j), (*y)(i, j)}; }
};

}  // namespace

ValueLayer value_layer(const Surface& surface, std::optional<std::string_view> attr,
                       std::optional<std::uint64_t> stride) {
    if (!lattice_serves_as_mesh(surface.geom)) return value_layer_via_mesh_shell(surface, attr, stride);
    Surface::Layer layer = surface.lane(attr);
    const Array2D<double>& grid = *layer.values;
    const std::uint64_t ncol = surface.geom.ncol, nrow = surface.geom.nrow;
    // A lane whose shape differs from the lattice cannot be read by lattice index here, so it goes
    // to the route that checks every label against the grid.
    if (grid.ncol() != ncol || grid.nrow() != nrow) return value_layer_via_mesh_shell(surface, attr, stride);
    return lattice_layer(ncol, nrow, grid, NodePositions(surface.geom), std::move(layer.label), stride);
}

// The counterpart of lattice_serves_as_mesh for stored positions: the same size limits, then a
// scan of the coordinates, where one non-finite x or y is enough to answer false.
bool shell_serves_as_mesh(const StructuredShell& shell) {
    constexpr std::uint64_t kMaxLabel = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    const std::uint64_t ncol = shell.ncol(), nrow = shell.nrow();
    if (ncol < 2 || nrow < 2 || ncol > kMaxLabel || nrow > kMaxLabel || ncol > kMaxMeshNodes / nrow) return false;
    // Every node present; branch-free so that the pass runs at memory speed.
    bool all = true;
    for (const Array2D<double>* a : {&shell.x(), &shell.y()})
        for (double v : *a) all &= std::isfinite(v);
    return all;
}

// Places every node as stored without looking for NaN, so the shell should have passed
// shell_serves_as_mesh; only the lane's shape is checked here.
ValueLayer shell_value_layer(const StructuredShell& shell, const Array2D<double>& grid, std::string label,
                             std::optional<std::uint64_t> stride) {
    if (grid.ncol() != shell.ncol() || grid.nrow() != shell.nrow())
        throw InternalError("shell_value_layer: lane shape differs from the shell");
    return lattice_layer(shell.ncol(), shell.nrow(), grid, ShellPositions{&shell.x(), &shell.y()}, std::move(label),
                         stride);
}

IsoLines shell_iso_lines(const StructuredShell& shell, const Array2D<double>& grid, std::span<const double> levels,
                         std::optional<double> simplify) {
    if (grid.ncol() != shell.ncol() || grid.nrow() != shell.nrow())
        throw InternalError("shell_iso_lines: lane shape differs from the shell");
    // The mesh gets a bare pointer to the lane with the shell's counts, which is why the shapes
    // must have been compared first.
    contour::LatticeMesh mesh{shell.ncol(), shell.nrow(), grid.data(), ShellPositions{&shell.x(), &shell.y()}};
    return simplify_iso_lines(contour::contour_lattice(mesh, levels), simplify);
}

IsoLines iso_lines(const Surface& surface, std::optional<double> interval, std::optional<std::vector<double>> levels,
                   std::optional<std::string_view> attr, std::optional<double> simplify) {
    // levels is moved only on a branch that returns, so it is still intact for the direct route
    // below.
    if (!lattice_serves_as_mesh(surface.geom))
        return iso_lines_via_mesh_shell(surface, interval, std::move(levels), attr, simplify);
    Surface::Layer layer = surface.lane(attr);
    const Array2D<double>& grid = *layer.values;
    if (grid.ncol() != surface.geom.ncol || grid.nrow() != surface.geom.nrow)
        return iso_lines_via_mesh_shell(surface, interval, std::move(levels), attr, simplify);
    // Every grid value sits on a mesh node here, so the range over the whole grid gives the same
    // levels as the mesh route. The lane is looked up earlier, so an unknown name is refused
    // before a missing interval.
    const std::vector<double> chosen =
        resolve_levels(std::span<const double>(grid.data(), grid.size()), interval, std::move(levels));
    contour::LatticeMesh mesh{surface.geom.ncol, surface.geom.nrow, grid.data(), NodePositions(surface.geom)};
    return simplify_iso_lines(contour::contour_lattice(mesh, chosen), simplify);
}

}  // namespace revazuv
