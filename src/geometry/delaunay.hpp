// Incremental Delaunay triangulation of planar points with exact predicates.
//
// Points are inserted one at a time (Bowyer-Watson: the triangles whose open
// circumcircle holds the new point are removed and the cavity is re-fanned from it),
// located by a visibility walk from the last triangle made. The hull is closed by
// ghost triangles that share a vertex at infinity, so points outside the current hull
// need no special case. Orientation and in-circle signs come from the adaptive exact
// predicates, so the result is a true Delaunay triangulation whatever the input:
// only points strictly inside a circumcircle conflict, which keeps four cocircular
// points (every cell of a lattice) as two triangles instead of merging them.
//
// Insertion runs along a Hilbert curve over the points' bounding box, so each walk is
// short and the whole triangulation costs a linear radix sort of the curve keys plus
// expected constant work per point. The outcome depends only on the input, never on
// memory addresses or timing.
//
// Design notes: docs/design/delaunay.md; measurements: bench/RESULTS.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geometry/mesh_types.hpp"

namespace revazuv::delaunay {

// Coordinates the predicates stay exact for: any magnitude up to kMaxMagnitude, and
// zero or a magnitude of at least kMinMagnitude. Within these limits every product of
// coordinate differences the in-circle test forms stays a normal double.
inline constexpr double kMaxMagnitude = 0x1p100;   // about 1.27e30
inline constexpr double kMinMagnitude = 0x1p-100;  // about 7.9e-31

// Why a point cannot be inserted.
enum class Refusal : std::uint8_t {
    Nan,       // a coordinate is NaN
    TooSmall,  // a non-zero coordinate below kMinMagnitude in magnitude
    TooLarge,  // a coordinate above kMaxMagnitude in magnitude, infinities included
};

// "NAN", "TooSmall" or "TooLarge".
std::string_view refusal_name(Refusal reason) noexcept;

// The refusal of one coordinate, or none when it can be inserted.
std::optional<Refusal> check_coordinate(double c) noexcept;

struct RefusedPoint {
    std::size_t index = 0;  // input index of the first refused point
    Refusal reason = Refusal::Nan;
    bool operator==(const RefusedPoint&) const = default;
};

struct Triangulation {
    // Every finite triangle, counter-clockwise, as input indices. A point equal to an
    // earlier one adds no vertex: the vertex then stands for the later input index.
    std::vector<Triangle> triangles;
    // Set when a point was refused; triangles is then empty.
    std::optional<RefusedPoint> refused;
};

// The Delaunay triangulation of the points. Points are checked in input order and the
// first refused one is reported (x before y). Fewer than three distinct points, or all
// of them collinear, give no triangles. Node indices are 32-bit: more than
// kNoIndex points throw GeoError::OutOfRange.
Triangulation triangulate(std::span<const NodeXY> points);

// The same triangulation with the vertices numbered in insertion order (along the
// curve, so nearby vertices have nearby numbers): vertex v lies at positions[v] and
// stands for input index input[v]; the triangles, in the same order, name vertices.
// Mapping them through input gives triangulate's triangles. With neighbours, entry k
// of neighbours[t] is the triangle across the side facing corner k of triangle t (the
// side from corner k + 1 to corner k + 2), or kNoIndex on the outline.
struct VertexTriangulation {
    std::vector<Triangle> triangles;
    std::vector<NodeXY> positions;
    std::vector<std::uint32_t> input;
    std::vector<std::array<std::uint32_t, 3>> neighbours;  // empty unless asked for
    std::optional<RefusedPoint> refused;
};
VertexTriangulation triangulate_vertices(std::span<const NodeXY> points, bool neighbours = false);
// The same with the points inserted in the given order (a permutation of their
// indices) instead of along the curve. The triangulation is Delaunay whatever the
// order; only the diagonal of exactly cocircular cells, the cost and the numbering
// depend on it. The vertices are numbered in insertion order, or, when number is not
// empty (input index -> vertex number, a permutation), by number with the numbers of
// points merged into equal ones closed up; the triangles then come ordered by their
// smallest vertex, those sharing it in the builder's order. An order or numbering
// that is no permutation throws InternalError.
VertexTriangulation triangulate_in_order(std::span<const NodeXY> points, std::span<const std::uint32_t> order,
                                         std::span<const std::uint32_t> number = {}, bool neighbours = false);

// The insertion order triangulate uses, open to tests: hilbert_key is the position of
// cell (x, y) (each below 2^21) along the Hilbert curve over a 2^21 x 2^21 grid;
// insertion_order lists the input indices by the key of their cell on that grid over
// the points' bounding box, equal keys by input index.
std::uint64_t hilbert_key(std::uint32_t x, std::uint32_t y) noexcept;
std::vector<std::uint32_t> insertion_order(std::span<const NodeXY> points);

}  // namespace revazuv::delaunay
