/*
 * Fits a regular lattice to points and pairs it with an edge polygon, and turns gridding methods
 * into keywords and back. infer_geometry_with_edge first tries the column/row attributes; an empty
 * result, not an exception, sends it on to the coordinate fit. Which path won decides how the
 * occupied edge is built later, so both that flag and the fit's cells are kept until the edge is
 * chosen. Bad input is reported as a GeoError, a broken internal assumption as an InternalError.
 */
#include "core/topology/geometry_inference.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/topology/lattice_fit.hpp"
#include "foundation/error.hpp"
#include "io/grid_bounds.hpp"

namespace revazuv {

const char* grid_method_keyword(GridMethod method) noexcept {
    switch (method) {
        case GridMethod::Nearest: return "nearest";
        case GridMethod::InverseDistance: return "idw";
        case GridMethod::MinimumCurvature: return "min_curvature";
    }
    return "?";
}

// The whole normalized word must match, so "near" gives nullopt. Case, outer blanks and a space or
// hyphen between words make no difference.
std::optional<GridMethod> parse_grid_method(std::string_view keyword) {
    const std::string k = point_data::normalize_attr_name(keyword);
    if (k == "nearest") return GridMethod::Nearest;
    if (k == "idw" || k == "inverse_distance" || k == "inversedistance") return GridMethod::InverseDistance;
    if (k == "min_curvature" || k == "mincurvature" || k == "minimum_curvature" || k == "minimumcurvature")
        return GridMethod::MinimumCurvature;
    return std::nullopt;
}

namespace points {

namespace {

[[noreturn]] void refuse(std::string msg) { throw GeoError::geometry_inference(std::move(msg)); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// True when two finite points share a key (x / t, y / t) rounded to integers.
bool has_duplicate_xy(std::span<const Point3> points, double tolerance) {
    // The floor keeps the divisor above zero. With t = 0.001, x values 0.0006 and 0.0014 both get
    // key 1, while 0.0004 and 0.0006 are closer together but get 0 and 1.
    const double t = std::max(tolerance, 1e-9);
    std::vector<std::pair<std::int64_t, std::int64_t>> keys;
    keys.reserve(points.size());
    for (const auto& p : points)
        if (std::isfinite(p.x) && std::isfinite(p.y))
            keys.emplace_back(round_saturating(p.x / t), round_saturating(p.y / t));
    // Sorting brings equal keys together, so comparing neighbours is enough.
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// Occupied edge of a lattice fitted to bare coordinates: each fitted node sits at its
// lattice position. Falls back to the perimeter only.
PolygonSet coordinate_occupied_edge(const Lattice& g, const CoordsFit& fit) {
    // Both counts are bounded by the fit; their product is what the arrays would hold.
    std::uint64_t nodes = 0;
    if (!grid_bounds::nodes_within(g.ncol, g.nrow, grid_bounds::kMaxNodes, nodes))
        refuse(fmt::format("inferred lattice has too many nodes for an occupied edge ({} x {})", g.ncol, g.nrow));
    // Nodes that no point was fitted to keep NaN.
    Array2D<double> x(g.ncol, g.nrow, kNaN), y(g.ncol, g.nrow, kNaN);
    for (const auto& [c, r] : fit.cells) {
        // Checked before the arrays are indexed. A cell out of range breaks the fit's own contract
        // and is not bad input, hence no refuse here.
        if (c < 0 || r < 0 || static_cast<std::uint64_t>(c) >= g.ncol || static_cast<std::uint64_t>(r) >= g.nrow)
            throw InternalError("fitted node outside its lattice");
        const auto [nx, ny] = g.node_xy(static_cast<std::uint64_t>(c), static_cast<std::uint64_t>(r));
        x(static_cast<std::uint64_t>(c), static_cast<std::uint64_t>(r)) = nx;
        y(static_cast<std::uint64_t>(c), static_cast<std::uint64_t>(r)) = ny;
    }
    // Only this path has a fallback; an occupied edge that fails on the index path reaches the
    // caller.
    try {
        return occupied_edge_from_node_arrays(x, y, nullptr);
    } catch (const GeoError&) {}
    return perimeter_edge_from_node_arrays(x, y);
}

}  // namespace

std::optional<Lattice> infer_grid_geometry_from_index_attrs(std::span<const Point3> points, const AttrColumns& attrs,
                                                            double tolerance) {
    // Runs before the attributes are looked up, and so covers the coordinate path too. The negated
    // comparison rejects zero and negatives, isfinite rejects NaN and infinity.
    if (!std::isfinite(tolerance) || !(tolerance > 0)) refuse("tolerance must be a finite positive number");
    if (!column_attribute(attrs) || !row_attribute(attrs)) return std::nullopt;
    return fit_grid_from_indexed(topology_indexed_points(points, attrs), tolerance);
}

InferredGeometry infer_geometry_with_edge(std::span<const Point3> points, const AttrColumns& attrs, GeometryEdge edge,
                                          double tolerance) {
    std::optional<Lattice> geometry = infer_grid_geometry_from_index_attrs(points, attrs, tolerance);
    // Must be recorded now: geometry is also filled by the coordinate fit below.
    const bool index_path = geometry.has_value();
    std::optional<CoordsFit> fit;
    if (!index_path) {
        try {
            fit = fit_grid_from_coords(points, tolerance);
        } catch (const GeoError& e) {
            // The hint replaces the error only if neither attribute exists and duplicates are
            // found; otherwise the fit's exception goes on unchanged. The duplicate scan costs
            // nothing when the fit succeeds.
            if (column_attribute(attrs) || row_attribute(attrs) || !has_duplicate_xy(points, tolerance)) throw;
            refuse(fmt::format(
                "{}; duplicate XY nodes were found and no column/row topology attributes are available. Petrel "
                "surface point exports can lose grid topology in plain IRAP-points form; an EarthVisionGrid export "
                "(or a point file carrying column/row) restores it. Note that topology alone does not make a mesh "
                "regular \xE2\x80\x94 if the recovered mesh is curvilinear it has no GridGeometry at all, and "
                "to_structured_surface is the exact representation",
                e.detail()));
        }
        geometry = fit->geometry;
    }
    const Lattice& g = *geometry;

    switch (edge) {
        case GeometryEdge::FullRect: return {g, PolygonSet::from_grid_geometry(g)};
        case GeometryEdge::ConvexHull: {
            // The hull is taken from the points themselves, not from lattice nodes, and leaves out
            // points whose x or y is not finite.
            std::vector<NodeXY> xy;
            xy.reserve(points.size());
            for (const auto& p : points)
                if (std::isfinite(p.x) && std::isfinite(p.y)) xy.push_back({p.x, p.y});
            auto hull = PolygonSet::convex_hull_xy(std::move(xy));
            // Collinear points give a closed ring without area: no hull.
            if (!hull || !(hull->area() > 0)) refuse("convex hull edge requires at least three non-collinear points");
            return {g, std::move(*hull)};
        }
        case GeometryEdge::Occupied:
            if (index_path) {
                const std::vector<IndexedPoint> indexed = topology_indexed_points(points, attrs);
                return {g, topology_occupied_edge_from_points(indexed)};
            }
            // fit has a value here, since a failed coordinate fit has already left by exception.
            return {g, coordinate_occupied_edge(g, *fit)};
    }
    throw InternalError("unknown geometry edge");
}

Lattice infer_geometry(std::span<const Point3> points, const AttrColumns& attrs, double tolerance) {
    return infer_geometry_with_edge(points, attrs, GeometryEdge::FullRect, tolerance).geometry;
}

}  // namespace points

}  // namespace revazuv
