// The side passes a new shell needs (wireframe, outline sides, corner table) for a
// mesh whose triangle adjacency is already known, as a triangulation's is: each side's
// partner is named by the adjacency, so no side has to be grouped by node to find it,
// and only the wireframe's sides (each once) are put in order.
//
// Design notes and the measurements behind them: docs/design/mesh_sides.md.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/shell/corner_table.hpp"
#include "geometry/mesh_types.hpp"

namespace revazuv {

struct AdjacentSides {
    std::vector<WireEdge> wireframe;      // what quad_wireframe_from_sides gives
    std::vector<std::uint64_t> boundary;  // what SideTable::boundary_sides gives
    CornerTable corners;                  // what CornerTable::from_sides gives
};

// The passes over triangles on node_count nodes, labels one per node. neighbours[t][k]
// is the triangle across the side facing corner k of triangle t (from corner k + 1 to
// corner k + 2), or kNoIndex; it must be symmetric and name every triangle that shares
// that side (at most one), as in a planar triangulation, where two triangles with a
// common side are neighbours across it. Throws InternalError when the adjacency does
// not hold together. first_corners, when given, is each node's first corner (3 t + k,
// triangles in order, corners a, b, c; kNoIndex for a node in no triangle), the corner
// table's vertex_corner, which a caller that numbered the nodes by first use already
// has; when empty it is found here.
AdjacentSides sides_from_neighbours(std::size_t node_count, std::span<const Triangle> triangles,
                                    std::span<const std::array<std::uint32_t, 3>> neighbours,
                                    std::span<const OptLabel> labels,
                                    std::span<const std::uint32_t> first_corners = {});
// The same, taking over the neighbours and first corners: the neighbours are released
// (the vector left empty) as soon as the sides are paired, before the wireframe's
// buckets are filled, and the first corners' storage becomes the corner table's. Used
// where the call's peak memory falls in these passes (a large triangulation).
AdjacentSides sides_from_neighbours(std::size_t node_count, std::span<const Triangle> triangles,
                                    std::vector<std::array<std::uint32_t, 3>>&& neighbours,
                                    std::span<const OptLabel> labels, std::vector<std::uint32_t>&& first_corners);

}  // namespace revazuv
