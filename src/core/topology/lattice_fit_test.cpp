/*
 * Exercises the lattice fits by working backwards: a known Lattice produces node coordinates
 * through node_xy, the fit sees only those, and its answer is held against the lattice they came
 * from. Two helpers build the input, bare for fit_grid_from_coords and labelled for
 * fit_grid_from_indexed, and both list nodes in the same order so tests can pick a node by
 * position. Refusals are checked by kind and message text, which makes the wording part of the
 * contract. The later tests add what exact lattices lack: rounded coordinates, misplaced nodes,
 * and a real grid with holes.
 */
#include "core/topology/lattice_fit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "io/irap.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Lattice nodes, rows outer and columns inner.
std::vector<Point3> lattice_points(const Lattice& g) {
    std::vector<Point3> pts;
    // Node (i, j) lands at position j * ncol + i; tests that move or duplicate one node compute
    // its index from this.
    for (std::uint64_t j = 0; j < g.nrow; ++j)
        for (std::uint64_t i = 0; i < g.ncol; ++i) {
            auto [x, y] = g.node_xy(i, j);
            pts.push_back({x, y, 0});
        }
    return pts;
}

// The labels are shifted by i0 and j0 but the coordinates are not, so a fit that confuses labels
// with lattice positions gets the wrong origin or size.
std::vector<IndexedPoint> indexed_points(const Lattice& g, std::int64_t i0, std::int64_t j0) {
    std::vector<IndexedPoint> out;
    for (std::uint64_t j = 0; j < g.nrow; ++j)
        for (std::uint64_t i = 0; i < g.ncol; ++i) {
            auto [x, y] = g.node_xy(i, j);
            out.push_back({i0 + static_cast<std::int64_t>(i), j0 + static_cast<std::int64_t>(j), x, y});
        }
    return out;
}

// Returns the message of the GeoError that f throws. A wrong kind is a non-fatal failure, so the
// caller still compares the text; when f returns normally the failure is recorded here and the
// empty result fails the caller's comparison too. Exceptions of other types pass through to the
// test framework.
template <class F>
std::string inference_error(F&& f) {
    try {
        f();
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::GeometryInference) << e.what();
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// Counts and flip must match exactly, the rest to 1e-9. Rotation is compared as a plain number
// with no wrap-around, so an equivalent angle a full turn away would fail; write the expected
// rotation in the form the fit returns.
void expect_geometry_near(const Lattice& got, const Lattice& want) {
    EXPECT_NEAR(got.xori, want.xori, 1e-9);
    EXPECT_NEAR(got.yori, want.yori, 1e-9);
    EXPECT_NEAR(got.xinc, want.xinc, 1e-9);
    EXPECT_NEAR(got.yinc, want.yinc, 1e-9);
    EXPECT_EQ(got.ncol, want.ncol);
    EXPECT_EQ(got.nrow, want.nrow);
    EXPECT_NEAR(got.rotation, want.rotation, 1e-9);
    EXPECT_EQ(got.yflip, want.yflip);
}

}  // namespace

TEST(LatticeFit, RotatedLatticeFitsExactly) {
    const Lattice truth{1000, 2000, 10, 20, 3, 3, 30, false};
    auto pts = lattice_points(truth);
    std::reverse(pts.begin(), pts.end());  // start the walk at the far corner
    const CoordsFit fit = fit_grid_from_coords(pts, 1e-3);
    expect_geometry_near(fit.geometry, truth);
    // Fatal on a wrong count, because front() and back() below need a non-empty vector.
    ASSERT_EQ(fit.cells.size(), 9u);
    // A set drops repeats, so nine entries mean that no two points share a cell.
    std::set<std::pair<std::int64_t, std::int64_t>> cells(fit.cells.begin(), fit.cells.end());
    EXPECT_EQ(cells.size(), 9u);
    // Reversed input: the first point is the lattice's last node.
    EXPECT_EQ(fit.cells.front(), (std::pair<std::int64_t, std::int64_t>{2, 2}));
    EXPECT_EQ(fit.cells.back(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST(LatticeFit, ShorterSpacingBecomesTheColumnAxis) {
    // x spacing 10, y spacing 20, listed column by column.
    std::vector<Point3> pts;
    // The inner loop walks along y, so consecutive input points are 20 apart while the expected
    // column axis is the one with spacing 10. The constant z of 1.0 must have no effect.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) pts.push_back({5.0 + 10 * i, -7.0 + 20 * j, 1.0});
    const CoordsFit fit = fit_grid_from_coords(pts, 1e-3);
    expect_geometry_near(fit.geometry, Lattice{5, -7, 10, 20, 4, 3, 0, false});
}

// With equal spacings, length cannot decide which axis holds the columns, so the choice has to be
// settled the same way on each call.
TEST(LatticeFit, SquareLatticeFitsTheSameWayEveryTime) {
    const Lattice truth{0, 0, 1, 1, 20, 20, 0, false};
    const auto pts = lattice_points(truth);
    const CoordsFit fit = fit_grid_from_coords(pts, 1e-6);
    expect_geometry_near(fit.geometry, truth);
    // Shuffled input: whatever the order, repeated calls agree to the bit.
    auto shuffled = pts;
    std::mt19937 rng(7);
    // The shuffled fits are compared with each other and not with truth: the claim is
    // repeatability for a given input order, not that every order numbers the lattice alike.
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const CoordsFit a = fit_grid_from_coords(shuffled, 1e-6);
    for (int k = 0; k < 3; ++k) {
        const CoordsFit b = fit_grid_from_coords(shuffled, 1e-6);
        // Exact equality on purpose; a tolerance would hide run-to-run differences in the last
        // bits.
        EXPECT_EQ(a.geometry, b.geometry);
        EXPECT_EQ(a.cells, b.cells);
    }
}

TEST(LatticeFit, LargeLatticeUsesSampling) {
    // Here the row spacing is the shorter one, so the fit swaps the axes: 300 x 200 comes back as
    // 200 x 300, and the column axis is the old row axis at -40 + 90 = 50 degrees.
    const Lattice truth{500000, 6000000, 25, 12.5, 300, 200, -40, false};
    const CoordsFit fit = fit_grid_from_coords(lattice_points(truth), 1e-3);
    EXPECT_NEAR(fit.geometry.xinc, 12.5, 1e-9);  // the shorter spacing is the column axis
    EXPECT_NEAR(fit.geometry.yinc, 25, 1e-9);
    EXPECT_EQ(fit.geometry.ncol, 200u);
    EXPECT_EQ(fit.geometry.nrow, 300u);
    EXPECT_NEAR(fit.geometry.rotation, 50, 1e-9);
    EXPECT_EQ(fit.cells.size(), 60000u);
}

TEST(LatticeFit, CoordinateRefusals) {
    const auto square = lattice_points(Lattice{0, 0, 1, 1, 3, 3, 0, false});
    // NaN is listed because it compares false with everything, so a check written only as tol <= 0
    // would let it through.
    for (double tol : {0.0, -1.0, kNaN, kInf}) {
        EXPECT_EQ(inference_error([&] { fit_grid_from_coords(square, tol); }),
                  "geometry inference failed: tolerance must be a finite positive number");
    }
    // Five points, but the two with a NaN or infinite coordinate do not count, which leaves three,
    // one short of the minimum.
    const std::vector<Point3> three{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {kNaN, 2, 0}, {2, kInf, 0}};
    EXPECT_EQ(inference_error([&] { fit_grid_from_coords(three, 1e-3); }),
              "geometry inference failed: at least four finite points are required");
    const std::vector<Point3> collinear{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    EXPECT_EQ(inference_error([&] { fit_grid_from_coords(collinear, 1e-3); }),
              "geometry inference failed: could not detect regular spacing on both grid axes");
    // Four finite points pass the count check, but coincident points give no displacement from
    // which to detect an axis.
    const std::vector<Point3> same{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(inference_error([&] { fit_grid_from_coords(same, 1e-3); }),
              "geometry inference failed: not enough neighbouring points to detect grid axes");
    auto dup = square;
    // Element 4 is the centre node (1, 1) of the 3 x 3 square, so ten points compete for nine
    // nodes.
    dup.push_back(dup[4]);
    EXPECT_EQ(inference_error([&] { fit_grid_from_coords(dup, 1e-3); }),
              "geometry inference failed: multiple points map to the same inferred grid node");
}

TEST(LatticeFit, MovedPointGivesResidual) {
    auto pts = lattice_points(Lattice{0, 0, 8, 8, 5, 5, 0, false});
    // 0.0625 is a power of two, so the moved coordinate 16.0625 is exact and the message prints
    // clean digits. The text demands the whole shift: averaging this point into the origin over 25
    // nodes would absorb 0.0025 of it and change the number.
    pts[2 * 5 + 2].x += 0.0625;  // interior node (2, 2)
    EXPECT_EQ(inference_error([&] { fit_grid_from_coords(pts, 1e-3); }),
              "geometry inference failed: point misses inferred lattice by 0.0625, above tolerance 0.001");
}

TEST(LatticeFit, IndexedSpanAndOrigin) {
    const Lattice truth{100, 200, 10, 20, 3, 2, 30, false};
    // Labels run 5 to 7 and 2 to 3. The expected 3 x 2 size and the unshifted origin show that the
    // lattice starts at the smallest labels present, not at label zero.
    const auto nodes = indexed_points(truth, 5, 2);
    expect_geometry_near(fit_grid_from_indexed(nodes, 1e-3), truth);
}

TEST(LatticeFit, IndexedYFlipFromClockwiseRows) {
    // Columns run along +x, rows along -y: the row axis is 90 degrees clockwise.
    std::vector<IndexedPoint> nodes;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) nodes.push_back({i, j, 10.0 + 5 * i, 50.0 - 7 * j});
    const Lattice g = fit_grid_from_indexed(nodes, 1e-3);
    // The row spacing is expected as positive 7; the downward direction is carried by yflip alone.
    expect_geometry_near(g, Lattice{10, 50, 5, 7, 4, 3, 0, true});
    // The fitted lattice reproduces every node.
    for (const auto& n : nodes) {
        // Labels can serve directly as lattice positions only because they start at (0, 0) here.
        auto [x, y] = g.node_xy(n.column, n.row);
        EXPECT_NEAR(x, n.x, 1e-9);
        EXPECT_NEAR(y, n.y, 1e-9);
    }
}

TEST(LatticeFit, IndexedCurvilinearIsRefused) {
    std::vector<IndexedPoint> nodes;
    // Rows are evenly spaced, but the y step between columns grows: 0.5, 1.5, 2.5, 3.5, 4.5. A
    // straight column axis with the median step 2.5 puts column 2 at y = 5 where the node has 2,
    // so no single lattice comes near the tolerance.
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) nodes.push_back({i, j, 10.0 * i, 10.0 * j + 0.5 * i * i});
    // Only the start and end of the message are matched, which leaves the measured median between
    // them free.
    const std::string msg = inference_error([&] { fit_grid_from_indexed(nodes, 1e-3); });
    EXPECT_THAT(msg, StartsWith("geometry inference failed: column/row nodes miss the inferred regular lattice by "
                                "a median of "));
    EXPECT_THAT(msg, EndsWith(", above tolerance 0.001; the mesh is curvilinear rather than a regular grid \u2014 "
                              "use to_structured_surface, which carries explicit per-node XY"));
}

TEST(LatticeFit, IndexedRefusals) {
    // Each row is column, row, x, y; the indices travel as doubles to keep the table short and are
    // cast back here.
    auto nodes = [](std::vector<std::array<double, 4>> rows) {
        std::vector<IndexedPoint> out;
        for (auto& r : rows)
            out.push_back({static_cast<std::int64_t>(r[0]), static_cast<std::int64_t>(r[1]), r[2], r[3]});
        return out;
    };
    struct Case {
        std::vector<IndexedPoint> nodes;
        double tol;
        const char* text;
    };
    // Each case passes the checks that come before its own. The first is a sound unit square, so
    // only the tolerance can be refused. The fourth uses labels 0 and 2 alone, so no two nodes are
    // one index apart. In the fifth the row step is (2, 0), parallel to the column step (1, 0),
    // which leaves nothing across the column axis.
    const std::vector<Case> cases = {
        {nodes({{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}}), 0.0,
         "tolerance must be a finite positive number"},
        {nodes({{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}}), 1e-3,
         "column/row geometry inference requires at least four indexed points"},
        {nodes({{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 0, 2, 0}, {3, 0, 3, 0}}), 1e-3,
         "column/row attributes do not span a two-dimensional grid"},
        {nodes({{0, 0, 0, 0}, {2, 0, 2, 0}, {0, 2, 0, 2}, {2, 2, 2, 2}}), 1e-3,
         "column/row attributes are present, but adjacent indexed nodes are too sparse to infer spacing"},
        {nodes({{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 2, 0}, {1, 1, 3, 0}}), 1e-3,
         "column/row attributes imply a degenerate row spacing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inference_error([&] { fit_grid_from_indexed(c.nodes, c.tol); }),
                  std::string("geometry inference failed: ") + c.text);
}

TEST(LatticeFit, IndexedSpansAreOverflowChecked) {
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    // The first three nodes are adjacent and well formed; the far label alone makes the span 2^40
    // - 0 + 1 = 1099511627777.
    const std::vector<IndexedPoint> far{{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {std::int64_t{1} << 40, 1, 5, 5}};
    EXPECT_EQ(inference_error([&] { fit_grid_from_indexed(far, 1e-3); }),
              "geometry inference failed: column/row attributes span too many nodes (1099511627777 x 2)");
    // The full 64-bit range holds 2^64 values, one more than an unsigned 64-bit integer can store,
    // so the message needs wider arithmetic to print it.
    const std::vector<IndexedPoint> extreme{{lo, 0, 0, 0}, {hi, 0, 1, 0}, {0, lo, 0, 1}, {0, hi, 1, 1}};
    EXPECT_EQ(inference_error([&] { fit_grid_from_indexed(extreme, 1e-3); }),
              "geometry inference failed: column/row attributes span too many nodes (18446744073709551616 x "
              "18446744073709551616)");
    EXPECT_EQ(checked_index_span(-3, 4), 8u);
    // Exactly kMaxIndexSpan nodes are still accepted; one more, on the next line, gives none.
    EXPECT_EQ(checked_index_span(0, (std::int64_t{1} << 31) - 1), std::uint64_t{1} << 31);
    EXPECT_EQ(checked_index_span(0, std::int64_t{1} << 31), std::nullopt);
    // In wrapping 64-bit arithmetic hi - lo + 1 would come out as 0 and pass for a small span.
    EXPECT_EQ(checked_index_span(lo, hi), std::nullopt);
}

TEST(LatticeFit, Median) {
    const std::vector<double> odd{3, 1, 2}, even{4, 1, 3, 2}, none{};
    EXPECT_EQ(median_unsorted(odd), 2.0);
    EXPECT_EQ(median_unsorted(even), 2.5);
    EXPECT_EQ(median_unsorted(none), std::nullopt);
    // Sorted as 1, 2, NaN, the middle is 2. Plain < is not a valid ordering once a NaN is present,
    // hence the total order.
    const std::vector<double> with_nan{kNaN, 1, 2};  // NaN sorts last
    EXPECT_EQ(median_unsorted(with_nan), 2.0);
}

// A real-like grid (175 x 275 nodes, rotated 30 degrees, UTM-sized origin) whose
// node XY were written rounded to 2, 3 or 4 decimals, as exports do: both fits find
// the lattice at the rounding's own size, so 2-decimal nodes fit at tolerance 1e-2
// and 3- or 4-decimal nodes at 1e-3, and the fitted nodes sit on the true ones to far
// less than one rounding step. Single neighbour steps carry the full rounding of two
// nodes; a spacing taken from them misses the far corner by metres.
TEST(LatticeFit, RoundedCoordinatesFitAtTheRoundingsSize) {
    const Lattice truth{456789.123456, 6789012.654321, 20, 25, 175, 275, 30, false};
    struct Case {
        int decimals;
        double tolerance;
    };
    for (const Case& c : {Case{2, 1e-2}, Case{3, 1e-3}, Case{4, 1e-3}}) {
        SCOPED_TRACE(fmt::format("{} decimals", c.decimals));
        const double scale = std::pow(10.0, c.decimals);
        std::vector<Point3> pts;
        std::vector<IndexedPoint> indexed;
        for (std::uint64_t j = 0; j < truth.nrow; ++j)
            for (std::uint64_t i = 0; i < truth.ncol; ++i) {
                const auto [x, y] = truth.node_xy(i, j);
                // Rounding moves each coordinate by up to half a step, so a node by up to 0.707
                // step: 0.0071 at 2 decimals and 0.00071 at 3, both just inside the tolerances
                // above.
                const double rx = std::round(x * scale) / scale, ry = std::round(y * scale) / scale;
                pts.push_back({rx, ry, 0});
                indexed.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(j), rx, ry});
            }
        // How far the fitted lattice's nodes lie from the true ones, over the corners.
        auto corner_error = [&](const Lattice& g) {
            double worst = 0;
            for (const auto& [i, j] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {174, 0}, {0, 274}, {174, 274}}) {
                const auto [tx, ty] = truth.node_xy(i, j);
                double best = std::numeric_limits<double>::infinity();
                // The coordinate fit may number the lattice from another corner.
                for (std::uint64_t a : {std::uint64_t{0}, g.ncol - 1})
                    for (std::uint64_t b : {std::uint64_t{0}, g.nrow - 1}) {
                        const auto [gx, gy] = g.node_xy(a, b);
                        // Taking the nearest fitted corner cannot hide a bad fit, since
                        // neighbouring corners are 174 * 20 = 3480 or 274 * 25 = 6850 apart.
                        best = std::min(best, std::hypot(gx - tx, gy - ty));
                    }
                worst = std::max(worst, best);
            }
            return worst;
        };
        const double step = 1 / scale;

        const Lattice back = fit_grid_from_indexed(indexed, c.tolerance);
        EXPECT_EQ(back.ncol, 175u);
        EXPECT_EQ(back.nrow, 275u);
        EXPECT_NEAR(back.rotation, 30, 1e-5);
        // This is the strict check: 1e-5 degrees of rotation is still about 1.3 mm over the 7.7 km
        // diagonal, while a tenth of a step is 1 mm at 2 decimals and 0.01 mm at 4.
        EXPECT_LT(corner_error(back), 0.1 * step);

        const CoordsFit fit = fit_grid_from_coords(pts, c.tolerance);
        EXPECT_EQ(fit.geometry.ncol, 175u);
        EXPECT_EQ(fit.geometry.nrow, 275u);
        EXPECT_NEAR(fit.geometry.xinc, 20, 1e-3 * step);
        EXPECT_NEAR(fit.geometry.yinc, 25, 1e-3 * step);
        EXPECT_NEAR(fit.geometry.rotation, 30, 1e-5);
        EXPECT_LT(corner_error(fit.geometry), 0.1 * step);
        // Every point on its own node, within the rounding.
        double worst = 0;
        for (std::size_t k = 0; k < pts.size(); ++k) {
            // cells[k] belongs to pts[k] because cells keep input order, and it uses the fit's own
            // numbering, so it is read through the fitted lattice and not through truth.
            const auto [x, y] = fit.geometry.node_xy(static_cast<std::uint64_t>(fit.cells[k].first),
                                                     static_cast<std::uint64_t>(fit.cells[k].second));
            worst = std::max(worst, std::hypot(x - pts[k].x, y - pts[k].y));
        }
        // Rounding alone accounts for up to 0.707 step, which leaves the fit itself about 0.04
        // step.
        EXPECT_LT(worst, 0.75 * step);
    }
}

// A few nodes far off their places do not move the fitted lattice: the refinement
// fits the nodes the first lattice holds.
TEST(LatticeFit, IndexedFitIgnoresAFewMisplacedNodes) {
    const Lattice truth{1000, 2000, 10, 12, 30, 20, -25, true};
    std::vector<IndexedPoint> nodes = indexed_points(truth, 0, 0);
    // Each move is about 5.8 units against a tolerance of 0.001, and position 599 is the far
    // corner (29, 19). Averaged in, the four would shift the lattice by about 4 * 5 / 600 = 0.03
    // in x, so agreement to 1e-9 shows that they carry no weight.
    for (std::size_t k : {17u, 233u, 401u, 599u}) nodes[k].x += 5, nodes[k].y -= 3;
    expect_geometry_near(fit_grid_from_indexed(nodes, 1e-3), truth);
}

// The rotated IRAP grid of the shared real files: its defined nodes, as bare
// coordinates, fit a lattice of the header's spacing on which every node lands.
TEST(LatticeFit, RealRotatedGridNodes) {
    const std::string path = test_support::shared_data("irap/topreek_rota.fgr");
    if (path.empty()) REVAZUV_SHARED_DATA_ABSENT() << "shared IRAP grid absent";
    const SurfaceData grid = irap::load_irap_classic(path);
    const Lattice& g = grid.geometry;
    ASSERT_EQ(g.ncol, 554u);
    ASSERT_EQ(g.nrow, 451u);
    std::vector<Point3> pts;
    std::vector<IndexedPoint> indexed;
    for (std::uint64_t j = 0; j < g.nrow; ++j)
        for (std::uint64_t i = 0; i < g.ncol; ++i)
            if (!std::isnan(grid.values(i, j))) {
                auto [x, y] = g.node_xy(i, j);
                pts.push_back({x, y, grid.values(i, j)});
                indexed.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(j), x, y});
            }
    // Also guards the reads of indexed[0] further down, which need at least one node.
    ASSERT_GT(pts.size(), 1000u);
    ASSERT_LT(pts.size(), g.ncol * g.nrow);  // the file has undefined nodes

    const CoordsFit fit = fit_grid_from_coords(pts, 1e-3);
    EXPECT_NEAR(fit.geometry.xinc, g.xinc, 1e-9);
    EXPECT_NEAR(fit.geometry.yinc, g.yinc, 1e-9);
    const Lattice& lat = fit.geometry;
    // A stride of 97 keeps the check short, and as 554 is not a multiple of 97 the samples drift
    // across the columns instead of staying in a few.
    for (std::size_t k = 0; k < pts.size(); k += 97) {
        auto [x, y] = lat.node_xy(fit.cells[k].first, fit.cells[k].second);
        ASSERT_NEAR(x, pts[k].x, 1e-6);
        ASSERT_NEAR(y, pts[k].y, 1e-6);
    }
    // The column/row path gives back the header's own geometry, trimmed to the
    // defined nodes' index range.
    const Lattice back = fit_grid_from_indexed(indexed, 1e-3);
    EXPECT_NEAR(back.rotation, g.rotation, 1e-9);
    EXPECT_NEAR(back.xinc, g.xinc, 1e-9);
    EXPECT_NEAR(back.yinc, g.yinc, 1e-9);
    EXPECT_FALSE(back.yflip);
    // The two minima are taken separately, since the fitted origin is the corner of the index
    // range and need not be a defined node: nodes (3, 0) and (0, 2) alone would put it at (0, 0).
    std::int64_t imin = indexed[0].column, jmin = indexed[0].row;
    for (const auto& n : indexed) {
        imin = std::min(imin, n.column);
        jmin = std::min(jmin, n.row);
    }
    auto [ox, oy] = g.node_xy(imin, jmin);
    EXPECT_NEAR(back.xori, ox, 1e-6);
    EXPECT_NEAR(back.yori, oy, 1e-6);
}
