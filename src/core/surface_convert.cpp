#include "core/surface_convert.hpp"

#include <memory>
#include <string>
#include <utility>

#include "core/shell/mesh_shell.hpp"
#include "core/shell/structured_shell.hpp"
#include "core/value_layer.hpp"
#include "foundation/error.hpp"

namespace revazuv {

namespace {

// The triangulated surface of a lattice-shaped source (regular or structured: both
// hold a [column, row] value grid, optional primary metadata and grid lanes) on the
// mesh made from its shell, every node taking the grid value at its label. With
// `lanes`, every lane is carried over with its metadata in order.
template <class GridSource>
TriSurface lift_to_mesh(const GridSource& source, MeshShell mesh, bool lanes, std::string entry) {
    auto shared = std::make_shared<const MeshShell>(std::move(mesh));
    TriSurface out = TriSurface::from_shell(shared, grid_lane_on_mesh(*shared, source.values));
    out.primary_metadata = source.primary_metadata;
    if (lanes) {
        for (const auto& [name, lane] : source.attributes)
            out.set_attr_with_metadata(name, grid_lane_on_mesh(*shared, lane.values), lane.metadata);
    }
    out.history = source.history.with_entry(std::move(entry));
    return out;
}

}  // namespace

TriSurface to_tri_surface(const Surface& surface) {
    return lift_to_mesh(surface, to_mesh_shell(surface.geom), true, "surface.to_tri_surface()");
}

StructuredMeshSurface to_structured_mesh(const Surface& surface) {
    auto shell = std::make_shared<const StructuredShell>(to_structured_shell(surface.geom));
    StructuredMeshSurface out = StructuredMeshSurface::from_shell(std::move(shell), surface.values);
    out.primary_metadata = surface.primary_metadata;
    for (const auto& [name, lane] : surface.attributes) out.set_attr_with_metadata(name, lane.values, lane.metadata);
    out.history = surface.history.with_entry("surface.to_structured_mesh()");
    return out;
}

IntersectionMesh intersection_mesh(const Surface& surface) {
    return lift_to_mesh(surface, to_mesh_shell(surface.geom), false, "surface.to_tri_surface()").intersection_mesh();
}

TriSurface StructuredMeshSurface::to_tri_surface() const {
    return lift_to_mesh(*this, shell->to_mesh_shell(), true, "structured_surface.to_tri_surface()");
}

IntersectionMesh StructuredMeshSurface::intersection_mesh() const {
    return lift_to_mesh(*this, shell->to_mesh_shell(), false, "structured_surface.to_tri_surface()")
        .intersection_mesh();
}

}  // namespace revazuv
