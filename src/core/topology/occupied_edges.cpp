/*
 * Turns the nodes of a structured surface into boundary polygons, either from dense x/y node
 * arrays or from scattered points that carry column and row numbers. Scattered points are matched
 * to their attributes, checked for a bounded index span and spread into arrays where NaN marks a
 * missing node. The occupied outline then comes from marking complete cells, storing their outward
 * sides in BoundaryEdges and walking those sides into closed rings. If that is refused, the full
 * perimeter is tried and then the convex hull. All sides must be added before the walk starts,
 * because the walk consumes them.
 */
#include "core/topology/occupied_edges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/topology/lattice_fit.hpp"
#include "foundation/error.hpp"
#include "io/grid_bounds.hpp"

namespace revazuv {

namespace {

// Raises the GeoError type that occupied_with_fallbacks catches to move on to its next outline.
[[noreturn]] void refuse(std::string msg) { throw GeoError::geometry_inference(std::move(msg)); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void require_same_shape(const Array2D<double>& x, const Array2D<double>& y) {
    if (x.ncol() != y.ncol() || x.nrow() != y.nrow()) throw InternalError("node arrays x and y differ in shape");
}

bool present(const Array2D<double>& x, const Array2D<double>& y, std::uint64_t i, std::uint64_t j) noexcept {
    return std::isfinite(x(i, j)) && std::isfinite(y(i, j));
}

// A polygon set from one convex hull, or none when the hull is missing or has no
// area (collinear points give a closed two-point ring that encloses nothing).
std::optional<PolygonSet> hull_with_area(std::vector<NodeXY> pts) {
    auto hull = PolygonSet::convex_hull_xy(std::move(pts));
    // Written as a negated comparison so that a NaN area is rejected along with zero.
    if (!hull || !(hull->area() > 0)) return std::nullopt;
    return hull;
}

// Reads one topology index. NaN gives none (the point is skipped).
std::optional<std::int64_t> read_index(double c, const char* what) {
    if (std::isnan(c)) return std::nullopt;
    if (std::isinf(c)) refuse(fmt::format("{} attribute contains a non-finite value", what));
    const double r = std::round(c);
    if (std::fabs(c - r) > 1e-6) refuse(fmt::format("{} attribute contains non-integer grid indices", what));
    return points::round_saturating(r);
}

// The first matching name in iteration order wins and later matches are ignored. The result points
// into attrs, so it is usable only while attrs lives; null means no name matched.
const std::vector<double>* find_attribute(const AttrColumns& attrs, bool column) {
    for (const auto& [name, values] : attrs) {
        const std::string n = point_data::normalize_attr_name(name);
        if (column ? (n == "col" || n == "column") : n == "row") return &values;
    }
    return nullptr;
}

}  // namespace

const char* geometry_edge_name(GeometryEdge edge) noexcept {
    switch (edge) {
        case GeometryEdge::Occupied: return "Occupied";
        case GeometryEdge::ConvexHull: return "ConvexHull";
        case GeometryEdge::FullRect: return "FullRect";
    }
    return "?";
}

std::optional<GeometryEdge> parse_geometry_edge(std::string_view keyword) {
    const std::string k = point_data::normalize_attr_name(keyword);
    if (k == "occupied") return GeometryEdge::Occupied;
    if (k == "convex_hull" || k == "convexhull" || k == "hull") return GeometryEdge::ConvexHull;
    if (k == "full_rect" || k == "fullrect" || k == "rect" || k == "rectangle") return GeometryEdge::FullRect;
    return std::nullopt;
}

namespace points {

std::int64_t round_saturating(double v) noexcept {
    // 2^63 is exact as a double, while the largest int64 is not and would round up to it. Hence
    // the upper test is >=, and the lower one is strict because -2^63 itself fits. Casting a value
    // beyond these limits would be undefined.
    constexpr double kTwo63 = 9223372036854775808.0;
    const double r = std::round(v);
    if (r >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (r < -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

const std::vector<double>* column_attribute(const AttrColumns& attrs) { return find_attribute(attrs, true); }
const std::vector<double>* row_attribute(const AttrColumns& attrs) { return find_attribute(attrs, false); }

// Attributes pair with points by position, so the sizes must agree. A point with a non-finite x or
// y is dropped before its indices are read, so bad indices on it raise no error. z is passed on
// unchecked, and the kept points stay in input order.
std::vector<IndexedPoint> topology_indexed_points(std::span<const Point3> points, const AttrColumns& attrs) {
    const std::vector<double>* cols = column_attribute(attrs);
    const std::vector<double>* rows = row_attribute(attrs);
    if (!cols || !rows) refuse("structured surface conversion requires column/row topology attributes");
    if (cols->size() != points.size() || rows->size() != points.size())
        refuse("column/row attributes must match point count");
    std::vector<IndexedPoint> out;
    out.reserve(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Point3& p = points[k];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        const auto c = read_index((*cols)[k], "column");
        if (!c) continue;
        const auto r = read_index((*rows)[k], "row");
        if (!r) continue;
        out.push_back({*c, *r, p.x, p.y, p.z});
    }
    return out;
}

// ---------------------------------------------------------------------------
// Boundary edges

namespace {

// Each slot packs one node's outgoing edges: the low three bits hold the count, 0 to 4, and
// two-bit directions follow from bit 3 upward. Adding direction 1 to an empty slot gives 9 (8 +
// 1); adding direction 2 next gives 74 (64 + 8 + 2).
constexpr std::uint16_t kCountMask = 0x7;

}  // namespace

BoundaryEdges::BoundaryEdges(std::uint64_t ncol, std::uint64_t nrow)
    : nrow_(nrow), ncol_(ncol), out_(static_cast<std::size_t>(ncol * nrow), 0) {}

// Directions 0 to 3 mean +i, +j, -i and -j, and pop decodes the same numbers. The backward tests
// add to the smaller index instead of subtracting, so index 0 needs no special case. The start
// node is not range-checked here and must lie inside the grid.
void BoundaryEdges::add(GridNode from, GridNode to) {
    std::uint16_t dir;
    if (to.i == from.i + 1 && to.j == from.j)
        dir = 0;
    else if (to.i == from.i && to.j == from.j + 1)
        dir = 1;
    else if (to.i + 1 == from.i && to.j == from.j)
        dir = 2;
    else if (to.i == from.i && to.j + 1 == from.j)
        dir = 3;
    else
        throw InternalError("boundary edge between non-adjacent nodes");
    std::uint16_t& slot = out_[static_cast<std::size_t>(from.i * nrow_ + from.j)];
    const std::uint16_t n = slot & kCountMask;
    if (n >= 4) throw InternalError("more than four boundary edges start at one node");
    slot = static_cast<std::uint16_t>((slot & ~kCountMask) | (dir << (3 + 2 * n)) | (n + 1));
    ++count_;
}

// Takes the most recently added edge first. With slot 74 the count is 2 and the shift 5, which
// yields direction 2 and leaves 9. Clearing the direction bits matters, since add ORs new ones
// into the same place. A node outside the grid or without edges gives none.
std::optional<GridNode> BoundaryEdges::pop(GridNode from) {
    if (from.i >= ncol_ || from.j >= nrow_) return std::nullopt;
    std::uint16_t& slot = out_[static_cast<std::size_t>(from.i * nrow_ + from.j)];
    const std::uint16_t n = slot & kCountMask;
    if (n == 0) return std::nullopt;
    const unsigned shift = 3 + 2 * (n - 1);
    const std::uint16_t dir = (slot >> shift) & 0x3;
    slot = static_cast<std::uint16_t>((slot & ~(0x3u << shift) & ~kCountMask) | (n - 1));
    --count_;
    switch (dir) {
        case 0: return GridNode{from.i + 1, from.j};
        case 1: return GridNode{from.i, from.j + 1};
        case 2: return GridNode{from.i - 1, from.j};
        default: return GridNode{from.i, from.j - 1};
    }
}

// Finds the lowest slot that still has an edge but does not remove it; the caller must pop, or the
// same node comes back. Because the cursor only moves forward, an edge added behind it would never
// be found. With nrow 3, slot 7 is node (2, 1).
std::optional<GridNode> BoundaryEdges::first_start() {
    if (count_ == 0) return std::nullopt;
    // Edges are only ever removed, so the smallest start never moves backwards.
    while (cursor_ < out_.size() && (out_[static_cast<std::size_t>(cursor_)] & kCountMask) == 0) ++cursor_;
    if (cursor_ >= out_.size()) throw InternalError("boundary edge count out of step");
    return GridNode{cursor_ / nrow_, cursor_ % nrow_};
}

std::optional<GridNode> pop_boundary_edge(BoundaryEdges& edges, GridNode start) { return edges.pop(start); }

// ---------------------------------------------------------------------------
// Edges of node arrays

PolygonSet occupied_edge_from_node_arrays(const Array2D<double>& x, const Array2D<double>& y,
                                          const Array2D<double>* values) {
    require_same_shape(x, y);
    const std::uint64_t ncol = x.ncol(), nrow = x.nrow();
    if (ncol < 2 || nrow < 2) refuse("occupied edge requires at least 2x2 nodes");
    if (values && (values->ncol() != ncol || values->nrow() != nrow))
        refuse("occupied edge value array does not match node geometry");

    std::vector<std::uint8_t> occupied(static_cast<std::size_t>(ncol * nrow), 0);
    // A node counts as occupied only when x and y are finite and, if values are given, its value
    // is finite too.
    for (std::uint64_t i = 0; i < ncol; ++i)
        for (std::uint64_t j = 0; j < nrow; ++j)
            occupied[i * nrow + j] = present(x, y, i, j) && (!values || std::isfinite((*values)(i, j)));
    const std::uint64_t ccol = ncol - 1, crow = nrow - 1;
    std::vector<std::uint8_t> complete(static_cast<std::size_t>(ccol * crow), 0);
    for (std::uint64_t i = 0; i < ccol; ++i)
        for (std::uint64_t j = 0; j < crow; ++j)
            complete[i * crow + j] = occupied[i * nrow + j] && occupied[(i + 1) * nrow + j] &&
                                     occupied[(i + 1) * nrow + j + 1] && occupied[i * nrow + j + 1];
    // Indices past the last cell count as incomplete, so the right and top sides need no separate
    // border test.
    auto cell = [&](std::uint64_t i, std::uint64_t j) { return i < ccol && j < crow && complete[i * crow + j]; };

    // Every complete cell adds its sides that face outside the cell grid or an
    // incomplete cell, counter-clockwise in index space (i to the right, j up).
    BoundaryEdges edges(ncol, nrow);
    // A side shared by two complete cells is added by neither: two neighbouring cells in a 3x2
    // node grid give six edges, not eight. Around a hole the same rule yields a clockwise ring in
    // index space.
    for (std::uint64_t j = 0; j < crow; ++j)
        for (std::uint64_t i = 0; i < ccol; ++i) {
            if (!cell(i, j)) continue;
            if (j == 0 || !cell(i, j - 1)) edges.add({i, j}, {i + 1, j});
            if (!cell(i + 1, j)) edges.add({i + 1, j}, {i + 1, j + 1});
            if (!cell(i, j + 1)) edges.add({i + 1, j + 1}, {i, j + 1});
            if (i == 0 || !cell(i - 1, j)) edges.add({i, j + 1}, {i, j});
        }
    if (edges.empty()) refuse("occupied edge has no complete occupied cells");

    RingList rings;
    // Each pop removes an edge, so the walk ends. The start node is not repeated at the end of the
    // ring. Where two cells touch only at a corner, that node has two outgoing edges and the last
    // one added is followed: cells (0,0) and (1,1) form one ring passing node (1,1) twice, while
    // (1,0) and (0,1) form two rings.
    while (auto start = edges.first_start()) {
        Ring ring;
        ring.push_back({x(start->i, start->j), y(start->i, start->j), 0});
        auto cur = pop_boundary_edge(edges, *start);
        while (cur && !(*cur == *start)) {
            ring.push_back({x(cur->i, cur->j), y(cur->i, cur->j), 0});
            cur = pop_boundary_edge(edges, *cur);
        }
        // Every node has as many outgoing as incoming boundary edges, so a walk always
        // returns to its start.
        if (!cur) throw InternalError("occupied edge ring did not close");
        rings.push_back(std::move(ring));
    }
    return PolygonSet::from_rings(std::move(rings));
}

void push_finite_node(Ring& ring, const Array2D<double>& x, const Array2D<double>& y, std::uint64_t i,
                      std::uint64_t j) {
    // A single missing node refuses the whole perimeter, since skipping it would cut across the
    // outline.
    if (!present(x, y, i, j)) refuse("structured surface perimeter edge has missing boundary nodes");
    ring.push_back({x(i, j), y(i, j), 0});
}

PolygonSet perimeter_edge_from_node_arrays(const Array2D<double>& x, const Array2D<double>& y) {
    require_same_shape(x, y);
    const std::uint64_t ncol = x.ncol(), nrow = x.nrow();
    if (ncol < 2 || nrow < 2) refuse("structured surface perimeter edge requires at least 2x2 nodes");
    Ring ring;
    // Each corner is pushed once. For 4x3 nodes the four loops add 4, 2, 3 and 1 nodes, which
    // makes 10 = 8 + 6 - 4.
    ring.reserve(static_cast<std::size_t>(2 * ncol + 2 * nrow - 4));
    for (std::uint64_t i = 0; i < ncol; ++i) push_finite_node(ring, x, y, i, 0);
    for (std::uint64_t j = 1; j < nrow; ++j) push_finite_node(ring, x, y, ncol - 1, j);
    // The decrement inside the condition starts the loop at ncol - 2 and still handles 0 without
    // wrapping the unsigned index.
    for (std::uint64_t i = ncol - 1; i-- > 0;) push_finite_node(ring, x, y, i, nrow - 1);
    for (std::uint64_t j = nrow - 2; j >= 1; --j) push_finite_node(ring, x, y, 0, j);
    RingList rings;
    rings.push_back(std::move(ring));
    return PolygonSet::from_rings(std::move(rings));
}

// Works from single nodes rather than cells, so it succeeds on grids without any complete cell,
// but gaps and concave parts are covered over.
PolygonSet convex_hull_from_node_arrays(const Array2D<double>& x, const Array2D<double>& y) {
    require_same_shape(x, y);
    std::vector<NodeXY> pts;
    for (std::uint64_t i = 0; i < x.ncol(); ++i)
        for (std::uint64_t j = 0; j < x.nrow(); ++j)
            if (present(x, y, i, j)) pts.push_back({x(i, j), y(i, j)});
    auto hull = hull_with_area(std::move(pts));
    if (!hull) refuse("structured surface edge requires at least three non-collinear nodes");
    return std::move(*hull);
}

namespace {

// Occupied edge, else the perimeter, else the convex hull; earlier errors are dropped.
PolygonSet occupied_with_fallbacks(const Array2D<double>& x, const Array2D<double>& y, const Array2D<double>* values) {
    try {
        return occupied_edge_from_node_arrays(x, y, values);
    } catch (const GeoError&) {}
    try {
        return perimeter_edge_from_node_arrays(x, y);
    } catch (const GeoError&) {}
    return convex_hull_from_node_arrays(x, y);
}

}  // namespace

// values matters only for Occupied and nominal only for FullRect, which takes its outline from the
// lattice and not from the node arrays.
PolygonSet structured_edge(const Array2D<double>& x, const Array2D<double>& y, const Array2D<double>* values,
                           const std::optional<Lattice>& nominal, GeometryEdge edge) {
    require_same_shape(x, y);
    switch (edge) {
        case GeometryEdge::Occupied: return occupied_with_fallbacks(x, y, values);
        case GeometryEdge::ConvexHull: return convex_hull_from_node_arrays(x, y);
        case GeometryEdge::FullRect:
            if (!nominal)
                refuse(
                    "full_rect edge requires a nominal regular geometry; this mesh is curvilinear \xE2\x80\x94 use "
                    "the occupied edge");
            return PolygonSet::from_grid_geometry(*nominal);
    }
    throw InternalError("unknown geometry edge");
}

// Needs at least one point, as the first one seeds the ranges. The grid size is limited in
// relation to the number of points, so a few points with far-apart indices are refused before any
// array is allocated.
IndexSpan bounded_index_span(std::span<const IndexedPoint> points, std::string_view what) {
    std::int64_t cmin = points[0].column, cmax = cmin, rmin = points[0].row, rmax = rmin;
    for (const auto& p : points) {
        cmin = std::min(cmin, p.column);
        cmax = std::max(cmax, p.column);
        rmin = std::min(rmin, p.row);
        rmax = std::max(rmax, p.row);
    }
    if (cmax == cmin || rmax == rmin)
        refuse(fmt::format("column/row attributes do not span a two-dimensional {}", what));
    const auto ncol = checked_index_span(cmin, cmax);
    const auto nrow = checked_index_span(rmin, rmax);
    std::uint64_t nodes = 0;
    if (!ncol || !nrow || !grid_bounds::nodes_within(*ncol, *nrow, grid_bounds::max_padded_nodes(points.size()), nodes))
        throw_index_span_too_large(cmin, cmax, rmin, rmax);
    return IndexSpan{cmin, rmin, *ncol, *nrow};
}

PolygonSet topology_occupied_edge_from_points(std::span<const IndexedPoint> points) {
    // Four is the number of corners of one cell. Four points that do not form a cell can still get
    // an outline through the fallbacks.
    if (points.size() < 4) refuse("topology-aware occupied edge requires at least four indexed points");
    const auto [cmin, rmin, ncol, nrow] = bounded_index_span(points, "occupied edge");

    // Index pairs that no point claims stay NaN and so count as missing nodes.
    Array2D<double> x(ncol, nrow, kNaN), y(ncol, nrow, kNaN);
    Array2D<std::uint8_t> taken(ncol, nrow, 0);
    // Subtracting as unsigned gives the right offset even for negative indices: column 3 with cmin
    // -5 becomes 8. Occupancy is tracked in taken because a NaN coordinate could not reveal a
    // duplicate. A duplicate is refused outside the fallbacks, so it always reaches the caller.
    for (const auto& p : points) {
        // Both differences lie within the checked spans.
        const auto i = static_cast<std::uint64_t>(p.column) - static_cast<std::uint64_t>(cmin);
        const auto j = static_cast<std::uint64_t>(p.row) - static_cast<std::uint64_t>(rmin);
        if (taken(i, j)) refuse(fmt::format("multiple points map to topology node column={}, row={}", p.column, p.row));
        taken(i, j) = 1;
        x(i, j) = p.x;
        y(i, j) = p.y;
    }
    return occupied_with_fallbacks(x, y, nullptr);
}

}  // namespace points

}  // namespace revazuv
