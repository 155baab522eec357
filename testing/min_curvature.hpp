// Test-only reference for minimum-curvature gridding: the same equations as
// MinCurvatureOperator (anchors snapped and averaged, 13-point tensioned stencil,
// ghost rule at the edges), assembled plainly and solved by a direct sparse LU
// (Eigen SparseLU with partial pivoting and one step of iterative refinement).
#pragma once

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "toolkit/gridding/grid_support.hpp"
#include "toolkit/gridding/min_curvature.hpp"

namespace revazuv::test_support {

// The exact solution of the assembled system (NaN grid when the LU fails), solved
// in Scalar (double, or long double for a check of the reference itself).
template <class Scalar = double>
Array2D<double> direct_min_curvature(std::span<const gridding::XyzPoint> points, const Lattice& lat) {
    const std::size_t ncol = lat.ncol, nrow = lat.nrow, nodes = ncol * nrow;
    std::vector<double> sum(nodes, 0.0), count(nodes, 0.0);
    for (const auto& p : points)
        if (const auto node = min_curvature::classify_sample(lat, p[0], p[1])) {
            const std::size_t k = node->first * nrow + node->second;
            sum[k] += p[2];
            count[k] += 1.0;
        }
    Array2D<double> grid(ncol, nrow, std::numeric_limits<double>::quiet_NaN());
    std::vector<int> unknown(nodes, -1);
    int n = 0;
    for (std::size_t k = 0; k < nodes; ++k) {
        if (count[k] > 0)
            grid.data()[k] = sum[k] / count[k];
        else
            unknown[k] = n++;
    }
    if (n == 0) return grid;
    std::vector<Eigen::Triplet<Scalar>> trip;
    using Vec = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
    Vec b = Vec::Zero(n);
    static constexpr int taps[13][2] = {{0, 0},  {-1, 0}, {1, 0},  {0, -1}, {0, 1},  {-1, -1}, {1, -1},
                                        {-1, 1}, {1, 1},  {-2, 0}, {2, 0},  {0, -2}, {0, 2}};
    static constexpr double w[13] = {16, -6.25, -6.25, -6.25, -6.25, 1.5, 1.5, 1.5, 1.5, 0.75, 0.75, 0.75, 0.75};
    for (std::size_t k = 0; k < nodes; ++k) {
        const int row = unknown[k];
        if (row < 0) continue;
        const auto i = static_cast<std::int64_t>(k / nrow), j = static_cast<std::int64_t>(k % nrow);
        auto sink = [&](std::uint64_t ii, std::uint64_t jj, double v) {
            const std::size_t t = ii * nrow + jj;
            if (unknown[t] >= 0)
                trip.emplace_back(row, unknown[t], Scalar(v));
            else
                b[row] -= Scalar(v) * Scalar(grid.data()[t]);
        };
        for (int t = 0; t < 13; ++t)
            mincurv_operator::accumulate(i + taps[t][0], j + taps[t][1], w[t], static_cast<std::int64_t>(ncol),
                                         static_cast<std::int64_t>(nrow), sink);
    }
    Eigen::SparseMatrix<Scalar> a(n, n);
    a.setFromTriplets(trip.begin(), trip.end());
    a.makeCompressed();
    Eigen::SparseLU<Eigen::SparseMatrix<Scalar>, Eigen::COLAMDOrdering<int>> lu;
    lu.compute(a);
    if (lu.info() != Eigen::Success) return Array2D<double>(ncol, nrow, std::numeric_limits<double>::quiet_NaN());
    Vec x = lu.solve(b);
    // Refinement with the residual summed in extended precision: the double LU's
    // solution is off by up to a few 1e-6 of the data's range on such lattices.
    // Four steps at least; on nearly singular layouts (a track-like set on 400 x 400
    // shrinks the corrections by about 0.3 a step) on while the corrections shrink,
    // to 1e-12 of the solution's largest magnitude.
    double previous = std::numeric_limits<double>::infinity();
    for (int step = 0; step < 40; ++step) {
        Vec r(n);
        for (int row = 0; row < n; ++row) r[row] = b[row];
        std::vector<long double> acc(static_cast<std::size_t>(n));
        for (int row = 0; row < n; ++row) acc[static_cast<std::size_t>(row)] = static_cast<long double>(b[row]);
        for (int col = 0; col < a.outerSize(); ++col)
            for (typename Eigen::SparseMatrix<Scalar>::InnerIterator it(a, col); it; ++it)
                acc[static_cast<std::size_t>(it.row())] -=
                    static_cast<long double>(it.value()) * static_cast<long double>(x[col]);
        for (int row = 0; row < n; ++row) r[row] = static_cast<Scalar>(acc[static_cast<std::size_t>(row)]);
        const Vec d = lu.solve(r);
        x += d;
        const double change = static_cast<double>(d.cwiseAbs().maxCoeff());
        if (step >= 3 && (!(change > 1e-12 * static_cast<double>(x.cwiseAbs().maxCoeff())) || change > 0.7 * previous))
            break;
        previous = change;
    }
    for (std::size_t k = 0; k < nodes; ++k)
        if (unknown[k] >= 0) grid.data()[k] = static_cast<double>(x[unknown[k]]);
    return grid;
}

}  // namespace revazuv::test_support
