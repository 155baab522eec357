#include "toolkit/gridding/idw.hpp"

#include "toolkit/foundation/cancel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace revazuv::idw {

namespace {

// Nodes handled together in one walk over the points. Each node keeps its own
// sums, added in input order, so the result is exactly that of one walk per node;
// the lanes only let the independent operations run side by side.
constexpr std::size_t kLanes = 4;
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));

// The value at up to kLanes nodes in one walk over the points: `node(l)` gives lane
// l's (column, row) for l < lanes (spare lanes repeat the last node and are not
// written), `write(l, v)` takes lane l's value.
template <class Node, class Write>
inline void idw_lanes(const gridding::LatticeFrame& frame, std::span<const gridding::XyzPoint> points,
                      std::size_t lanes, Node node, Write write) {
    const Lanes one = {1.0, 1.0, 1.0, 1.0};
    Lanes x, y;
    for (std::size_t l = 0; l < kLanes; ++l) {
        const auto [i, j] = node(l < lanes ? l : lanes - 1);
        const auto [nx, ny] = frame.node_xy(static_cast<double>(i), static_cast<double>(j));
        x[l] = nx;
        y[l] = ny;
    }
    Lanes sum = {0, 0, 0, 0}, wsum = {0, 0, 0, 0};
    double value[kLanes];
    bool hit[kLanes] = {false, false, false, false};
    for (const gridding::XyzPoint& p : points) {
        const double pz = p[2];
        const Lanes dx = p[0] - x, dy = p[1] - y;
        const Lanes d2 = dx * dx + dy * dy;
        const auto zero = d2 == 0.0;
        if (!(zero[0] | zero[1] | zero[2] | zero[3])) {
            const Lanes w = one / d2;
            sum += w * pz;
            wsum += w;
            continue;
        }
        // A point exactly on a node: the first such point gives that node its
        // value, and whatever that node gathers afterwards is ignored.
        for (std::size_t l = 0; l < kLanes; ++l) {
            if (d2[l] == 0.0) {
                if (!hit[l]) {
                    hit[l] = true;
                    value[l] = pz;
                }
            } else {
                const double w = 1.0 / d2[l];
                sum[l] += w * pz;
                wsum[l] += w;
            }
        }
    }
    for (std::size_t l = 0; l < lanes; ++l) {
        double v = std::numeric_limits<double>::quiet_NaN();
        if (hit[l])
            v = value[l];
        else if (wsum[l] > 0.0)
            v = sum[l] / wsum[l];
        write(l, v);
    }
}

}  // namespace

REVAZUV_VECTOR_CLONES Array2D<double> grid_idw(std::span<const gridding::XyzPoint> points, const Lattice& lattice) {
    Array2D<double> out = gridding::nan_grid(lattice);
    if (points.empty() || out.empty()) return out;

    const gridding::LatticeFrame frame(lattice);
    const std::size_t ncol = out.ncol(), nrow = out.nrow();
    double* dst = out.data();
    for (std::size_t i = 0; i < ncol; ++i) {
        cancel::check();
        for (std::size_t j0 = 0; j0 < nrow; j0 += kLanes) {
            idw_lanes(
                frame, points, std::min(kLanes, nrow - j0),
                [&](std::size_t l) {
                    return std::pair{i, j0 + l};
                },
                [&](std::size_t l, double v) { dst[i * nrow + j0 + l] = v; });
        }
    }
    return out;
}

REVAZUV_VECTOR_CLONES void grid_idw_at(std::span<const gridding::XyzPoint> points, const Lattice& lattice,
                                       std::span<const std::size_t> nodes, Array2D<double>& out) {
    if (points.empty()) return;
    const gridding::LatticeFrame frame(lattice);
    const auto nrow = static_cast<std::size_t>(lattice.nrow);
    double* dst = out.data();
    for (std::size_t k0 = 0; k0 < nodes.size(); k0 += kLanes) {
        if (k0 % (64 * kLanes) == 0) cancel::check();
        idw_lanes(
            frame, points, std::min(kLanes, nodes.size() - k0),
            [&](std::size_t l) {
                return std::pair{nodes[k0 + l] / nrow, nodes[k0 + l] % nrow};
            },
            [&](std::size_t l, double v) { dst[nodes[k0 + l]] = v; });
    }
}

}  // namespace revazuv::idw
