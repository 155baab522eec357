// The order in which the lattice triangulation inserts a labelled cloud's nodes.
//
// Inserted along a space-filling curve, a lattice's nodes cover a staircase whose
// steps are spanned by long triangles over nearly collinear rows, and each new node
// lands against one: some ten cavity triangles a node. Inserted coarse to fine by
// their lattice labels, every node after the first few lands in the middle of a cell
// or of a cell side of the coarser lattice already in place, whose two triangles are
// its whole cavity, and next to the node inserted before it.
//
// Design notes: docs/design/delaunay.md; measurements: bench/RESULTS.md.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/mesh_types.hpp"

namespace revazuv::tri_surface {

// Blocks of fewer labelled nodes are not ordered by their labels.
inline constexpr std::size_t kOrderedBlock = 256;
// Levels below this one are inserted band by band of 2^kOrderBandLevel rows, so that
// the triangles the passes of a band dig are still in the caches.
inline constexpr unsigned kOrderBandLevel = 4;

// The insertion order, and a numbering of the nodes along the lattice's rows for the
// triangulation's vertices (the triangles then come row by row as well, so the passes
// over them that read node data stream through it).
struct LatticeOrder {
    std::vector<std::uint32_t> insertion;  // node indices in insertion order
    std::vector<std::uint32_t> number;     // node index -> vertex number
};

// Per node of a block, with (a, b) its label's offsets from the block's smallest
// (i, j) and (A, B) the block's spans: the level of a coordinate x in [0, X] is the
// number of trailing zero bits of x, and 63 at 0 and X (the block's sides stay in the
// coarsest level, so the block's bounding cells are in place before anything inside
// them). A node's level is the smaller of its two; it is a centre when both are equal
// (the middle of a cell of the level above) and a side midpoint otherwise.
// Numbering: block by block, row by row (b ascending), along each row by a, equal
// labels by node index.
// Insertion: first the blocks' corners, then level by level from the coarsest down to
// kOrderBandLevel, the centres of a level before its side midpoints, each pass block
// by block and row by row; then the finer levels block by block and band by band,
// band k holding the rows b in (k 2^kOrderBandLevel, (k + 1) 2^kOrderBandLevel] (row 0
// with band 0), each band in the same passes. Within a pass each row is taken in
// numbering order or reversed, alternately from one row of the pass to the next, so
// that consecutive nodes are neighbours. Nodes without a label or in blocks of fewer than kOrderedBlock nodes come
// last in both, along the curve of delaunay::insertion_order over their positions uv.
// Nothing (the caller keeps the curve) when those are more than half of the nodes, or
// when the blocks' numbers or rows are too many for counting sorts (more than twice
// the nodes). labels: one per node.
std::optional<LatticeOrder> lattice_order(std::span<const OptLabel> labels, std::span<const NodeXY> uv);

}  // namespace revazuv::tri_surface
