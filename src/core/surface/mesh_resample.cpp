/*
 * Turns values scattered over mesh nodes into a surface on a regular lattice, gridding each layer
 * on its own. Both resample overloads collect the finite node points of each layer, pass them to
 * grid_lanes and end in finish, which replaces the history and primary metadata that grid_lanes
 * leaves. Since a node is dropped per layer, two layers of one surface may be gridded from
 * different sets of nodes.
 */
#include "core/surface/mesh_resample.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "toolkit/gridding/grid.hpp"

namespace revazuv {

namespace surface_convert {

namespace {

// Codes must not be blended: averaging 1 and 2 would give 1.5, which is no code. A layer without
// metadata (null) counts as continuous and keeps the requested method.
GridMethod method_for(const AttributeMetadata* metadata, GridMethod method) noexcept {
    return metadata != nullptr && metadata->categorical() ? GridMethod::Nearest : method;
}

Array2D<double> grid_points(const std::vector<XyzPoint>& points, const Lattice& target, GridMethod method) {
    // The method crosses into the toolkit as a bare number, so the enumerators' values have to
    // agree with the toolkit's numbering.
    return with_tools([&] { return gridding::grid(points, target, static_cast<std::uint8_t>(method)); });
}

}  // namespace

Surface grid_lanes(const std::vector<XyzPoint>& primary, const std::optional<AttributeMetadata>& primary_metadata,
                   const std::vector<LanePoints>& lanes, const Lattice& target, GridMethod method) {
    const GridMethod primary_method = method_for(primary_metadata ? &*primary_metadata : nullptr, method);
    Surface result = Surface::make(target, grid_points(primary, target, primary_method));
    OperationHistory history = OperationHistory::from_entry("points.from_coords");
    // Records the method really used for the primary layer, so a categorical one reads Nearest
    // here whatever was requested.
    history.push(fmt::format("points.to_surface(method={})", grid_method_name(primary_method)));
    result.history = std::move(history);
    for (const auto& [metadata, points] : lanes) {
        Array2D<double> grid = grid_points(points, target, method_for(&metadata, method));
        // The result is still local, so a refusal for one lane discards the primary grid and the
        // lanes already stored; the caller gets no partial surface.
        result.set_attr_with_metadata(metadata.id, std::move(grid), metadata);
    }
    return result;
}

}  // namespace surface_convert

namespace {

// [x, y, value] of the nodes paired with the values, where all three are finite: a
// node without a position (a NaN x or y, which a stored mesh may hold) would turn
// every distance-weighted node of the grid into NaN.
std::vector<gridding::XyzPoint> node_points(std::span<const NodeXY> nodes, std::span<const double> values) {
    const std::size_t n = std::min(nodes.size(), values.size());
    std::vector<gridding::XyzPoint> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double x = nodes[k][0], y = nodes[k][1], v = values[k];
        if (std::isfinite(x) && std::isfinite(y) && std::isfinite(v)) out.push_back({x, y, v});
    }
    return out;
}

// [x, y, value] of the structured nodes, rows outer, where all three are finite.
std::vector<gridding::XyzPoint> node_points(const StructuredShell& shell, const Array2D<double>& values) {
    const Array2D<double>& x = shell.x();
    const Array2D<double>& y = shell.y();
    // Checked before the loops because one (i, j), bounded by the shape of x, indexes all three
    // arrays.
    if (values.ncol() != x.ncol() || values.nrow() != x.nrow() || y.ncol() != x.ncol() || y.nrow() != x.nrow())
        throw InternalError("structured surface layer does not match its shell");
    std::vector<gridding::XyzPoint> out;
    out.reserve(values.size());
    for (std::size_t j = 0; j < x.nrow(); ++j) {
        for (std::size_t i = 0; i < x.ncol(); ++i) {
            const double px = x(i, j), py = y(i, j), v = values(i, j);
            if (std::isfinite(px) && std::isfinite(py) && std::isfinite(v)) out.push_back({px, py, v});
        }
    }
    return out;
}

// Needs a result fresh from grid_lanes, whose point-set history it overwrites with the source's
// plus one entry. That entry names the requested method, even where a categorical layer was
// gridded by Nearest.
template <class Source>
Surface finish(const Source& source, Surface result, const char* kind, const Lattice& target, GridMethod method) {
    result.primary_metadata = source.primary_metadata;
    result.history = source.history.with_entry(fmt::format("{}.resample(ncol={}, nrow={}, method={})", kind,
                                                           target.ncol, target.nrow, grid_method_name(method)));
    return result;
}

}  // namespace

Surface resample(const TriSurface& surface, const Lattice& target, GridMethod method) {
    const std::span<const NodeXY> nodes = surface.mesh().nodes();
    std::vector<surface_convert::LanePoints> lanes;
    lanes.reserve(surface.attributes.size());
    // A lane without one finite value still adds its empty point list, which gridding refuses, so
    // a single such lane fails the whole resample.
    for (const auto& [name, lane] : surface.attributes)
        lanes.emplace_back(lane.metadata, node_points(nodes, lane.values));
    Surface result = surface_convert::grid_lanes(node_points(nodes, surface.values), surface.primary_metadata, lanes,
                                                 target, method);
    return finish(surface, std::move(result), "tri_surface", target, method);
}

Surface resample(const StructuredMeshSurface& surface, const Lattice& target, GridMethod method) {
    const StructuredShell& shell = surface.mesh();
    std::vector<surface_convert::LanePoints> lanes;
    lanes.reserve(surface.attributes.size());
    // The map key is not passed on: grid_lanes names the lane by its metadata id, which equals the
    // key on a valid surface.
    for (const auto& [name, lane] : surface.attributes)
        lanes.emplace_back(lane.metadata, node_points(shell, lane.values));
    Surface result = surface_convert::grid_lanes(node_points(shell, surface.values), surface.primary_metadata, lanes,
                                                 target, method);
    return finish(surface, std::move(result), "structured_surface", target, method);
}

}  // namespace revazuv
