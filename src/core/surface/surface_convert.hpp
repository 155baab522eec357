// Lossless lifts between the surface kinds, from the more regular to the more
// general: a regular Surface to a TriSurface or a StructuredMeshSurface, and a
// StructuredMeshSurface to a TriSurface (StructuredMeshSurface::to_tri_surface, a
// member defined here). Every node keeps its value, NaN included, and every lane
// travels with its metadata in its order. The source is only read; the result owns
// copies of the values and a new shell of its own.
//
// The lifts to a TriSurface also give the regular and structured surfaces the
// triangle mesh they present to well intersection.
#pragma once

#include "core/surface/intersection.hpp"
#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/tri_surface.hpp"

namespace revazuv {

// The lattice's quad-split mesh (two counter-clockwise triangles per cell, nodes
// labelled (0, column, row)) with the grid values on its nodes; history +
// "surface.to_tri_surface()". A lattice of fewer than two columns or rows has no
// complete cell, none included: GeoError::GeometryInference "structured shell has no
// complete cell to triangulate".
TriSurface to_tri_surface(const Surface& surface);

// The lattice's node positions as a structured shell (nominal geometry = the
// lattice, edge = its outline) carrying the grid unchanged; history +
// "surface.to_structured_mesh()". A lattice without nodes: GeoError::GeometryMismatch
// "grid geometry has no nodes (ncol={}, nrow={})".
StructuredMeshSurface to_structured_mesh(const Surface& surface);

// The triangle mesh of to_tri_surface, made afresh on every call, with its errors.
// It is built straight from the lattice's nodes, without the lift's lanes, corner
// table and wireframe, which take no part in a mesh.
IntersectionMesh intersection_mesh(const Surface& surface);

// A regular surface presented to well intersection; holds a reference, so the
// surface must outlive it.
class IntersectableRegularSurface final : public IntersectableSurface {
public:
    explicit IntersectableRegularSurface(const Surface& surface) noexcept : surface_(surface) {}
    IntersectionMesh intersection_mesh() const override { return revazuv::intersection_mesh(surface_); }
    std::optional<IntersectionView> intersection_view() const override;
    const IntersectionCache* intersection_cache() const noexcept override { return &surface_.intersection_cache; }

private:
    const Surface& surface_;
};

}  // namespace revazuv
