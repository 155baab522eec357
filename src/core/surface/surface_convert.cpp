/*
 * Turns grid-shaped surfaces into triangulated or structured ones, and into the bare mesh or
 * lattice view that well intersection reads. The lifts make a shell first, then attach values,
 * lanes, metadata and history to it. The intersection meshes skip those steps and triangulate node
 * positions directly, so their numbering and winding have to match the shell's own conversion. A
 * view holds pointers into its surface, which must stay alive while the view is used.
 */
#include "core/surface/surface_convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/shell/mesh_shell.hpp"
#include "core/shell/structured_shell.hpp"
#include "core/surface/value_layer.hpp"
#include "foundation/error.hpp"
#include "foundation/predicates.hpp"

namespace revazuv {

namespace {

// The triangulated surface of a lattice-shaped source (regular or structured: both
// hold a [column, row] value grid, optional primary metadata and grid lanes) on the
// mesh made from its shell, every node taking the grid value at its label, every
// lane carried over with its metadata in order.
template <class GridSource>
TriSurface lift_to_mesh(const GridSource& source, MeshShell mesh, std::string entry) {
    auto shared = std::make_shared<const MeshShell>(std::move(mesh));
    // The pointer is copied, not moved: the mesh is still read for the values in this call and for
    // each lane below.
    TriSurface out = TriSurface::from_shell(shared, grid_lane_on_mesh(*shared, source.values));
    out.primary_metadata = source.primary_metadata;
    for (const auto& [name, lane] : source.attributes)
        out.set_attr_with_metadata(name, grid_lane_on_mesh(*shared, lane.values), lane.metadata);
    // Set after the lanes, so the result has the source's history plus this one entry, whatever
    // the calls above recorded on it.
    out.history = source.history.with_entry(std::move(entry));
    return out;
}

// The intersection mesh of the lift to a TriSurface, built straight from the shell:
// the same vertices (present nodes, rows outer, with their grid values) and the same
// counter-clockwise quad-split triangles as StructuredShell::to_mesh_shell, and the
// same refusals, without the corner table and wireframe a mesh shell carries.
IntersectionMesh shell_intersection_mesh(const StructuredShell& shell, const Array2D<double>& values) {
    const std::uint64_t ncol = shell.ncol(), nrow = shell.nrow();
    lattice_mesh::check_size(ncol, nrow);
    const Array2D<double>& xs = shell.x();
    const Array2D<double>& ys = shell.y();
    const auto present = [&](std::uint64_t i, std::uint64_t j) {
        return std::isfinite(xs(i, j)) && std::isfinite(ys(i, j));
    };
    std::uint64_t count = 0;
    for (std::uint64_t k = 0; k < xs.size(); ++k) count += std::isfinite(xs.data()[k]) && std::isfinite(ys.data()[k]);
    // Refuses before any vertex is stored and before positions are narrowed to 32-bit numbers
    // below.
    lattice_mesh::check_node_count(count);

    IntersectionMesh mesh;
    mesh.vertices.reserve(static_cast<std::size_t>(count));
    // Slots follow storage order while vertices are numbered rows outer: on a full 3 x 2 lattice
    // node (1, 1) has slot 1 * 2 + 1 = 3 but vertex 4.
    std::vector<std::uint32_t> index(xs.size(), kNoIndex);  // [i * nrow + j]
    for (std::uint64_t j = 0; j < nrow; ++j)
        for (std::uint64_t i = 0; i < ncol; ++i)
            if (present(i, j)) {
                index[i * nrow + j] = static_cast<std::uint32_t>(mesh.vertices.size());
                // Position alone decides presence, so a node with a NaN value still becomes a
                // vertex.
                mesh.vertices.push_back({xs(i, j), ys(i, j), values(i, j)});
            }

    const auto push = [&](std::uint32_t p, std::uint32_t q, std::uint32_t r) {
        const auto &a = mesh.vertices[p], &b = mesh.vertices[q], &c = mesh.vertices[r];
        // Swapping the last two corners reverses the turn and keeps the first corner in place; a
        // triangle without area stays as given.
        if (lattice_mesh::clockwise(a[0], a[1], b[0], b[1], c[0], c[1]))
            mesh.triangles.push_back({p, r, q});
        else
            mesh.triangles.push_back({p, q, r});
    };
    // Without this guard, zero columns or rows would wrap the unsigned subtraction into a huge
    // reserve.
    if (ncol >= 2 && nrow >= 2) {
        mesh.triangles.reserve(static_cast<std::size_t>(2 * (ncol - 1) * (nrow - 1)));
        for (std::uint64_t j = 0; j + 1 < nrow; ++j)
            for (std::uint64_t i = 0; i + 1 < ncol; ++i) {
                const std::uint32_t a = index[i * nrow + j], b = index[(i + 1) * nrow + j];
                const std::uint32_t c = index[i * nrow + j + 1], d = index[(i + 1) * nrow + j + 1];
                // One absent corner drops the whole cell, though its other corners remain as
                // vertices.
                if (a == kNoIndex || b == kNoIndex || c == kNoIndex || d == kNoIndex) continue;
                push(a, b, d);
                push(a, d, c);
            }
    }
    // Reached with fewer than two columns or rows, and also when every cell lacks a corner.
    if (mesh.triangles.empty()) lattice_mesh::throw_no_complete_cell();
    return mesh;
}

}  // namespace

namespace lattice_mesh {

void check_size(std::uint64_t ncol, std::uint64_t nrow) {
    // Labels start at 0, so 2147483648 nodes along an axis end at label 2147483647, the largest an
    // int32_t holds.
    constexpr std::uint64_t kMaxLabel = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    if (ncol > kMaxLabel || nrow > kMaxLabel)
        throw GeoError::geometry_mismatch(
            fmt::format("structured shell of {} x {} nodes is too large for a mesh shell", ncol, nrow));
}

void check_node_count(std::uint64_t present) {
    if (present > kMaxMeshNodes)
        throw GeoError::geometry_mismatch(fmt::format(
            "structured shell has {} present nodes, more than the {} a mesh shell can number", present, kMaxMeshNodes));
}

void throw_no_complete_cell() {
    throw GeoError::geometry_inference("structured shell has no complete cell to triangulate");
}

bool clockwise(double px, double py, double qx, double qy, double rx, double ry) noexcept {
    return predicates::orient2d(px, py, qx, qy, rx, ry) < 0;
}

}  // namespace lattice_mesh

TriSurface to_tri_surface(const Surface& surface) {
    return lift_to_mesh(surface, to_mesh_shell(surface.geom), "surface.to_tri_surface()");
}

StructuredMeshSurface to_structured_mesh(const Surface& surface) {
    auto shell = std::make_shared<const StructuredShell>(to_structured_shell(surface.geom));
    StructuredMeshSurface out = StructuredMeshSurface::from_shell(std::move(shell), surface.values);
    out.primary_metadata = surface.primary_metadata;
    // Lanes go over as they are, since both kinds share the [column, row] layout.
    for (const auto& [name, lane] : surface.attributes) out.set_attr_with_metadata(name, lane.values, lane.metadata);
    out.history = surface.history.with_entry("surface.to_structured_mesh()");
    return out;
}

IntersectionMesh intersection_mesh(const Surface& surface) {
    // Must come first: to_structured_shell refuses a lattice without nodes with a different error,
    // and callers are promised the one about complete cells.
    require_lattice_cell(surface.geom);
    return shell_intersection_mesh(to_structured_shell(surface.geom), surface.values);
}

TriSurface StructuredMeshSurface::to_tri_surface() const {
    return lift_to_mesh(*this, shell->to_mesh_shell(), "structured_surface.to_tri_surface()");
}

IntersectionMesh StructuredMeshSurface::intersection_mesh() const { return shell_intersection_mesh(*shell, values); }

std::optional<IntersectionView> IntersectableRegularSurface::intersection_view() const {
    require_lattice_cell(surface_.geom);  // the same refusal as intersection_mesh
    check_lattice_nodes(surface_.geom);
    // No mesh is built here, so the size refusal of shell_intersection_mesh is repeated.
    lattice_mesh::check_size(surface_.geom.ncol, surface_.geom.nrow);
    IntersectionView v;
    v.form = IntersectionView::Form::Lattice;
    v.regular = true;
    v.lattice = surface_.geom;
    v.ncol = surface_.geom.ncol;
    v.nrow = surface_.geom.nrow;
    v.z = &surface_.values;
    return v;
}

std::optional<IntersectionView> StructuredMeshSurface::intersection_view() const {
    lattice_mesh::check_size(shell->ncol(), shell->nrow());
    IntersectionView v;
    v.form = IntersectionView::Form::Lattice;
    v.ncol = shell->ncol();
    v.nrow = shell->nrow();
    // Positions come from the shell's arrays, as there is no regular lattice to compute them from.
    v.x = &shell->x();
    v.y = &shell->y();
    v.z = &values;
    return v;
}

}  // namespace revazuv
