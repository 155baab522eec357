// The Delaunay triangles of a scattered lattice's cells, built cell by cell.
//
// When every node carries a label of one block and the labels fill a rectangle of
// addresses once each, the triangles the lattice triangulation can keep are those
// whose corners are three corners of one cell (any other triangle has a side between
// nodes that are no lattice neighbours). Where the cells' corners lie off their places
// (a jittered survey), each cell's Delaunay diagonal is decided by one in-circle test,
// and the whole is checked: every triangle's circumcircle holds no node, in or on it,
// among the nodes whose labels could place them there. Triangles that pass are
// triangles of every Delaunay triangulation of the nodes, so the cells' triangles are
// exactly those the incremental triangulation would give them, with no point location
// and no cavity search, in one pass along the rows.
//
// Design notes: docs/design/delaunay.md; measurements: bench/RESULTS.md.
#pragma once

#include <optional>
#include <span>

#include "geometry/delaunay.hpp"
#include "geometry/mesh_types.hpp"

namespace revazuv::tri_surface {

// The cells' triangles of nodes uv (lattice units: a cell is about a unit square, its
// column axis along u, its row axis along v) labelled by labels (one per node), as a
// triangulation in vertex numbering: vertex v is the node at column v % W and row
// v / W of the label rectangle (W its columns), positions[v] its uv and input[v] its
// index; two triangles per cell, counter-clockwise, cells row by row, each starting at
// its smallest vertex; the neighbours across each side (kNoIndex on the outline).
//
// Nothing (the caller runs the incremental triangulation) unless: every node is
// labelled, in one block, the labels fill a rectangle of at least 2 x 2 addresses once
// each, every coordinate is one the triangulation accepts, the lattice is scattered
// (more than half of the cells' corners clearly off a common circle: an exact lattice
// keeps the incremental triangulation and its choice among cocircular corners), every
// triangle turns counter-clockwise, and no node lies in or on a triangle's
// circumcircle.
// width, when given, gets W on success.
std::optional<delaunay::VertexTriangulation> cell_triangulation(std::span<const NodeXY> uv,
                                                                std::span<const OptLabel> labels,
                                                                std::size_t* width = nullptr);

}  // namespace revazuv::tri_surface
