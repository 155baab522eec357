// Whether a replacement surface has the geometry and topology of the stored one. Each
// pair of surface kinds compares what both sides carry: lattice fields, node
// coordinates and outlines, or the triangle-mesh signature. Coordinates compare for
// exact equality, except that an absent (NaN) node matches an absent node at the same
// place: a shell with holes matches its own copy.
#pragma once

#include <vector>

#include "core/points/polygons.hpp"
#include "core/shell/mesh_shell.hpp"
#include "geometry/mesh_types.hpp"
#include "core/shell/structured_shell.hpp"
#include "toolkit/foundation/lattice.hpp"

namespace revazuv {

// The topology of a surface as a triangle mesh. Two signatures match when they are
// equal field by field (coordinates exactly, NaN matching NaN; an absent label equals
// only an absent label).
struct SurfaceGeometrySignature {
    std::vector<NodeXY> nodes;
    std::vector<Triangle> triangles;
    std::vector<WireEdge> wireframe;  // the stored wireframe, not strided
    RingList rings;                   // the edge's exterior rings, as (x, y, 0)
    std::vector<OptLabel> labels;
    friend bool operator==(const SurfaceGeometrySignature& a, const SurfaceGeometrySignature& b);
};

namespace surface_match {

// The signature read from a mesh shell.
SurfaceGeometrySignature signature_of(const MeshShell& shell);

// Two coordinates of one node: equal, or both absent (NaN).
bool same_coordinate(double a, double b) noexcept;

// The exterior rings: same count, same point count per ring, every point equal in x,
// y and z.
bool rings_match(const PolygonSet& a, const PolygonSet& b);

// The shell has the lattice's counts, every node (row by row) sits exactly on the
// lattice node, and its edge rings equal the lattice outline's.
bool regular_matches_structured(const Lattice& grid, const StructuredShell& shell);

// Same counts, equal x and y arrays and matching edge rings (nominal geometries are
// not compared).
bool structured_matches_structured(const StructuredShell& a, const StructuredShell& b);

}  // namespace surface_match
}  // namespace revazuv
