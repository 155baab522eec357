#include "core/surface/earthvision_import.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/grid_bounds.hpp"

namespace revazuv::earthvision {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^64: the first value no unsigned 64-bit index holds.
constexpr double kTwoPow64 = 18446744073709551616.0;
// Mesh shells label nodes with 32-bit signed column and row numbers.
constexpr std::uint64_t kMaxAxisPositions = std::uint64_t{1} << 31;

}  // namespace

std::uint64_t earthvision_index(std::string_view name, double value) {
    if (!std::isfinite(value) || value < 0 || value - std::trunc(value) > 1e-9)
        throw GeoError::geometry_inference(
            fmt::format("EarthVision {} index must be a finite non-negative integer, got {}", name, fmt_num(value)));
    if (value >= kTwoPow64)
        throw GeoError::geometry_inference(
            fmt::format("EarthVision {} index exceeds platform range: {}", name, fmt_num(value)));
    return static_cast<std::uint64_t>(value);
}

std::uint64_t max_mesh_positions(std::uint64_t nodes) noexcept { return grid_bounds::max_padded_nodes(nodes); }

EarthVisionMesh place_nodes(const EarthVisionGridData& grid) {
    const std::vector<EarthVisionNode>& nodes = grid.nodes;
    if (nodes.empty()) throw GeoError::geometry_inference("EarthVision grid contains no data nodes");

    bool all_indexed = true, any_index = false;
    for (const EarthVisionNode& n : nodes) {
        const bool c = n.column.has_value(), r = n.row.has_value();
        all_indexed = all_indexed && c && r;
        any_index = any_index || c || r;
    }
    if (any_index && !all_indexed)
        throw GeoError::geometry_inference("EarthVision grid mixes indexed and unindexed nodes");
    if (!any_index && !grid.grid_size)
        throw GeoError::geometry_inference("EarthVision grid needs column/row fields or a Grid_size directive");

    // Position of node k as (column, row) from 0, k in file order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> at(nodes.size());
    std::uint64_t ncol = 0, nrow = 0;
    if (all_indexed) {
        std::uint64_t cmin = std::numeric_limits<std::uint64_t>::max(), cmax = 0;
        std::uint64_t rmin = cmin, rmax = 0;
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const std::uint64_t c = earthvision_index("column", *nodes[k].column);
            const std::uint64_t r = earthvision_index("row", *nodes[k].row);
            at[k] = {c, r};
            cmin = std::min(cmin, c);
            cmax = std::max(cmax, c);
            rmin = std::min(rmin, r);
            rmax = std::max(rmax, r);
        }
        // Indices stay below 2^64 - 2048 (the largest double under 2^64), so the
        // spans cannot wrap. They are compared with the Grid_size before their size
        // is judged.
        ncol = cmax - cmin + 1;
        nrow = rmax - rmin + 1;
        // Writers often leave out outer rows and columns that are wholly undefined: the
        // indexes then span less than the Grid_size while every one of them lies in
        // 1..ncol and 1..nrow of it. Each node keeps its own place in that lattice and
        // the nodes left out are absent, like holes inside.
        bool in_declared = false;
        if (grid.grid_size && *grid.grid_size != std::make_pair(ncol, nrow)) {
            const auto [gc, gr] = *grid.grid_size;
            if (!(cmin >= 1 && cmax <= gc && rmin >= 1 && rmax <= gr))
                throw GeoError::geometry_mismatch(fmt::format(
                    "EarthVision Grid_size ({}, {}) disagrees with column/row topology ({}, {})", gc, gr, ncol, nrow));
            in_declared = true;
            cmin = rmin = 1;
            ncol = gc;
            nrow = gr;
        }
        // Spans and sizes are judged before anything is set aside.
        const bool too_wide = ncol > kMaxAxisPositions || nrow > kMaxAxisPositions;
        if (too_wide || ncol * nrow > max_mesh_positions(nodes.size())) {
            if (in_declared)
                throw GeoError::geometry_inference(fmt::format(
                    "EarthVision Grid_size {} x {} holds too many positions for {} nodes", ncol, nrow, nodes.size()));
            throw GeoError::geometry_inference(fmt::format(
                "EarthVision column/row indices span too many positions (columns {} to {}, rows {} to {}) for {} nodes",
                cmin, cmax, rmin, rmax, nodes.size()));
        }
        for (auto& [c, r] : at) {
            c -= cmin;
            r -= rmin;
        }
    } else {
        const auto [gc, gr] = *grid.grid_size;
        if (gc != 0 && gr > std::numeric_limits<std::uint64_t>::max() / gc)
            throw GeoError::geometry_mismatch(
                fmt::format("EarthVision Grid_size {} x {} product overflows the unsigned 64-bit count", gc, gr));
        if (gc * gr != nodes.size())
            throw GeoError::geometry_mismatch(
                fmt::format("EarthVision Grid_size {} x {} expects {} nodes, found {}", gc, gr, gc * gr, nodes.size()));
        ncol = gc;
        nrow = gr;
        for (std::size_t k = 0; k < nodes.size(); ++k) at[k] = {k % gc, k / gc};
    }

    EarthVisionMesh mesh{Array2D<double>(ncol, nrow, kNaN), Array2D<double>(ncol, nrow, kNaN),
                         Array2D<double>(ncol, nrow, kNaN)};
    std::vector<std::uint8_t> taken(static_cast<std::size_t>(ncol * nrow), 0);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const auto [i, j] = at[k];
        std::uint8_t& t = taken[i * nrow + j];
        if (t)
            throw GeoError::geometry_inference(
                fmt::format("multiple EarthVision nodes map to column={}, row={}", i + 1, j + 1));
        t = 1;
        mesh.x(i, j) = nodes[k].x;
        mesh.y(i, j) = nodes[k].y;
        mesh.z(i, j) = nodes[k].z;
    }
    return mesh;
}

}  // namespace revazuv::earthvision
