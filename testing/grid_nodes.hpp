// Test support: the defined nodes of the real rotated IRAP grid in the shared data
// folder, as points at their lattice positions, with the file's own column and row.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/point3.hpp"
#include "io/irap.hpp"
#include "testing/files.hpp"

namespace revazuv::test_support {

struct GridNodes {
    SurfaceData grid;
    std::vector<Point3> points;  // defined nodes, row by row, z = the node value
    std::vector<std::int64_t> col, row;
    std::int64_t imin = 0, imax = 0, jmin = 0, jmax = 0;
    std::uint64_t complete_cells = 0;  // cells whose four corners are defined
};

// Empty `points` when the shared folder is absent.
inline GridNodes real_grid_nodes() {
    GridNodes g;
    const std::string path = shared_data("irap/topreek_rota.fgr");
    if (path.empty()) return g;
    g.grid = irap::load_irap_classic(path);
    const auto& geo = g.grid.geometry;
    g.imin = g.jmin = INT64_MAX;
    g.imax = g.jmax = INT64_MIN;
    for (std::uint64_t j = 0; j < geo.nrow; ++j)
        for (std::uint64_t i = 0; i < geo.ncol; ++i) {
            const double v = g.grid.values(i, j);
            if (std::isnan(v)) continue;
            auto [x, y] = geo.node_xy(i, j);
            g.points.push_back({x, y, v});
            const auto si = static_cast<std::int64_t>(i), sj = static_cast<std::int64_t>(j);
            g.col.push_back(si);
            g.row.push_back(sj);
            g.imin = std::min(g.imin, si);
            g.imax = std::max(g.imax, si);
            g.jmin = std::min(g.jmin, sj);
            g.jmax = std::max(g.jmax, sj);
        }
    for (std::uint64_t i = 0; i + 1 < geo.ncol; ++i)
        for (std::uint64_t j = 0; j + 1 < geo.nrow; ++j)
            if (!std::isnan(g.grid.values(i, j)) && !std::isnan(g.grid.values(i + 1, j)) &&
                !std::isnan(g.grid.values(i, j + 1)) && !std::isnan(g.grid.values(i + 1, j + 1)))
                ++g.complete_cells;
    return g;
}

}  // namespace revazuv::test_support
