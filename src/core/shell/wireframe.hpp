// Wireframes of triangle meshes for display, and counter-clockwise triangle appends.
//
// A complete lattice cell split into two triangles draws as a square: the
// quad-dominant wireframe leaves out its interior diagonal. Every built edge list is
// [min, max] per edge, ascending by (min, max), each undirected edge once.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "geometry/mesh_types.hpp"

namespace revazuv {
class SideTable;
}

namespace revazuv {

// Every undirected side of every triangle with the number of triangles carrying it,
// ascending by (min, max).
std::vector<std::pair<WireEdge, std::uint32_t>> edge_multiplicities(std::span<const Triangle> triangles);

// An interior edge (multiplicity 2) between two labelled nodes of one block whose
// labels differ by exactly one in i and one in j. Labels must cover both nodes
// (InternalError otherwise).
bool is_cell_diagonal(const WireEdge& edge, std::uint32_t multiplicity, std::span<const OptLabel> labels);

// Every side of every triangle except the cell diagonals, ascending. labels holds one
// entry per node.
std::vector<WireEdge> quad_wireframe(std::span<const Triangle> triangles, std::span<const OptLabel> labels);
// The same from the triangles' side table.
std::vector<WireEdge> quad_wireframe_from_sides(const SideTable& sides, std::span<const OptLabel> labels);

// Appends tri to target, its last two nodes swapped when it turns clockwise at the
// given positions (degenerate triangles and NaN comparisons keep the given order).
void push_ccw_edge(std::vector<Triangle>& target, std::span<const NodeXY> positions, const Triangle& tri);

}  // namespace revazuv
