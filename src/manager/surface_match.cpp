#include "manager/surface_match.hpp"

#include "core/shell/mesh_components.hpp"
#include "toolkit/foundation/lattice.hpp"

namespace revazuv::surface_match {

SurfaceGeometrySignature signature_of(const MeshShell& shell) {
    return {shell.nodes(), shell.triangles(), wireframe_edges(shell, std::nullopt), shell.edge().rings(),
            shell.labels()};
}

bool rings_match(const PolygonSet& a, const PolygonSet& b) { return a.rings() == b.rings(); }

bool regular_matches_structured(const GridGeometry& grid, const StructuredShell& shell) {
    if (shell.ncol() != grid.ncol || shell.nrow() != grid.nrow) return false;
    const Lattice lattice = grid.lattice();
    const auto& x = shell.x();
    const auto& y = shell.y();
    for (std::uint64_t j = 0; j < grid.nrow; ++j) {
        for (std::uint64_t i = 0; i < grid.ncol; ++i) {
            const auto [nx, ny] = lattice.node_xy(i, j);
            if (!(nx == x(i, j) && ny == y(i, j))) return false;
        }
    }
    return rings_match(PolygonSet::from_grid_geometry(grid), shell.edge());
}

bool structured_matches_structured(const StructuredShell& a, const StructuredShell& b) {
    if (a.ncol() != b.ncol() || a.nrow() != b.nrow()) return false;
    const std::size_t n = a.x().size();
    if (a.y().size() != n || b.x().size() != n || b.y().size() != n) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (!(a.x().data()[k] == b.x().data()[k]) || !(a.y().data()[k] == b.y().data()[k])) return false;
    return rings_match(a.edge(), b.edge());
}

}  // namespace revazuv::surface_match
