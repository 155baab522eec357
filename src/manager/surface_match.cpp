/*
 * Compares the geometry of surfaces, with same_coordinate as the base: points, nodes and rings are
 * compared through it, and the shell comparisons and signature equality use those in turn. Sizes
 * are checked before any element is read by index, and the outlines are compared last. The lattice
 * comparison tests its nodes with plain equality instead, so an absent node never matches there.
 */
#include "manager/surface_match.hpp"

#include <algorithm>
#include <cmath>

#include "core/shell/mesh_components.hpp"
#include "toolkit/foundation/lattice.hpp"

namespace revazuv {

namespace {

bool same_point(const Point3& a, const Point3& b) noexcept {
    using surface_match::same_coordinate;
    return same_coordinate(a.x, b.x) && same_coordinate(a.y, b.y) && same_coordinate(a.z, b.z);
}

bool same_node(const NodeXY& a, const NodeXY& b) noexcept {
    using surface_match::same_coordinate;
    return same_coordinate(a[0], b[0]) && same_coordinate(a[1], b[1]);
}

// std::equal with both end iterators returns false for different lengths, so a list that is a
// prefix of the other doesn't match. The order of rings and the starting point of each ring count
// too.
bool same_rings(const RingList& a, const RingList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Ring& ra, const Ring& rb) {
        return std::equal(ra.begin(), ra.end(), rb.begin(), rb.end(), same_point);
    });
}

}  // namespace

// Nodes and rings can't use the vectors' own equality: NaN is unequal to itself, so a mesh with
// holes would differ from its copy.
bool operator==(const SurfaceGeometrySignature& a, const SurfaceGeometrySignature& b) {
    return std::equal(a.nodes.begin(), a.nodes.end(), b.nodes.begin(), b.nodes.end(), same_node) &&
           a.triangles == b.triangles && a.wireframe == b.wireframe && same_rings(a.rings, b.rings) &&
           a.labels == b.labels;
}

}  // namespace revazuv

namespace revazuv::surface_match {

bool same_coordinate(double a, double b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }

SurfaceGeometrySignature signature_of(const MeshShell& shell) {
    return {shell.nodes(), shell.triangles(), wireframe_edges(shell, std::nullopt), shell.edge().rings(),
            shell.labels()};
}

bool rings_match(const PolygonSet& a, const PolygonSet& b) { return same_rings(a.rings(), b.rings()); }

bool regular_matches_structured(const Lattice& grid, const StructuredShell& shell) {
    if (shell.ncol() != grid.ncol || shell.nrow() != grid.nrow) return false;
    const auto& x = shell.x();
    const auto& y = shell.y();
    for (std::uint64_t j = 0; j < grid.nrow; ++j) {
        for (std::uint64_t i = 0; i < grid.ncol; ++i) {
            const auto [nx, ny] = grid.node_xy(i, j);
            // Written as a negated match so that a NaN on either side fails.
            if (!(nx == x(i, j) && ny == y(i, j))) return false;
        }
    }
    return rings_match(PolygonSet::from_grid_geometry(grid), shell.edge());
}

bool structured_matches_structured(const StructuredShell& a, const StructuredShell& b) {
    if (a.ncol() != b.ncol() || a.nrow() != b.nrow()) return false;
    const std::size_t n = a.x().size();
    // The loop reads all four arrays with one flat index, so each must hold n values.
    if (a.y().size() != n || b.x().size() != n || b.y().size() != n) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (!same_coordinate(a.x().data()[k], b.x().data()[k]) || !same_coordinate(a.y().data()[k], b.y().data()[k]))
            return false;
    return rings_match(a.edge(), b.edge());
}

}  // namespace revazuv::surface_match
