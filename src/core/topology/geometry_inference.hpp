// Point-set geometry inference: the regular lattice a set of points sits on, fitted
// from column/row attributes when the points carry them and from the bare coordinates
// otherwise, together with an edge polygon of the chosen kind. No z is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/topology/occupied_edges.hpp"
#include "core/points/points.hpp"
#include "core/points/polygons.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "core/surface/grid_method.hpp"
#include "foundation/point3.hpp"
#include "io/point_data.hpp"

namespace revazuv {

namespace points {

// The lattice fitted to the column/row attributes, or none when either attribute is
// missing. Throws GeometryInference.
std::optional<Lattice> infer_grid_geometry_from_index_attrs(std::span<const Point3> points, const AttrColumns& attrs,
                                                            double tolerance);

struct InferredGeometry {
    Lattice geometry;
    PolygonSet edge;
};

// The lattice (from the attributes, else from the coordinates) and its edge polygon.
// Throws GeometryInference; an edge failure fails the whole call.
InferredGeometry infer_geometry_with_edge(std::span<const Point3> points, const AttrColumns& attrs, GeometryEdge edge,
                                          double tolerance);

// The lattice alone: infer_geometry_with_edge with the full-rectangle edge.
Lattice infer_geometry(std::span<const Point3> points, const AttrColumns& attrs, double tolerance);

// The same on a point set's points and attribute columns.
inline InferredGeometry infer_geometry_with_edge(const PointSet& set, GeometryEdge edge, double tolerance) {
    return infer_geometry_with_edge(set.points, set.attrs, edge, tolerance);
}
inline Lattice infer_geometry(const PointSet& set, double tolerance) {
    return infer_geometry(set.points, set.attrs, tolerance);
}

}  // namespace points

}  // namespace revazuv
