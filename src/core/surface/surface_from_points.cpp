/*
 * Turns point sets into regular or structured surfaces and masks regular surfaces with polygons.
 * Gridding and mesh building fill fresh arrays and move them into a `make` function, while
 * clipping fills a new surface node by node. The history is set last, after the steps that can
 * throw, and extends the source's own entries.
 */
#include "core/surface/surface_from_points.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/topology/geometry_inference.hpp"
#include "core/topology/lattice_fit.hpp"
#include "foundation/error.hpp"
#include "io/grid_bounds.hpp"
#include "toolkit/gridding/grid.hpp"

namespace revazuv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void refuse(std::string msg) { throw GeoError::geometry_inference(std::move(msg)); }

}  // namespace

Surface to_surface(const PointSet& set, const Lattice& geometry, GridMethod method) {
    std::vector<gridding::XyzPoint> xyz;
    xyz.reserve(set.points.size());
    for (const Point3& p : set.points) xyz.push_back({p.x, p.y, p.z});
    Array2D<double> grid = with_tools([&] { return gridding::grid(xyz, geometry, static_cast<std::uint8_t>(method)); });
    Surface s = Surface::make(geometry, std::move(grid));
    s.history = set.history.with_entry(fmt::format("points.to_surface(method={})", grid_method_name(method)));
    return s;
}

StructuredMeshSurface to_structured_surface(const PointSet& set, GeometryEdge edge, double tolerance) {
    const std::vector<IndexedPoint> indexed = points::topology_indexed_points(set.points, set.attrs);
    // The count is of points left after filtering, so a set of four with one NaN x is refused
    // here.
    if (indexed.size() <= 3) refuse("structured surface conversion requires at least four indexed points");

    // Must come before the three allocations below, whose size follows from the attribute values
    // and not from the number of points.
    const auto [cmin, rmin, ncol, nrow] = points::bounded_index_span(indexed, "structured surface");

    const auto nc = static_cast<std::size_t>(ncol), nr = static_cast<std::size_t>(nrow);
    Array2D<double> x(nc, nr, kNaN), y(nc, nr, kNaN), z(nc, nr, kNaN);
    for (const IndexedPoint& p : indexed) {
        // Both offsets lie within the checked spans.
        const auto i =
            static_cast<std::size_t>(static_cast<std::uint64_t>(p.column) - static_cast<std::uint64_t>(cmin));
        // Unsigned subtraction wraps modulo 2^64, so negative indices still give the right offset:
        // row -3 with rmin -5 gives 2.
        const auto j = static_cast<std::size_t>(static_cast<std::uint64_t>(p.row) - static_cast<std::uint64_t>(rmin));
        // Every placed point has a finite x, so a finite x marks a taken node.
        if (!std::isnan(x(i, j)))
            refuse(fmt::format("multiple points map to structured node column={}, row={}", p.column, p.row));
        x(i, j) = p.x;
        y(i, j) = p.y;
        z(i, j) = p.z;
    }

    // The nominal geometry only describes the mesh: a set that fits no lattice, or a
    // fit that fails, leaves none.
    std::optional<Lattice> nominal;
    try {
        nominal = points::infer_grid_geometry_from_index_attrs(set.points, set.attrs, tolerance);
    } catch (const GeoError&) {
        // Just GeoError is absorbed; another exception, such as std::bad_alloc, still leaves the
        // function.
        nominal.reset();
    }
    // Must run before `make`, which moves from the arrays and the nominal lattice. A FullRect edge
    // without a nominal lattice is refused in this call.
    PolygonSet outline = points::structured_edge(x, y, &z, nominal, edge);
    StructuredMeshSurface s =
        StructuredMeshSurface::make(std::move(x), std::move(y), std::move(z), std::move(nominal), std::move(outline));
    s.history = set.history.with_entry(fmt::format("points.to_structured_surface(edge={})", geometry_edge_name(edge)));
    return s;
}

Surface clip(const PolygonSet& mask, const Surface& surface) {
    const std::size_t ncol = surface.values.ncol(), nrow = surface.values.nrow();
    Surface out;
    out.geom = surface.geom;
    // Starting from NaN means an empty mask needs no branch of its own: everything simply stays
    // masked.
    out.values = Array2D<double>(ncol, nrow, kNaN);

    // The mask comes from a scan of each lattice column with the rings' crossings.
    if (!mask.polygons.empty() && ncol > 0 && nrow > 0) {
        const std::vector<std::uint8_t> inside = mask.contains_lattice(surface.geom, ncol, nrow);
        const double* src = surface.values.data();
        double* dst = out.values.data();
        // One flat index serves flags, source and result, so contains_lattice must use Array2D's
        // storage order.
        for (std::size_t k = 0; k < inside.size(); ++k)
            if (inside[k]) dst[k] = src[k];
    }

    out.history = surface.history;
    out.history.extend_prefixed("mask", mask.history);
    out.history.push("polygons.clip(surface)");
    return out;
}

}  // namespace revazuv
