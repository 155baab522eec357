// Contouring of a value per node over a triangle mesh, and Douglas-Peucker
// simplification of the resulting polylines.
//
// Every point of an iso-line is keyed by an Anchor (a mesh node the line passes
// through, or the inside of a mesh edge it crosses). Anchors are totally ordered and
// that order alone decides the order and direction of the output polylines, so the
// result depends only on the mesh, the values and the level.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "geometry/mesh_types.hpp"

namespace revazuv {

// A polyline of [x, y] points.
using Polyline = std::vector<NodeXY>;

// The polylines of one level; a level that crosses nothing has none.
struct IsoLevel {
    double level = 0;
    std::vector<Polyline> polylines;
    bool operator==(const IsoLevel&) const = default;
};

// One entry per level, in the order the levels were given.
using IsoLines = std::vector<IsoLevel>;

namespace contour {

// The key of one iso-line point: a node (a == node index, b == 0) or the inside of an
// edge (a < b, its two node indices). Every node anchor orders before every edge
// anchor; nodes by index, edges by lower then higher index.
struct Anchor {
    enum Kind : std::uint8_t { Node = 0, Edge = 1 };
    Kind kind = Node;
    std::uint32_t a = 0;
    std::uint32_t b = 0;

    static Anchor node(std::uint32_t n) noexcept { return {Node, n, 0}; }
    static Anchor edge(std::uint32_t p, std::uint32_t q) noexcept {
        return p < q ? Anchor{Edge, p, q} : Anchor{Edge, q, p};
    }

    auto operator<=>(const Anchor&) const = default;
    bool operator==(const Anchor&) const = default;
};

// The iso-lines of every level, one entry per level in the given order.
// Every triangle index must be below nodes.size() and values.size().
IsoLines contour_trimesh(std::span<const NodeXY> nodes, std::span<const Triangle> triangles,
                         std::span<const double> values, std::span<const double> levels);

// The mesh of an ncol x nrow lattice without its arrays: node n = j * ncol + i at
// position(i, j), value values[i * nrow + j]; every cell with corners a = (i, j),
// b = (i + 1, j), c = (i, j + 1), d = (i + 1, j + 1) split into (a, b, d) then
// (a, d, c), cells in row order, each triangle turned counter-clockwise (by the exact
// orientation) as the mesh shell of a lattice is built. Contoured as that mesh would
// be, to the bit, without building it.
struct LatticeMesh {
    std::uint64_t ncol = 0, nrow = 0;
    const double* values = nullptr;
    std::function<NodeXY(std::uint64_t, std::uint64_t)> position;
};
IsoLines contour_lattice(const LatticeMesh& mesh, std::span<const double> levels);
std::vector<Polyline> contour_lattice_one(const LatticeMesh& mesh, double level);

// The polylines of one level. A triangle touching a NaN value is skipped (holes break
// lines); a node counts as above when its value >= level. Open lines run from the end
// that comes first in anchor order; closed lines repeat their first point at the end.
std::vector<Polyline> contour_one(std::span<const NodeXY> nodes, std::span<const Triangle> triangles,
                                  std::span<const double> values, double level);

// Douglas-Peucker simplification of one polyline with tolerance t (points at exactly
// t from the chord are dropped). A line whose first and last points are equal is a
// ring: it is split at the point farthest from its start and both halves simplified;
// a ring of fewer than 5 points, or one that would keep fewer than 4, is returned
// as is. A tolerance that is not finite or not positive returns a copy.
Polyline douglas_peucker(std::span<const NodeXY> line, double tolerance);

// The simplification of an open line: the ends are always kept.
Polyline dp_open(std::span<const NodeXY> line, double tolerance);

// Marks in keep every point between first and last that the simplification keeps
// (the ends themselves are not marked here). Iterative: any line length is safe.
void dp_recurse(std::span<const NodeXY> points, std::size_t first, std::size_t last, std::vector<bool>& keep,
                double tolerance);

}  // namespace contour
}  // namespace revazuv
