// Point and polygon sets into surfaces: scattered points gridded onto a regular
// lattice (lossy), column/row-indexed points promoted to a structured mesh surface
// that keeps every point exactly, and a regular surface masked by polygons. None of
// them changes its inputs.
#pragma once

#include "core/surface/grid_method.hpp"
#include "core/topology/occupied_edges.hpp"
#include "core/points/points.hpp"
#include "core/points/polygons.hpp"
#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "toolkit/foundation/lattice.hpp"

namespace revazuv {

// Grids every point's z, in point order, onto the geometry's lattice with the method's
// kernel and default options, and builds the surface with Surface::make. Toolkit
// refusals are thrown as GeoError::Tools (no points: "grid: no points to grid"). The
// history is the point set's followed by "points.to_surface(method={})" with the
// method's printed name ("Nearest", "InverseDistance", "MinimumCurvature").
Surface to_surface(const PointSet& set, const Lattice& geometry, GridMethod method);

// The points that carry "column" and "row" attributes placed at their logical nodes,
// offsets from the smallest column and row, with their exact x, y and z; nodes that
// no point reaches are absent (NaN). The nominal geometry is the lattice the
// attributes fit within `tolerance`, none when they fit none (the fit never fails the
// call); the edge is structured_edge of the chosen kind, a node occupied only where x,
// y and value are all finite. No lanes; history: the point set's followed by
// "points.to_structured_surface(edge={})" with the edge's printed name.
// Throws GeoError::GeometryInference:
//   "structured surface conversion requires at least four indexed points",
//   "column/row attributes do not span a two-dimensional structured surface",
//   "multiple points map to structured node column={}, row={}" (that point's indices),
//   "column/row attributes span too many nodes ({} x {})",
// and the errors of topology_indexed_points, structured_edge and the surface unchanged.
StructuredMeshSurface to_structured_surface(const PointSet& set, GeometryEdge edge, double tolerance);

// The surface with every node NaN except those strictly inside some polygon's
// exterior ring and strictly outside each of its holes (a node on any ring is masked;
// a polygon without exterior vertices matches nothing). Same geometry, no metadata, no
// lanes; history: the surface's, the mask's entries prefixed "mask.", then
// "polygons.clip(surface)". Never fails.
Surface clip(const PolygonSet& mask, const Surface& surface);

}  // namespace revazuv
