/*
 * Pairs a shared, read-only triangle shell with one value per node and serves the result as
 * points, statistics, layers, contours and intersection input. Topology questions are passed
 * straight to the shell, while anything with a height or attribute combines shell nodes with a
 * value array by index. That pairing is the central rule: array and node list must have equal
 * length, which is checked on construction and by check_lane.
 */
#include "core/surface/tri_surface.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/shell/mesh_components.hpp"
#include "foundation/error.hpp"

namespace revazuv {
namespace {

void check_count(std::string_view op, std::size_t values, std::size_t nodes) {
    if (values != nodes)
        throw GeoError::geometry_mismatch(fmt::format("{}: {} lane values for {} shell nodes", op, values, nodes));
}

// Element-wise equality in which NaN equals NaN (an undefined node equals an
// undefined node).
bool same_values(std::span<const double> a, std::span<const double> b) noexcept {
    // Must come first, since the loop reads b at indices taken from a.
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k])))) return false;
    return true;
}

}  // namespace

TriSurface TriSurface::from_shell(std::shared_ptr<const MeshShell> shell, std::vector<double> values) {
    // A null shell raises InternalError, while a wrong value count below is a geometry mismatch.
    // Both checks run before the arguments are moved from.
    if (!shell) throw InternalError("TriSurface::from_shell: no shell");
    check_count("TriSurface::from_shell", values.size(), shell->nodes().size());
    TriSurface s;
    s.shell = std::move(shell);
    s.values = std::move(values);
    s.history = OperationHistory::from_entry("tri_surface.from_shell");
    return s;
}

void TriSurface::check_lane(std::string_view op, const std::vector<double>& lane_values) const {
    check_count(op, lane_values.size(), node_count());
}

// Copies the pointer, not the mesh, and leaves values unset. They must be filled before points()
// is called, which reads one value per node without checking.
TriSurface TriSurface::bare() const {
    TriSurface s;
    s.shell = shell;
    return s;
}

std::vector<Point3> TriSurface::points() const {
    const auto& nodes = shell->nodes();
    std::vector<Point3> out;
    out.reserve(nodes.size());
    for (std::size_t n = 0; n < nodes.size(); ++n) out.push_back({nodes[n][0], nodes[n][1], values[n]});
    return out;
}

std::array<double, 4> TriSurface::bbox() const noexcept {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // An inverted box lets the first real coordinate replace both limits. A shell without nodes
    // returns it unchanged, with minimum above maximum.
    std::array<double, 4> b = {inf, inf, -inf, -inf};
    // Comparisons with NaN are false, so a NaN coordinate never takes part.
    for (const NodeXY& p : shell->nodes()) {
        if (p[0] < b[0]) b[0] = p[0];
        if (p[1] < b[1]) b[1] = p[1];
        if (p[0] > b[2]) b[2] = p[0];
        if (p[1] > b[3]) b[3] = p[1];
    }
    return b;
}

Stats TriSurface::stats() const { return Stats::of(values); }

PointSet TriSurface::to_points() const {
    PointSet p = PointSet::from_coords(points());
    // Replaces the history that from_coords set up, so the points carry on this surface's record.
    p.history = history.with_entry("tri_surface.to_points()");
    return p;
}

std::uint64_t TriSurface::components() const { return revazuv::components(*shell); }

std::vector<WireEdge> TriSurface::wireframe_edges(std::optional<std::uint64_t> stride) const {
    return revazuv::wireframe_edges(*shell, stride);
}

Lattice TriSurface::infer_grid(double tolerance) const { return shell->infer_grid(tolerance); }

ValueLayer TriSurface::value_layer(std::optional<std::string_view> attr_name,
                                   std::optional<std::uint64_t> stride) const {
    Layer l = lane(attr_name);
    // Moving the label out leaves the values pointer intact, so both can be used in one call.
    return build_layer_strided(*shell, std::move(l.label), *l.values, stride);
}

IsoLines TriSurface::iso_lines(std::optional<double> interval, std::optional<std::vector<double>> levels,
                               std::optional<std::string_view> attr_name, std::optional<double> simplify) const {
    Layer l = lane(attr_name);
    // Levels are resolved from the chosen lane, not the primary values, so an interval follows the
    // range of what is being contoured.
    std::vector<double> chosen = resolve_levels(*l.values, interval, std::move(levels));
    IsoLines lines = contour::contour_trimesh(shell->nodes(), shell->triangles(), *l.values, chosen);
    return simplify_iso_lines(std::move(lines), simplify);
}

IntersectionMesh TriSurface::intersection_mesh() const {
    const auto& nodes = shell->nodes();
    // The shorter length wins, so a surface with mismatched values cannot cause a read past either
    // array.
    const std::size_t n = std::min(nodes.size(), values.size());
    IntersectionMesh m;
    m.vertices.reserve(n);
    for (std::size_t k = 0; k < n; ++k) m.vertices.push_back({nodes[k][0], nodes[k][1], values[k]});
    m.triangles = shell->triangles();
    return m;
}

std::optional<IntersectionView> TriSurface::intersection_view() const {
    const auto& nodes = shell->nodes();
    IntersectionView v;
    v.form = IntersectionView::Form::Triangles;
    v.vertex_count = std::min(nodes.size(), values.size());
    // Borrowed memory: xy points into the shell and zs into this surface, so the view is valid
    // only while both stay alive and unresized. Vertex k is read at xy[2k], xy[2k + 1] and zs[k].
    // Null covers the empty shell, where front() would be undefined.
    v.xy = nodes.empty() ? nullptr : nodes.front().data();
    v.xy_stride = 2;
    v.zs = values.data();
    v.z_stride = 1;
    v.triangles = shell->triangles();
    return v;
}

bool TriSurface::operator==(const TriSurface& other) const {
    // One shared shell settles the question without comparing meshes. Otherwise both must exist
    // and match in content.
    if (shell != other.shell && !(shell && other.shell && *shell == *other.shell)) return false;
    if (!same_values(values, other.values) || primary_metadata != other.primary_metadata || history != other.history ||
        attributes.size() != other.attributes.size())
        return false;
    // The sizes were found equal above, so advancing both iterators together cannot overrun. Lanes
    // are matched by position, which makes iteration order part of equality.
    auto a = attributes.begin();
    auto b = other.attributes.begin();
    for (; a != attributes.end(); ++a, ++b)
        if (a->first != b->first || a->second.metadata != b->second.metadata ||
            !same_values(a->second.values, b->second.values))
            return false;
    return true;
}

}  // namespace revazuv
