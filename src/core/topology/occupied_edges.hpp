// Edge polygons of structured node arrays: the outline of the complete occupied cells
// (holes included), the ring along the border of the arrays, or the convex hull of the
// present nodes; and the reading of column/row attributes into indexed points.
//
// Node arrays are two dense (ncol, nrow) arrays x and y, indexed [i, j], NaN where a
// node is absent. Every refusal is GeoError::GeometryInference with a fixed text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/points/polygons.hpp"
#include "core/topology/lattice_fit.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "foundation/point3.hpp"
#include "io/point_data.hpp"
#include "toolkit/foundation/array2d.hpp"

namespace revazuv {

// Which outline a point or surface operation builds as its edge polygon.
enum class GeometryEdge : std::uint8_t {
    Occupied = 0,    // outline of the nodes that carry data
    ConvexHull = 1,  // convex hull of the points
    FullRect = 2,    // the four corners of the bounding lattice
};

// The diagnostic form: "Occupied", "ConvexHull", "FullRect".
const char* geometry_edge_name(GeometryEdge edge) noexcept;

// Keyword form, compared after trimming, ASCII lower-casing and turning blanks and
// hyphens into underscores: "occupied"; "convex_hull", "convexhull", "hull";
// "full_rect", "fullrect", "rect", "rectangle". None for anything else.
std::optional<GeometryEdge> parse_geometry_edge(std::string_view keyword);

namespace points {

// Rounds half away from zero to a signed 64-bit integer, saturating at its range.
std::int64_t round_saturating(double v) noexcept;

// The attribute columns that carry lattice indices: the first whose normalised name
// is "col" or "column", and the first whose normalised name is "row".
const std::vector<double>* column_attribute(const AttrColumns& attrs);
const std::vector<double>* row_attribute(const AttrColumns& attrs);

// Every point with finite x and y and a non-NaN column and row, with its integer
// indices, in point order.
std::vector<IndexedPoint> topology_indexed_points(std::span<const Point3> points, const AttrColumns& attrs);

// A grid node (i, j) of the node arrays.
struct GridNode {
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    bool operator==(const GridNode&) const = default;
};

// Directed boundary edges between grid nodes, kept per start node in the order added.
// A node starts at most four edges (one per incident cell). Dense over the arrays, so
// the smallest remaining start node is found by one forward scan.
class BoundaryEdges {
public:
    BoundaryEdges(std::uint64_t ncol, std::uint64_t nrow);

    void add(GridNode from, GridNode to);
    // Removes and returns the end of the edge added last from `from`; none when the
    // node starts no edge.
    std::optional<GridNode> pop(GridNode from);
    // The smallest node (by i, then j) that still starts an edge.
    std::optional<GridNode> first_start();
    bool empty() const noexcept { return count_ == 0; }

private:
    std::uint64_t nrow_;
    std::uint64_t ncol_;
    // Per node: bits 0-2 the number of edges, then 2 bits per edge, the direction
    // (0 +i, 1 +j, 2 -i, 3 -j) in the order added.
    std::vector<std::uint16_t> out_;
    std::uint64_t count_ = 0;
    std::uint64_t cursor_ = 0;
};

// The next edge of a ring walk (see BoundaryEdges::pop).
std::optional<GridNode> pop_boundary_edge(BoundaryEdges& edges, GridNode start);

// Outline of the complete occupied cells, traced into closed rings: outer outlines
// counter-clockwise and holes clockwise in index space, each ring a polygon of its
// own. Rings start at the smallest remaining node (by i, then j). With `values`, a
// node is occupied only where its value is finite too.
PolygonSet occupied_edge_from_node_arrays(const Array2D<double>& x, const Array2D<double>& y,
                                          const Array2D<double>* values);

// The ring along the border of the arrays; every border node must be present.
PolygonSet perimeter_edge_from_node_arrays(const Array2D<double>& x, const Array2D<double>& y);

// Appends [x, y, 0] of node (i, j) to the ring, or refuses an absent node.
void push_finite_node(Ring& ring, const Array2D<double>& x, const Array2D<double>& y, std::uint64_t i, std::uint64_t j);

// Convex hull of the present nodes; refuses fewer than three non-collinear nodes.
PolygonSet convex_hull_from_node_arrays(const Array2D<double>& x, const Array2D<double>& y);

// The edge for a choice. Occupied falls back to the perimeter and then to the convex
// hull, returning the last result or error.
PolygonSet structured_edge(const Array2D<double>& x, const Array2D<double>& y, const Array2D<double>* values,
                           const std::optional<Lattice>& nominal, GeometryEdge edge);

// The column/row ranges of indexed points as node-array spans: the lowest column and
// row, and the number of columns and rows between them. The indices are user data, so
// the spans are computed without overflow and bounded, before anything of that size is
// allocated, by the padding bound of the grid readers (nodes claimed per point,
// io/grid_bounds.hpp). Refuses a range of one column or one row with
// "column/row attributes do not span a two-dimensional {what}".
struct IndexSpan {
    std::int64_t cmin = 0, rmin = 0;
    std::uint64_t ncol = 0, nrow = 0;
};
IndexSpan bounded_index_span(std::span<const IndexedPoint> points, std::string_view what);

// Occupied edge of column/row-indexed points placed on node arrays spanning their
// index ranges, with the points' own positions; falls back like structured_edge.
PolygonSet topology_occupied_edge_from_points(std::span<const IndexedPoint> points);

}  // namespace points

}  // namespace revazuv
