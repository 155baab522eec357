// The edges of a regular lattice's intersection mesh streamed into the mesh-scale
// median in one tight pass over the values.
//
// On a regular lattice an edge's squared length is (dx^2 + dy^2) + dz^2, where the
// xy part is, up to the rounding of the node positions, one of three constants:
// row edges (i, j)-(i + 1, j), column edges (i, j)-(i, j + 1) and the cells'
// diagonals (i, j)-(i + 1, j + 1). Bounds on the rounded xy part of each class turn
// the median's two bounds into thresholds on dz^2 alone: a square surely below the
// lower bound is only counted, one surely above it only adds to the total, and the
// few in between (or near a threshold) are computed exactly, node positions as
// Lattice::node_xy places them, and handed to the median. A class whose xy part
// alone exceeds the upper bound is not looked at further. The counts and kept
// squares are those the straightforward pass over every edge gives, bit for bit.
//
// Design notes and the measurements behind them: docs/design/intersection.md.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/edge_median.hpp"
#include "core/surface/intersection_cache.hpp"

namespace revazuv::surface_index {

// Node positions of a regular lattice, exactly as Lattice::node_xy computes them.
using RegularNodes = LatticePlacer;

// What the pass learnt besides the edges.
struct RegularEdges {
    bool usable = false;        // some triangle is usable
    double z_lo = 0, z_hi = 0;  // range of the finite values (lo > hi when none)
};

// A sample of the squares of the usable triangles of the regular lattice `v`, given to
// `median`: every cell of blocks of 8 cells along column pairs (about 2 * cells^(2/3)
// cells, at least 16 blocks, each drawn at random from its own slice of all the
// blocks), read in memory order. Only the squares in a window around the sample's
// middle are stored (the others counted, SquaredLengthMedian::set_window), the window
// placed from every 8th block first (every block when there are few). Returns the number of independent draws
// the sample is worth for the median's margin: neighbouring cells of a smooth surface
// are alike, so it is measured from how much the share of each block's squares below
// the middle varies from block to block (batch means), between the number of blocks
// and half the number of squares. 0, with nothing sampled, when the node positions
// are too large for RegularNodes to place every node (the caller then samples through
// the general node reader).
std::uint64_t sample_regular_blocks(const IntersectionView& v, SquaredLengthMedian& median);

// Streams, for every usable triangle of the regular lattice `v` (values `*v.z`), its
// three squared edge lengths into `median`, whose bounds must be set (from a sample
// or set_bounds). None, with the median's counts untouched or restarted, when the
// lattice lies outside what the pass handles exactly: node positions or increments
// so large or small that the xy bounds are not tight, bounds not set, or values
// whose differences could overflow. The lattice must have at least 2 x 2 nodes.
// `widest` takes the widest vector lanes the processor has (the default); false keeps
// to the two lanes every x86-64 has (the results are the same).
std::optional<RegularEdges> stream_regular_edges(const IntersectionView& v, SquaredLengthMedian& median,
                                                 bool widest = true);

// The smallest and largest finite value of z[0, n) (+inf and -inf when there is none),
// in one pass of vector lanes. `widest` as for stream_regular_edges.
std::pair<double, double> finite_value_range(const double* z, std::size_t n, bool widest = true);

// An upper bound on the mesh scale (the median edge length) of the regular lattice
// `v`, certified in one lean pass over its values: 1.1 times the longer of the row
// and column steps, when more than half of the squares the median is taken over
// (three per usable triangle) are row or column edges whose square lies below its
// square. None when that does not hold, a square overflows, or the node positions lie
// outside what stream_regular_edges handles. `widest` as for stream_regular_edges.
std::optional<double> regular_edge_ceiling(const IntersectionView& v, bool widest = true);

// A lower bound on every positive finite edge length of the regular lattice `v`, known
// without visiting its edges: the root of the smallest bound on the xy part of a class
// of edges (every edge's square is at least its xy part). It bounds the mesh scale
// (the median) once one usable triangle has such an edge. None when the node positions
// lie outside what stream_regular_edges handles.
std::optional<double> regular_edge_floor(const IntersectionView& v);

}  // namespace revazuv::surface_index
