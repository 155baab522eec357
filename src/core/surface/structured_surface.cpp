/*
 * Builds structured mesh surfaces, reads their nodes, converts them to points and display layers,
 * and compares them. Construction runs through from_shell, which checks the values against the
 * shell's shape, so later methods index values by the shell's counts without another check; make
 * and the file loader then replace the history it set. The display methods work on the shell
 * itself when it can serve as a mesh, and otherwise build a triangle mesh and carry the layer's
 * values onto it.
 */
#include "core/surface/structured_surface.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/surface/earthvision_import.hpp"
#include "core/topology/occupied_edges.hpp"
#include "foundation/error.hpp"
#include "io/earthvision.hpp"

namespace revazuv {

namespace {

// Throws the shape refusal shared by the constructors and lane setters.
void check_shape(std::string_view op, const StructuredShell& shell, const Array2D<double>& values) {
    if (values.ncol() != shell.ncol() || values.nrow() != shell.nrow())
        throw GeoError::geometry_mismatch(fmt::format("{}: lane shape ({}, {}) != shell (ncol={}, nrow={})", op,
                                                      values.ncol(), values.nrow(), shell.ncol(), shell.nrow()));
}

// Equal shapes and values, NaN equal to NaN.
bool same_grid(const Array2D<double>& a, const Array2D<double>& b) noexcept {
    // The shapes come first because the loop compares flat storage: a 2 x 3 and a 3 x 2 grid both
    // hold six values and could otherwise pass as equal.
    if (a.ncol() != b.ncol() || a.nrow() != b.nrow()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double p = a.data()[k], q = b.data()[k];
        // The comparison is exact, with no tolerance, though 0.0 and -0.0 count as equal.
        if (!(p == q || (std::isnan(p) && std::isnan(q)))) return false;
    }
    return true;
}

// Equal node arrays (absent nodes NaN on both sides), nominal geometry and edge.
bool same_shell(const StructuredShell& a, const StructuredShell& b) noexcept {
    return same_grid(a.x(), b.x()) && same_grid(a.y(), b.y()) && a.nominal_geometry() == b.nominal_geometry() &&
           a.edge() == b.edge();
}

}  // namespace

// ---- construction ----

StructuredMeshSurface StructuredMeshSurface::make(Array2D<double> x, Array2D<double> y, Array2D<double> values,
                                                  std::optional<Lattice> nominal, PolygonSet edge) {
    // The shell is built before the values are looked at, so bad coordinates are reported ahead of
    // a wrong value shape.
    auto shell = std::make_shared<const StructuredShell>(
        StructuredShell::make(std::move(x), std::move(y), std::move(nominal), std::move(edge)));
    StructuredMeshSurface s = from_shell(std::move(shell), std::move(values));
    // Replaces the from_shell entry rather than adding to it, so a new surface starts with one
    // entry.
    s.history = OperationHistory::from_entry("structured_surface.new");
    return s;
}

StructuredMeshSurface StructuredMeshSurface::from_shell(std::shared_ptr<const StructuredShell> shell,
                                                        Array2D<double> values) {
    // Has to come before the shape check, which dereferences the shell.
    if (!shell) throw InternalError("StructuredMeshSurface::from_shell: no shell");
    check_shape("StructuredMeshSurface::from_shell", *shell, values);
    StructuredMeshSurface s;
    s.shell = std::move(shell);
    s.values = std::move(values);
    s.history = OperationHistory::from_entry("structured_surface.from_shell");
    return s;
}

StructuredMeshSurface StructuredMeshSurface::load_earthvision_grid(const std::string& path) {
    EarthVisionMesh mesh = earthvision::place_nodes(earthvision::load_earthvision_grid_all(path));
    PolygonSet edge = points::structured_edge(mesh.x, mesh.y, nullptr, std::nullopt, GeometryEdge::Occupied);
    // The nominal geometry is a description only: a mesh that fits no lattice simply
    // has none.
    std::optional<Lattice> nominal;
    // infer_grid is a shell's method, while the nominal geometry is an argument for building the
    // immutable final shell, so a throwaway shell answers first. It takes copies of x, y and the
    // edge because the originals are moved into make below.
    const StructuredShell provisional = StructuredShell::make(mesh.x, mesh.y, std::nullopt, edge);
    // Only a GeoError is read as "no lattice fits"; another exception type, such as bad_alloc,
    // still ends the load.
    try {
        nominal = provisional.infer_grid(0.001);
    } catch (const GeoError&) {}
    StructuredMeshSurface s =
        make(std::move(mesh.x), std::move(mesh.y), std::move(mesh.z), std::move(nominal), std::move(edge));
    s.history = OperationHistory::from_entry(
        fmt::format("structured_surface.load_earthvision_grid(path={})", history_path(path)));
    return s;
}

// ---- nodes and summaries ----

double StructuredMeshSurface::z(std::uint64_t i, std::uint64_t j) const {
    // The indexes are unsigned, so a negative argument wraps to a huge number and is refused by
    // the same test.
    if (i >= ncol() || j >= nrow())
        throw GeoError::out_of_range(
            fmt::format("structured surface node ({}, {}) outside shape (ncol={}, nrow={})", i, j, ncol(), nrow()));
    return values(i, j);
}

std::pair<double, double> StructuredMeshSurface::node_xy(std::uint64_t i, std::uint64_t j) const {
    return shell->node_xy(i, j);
}

std::array<double, 4> StructuredMeshSurface::bbox() const noexcept { return shell->bbox(); }

Stats StructuredMeshSurface::stats() const { return Stats::of(values.vec()); }

// ---- lanes ----

void StructuredMeshSurface::check_lane(std::string_view op, const Array2D<double>& lane_values) const {
    check_shape(op, *shell, lane_values);
}

// The values are still default-constructed and the history is empty, so the result does not meet
// the class's shape rule until the caller fills in values shaped like the shell.
StructuredMeshSurface StructuredMeshSurface::bare() const {
    StructuredMeshSurface s;
    s.shell = shell;
    return s;
}

// ---- conversions ----

PointSet StructuredMeshSurface::to_points() const {
    const Array2D<double>& xs = shell->x();
    const Array2D<double>& ys = shell->y();
    PointSet out;
    std::vector<double> cols, rows;
    for (std::uint64_t j = 0; j < nrow(); ++j) {
        for (std::uint64_t i = 0; i < ncol(); ++i) {
            const double x = xs(i, j), y = ys(i, j);
            // The skip comes before all three pushes, which keeps the column and row lists as long
            // as the points. The numbering keeps its gaps: with node (1, 0) absent from a
            // three-column mesh, the first row yields columns 1 and 3.
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            out.points.push_back(Point3{x, y, values(i, j)});
            cols.push_back(static_cast<double>(i + 1));
            rows.push_back(static_cast<double>(j + 1));
        }
    }
    out.attrs.insert({"column", std::move(cols)});
    out.attrs.insert({"row", std::move(rows)});
    out.history = history.with_entry("structured_surface.to_points()");
    return out;
}

Lattice StructuredMeshSurface::infer_grid(double tolerance) const { return shell->infer_grid(tolerance); }

// ---- display products ----

ValueLayer StructuredMeshSurface::value_layer(std::optional<std::string_view> attr_name,
                                              std::optional<std::uint64_t> stride) const {
    // Spares building a triangle mesh when the shell's own node arrays will do.
    if (shell_serves_as_mesh(*shell)) {
        Layer layer = lane(attr_name);
        return shell_value_layer(*shell, *layer.values, std::move(layer.label), stride);
    }
    // The mesh is built before the lane is looked up, so a shell that cannot be meshed is refused
    // ahead of an unknown lane name; the branch above looks up the lane first.
    const MeshShell mesh = shell->to_mesh_shell();
    Layer layer = lane(attr_name);
    // The lane is a (column, row) grid, while the mesh numbers its nodes in a list, so the values
    // must be put in the mesh's order before the two are used together.
    std::vector<double> node_values = grid_lane_on_mesh(mesh, *layer.values);
    return build_layer_strided(mesh, std::move(layer.label), std::move(node_values), stride);
}

IsoLines StructuredMeshSurface::iso_lines(std::optional<double> interval, std::optional<std::vector<double>> levels,
                                          std::optional<std::string_view> attr_name,
                                          std::optional<double> simplify) const {
    if (shell_serves_as_mesh(*shell)) {
        const Layer layer = lane(attr_name);
        const Array2D<double>& grid = *layer.values;
        // The levels argument is moved here and again in the mesh path below; only one of the two
        // runs in a call.
        const std::vector<double> chosen =
            resolve_levels(std::span<const double>(grid.data(), grid.size()), interval, std::move(levels));
        return shell_iso_lines(*shell, grid, chosen, simplify);
    }
    const MeshShell mesh = shell->to_mesh_shell();
    const Layer layer = lane(attr_name);
    const std::vector<double> node_values = grid_lane_on_mesh(mesh, *layer.values);
    // An interval is resolved against the values carried onto the mesh, the same ones that are
    // contoured next.
    const std::vector<double> chosen = resolve_levels(node_values, interval, std::move(levels));
    return simplify_iso_lines(contour::contour_trimesh(mesh.nodes(), mesh.triangles(), node_values, chosen), simplify);
}

// ---- comparison ----

bool StructuredMeshSurface::operator==(const StructuredMeshSurface& other) const {
    // Copies share their shell, so the pointer test settles them without reading a node. Two
    // surfaces without a shell also match here, while one with and one without do not.
    const bool shells = shell == other.shell || (shell && other.shell && same_shell(*shell, *other.shell));
    if (!shells || !same_grid(values, other.values) || primary_metadata != other.primary_metadata ||
        history != other.history || attributes.size() != other.attributes.size())
        return false;
    // Lanes are compared pairwise in insertion order, so the same lanes added as a, b and as b, a
    // make unequal surfaces. The loop tests only b's end, which is sound because the lane counts
    // were found equal above.
    auto a = attributes.begin();
    for (auto b = other.attributes.begin(); b != other.attributes.end(); ++a, ++b) {
        if (a->first != b->first || a->second.metadata != b->second.metadata ||
            !same_grid(a->second.values, b->second.values))
            return false;
    }
    return true;
}

}  // namespace revazuv
