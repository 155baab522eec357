#include "toolkit/gridding/min_curvature.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/grids.hpp"
#include "toolkit/foundation/error.hpp"
#include "toolkit/gridding/idw.hpp"
#include "testing/random.hpp"
#include "testing/scale.hpp"

using revazuv::AlgoError;
using revazuv::AlgoKind;
using revazuv::Array2D;
using revazuv::Lattice;
using revazuv::MinCurvatureOperator;
using revazuv::gridding::XyPoint;
using revazuv::gridding::XyzPoint;
using revazuv::min_curvature::classify_sample;
using revazuv::min_curvature::grid_min_curvature;
using revazuv::min_curvature::z_at;
using revazuv::test_support::same_grid;
namespace mincurv_operator = revazuv::mincurv_operator;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kSingular =
    "invalid argument: MinCurvatureOperator: conditioning system is singular (too few / collinear hard anchors to "
    "pin the surface)";

// A point exactly on node (i, j) (plus an offset in index units).
XyzPoint on_node(const Lattice& lat, double fi, double fj, double z) {
    const auto [x, y] = lat.node_xy_f(fi, fj);
    return {x, y, z};
}

std::vector<XyPoint> positions(const std::vector<XyzPoint>& pts) {
    std::vector<XyPoint> xy;
    for (const auto& p : pts) xy.push_back({p[0], p[1]});
    return xy;
}

std::string factor_failure(const Lattice& lat, const std::vector<XyzPoint>& pts,
                           std::size_t budget = revazuv::kMinCurvatureMemoryBudget) {
    try {
        MinCurvatureOperator::factor(lat, positions(pts), budget);
    } catch (const AlgoError& e) {
        return e.what();
    }
    return "no failure";
}

// Largest |update the relaxation would still make| over the free nodes: small once
// the sweeps have converged.
double relaxation_residual(const Array2D<double>& g,
                           const std::vector<std::pair<std::uint64_t, std::uint64_t>>& fixed) {
    const std::span<const double> all(g.data(), g.size());
    double worst = 0;
    for (std::size_t i = 0; i < g.ncol(); ++i)
        for (std::size_t j = 0; j < g.nrow(); ++j) {
            bool is_fixed = false;
            for (auto [fi, fj] : fixed) is_fixed |= fi == i && fj == j;
            if (is_fixed) continue;
            auto z = [&](int di, int dj) {
                return z_at(all, g.ncol(), g.nrow(), std::int64_t(i) + di, std::int64_t(j) + dj);
            };
            const double s4 = z(-1, 0) + z(1, 0) + z(0, -1) + z(0, 1);
            const double sd = z(-1, -1) + z(1, -1) + z(-1, 1) + z(1, 1);
            const double sf = z(-2, 0) + z(2, 0) + z(0, -2) + z(0, 2);
            const double target = (6.25 * s4 - 1.5 * sd - 0.75 * sf) / 16.0;
            worst = std::max(worst, std::abs(target - g(i, j)));
        }
    return worst;
}

// ||A z - b|| / ||b|| of a solved grid, from the stencil alone: at an unknown node
// the stencil over the whole grid is (A z - b), and over the anchors alone it is -b.
double system_residual(const Array2D<double>& g, const std::vector<bool>& anchored) {
    const std::size_t ncol = g.ncol(), nrow = g.nrow();
    std::vector<double> anchors_only(g.size(), 0.0);
    for (std::size_t k = 0; k < g.size(); ++k)
        if (anchored[k]) anchors_only[k] = g.data()[k];
    const std::span<const double> all(g.data(), g.size());
    auto stencil = [&](std::span<const double> z, std::int64_t i, std::int64_t j) {
        auto at = [&](int di, int dj) { return z_at(z, ncol, nrow, i + di, j + dj); };
        return 16 * at(0, 0) - 6.25 * (at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1)) +
               1.5 * (at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1)) +
               0.75 * (at(-2, 0) + at(2, 0) + at(0, -2) + at(0, 2));
    };
    double rr = 0, bb = 0;
    for (std::size_t i = 0; i < ncol; ++i)
        for (std::size_t j = 0; j < nrow; ++j) {
            if (anchored[i * nrow + j]) continue;
            const double r = stencil(all, std::int64_t(i), std::int64_t(j));
            const double b = stencil(anchors_only, std::int64_t(i), std::int64_t(j));
            rr += r * r;
            bb += b * b;
        }
    return std::sqrt(rr / bb);
}

// Which lattice nodes the points anchor, and the points' values in order.
std::pair<std::vector<bool>, std::vector<double>> anchors_of(const Lattice& lat, const std::vector<XyzPoint>& pts) {
    std::vector<bool> anchored(lat.ncol * lat.nrow, false);
    std::vector<double> z;
    for (const auto& p : pts) {
        if (auto node = classify_sample(lat, p[0], p[1])) anchored[node->first * lat.nrow + node->second] = true;
        z.push_back(p[2]);
    }
    return {std::move(anchored), std::move(z)};
}

// Solves, checks the residual the operator reports and an independent one, and holds
// a multigrid surface within `agree` of the direct one, which the direct run (first)
// leaves in `direct`.
void check_solve(MinCurvatureOperator& op, const std::vector<double>& z, const std::vector<bool>& anchored,
                 bool is_direct, Array2D<double>& direct, double agree) {
    const Array2D<double> g = op.solve(z);
    EXPECT_LT(op.last_residual(), 1e-9);
    EXPECT_LT(system_residual(g, anchored), 1e-9);
    if (is_direct) {
        direct = g;
        return;
    }
    double worst = 0;
    for (std::size_t k = 0; k < g.size(); ++k) worst = std::max(worst, std::abs(g.data()[k] - direct.data()[k]));
    EXPECT_LT(worst, agree);
}

// Points spread pseudo-randomly over the lattice's extent, z a smooth surface.
std::vector<XyzPoint> scattered(const Lattice& lat, int count, double zmin, double zmax, unsigned seed) {
    std::vector<XyzPoint> pts;
    unsigned state = seed;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    const double wi = double(lat.ncol - 1), wj = double(lat.nrow - 1);
    for (int k = 0; k < count; ++k) {
        const double fi = next() * wi, fj = next() * wj;
        const double t = 0.5 + 0.5 * std::sin(fi / wi * 5.0 + 1.0) * std::cos(fj / wj * 3.0);
        pts.push_back(on_node(lat, fi, fj, zmin + (zmax - zmin) * t));
    }
    return pts;
}

}  // namespace

TEST(MinCurvature, ClassifySample) {
    const Lattice lat{10, 20, 2, 3, 6, 4, 0, false};
    using Node = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    struct Case {
        double fi, fj;
        Node expected;
    };
    const Case cases[] = {
        {0, 0, Node({0, 0})},     {-0.49, 0, Node({0, 0})},   {-0.5, 0, std::nullopt}, {0, -0.5, std::nullopt},
        {2.5, 1.5, Node({3, 2})}, {5.49, 3.49, Node({5, 3})}, {5.5, 0, std::nullopt},  {0, 3.5, std::nullopt},
        {1e30, 0, std::nullopt},  {-1e30, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto [x, y] = lat.node_xy_f(c.fi, c.fj);
        EXPECT_EQ(classify_sample(lat, x, y), c.expected) << c.fi << ", " << c.fj;
    }
    EXPECT_EQ(classify_sample(lat, kNaN, 20), std::nullopt);
    EXPECT_EQ(classify_sample(Lattice{10, 20, 0, 3, 6, 4, 0, false}, 10, 20), std::nullopt);
    EXPECT_EQ(classify_sample(Lattice{10, 20, 2, 3, 6, 4, kNaN, false}, 10, 20), std::nullopt);

    const Lattice rot{468895.125, 5932889.5, 20, 25, 6, 4, 140.000015, true};
    const auto [x, y] = rot.node_xy(4, 3);
    EXPECT_EQ(classify_sample(rot, x, y), Node({4, 3}));
}

TEST(MinCurvature, GhostRuleExtendsTheGridLinearly) {
    // z(i, j) = i*i + 10*j*j + i*j on a 3 x 4 lattice: not linear, so each fold shows.
    const std::uint64_t ncol = 3, nrow = 4;
    std::vector<double> g(ncol * nrow);
    auto f = [](double i, double j) { return i * i + 10 * j * j + i * j; };
    for (std::uint64_t i = 0; i < ncol; ++i)
        for (std::uint64_t j = 0; j < nrow; ++j) g[i * nrow + j] = f(double(i), double(j));
    auto in = [&](int i, int j) { return g[std::size_t(i) * nrow + std::size_t(j)]; };
    struct Case {
        int i, j;
        double expected;
    };
    const double zm1_0 = 2 * in(0, 0) - in(1, 0);
    const double zm1_1 = 2 * in(0, 1) - in(1, 1);
    const Case cases[] = {
        {1, 2, in(1, 2)},
        {-1, 0, zm1_0},
        {-2, 0, 2 * zm1_0 - in(0, 0)},
        {3, 1, 2 * in(2, 1) - in(1, 1)},
        {4, 1, 2 * (2 * in(2, 1) - in(1, 1)) - in(2, 1)},
        {1, -1, 2 * in(1, 0) - in(1, 1)},
        {1, 5, 2 * (2 * in(1, 3) - in(1, 2)) - in(1, 3)},
        // Corner: the column is folded first, each of its terms by the row.
        {-1, -1, 2 * (2 * in(0, 0) - in(0, 1)) - (2 * in(1, 0) - in(1, 1))},
        {-1, 1, zm1_1},
    };
    for (const Case& c : cases) EXPECT_EQ(z_at(g, ncol, nrow, c.i, c.j), c.expected) << c.i << ", " << c.j;
    // Far out it is still the straight line through the two edge nodes.
    EXPECT_DOUBLE_EQ(z_at(g, ncol, nrow, -1000, 2), 1001 * in(0, 2) - 1000 * in(1, 2));
    // The rule needs two nodes along the axis it extends.
    const std::vector<double> one_col{1, 2, 3};
    EXPECT_EQ(z_at(one_col, 1, 3, 0, -1), 0.0);
    EXPECT_TRUE(std::isnan(z_at(one_col, 1, 3, -1, 0)));
}

// Folding a coefficient and evaluating the ghost rule are two views of one linear
// rule: sum(folded w * z) must equal w * z_at for every node the stencil reaches.
TEST(MinCurvature, AccumulateFoldsLikeTheGhostRule) {
    const std::int64_t ncol = 4, nrow = 5;
    std::vector<double> g(std::size_t(ncol * nrow));
    for (std::size_t k = 0; k < g.size(); ++k) g[k] = std::sin(1.7 * double(k)) * 10;
    for (std::int64_t i = -2; i < ncol + 2; ++i)
        for (std::int64_t j = -2; j < nrow + 2; ++j) {
            double sum = 0;
            auto sink = [&](std::uint64_t ii, std::uint64_t jj, double w) {
                ASSERT_LT(ii, std::uint64_t(ncol));
                ASSERT_LT(jj, std::uint64_t(nrow));
                sum += w * g[ii * std::uint64_t(nrow) + jj];
            };
            mincurv_operator::accumulate(i, j, 0.75, ncol, nrow, sink);
            EXPECT_NEAR(sum, 0.75 * z_at(g, ncol, nrow, i, j), 1e-11) << i << ", " << j;
        }
    std::map<std::pair<std::uint64_t, std::uint64_t>, double> corner;
    auto collect = [&](std::uint64_t i, std::uint64_t j, double w) { corner[{i, j}] += w; };
    mincurv_operator::accumulate(-1, -1, 1.5, ncol, nrow, collect);
    const std::map<std::pair<std::uint64_t, std::uint64_t>, double> expected{
        {{0, 0}, 6.0}, {{0, 1}, -3.0}, {{1, 0}, -3.0}, {{1, 1}, 1.5}};
    EXPECT_EQ(corner, expected);
}

TEST(MinCurvature, NodesAllCoveredTakeTheirMeansWithoutAMatrix) {
    const Lattice lat{5, -5, 2, 2, 3, 2, 30, false};
    std::vector<XyzPoint> pts;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) pts.push_back(on_node(lat, i + 0.2, j - 0.3, 10.0 * i + j));
    pts.push_back(on_node(lat, 2, 1, 31.0));  // a second point on node (2, 1): mean (21 + 31) / 2
    MinCurvatureOperator op = MinCurvatureOperator::factor(lat, positions(pts));
    EXPECT_FALSE(op.has_matrix());
    EXPECT_EQ(op.anchor_count(), 6u);
    EXPECT_EQ(op.unknown_count(), 0u);
    std::vector<double> z;
    for (const auto& p : pts) z.push_back(p[2]);
    const Array2D<double> g = op.solve(z);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(g(i, j), i == 2 && j == 1 ? 26.0 : 10.0 * i + j);
    EXPECT_TRUE(same_grid(grid_min_curvature(pts, lat), g));
}

// Bilinear functions satisfy the stencil and the ghost rule, so four corner
// anchors pin them exactly; both unknown numberings and a rotated, flipped lattice.
TEST(MinCurvature, FourCornersReproduceABilinearFunction) {
    struct Case {
        std::string name;
        Lattice lat;
        double outside_fi;  // an extra point there snaps to nothing
    };
    const Case cases[] = {
        {"6x4", Lattice{0, 0, 1, 1, 6, 4, 0, false}, -0.5},
        {"4x6", Lattice{0, 0, 1, 1, 4, 6, 0, false}, -0.5},
        {"5x5_rotated_flipped", Lattice{461000, 5932000, 25, 12.5, 5, 5, 140.000015, true}, -0.6},
        {"9x7", Lattice{-3, 8, 0.5, 2, 9, 7, -20, false}, -0.6},
    };
    auto f = [](double i, double j) { return 3.0 + 2.0 * i - 1.5 * j + 0.25 * i * j; };
    auto g2 = [](double i, double j) { return -7.0 + 0.5 * i + 4.0 * j - 1.0 * i * j; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double a = double(c.lat.ncol - 1), b = double(c.lat.nrow - 1);
        const std::vector<std::pair<double, double>> corners{{0, 0}, {a, 0}, {0, b}, {a, b}};
        std::vector<XyzPoint> pts;
        for (auto [i, j] : corners) pts.push_back(on_node(c.lat, i, j, 0));
        // A point half a step or more outside snaps to nothing and must not disturb the surface.
        pts.push_back(on_node(c.lat, c.outside_fi, 1, 1e6));
        MinCurvatureOperator op = MinCurvatureOperator::factor(c.lat, positions(pts));
        EXPECT_TRUE(op.has_matrix());
        EXPECT_EQ(op.ridge(), 0.0);
        EXPECT_EQ(op.anchor_count(), 4u);
        EXPECT_EQ(op.point_count(), 5u);
        EXPECT_LE(op.half_bandwidth(), 2 * std::min(c.lat.ncol, c.lat.nrow) + 1);
        // One factorisation serves several z sets.
        for (auto fn : {+f, +g2}) {
            std::vector<double> z;
            for (auto [i, j] : corners) z.push_back(fn(i, j));
            z.push_back(1e6);
            const Array2D<double> grid = op.solve(z);
            for (std::uint64_t i = 0; i < c.lat.ncol; ++i)
                for (std::uint64_t j = 0; j < c.lat.nrow; ++j) EXPECT_NEAR(grid(i, j), fn(double(i), double(j)), 1e-9);
        }
        std::vector<XyzPoint> with_z = pts;
        for (std::size_t k = 0; k < 4; ++k) with_z[k][2] = f(corners[k].first, corners[k].second);
        const Array2D<double> grid = grid_min_curvature(with_z, c.lat);
        for (std::uint64_t i = 0; i < c.lat.ncol; ++i)
            for (std::uint64_t j = 0; j < c.lat.nrow; ++j) EXPECT_NEAR(grid(i, j), f(double(i), double(j)), 1e-9);
    }
}

TEST(MinCurvature, OperatorFailures) {
    EXPECT_EQ(factor_failure(Lattice{0, 0, 1, 1, 1, 5, 0, false}, {{0, 0, 1}}),
              "invalid geometry: MinCurvatureOperator::factor: lattice must be at least 2x2");
    EXPECT_EQ(factor_failure(Lattice{0, 0, 1, 1, 5, 1, 0, false}, {{0, 0, 1}}),
              "invalid geometry: MinCurvatureOperator::factor: lattice must be at least 2x2");

    const Lattice lat{0, 0, 1, 1, 6, 4, 0, false};
    MinCurvatureOperator op = MinCurvatureOperator::factor(lat, std::vector<XyPoint>{{0, 0}, {5, 0}, {0, 3}, {5, 3}});
    try {
        op.solve(std::vector<double>{1, 2, 3});
        ADD_FAILURE() << "expected a failure";
    } catch (const AlgoError& e) {
        EXPECT_EQ(e.kind(), AlgoKind::InvalidArgument);
        EXPECT_STREQ(e.what(), "invalid argument: MinCurvatureOperator::solve: expected 4 z-values, got 3");
    }
}

// With no to three anchors a bilinear function vanishing at them stays free: the
// factorisation fails without a retry and gridding relaxes the inverse-distance start.
TEST(MinCurvature, TooFewAnchorsTakeTheRelaxation) {
    const Lattice lat{0, 0, 1, 1, 7, 5, 0, false};
    struct Case {
        std::string name;
        std::vector<XyzPoint> pts;
    };
    const Case cases[] = {
        {"no_anchor", {{-3, -3, 1.0}, {10, 2, 5.0}}},
        {"one", {{2, 2, 4.0}}},
        {"two", {{1, 1, 4.0}, {5, 3, -2.0}}},
        {"three", {{1, 1, 4.0}, {5, 3, -2.0}, {3.2, 0.1, 7.0}, {2.9, -0.2, 9.0}}},  // two share node (3, 0)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(factor_failure(lat, c.pts), kSingular);
        const Array2D<double> g = grid_min_curvature(c.pts, lat);
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<double, int>> anchors;
        for (const auto& p : c.pts)
            if (auto node = classify_sample(lat, p[0], p[1])) {
                anchors[*node].first += p[2];
                anchors[*node].second += 1;
            }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> fixed;
        for (const auto& [node, s] : anchors) {
            EXPECT_EQ(g(node.first, node.second), s.first / s.second);
            fixed.push_back(node);
        }
        for (double v : g) EXPECT_TRUE(std::isfinite(v));
        EXPECT_LT(relaxation_residual(g, fixed), 1e-5);
        if (c.name != "one") {
            EXPECT_FALSE(same_grid(g, revazuv::idw::grid_idw(c.pts, lat)));
        }
    }
}

// Four or more anchors on one row leave a function free as well; a small ridge on
// the diagonal makes the system solvable.
TEST(MinCurvature, CollinearAnchorsTakeTheRidgeRetry) {
    const Lattice lat{0, 0, 1, 1, 6, 5, 0, false};
    std::vector<XyzPoint> pts;
    for (int i = 0; i < 6; ++i) pts.push_back({double(i), 0.0, 1.0 + 0.5 * i});
    MinCurvatureOperator op = MinCurvatureOperator::factor(lat, positions(pts));
    EXPECT_TRUE(op.has_matrix());
    EXPECT_EQ(op.ridge(), 1e-8 * 16.0);  // the largest diagonal is an inner node's 16
    const Array2D<double> g = grid_min_curvature(pts, lat);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g(i, 0), 1.0 + 0.5 * i);
    for (double v : g) EXPECT_TRUE(std::isfinite(v));
}

// A lattice one node wide cannot be solved or swept: the inverse-distance grid with
// anchored nodes replaced by their means.
TEST(MinCurvature, SingleColumnIsTheInverseDistanceGridWithAnchors) {
    struct Case {
        Lattice lat;
        XyzPoint third;
        std::uint64_t i, j;  // the node the third point snaps to
    };
    const Case cases[] = {
        {Lattice{0, 0, 1, 1, 1, 6, 0, false}, {0.4, 2.6, -1.0}, 0, 3},
        {Lattice{0, 0, 1, 1, 6, 1, 0, false}, {2.6, 0.4, -1.0}, 3, 0},
    };
    for (const Case& c : cases) {
        const std::vector<XyzPoint> pts{{0, 0, 3.0}, {0.2, 0.1, 5.0}, c.third, {9, 9, 100.0}};
        Array2D<double> expected = revazuv::idw::grid_idw(pts, c.lat);
        expected(0, 0) = 4.0;
        expected(c.i, c.j) = -1.0;
        EXPECT_TRUE(same_grid(grid_min_curvature(pts, c.lat), expected));
    }
}

// The solver's storage is sized from the lattice before anything is allocated: a
// system over the budget is refused at once with the memory it would need, and
// gridding passes the refusal on rather than relaxing to an unconverged surface.
TEST(MinCurvature, SolverOverBudgetIsRefusedAtOnce) {
    const Lattice lat{0, 0, 1, 1, 6, 4, 0, false};
    auto f = [](double i, double j) { return 3.0 + 2.0 * i - 1.5 * j + 0.25 * i * j; };
    const std::vector<XyzPoint> pts{{0, 0, f(0, 0)}, {5, 0, f(5, 0)}, {0, 3, f(0, 3)}, {5, 3, f(5, 3)}};
    const auto needed = static_cast<std::size_t>(MinCurvatureOperator::estimated_bytes(lat));
    ASSERT_GT(needed, 1000u);
    // One byte short of the estimate: refused, by the operator and by gridding.
    EXPECT_EQ(factor_failure(lat, pts, needed - 1),
              fmt::format("invalid geometry: MinCurvatureOperator::factor: a 6 x 4 lattice needs about {} bytes for "
                          "the solver, over its memory budget of {} bytes; grid on a coarser lattice",
                          needed, needed - 1));
    try {
        grid_min_curvature(pts, lat, needed - 1);
        ADD_FAILURE() << "expected the refusal";
    } catch (const AlgoError& e) {
        EXPECT_EQ(e.kind(), AlgoKind::InvalidGeometry);
    }
    // At the estimate: solved, and the bilinear function is reproduced exactly.
    const Array2D<double> g = grid_min_curvature(pts, lat, needed);
    for (std::uint64_t i = 0; i < 6; ++i)
        for (std::uint64_t j = 0; j < 4; ++j) EXPECT_NEAR(g(i, j), f(double(i), double(j)), 1e-9);

    // Far beyond any machine: refused before anything large is allocated.
    const Lattice big{0, 0, 1, 1, 40000, 40000, 0, false};
    const std::vector<XyzPoint> corners{{0, 0, 1}, {39999, 0, 2}, {0, 39999, 3}, {39999, 39999, 4}};
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = factor_failure(big, corners);
    EXPECT_EQ(failure.rfind("invalid geometry: MinCurvatureOperator::factor: a 40000 x 40000 lattice needs about ", 0),
              0u)
        << failure;
    EXPECT_NE(failure.find(" GiB for the solver, over its memory budget of "), std::string::npos) << failure;
    EXPECT_THROW(grid_min_curvature(corners, big), AlgoError);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

// Up to the default budget a regular system is held by the multigrid: 2600 x 2600
// nodes with 2,000 scattered points is factorised (or, on a machine without the
// memory, refused at once), never handed to the relaxation.
TEST(MinCurvature, LargeLatticeIsFactorisedWithinTheDefaultBudget) {
    if (revazuv::test_support::kSanitized) GTEST_SKIP() << "6.8 million nodes: release run only";
    const Lattice lat{0, 0, 1, 1, 2600, 2600, 0, false};
    const double needed = MinCurvatureOperator::estimated_bytes(lat);
    EXPECT_LT(needed, static_cast<double>(revazuv::kMinCurvatureMemoryBudget));
    std::vector<XyPoint> xy;
    revazuv::test_support::TestRandom rng{2600};
    for (int p = 0; p < 2000; ++p) xy.push_back({2599.0 * rng.uniform(), 2599.0 * rng.uniform()});
    const auto start = std::chrono::steady_clock::now();
    try {
        const MinCurvatureOperator op = MinCurvatureOperator::factor(lat, xy);
        EXPECT_GT(op.solver_levels(), 3u);
        EXPECT_EQ(op.ridge(), 0.0);
    } catch (const AlgoError& e) {
        EXPECT_EQ(e.kind(), AlgoKind::InvalidGeometry) << e.what();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    }
}

TEST(MinCurvature, NaNValuesSpreadWithoutFailing) {
    const Lattice lat{0, 0, 1, 1, 6, 4, 0, false};
    const std::vector<XyzPoint> pts{{0, 0, kNaN}, {5, 0, 1.0}, {0, 3, 2.0}, {5, 3, 3.0}};
    const Array2D<double> g = grid_min_curvature(pts, lat);
    EXPECT_TRUE(std::isnan(g(0, 0)));
    EXPECT_EQ(g(5, 3), 3.0);
}

// The solved grid satisfies the system to a relative residual below 1e-9, by the
// direct LU and by the multigrid iteration (forced with a direct limit of 0), with
// few anchors spread over a fine lattice (the ill-conditioned case: 30 depths
// between 1593 and 1873 on a 50 m lattice over their extent) and with many.
// Lattices above this many nodes are solved in the release run only: a Debug build
// under the sanitizers runs the sparse LU and the multigrid some fifty times slower,
// and the smaller lattices of each table reach the same code.
constexpr std::uint64_t kSanitizedNodes = 10'000;

TEST(MinCurvature, SolutionSatisfiesTheSystem) {
    struct Case {
        std::string name;
        Lattice lat;
        int points;
        double zmin, zmax;
        unsigned seed = 7;
    };
    const Case cases[] = {
        {"30_depths_50m", Lattice{461000, 5932000, 50, 50, 61, 47, 0, false}, 30, 1593, 1873},
        // A late pivot of the elimination without pivoting comes out tiny here.
        {"30_depths_50m_fine", Lattice{461000, 5932000, 50, 50, 101, 117, 0, false}, 30, 1593, 1873, 5},
        {"30_depths_50m_rotated", Lattice{461000, 5932000, 50, 50, 47, 61, 30, true}, 30, 1593, 1873},
        {"4_anchors", Lattice{0, 0, 25, 25, 40, 33, 0, false}, 4, -10, 10},
        {"10_anchors", Lattice{0, 0, 25, 25, 90, 70, 0, false}, 10, 0, 1},
        {"100_anchors", Lattice{0, 0, 25, 25, 90, 70, 0, false}, 100, 2000, 2100},
        {"dense", Lattice{0, 0, 10, 10, 75, 64, 0, false}, 1500, 1500, 1700},
        // Large enough for the multigrid to solve the 16-node strips along the edges
        // exactly (sparse anchors leave the free edges to them).
        {"sparse_edge_strips", Lattice{0, 0, 25, 25, 160, 150, 0, false}, 24, 0, 100, 3},
    };
    for (const Case& c : cases) {
        if (revazuv::test_support::kSanitized && c.lat.ncol * c.lat.nrow > kSanitizedNodes) continue;
        const std::vector<XyzPoint> pts = scattered(c.lat, c.points, c.zmin, c.zmax, c.seed);
        const auto [anchored, z] = anchors_of(c.lat, pts);
        Array2D<double> direct;
        for (std::size_t direct_limit : {std::size_t{40000}, std::size_t{0}}) {
            SCOPED_TRACE(c.name + (direct_limit ? " direct" : " multigrid"));
            revazuv::MinCurvatureSystem::Options options;
            options.direct_limit = direct_limit;
            MinCurvatureOperator op =
                MinCurvatureOperator::factor(c.lat, positions(pts), revazuv::kMinCurvatureMemoryBudget, options);
            EXPECT_EQ(op.ridge(), 0.0);
            if (op.unknown_count() > 4096) {
                EXPECT_EQ(op.solver_levels() > 1, direct_limit == 0);
            }
            // Both solvers give the same surface, to what a residual of 1e-10 allows
            // on a system this ill-conditioned (most in the far corners).
            check_solve(op, z, anchored, direct_limit != 0, direct, 2e-3 * (c.zmax - c.zmin));
        }
        EXPECT_LT(system_residual(grid_min_curvature(pts, c.lat), anchored), 1e-9);
    }
}

// The multigrid hierarchy holds each level as a constant stencil plus explicit rows;
// lattice shapes that leave few or no rows on the constant stencil, axes too short
// to coarsen, an even node count (the last node extrapolated by the transfers) and
// anchors crowding the edges or the whole lattice must still solve the system and
// agree with the direct LU.
TEST(MinCurvature, MultigridLevelsOnEveryLatticeShape) {
    struct Case {
        std::string name;
        Lattice lat;
        int points;
    };
    const Case cases[] = {
        {"six_rows", Lattice{0, 0, 10, 10, 900, 6, 0, false}, 90},      // rows never coarsen
        {"six_columns", Lattice{0, 0, 10, 10, 6, 900, 0, false}, 90},   // columns never coarsen
        {"four_rows", Lattice{0, 0, 10, 10, 1500, 4, 0, false}, 150},   // no row on the constant stencil
        {"even_counts", Lattice{0, 0, 10, 10, 100, 64, 0, false}, 40},  // both axes even
        {"dense", Lattice{0, 0, 10, 10, 81, 77, 0, false}, 2500},
        // Anchors on about one node in ten with three levels: the middle one holds its
        // rows as dense per-node boxes (stored in single precision).
        {"dense_middle_level", Lattice{0, 0, 10, 10, 200, 180, 0, false}, 3600},
        {"dense_middle_level_odd", Lattice{0, 0, 10, 10, 163, 201, 0, false}, 6000},
    };
    for (const Case& c : cases) {
        if (revazuv::test_support::kSanitized && c.lat.ncol * c.lat.nrow > kSanitizedNodes) continue;
        SCOPED_TRACE(c.name);
        std::vector<XyzPoint> pts = scattered(c.lat, c.points, 100, 200, 11);
        if (c.name == "even_counts")  // a ring of anchors along the edges as well
            for (std::uint64_t i = 0; i < c.lat.ncol; i += 3) {
                pts.push_back(on_node(c.lat, double(i), 0, 150));
                pts.push_back(on_node(c.lat, double(i), double(c.lat.nrow - 1), 160));
            }
        const auto [anchored, z] = anchors_of(c.lat, pts);
        Array2D<double> direct;
        for (std::size_t direct_limit : {std::size_t{40000}, std::size_t{0}}) {
            revazuv::MinCurvatureSystem::Options options;
            options.direct_limit = direct_limit;
            // Thin strips are ill-conditioned enough for a residual of 1e-10 to leave the
            // surface 0.8 off the direct one (0.007 at 1e-12): the hierarchy must carry
            // the iteration further, to where both agree closely.
            options.tolerance = 1e-13;
            MinCurvatureOperator op =
                MinCurvatureOperator::factor(c.lat, positions(pts), revazuv::kMinCurvatureMemoryBudget, options);
            EXPECT_EQ(op.solver_levels() > 1, direct_limit == 0);
            check_solve(op, z, anchored, direct_limit != 0, direct, 1e-3);
        }
    }
}
