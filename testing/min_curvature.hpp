// Test-only reference for minimum-curvature gridding: the same equations as
// MinCurvatureOperator (anchors snapped and averaged, 13-point tensioned stencil,
// ghost rule at the edges), assembled plainly and solved by a direct sparse LU
// (Eigen SparseLU with partial pivoting, in the ordering asked for), refined with
// residuals summed exactly until the corrections stop shrinking.
#pragma once

#include <Eigen/Dense>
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
template <class Scalar = double, class Ordering = Eigen::COLAMDOrdering<int>>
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
    Eigen::SparseLU<Eigen::SparseMatrix<Scalar>, Ordering> lu;
    lu.compute(a);
    if (lu.info() != Eigen::Success) return Array2D<double>(ncol, nrow, std::numeric_limits<double>::quiet_NaN());
    Vec x = lu.solve(b);
    // Refinement with residuals summed exactly: every product of a coefficient (a
    // multiple of 1/4 of a few bits) and a double is exact in long double, and the
    // sum is carried with its rounding error (Neumaier), so the residual is right to
    // its last bit whatever the cancellation (on nearly singular layouts a plain
    // long double sum leaves errors of 1e-4 of the data's range).
    std::vector<long double> acc(static_cast<std::size_t>(n)), carry(static_cast<std::size_t>(n));
    // r = rhs - A v (rhs null: zero), rounded once.
    const auto exact_residual = [&](const Vec* rhs, const Vec& v) {
        for (int row = 0; row < n; ++row) {
            acc[static_cast<std::size_t>(row)] = rhs ? static_cast<long double>((*rhs)[row]) : 0.0L;
            carry[static_cast<std::size_t>(row)] = 0.0L;
        }
        for (int col = 0; col < a.outerSize(); ++col)
            for (typename Eigen::SparseMatrix<Scalar>::InnerIterator it(a, col); it; ++it) {
                const auto row = static_cast<std::size_t>(it.row());
                const long double p = -static_cast<long double>(it.value()) * static_cast<long double>(v[col]);
                const long double t = acc[row] + p;
                carry[row] += std::abs(acc[row]) >= std::abs(p) ? (acc[row] - t) + p : (p - t) + acc[row];
                acc[row] = t;
            }
        Vec r(n);
        for (int row = 0; row < n; ++row)
            r[row] = static_cast<Scalar>(acc[static_cast<std::size_t>(row)] + carry[static_cast<std::size_t>(row)]);
        return r;
    };
    // Each correction: the LU's, or where the LU is too inaccurate for the system's
    // condition to contract on its own, full GMRES on A d = r with the LU as its
    // preconditioner (applied to the left, Householder-free: the basis is kept small
    // and orthogonalised twice), to 1e-10 of r.
    const auto correction = [&](const Vec& r) -> Vec {
        constexpr int kBasis = 60;
        const Vec z0 = lu.solve(r);
        const Scalar beta = z0.norm();
        if (!(beta > 0)) return Vec::Zero(n);
        std::vector<Vec> v{z0 / beta};
        Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> h =
            Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>::Zero(kBasis + 1, kBasis);
        int used = 0;
        Vec coef;
        for (int j = 0; j < kBasis; ++j) {
            Vec w = lu.solve(Vec(-exact_residual(nullptr, v[static_cast<std::size_t>(j)])));
            for (int pass = 0; pass < 2; ++pass)
                for (int i = 0; i <= j; ++i) {
                    const Scalar hij = v[static_cast<std::size_t>(i)].dot(w);
                    h(i, j) += hij;
                    w -= hij * v[static_cast<std::size_t>(i)];
                }
            h(j + 1, j) = w.norm();
            used = j + 1;
            Vec e1 = Vec::Zero(used + 1);
            e1[0] = beta;
            coef = h.topLeftCorner(used + 1, used).colPivHouseholderQr().solve(e1);
            const Scalar left = (h.topLeftCorner(used + 1, used) * coef - e1).norm();
            if (!(h(j + 1, j) > 0) || !(left > Scalar(1e-10) * beta)) break;
            v.push_back(w / h(j + 1, j));
        }
        Vec d = Vec::Zero(n);
        for (int i = 0; i < used; ++i) d += coef[i] * v[static_cast<std::size_t>(i)];
        return d;
    };
    // Four steps at least; then on while the corrections shrink, to 1e-12 of the
    // solution's largest magnitude. The LU's own corrections first; GMRES from the
    // first step whose correction does not shrink to a tenth.
    double previous = std::numeric_limits<double>::infinity();
    bool krylov = false;
    for (int step = 0; step < 40; ++step) {
        const Vec r = exact_residual(&b, x);
        const Vec d = krylov ? correction(r) : Vec(lu.solve(r));
        x += d;
        const double change = static_cast<double>(d.cwiseAbs().maxCoeff());
        const bool settled = !(change > 1e-12 * static_cast<double>(x.cwiseAbs().maxCoeff()));
        if (!krylov && step >= 1 && !settled && change > 0.1 * previous) {
            krylov = true;
            previous = std::numeric_limits<double>::infinity();
            continue;
        }
        if (step >= 3 && (settled || change > 0.7 * previous)) break;
        previous = change;
    }
    for (std::size_t k = 0; k < nodes; ++k)
        if (unknown[k] >= 0) grid.data()[k] = static_cast<double>(x[unknown[k]]);
    return grid;
}

}  // namespace revazuv::test_support
