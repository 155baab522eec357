/*
 * Checks the pieces behind a surface's iso-lines and viewer layer from the bottom up: level
 * choice, simplification, the transfer of a grid onto a mesh, and strided layers. Small unit
 * lattices give answers that can be worked out by hand, while a real rotated grid is checked by
 * properties such as every contour point lying on a mesh edge at its level. The last group runs
 * the direct lattice path and the mesh shell path on the same surface and demands identical
 * results. For that it uses seeded surfaces with holes, infinities and ties, compared by helpers
 * that count two NaNs as equal.
 */
#include "core/surface/value_layer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/shell/structured_shell.hpp"
#include "core/surface/surface.hpp"
#include "foundation/error.hpp"
#include "io/irap.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"
#include "testing/random.hpp"

namespace revazuv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The thrown GeoError's display text, or "" when nothing was thrown.
template <class F>
std::string error_text(F&& f) {
    // Only GeoError is turned into text. Another exception type leaves the helper and fails the
    // test.
    try {
        f();
    } catch (const GeoError& e) {
        return e.what();
    }
    // An empty string differs from every expected message, so a call that wrongly succeeds fails
    // the comparison.
    return "";
}

// Origin (0, 0), unit steps and no rotation, so node (i, j) lies at x = i, y = j and expected
// coordinates can be read off the indices.
Lattice unit_geometry(std::uint64_t ncol, std::uint64_t nrow) { return Lattice{0, 0, 1, 1, ncol, nrow, 0, false}; }

TEST(ResolveLevels, ExplicitLevelsAreTakenAsGiven) {
    const std::vector<double> values = {0, 10};
    // The interval of -5 would be refused on its own. It passes here because given levels take
    // precedence before the interval is checked.
    EXPECT_EQ(resolve_levels(values, -5.0, std::vector<double>{5, 1, 5}), (std::vector<double>{5, 1, 5}));
    // An empty list still counts as given: the answer is no levels, not the error for a missing
    // interval.
    EXPECT_TRUE(resolve_levels(values, std::nullopt, std::vector<double>{}).empty());
    // NaN never equals itself, so this result is checked with isnan instead of a vector
    // comparison.
    auto with_nan = resolve_levels(values, kNaN, std::vector<double>{kNaN});
    ASSERT_EQ(with_nan.size(), 1u);
    EXPECT_TRUE(std::isnan(with_nan[0]));
}

TEST(ResolveLevels, IntervalAlignsToItsMultiples) {
    struct Case {
        std::vector<double> values;
        double interval;
        std::vector<double> levels;
    };
    // For -7 to 23 at interval 10, the lowest index is ceil(-0.7) = 0 and the highest floor(2.3) =
    // 2, giving 0, 10, 20. For 0 to 0.3 at 0.1 the plain quotient falls just below 3 in floating
    // point, and the margin of 3e-10 brings index 3 back. For 0.2 to 0.3 at interval 1, the lowest
    // index 1 exceeds the highest 0, so there are no levels.
    const std::vector<Case> cases = {
        {{0, 1, 1, 2}, 1, {0, 1, 2}},
        {{-7, 23}, 10, {0, 10, 20}},
        // 30 lies within the margin (30 * 1e-9) above the maximum: still a level.
        {{5, 30 - 1e-8}, 10, {10, 20, 30}},
        {{5, 30 - 1e-7}, 10, {10, 20}},
        // NaN and infinite values take no part in the range.
        {{kNaN, 0.25, kInf, -kInf, 0.75}, 0.25, {0.25, 0.5, 0.75}},
        // Each level is k * interval, never a running sum.
        {{0, 0.3}, 0.1, {0 * 0.1, 1 * 0.1, 2 * 0.1, 3 * 0.1}},
        {{kNaN, kNaN}, 10, {}},
        {{}, 10, {}},
        {{0.2, 0.3}, 1, {}},
    };
    // The comparison is exact, which is what tells a product k * interval from a sum that has
    // gathered rounding error.
    for (const Case& c : cases) EXPECT_EQ(resolve_levels(c.values, c.interval, std::nullopt), c.levels);
}

TEST(ResolveLevels, RefusesAMissingOrBadInterval) {
    const std::vector<double> values = {0, 10};
    EXPECT_EQ(error_text([&] { resolve_levels(values, std::nullopt, std::nullopt); }),
              "out of range: iso_lines: provide an interval or explicit levels");
    // Each pair holds a refused interval and the way the message must print it, including the
    // spelling of the non-finite ones.
    const std::vector<std::pair<double, std::string>> bad = {
        {0, "0"}, {-5, "-5"}, {kNaN, "NaN"}, {kInf, "inf"}, {-kInf, "-inf"}};
    for (const auto& [interval, shown] : bad)
        EXPECT_EQ(error_text([&] { resolve_levels(values, interval, std::nullopt); }),
                  "out of range: iso-line interval must be a finite positive number, got " + shown);
    // The interval is checked even when there is no finite value to contour.
    EXPECT_EQ(error_text([&] { resolve_levels(std::vector<double>{kNaN}, 0.0, std::nullopt); }),
              "out of range: iso-line interval must be a finite positive number, got 0");
}

TEST(ResolveLevels, TooManyLevelsAreRefusedBeforeAllocating) {
    const std::vector<double> values = {0, 1e6};
    // Indices 0 to 99999 make exactly 100000 levels, so the limit itself is still accepted.
    EXPECT_EQ(resolve_levels(std::vector<double>{0, 999990}, 10.0, std::nullopt).size(), kMaxIsoLevels);
    // Indices 0 to 1000000 make 1000001 levels, well past the limit.
    EXPECT_EQ(error_text([&] { resolve_levels(values, 1.0, std::nullopt); }),
              "out of range: iso-line interval 1 over values 0 to 1000000 gives more than 100000 levels");
    // A subnormal interval saturates the level indices instead of overflowing.
    EXPECT_EQ(error_text([&] {
                  // Dividing 1e300 by the smallest subnormal overflows to infinity, which cannot
                  // be converted to an integer index as it stands. The rfind with position 0 tests
                  // only how the message starts, leaving the printed numbers unchecked.
                  resolve_levels(std::vector<double>{-1e300, 1e300}, 5e-324, std::nullopt);
              }).rfind("out of range: iso-line interval ", 0),
              0u);
    // Both ends saturating on the same side is still far too many levels, not one.
    EXPECT_EQ(error_text([&] {
                  // Here 1 / 1e-300 is finite, about 1e300, but far beyond a 64-bit index. If both
                  // ends were clamped to the same index, the count would come out as one level and
                  // slip under the limit.
                  resolve_levels(std::vector<double>{1, 1}, 1e-300, std::nullopt);
              }).rfind("out of range: iso-line interval ", 0),
              0u);
}

TEST(SimplifyIsoLines, WithoutToleranceNothingChanges) {
    // The middle point lies 0.001 off the straight line between the two ends. The second level has
    // no polylines and must survive as an empty entry, since callers match levels by position.
    IsoLines lines = {{1, {{{0, 0}, {1, 0.001}, {2, 0}}}}, {2, {}}};
    EXPECT_EQ(simplify_iso_lines(lines, std::nullopt), lines);
    // The offset of 0.001 is below the tolerance of 0.01, so the middle point goes and the two
    // ends stay.
    IsoLines simple = simplify_iso_lines(lines, 0.01);
    EXPECT_EQ(simple, (IsoLines{{1, {{{0, 0}, {2, 0}}}}, {2, {}}}));
}

TEST(GridLaneOnMesh, LabelledNodesTakeTheirGridValue) {
    MeshShell shell = to_mesh_shell(unit_geometry(3, 2));
    // Filling with 10 * i + j puts the column in the tens and the row in the units, so a swapped
    // index pair shows at once: mesh node 3 is (0, 1) and must hold 1, not 10.
    Array2D<double> grid(3, 2);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) grid(i, j) = double(10 * i + j);
    // Mesh nodes are numbered row by row: node j*3 + i.
    EXPECT_EQ(grid_lane_on_mesh(shell, grid), (std::vector<double>{0, 10, 20, 1, 11, 21}));
}

TEST(BuildLayerStrided, StrideChoosesTheMeshButNeverTheRange) {
    MeshShell shell = to_mesh_shell(unit_geometry(5, 5));
    std::vector<double> values(25);
    for (std::size_t k = 0; k < 25; ++k) values[k] = double(k);
    // Node 1 is lattice node (1, 0), which a stride of 2 skips. A range taken from the coarse
    // values alone would start at 0 instead of -3.
    values[1] = -3;  // not a coarse node, yet it is the minimum
    values[3] = kNaN;
    for (std::optional<std::uint64_t> stride :
         {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}, std::optional<std::uint64_t>{1}}) {
        ValueLayer full = build_layer_strided(shell, "values", values, stride);
        EXPECT_EQ(full.name, "values");
        EXPECT_EQ(full.nodes, shell.nodes());
        EXPECT_EQ(full.triangles, shell.triangles());
        // Only the size is compared, because the NaN at node 3 would make an equality test of the
        // values fail.
        ASSERT_EQ(full.values.size(), 25u);
        EXPECT_EQ(full.range, (std::array<double, 2>{-3, 24}));
    }
    ValueLayer coarse = build_layer_strided(shell, "depth", values, 2);
    EXPECT_EQ(coarse.name, "depth");
    // Stride 2 keeps columns and rows 0, 2 and 4, which is 3 * 3 = 9 nodes. They span 2 * 2 cells
    // of two triangles each, hence 8 triangles.
    EXPECT_EQ(coarse.nodes.size(), 9u);
    EXPECT_EQ(coarse.triangles.size(), 8u);
    // Full node j * 5 + i holds its own number, so kept rows 0, 2 and 4 start at 0, 10 and 20.
    EXPECT_EQ(coarse.values, (std::vector<double>{0, 2, 4, 10, 12, 14, 20, 22, 24}));
    EXPECT_EQ(coarse.range, (std::array<double, 2>{-3, 24}));

    // With no finite value at all, both ends of the range are NaN, even though the layer still has
    // nodes.
    ValueLayer empty = build_layer_strided(shell, "nothing", std::vector<double>(25, kNaN), 2);
    EXPECT_TRUE(std::isnan(empty.range[0]) && std::isnan(empty.range[1]));
}

}  // namespace
}  // namespace revazuv

namespace revazuv {
namespace {

// The value of the lattice mesh at a point on one of its edges: the edge is found from
// the point's fractional indices (a grid line in i or j, or the cell diagonal from
// (i, j) to (i + 1, j + 1)) and its two end values are interpolated linearly.
std::optional<double> value_on_edge(const Lattice& g, const Array2D<double>& grid, double x, double y) {
    auto ij = g.xy_to_ij(x, y);
    if (!ij) return std::nullopt;
    const double fi = ij->first, fj = ij->second;
    // The tolerance is in index units, a millionth of a cell, so it does not depend on the lattice
    // spacing or on the size of the coordinates.
    const double eps = 1e-6;
    const double ri = std::round(fi), rj = std::round(fj);
    // The casts drop any fraction, so callers must pass indices already rounded or floored.
    auto at = [&](double i, double j) { return grid(std::size_t(i), std::size_t(j)); };
    // Nodes must be handled first. At the last column the branches below would read column i0 + 1,
    // which is outside the grid.
    if (std::fabs(fi - ri) < eps && std::fabs(fj - rj) < eps) return at(ri, rj);
    if (std::fabs(fj - rj) < eps) {  // along a row
        // With fi = 2.25 on row 5, i0 is 2 and t is 0.25, so the result is a quarter of the way
        // from the value at (2, 5) to that at (3, 5).
        const double i0 = std::floor(fi), t = fi - i0;
        return at(i0, rj) + t * (at(i0 + 1, rj) - at(i0, rj));
    }
    if (std::fabs(fi - ri) < eps) {  // along a column
        const double j0 = std::floor(fj), t = fj - j0;
        return at(ri, j0) + t * (at(ri, j0 + 1) - at(ri, j0));
    }
    const double i0 = std::floor(fi), j0 = std::floor(fj);
    // Equal fractions in both directions mean the point lies on the diagonal from (i0, j0) to (i0
    // + 1, j0 + 1). The other diagonal is not an edge of this mesh.
    if (std::fabs((fi - i0) - (fj - j0)) < eps) {  // on the cell diagonal
        const double t = fi - i0;
        return at(i0, j0) + t * (at(i0 + 1, j0 + 1) - at(i0, j0));
    }
    // The point is inside a triangle, where no contour vertex should be.
    return std::nullopt;
}

TEST(IsoLinesOnRealGrid, EveryPointLiesOnAMeshEdgeAtItsLevel) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    SurfaceData data = irap::load_irap_classic(path);
    // The header: 554 columns, 451 rows, rotated 140 degrees.
    ASSERT_EQ(data.geometry.ncol, 554u);
    ASSERT_EQ(data.geometry.nrow, 451u);
    MeshShell shell = to_mesh_shell(data.geometry);
    ASSERT_EQ(shell.nodes().size(), 554u * 451u);
    const std::vector<double> values = grid_lane_on_mesh(shell, data.values);
    const auto [lo, hi] = finite_range(values);
    ASSERT_TRUE(std::isfinite(lo) && lo < hi);

    const double interval = 25;
    const std::vector<double> levels = resolve_levels(values, interval, std::nullopt);
    ASSERT_FALSE(levels.empty());
    // These four checks pin the levels to the range: the first and last lie inside it, and one
    // more interval on either side would leave it.
    EXPECT_GE(levels.front(), lo);
    EXPECT_LT(levels.front() - interval, lo);
    EXPECT_LE(levels.back(), hi);
    EXPECT_GT(levels.back() + interval, hi);

    // Contours the mesh directly, so the check does not rely on iso_lines. The point test then
    // uses the original grid and geometry, independent of the mesh.
    const IsoLines iso = contour::contour_trimesh(shell.nodes(), shell.triangles(), values, levels);
    ASSERT_EQ(iso.size(), levels.size());
    std::size_t points = 0, closed = 0;
    for (const IsoLevel& level : iso)
        for (const Polyline& line : level.polylines) {
            ASSERT_GE(line.size(), 2u);
            // A closed line repeats its first point at the end, and that repeat is exact.
            if (line.front() == line.back()) ++closed;
            for (const NodeXY& p : line) {
                std::optional<double> v = value_on_edge(data.geometry, data.values, p[0], p[1]);
                ASSERT_TRUE(v) << "point off every mesh edge at level " << level.level;
                // The tolerance grows with the level: at 1800 it is 0.0018, while for levels
                // between -1 and 1 it stays at 1e-6.
                EXPECT_NEAR(*v, level.level, 1e-6 * std::max(1.0, std::fabs(level.level)));
                ++points;
            }
        }
    // Without these two counts the loops above would pass on an empty result, or without ever
    // meeting a closed line.
    EXPECT_GT(points, 1000u);
    EXPECT_GT(closed, 0u);

    // Simplification keeps each line's ends and a subsequence of its points.
    const IsoLines simple = simplify_iso_lines(iso, data.geometry.xinc);
    std::size_t simple_points = 0;
    for (std::size_t l = 0; l < iso.size(); ++l) {
        ASSERT_EQ(simple[l].polylines.size(), iso[l].polylines.size());
        for (std::size_t k = 0; k < iso[l].polylines.size(); ++k) {
            const Polyline& full = iso[l].polylines[k];
            const Polyline& cut = simple[l].polylines[k];
            EXPECT_EQ(cut.front(), full.front());
            EXPECT_EQ(cut.back(), full.back());
            // The position carries over from one kept point to the next, so points that appear in
            // a changed order run off the end and fail.
            std::size_t at = 0;
            for (const NodeXY& p : cut) {
                while (at < full.size() && full[at] != p) ++at;
                ASSERT_LT(at, full.size()) << "simplified point not in the original line";
            }
            simple_points += cut.size();
        }
    }
    EXPECT_LT(simple_points, points / 2);
}

}  // namespace
}  // namespace revazuv

namespace revazuv {
namespace {

// Values run down each column first: [i, j] is taken from position i * nrow + j.
Surface grid_surface(std::uint64_t ncol, std::uint64_t nrow, std::vector<double> column_major) {
    return Surface::make(Lattice{0, 0, 1, 1, ncol, nrow, 0, false},
                         Array2D<double>(ncol, nrow, std::move(column_major)));
}

TEST(SurfaceIsoLines, TwoByTwoGridThroughTheRegularSurface) {
    // [i, j]: (0,0)=0, (0,1)=1, (1,0)=1, (1,1)=2
    const Surface s = grid_surface(2, 2, {0, 1, 1, 2});
    // The copy lets the test prove that contouring leaves the surface as it was.
    const Surface before = s;
    IsoLines iso = iso_lines(s, 1.0, std::nullopt, std::nullopt, std::nullopt);
    // Level 1 runs through nodes (1, 0) and (0, 1), and crosses the cell diagonal, which rises
    // from 0 to 2, at its middle. Levels 0 and 2 only touch a corner, so they stay in the result
    // with no lines.
    EXPECT_EQ(iso, (IsoLines{{0, {}}, {1, {{{1, 0}, {0.5, 0.5}, {0, 1}}}}, {2, {}}}));
    EXPECT_EQ(s, before);
}

TEST(SurfaceIsoLines, LanesLevelsAndSimplification) {
    Surface s = grid_surface(3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0});
    s.set_attr("double", Array2D<double>(3, 3, std::vector<double>{0, 0, 0, 0, 2, 0, 0, 0, 0}));
    // The central node has six mesh edges, four along the grid and two diagonals. The level is
    // crossed halfway along each, giving six points plus the repeated first one.
    const Polyline ring = {{0.5, 0.5}, {1, 0.5}, {1.5, 1}, {1.5, 1.5}, {1, 1.5}, {0.5, 1}, {0.5, 0.5}};
    EXPECT_EQ(iso_lines(s, std::nullopt, std::vector<double>{0.5}, std::nullopt, std::nullopt),
              (IsoLines{{0.5, {ring}}}));
    // This lane peaks at 2, so level 1 falls on the same midpoints and gives the same ring. The
    // negative interval is ignored because levels are given.
    EXPECT_EQ(iso_lines(s, -3.0, std::vector<double>{1}, "double", std::nullopt), (IsoLines{{1, {ring}}}));
    // Simplified with a tolerance larger than the ring: the ring would keep fewer than
    // four points, so it stays as it is.
    EXPECT_EQ(iso_lines(s, std::nullopt, std::vector<double>{0.5}, std::nullopt, 10.0), (IsoLines{{0.5, {ring}}}));
}

TEST(SurfaceValueLayer, PrimaryAndLaneLayers) {
    std::vector<double> v(25);
    for (std::size_t k = 0; k < 25; ++k) v[k] = double(k);  // [i, j] = 5 i + j
    Surface s = grid_surface(5, 5, v);
    s.set_attr("neg", Array2D<double>(5, 5, std::vector<double>(25, -1.0)));
    ValueLayer full = value_layer(s, std::nullopt, std::nullopt);
    EXPECT_EQ(full.name, "values");
    ASSERT_EQ(full.nodes.size(), 25u);
    // The 4 * 4 cells give two triangles each.
    EXPECT_EQ(full.triangles.size(), 32u);
    // Mesh node j*5 + i holds [i, j].
    EXPECT_EQ(full.values[1], 5);
    EXPECT_EQ(full.values[5], 1);
    EXPECT_EQ(full.range, (std::array<double, 2>{0, 24}));
    ValueLayer coarse = value_layer(s, "neg", 2);
    EXPECT_EQ(coarse.name, "neg");
    EXPECT_EQ(coarse.nodes.size(), 9u);
    EXPECT_EQ(coarse.range, (std::array<double, 2>{-1, -1}));
}

TEST(SurfaceValueLayer, ErrorsOfTheMeshComeFirstThenTheLane) {
    // A single column has no cell. Asking it for a missing lane as well shows which of the two
    // errors wins.
    const Surface column = grid_surface(1, 3, {0, 1, 2});
    const Surface square = grid_surface(2, 2, {0, 1, 1, 2});
    EXPECT_EQ(error_text([&] { value_layer(column, "nope", std::nullopt); }),
              "geometry inference failed: structured shell has no complete cell to triangulate");
    EXPECT_EQ(error_text([&] { iso_lines(column, 1.0, std::nullopt, std::nullopt, std::nullopt); }),
              "geometry inference failed: structured shell has no complete cell to triangulate");
    EXPECT_EQ(error_text([&] { value_layer(square, "nope", std::nullopt); }), "not found: no attribute layer 'nope'");
    EXPECT_EQ(error_text([&] { iso_lines(square, 1.0, std::nullopt, "nope", std::nullopt); }),
              "not found: no attribute layer 'nope'");
    EXPECT_EQ(error_text([&] { iso_lines(square, 0.0, std::nullopt, std::nullopt, std::nullopt); }),
              "out of range: iso-line interval must be a finite positive number, got 0");
    // No columns at all must give the same error as a single column.
    const Surface empty = Surface::constant(Lattice{0, 0, 1, 1, 0, 3, 0, false}, 1.0);
    EXPECT_EQ(error_text([&] { value_layer(empty, std::nullopt, std::nullopt); }),
              "geometry inference failed: structured shell has no complete cell to triangulate");
    EXPECT_EQ(error_text([&] { iso_lines(empty, 1.0, std::nullopt, std::nullopt, std::nullopt); }),
              "geometry inference failed: structured shell has no complete cell to triangulate");
}

TEST(SurfaceValueLayer, RealRotatedGrid) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const Surface s = Surface::load_irap_classic(path);
    ValueLayer full = value_layer(s, std::nullopt, std::nullopt);
    ASSERT_EQ(full.nodes.size(), 554u * 451u);
    // The range is compared with one taken straight from the grid, whose order differs from that
    // of the mesh nodes.
    EXPECT_EQ(full.range, finite_range(s.values.vec()));
    ValueLayer coarse = value_layer(s, std::nullopt, 4);
    // Columns 0, 4, ..., 552 and rows 0, 4, ..., 448.
    EXPECT_EQ(coarse.nodes.size(), 139u * 113u);
    EXPECT_EQ(coarse.range, full.range);
    // The first coarse node is lattice node (0, 0), the second (4, 0).
    EXPECT_EQ(coarse.nodes[1], full.nodes[4]);
    EXPECT_TRUE(coarse.values[1] == full.values[4] || (std::isnan(coarse.values[1]) && std::isnan(full.values[4])));
}

}  // namespace
}  // namespace revazuv

namespace revazuv {
namespace {

// Holes are NaN, so a plain comparison would report two identical layers as different.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void expect_same_layer(const ValueLayer& got, const ValueLayer& want) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.nodes, want.nodes);
    EXPECT_EQ(got.triangles, want.triangles);
    ASSERT_EQ(got.values.size(), want.values.size());
    // Stops at the first mismatch and prints its index, so that one shifted array does not flood
    // the output.
    for (std::size_t k = 0; k < want.values.size(); ++k) ASSERT_TRUE(same_value(got.values[k], want.values[k])) << k;
    EXPECT_TRUE(same_value(got.range[0], want.range[0]) && same_value(got.range[1], want.range[1]));
}

void expect_same_lines(const IsoLines& got, const IsoLines& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t l = 0; l < want.size(); ++l) {
        EXPECT_TRUE(same_value(got[l].level, want[l].level));
        // Order of lines, direction, starting point and every coordinate must match exactly, with
        // no tolerance.
        EXPECT_EQ(got[l].polylines, want[l].polylines) << "level " << want[l].level;
    }
}

// Depth-like values with holes, whole numbers (crossings on nodes, ties at levels)
// and a few infinities, on rotated and flipped lattices.
Surface mixed_surface(std::uint64_t ncol, std::uint64_t nrow, const Lattice& base, std::uint64_t seed) {
    // The generator depends only on the seed, so a failing case can be repeated.
    revazuv::test_support::TestRandom rng{seed};
    auto next = [&] { return rng.uniform(); };
    Lattice g = base;
    g.ncol = ncol;
    g.nrow = nrow;
    Array2D<double> v(ncol, nrow);
    for (std::uint64_t i = 0; i < ncol; ++i)
        for (std::uint64_t j = 0; j < nrow; ++j) {
            // One draw decides the kind of node: below 0.2 the depth is rounded, above 0.93 it is
            // a hole, and the thin band from 0.925 to 0.93 is split between the two infinities.
            const double r = next();
            double z = 1800 + 40 * std::sin(0.31 * double(i)) * std::cos(0.23 * double(j)) + 5 * next();
            // Multiples of 5 coincide with the levels of an interval of 5, which forces crossings
            // exactly on nodes.
            if (r < 0.2) z = std::round(z / 5) * 5;
            if (r > 0.93) z = kNaN;
            if (r > 0.925 && r <= 0.93) z = r > 0.9275 ? kInf : -kInf;
            v(i, j) = z;
        }
    Surface s = Surface::make(g, std::move(v));
    Array2D<double> lane(ncol, nrow);
    for (std::uint64_t i = 0; i < ncol; ++i)
        for (std::uint64_t j = 0; j < nrow; ++j) lane(i, j) = double((i * 7 + j * 3) % 11);
    // Whole numbers from 0 to 10, for example (7 + 3) % 11 = 10 at (1, 1). At interval 1 every
    // node sits on a level.
    s.set_attr("facies", std::move(lane));
    return s;
}

TEST(SurfaceIsoLines, StraightFromTheLatticeAsThroughTheMeshShell) {
    // The zero column and row counts are filled in by mixed_surface. The large origins make
    // rounding in the node positions matter.
    const Lattice geoms[] = {{0, 0, 1, 1, 0, 0, 0, false},
                             {456000.5, 6780000.25, 25, 12.5, 0, 0, 17, false},
                             {100, 200, 10, 20, 0, 0, 140, true},
                             {-3e5, 2e6, 50, 50, 0, 0, 270, false}};
    std::uint64_t seed = 1;
    for (const Lattice& g : geoms)
        for (const auto& [ncol, nrow] : {std::pair<std::uint64_t, std::uint64_t>{2, 2}, {2, 9}, {31, 17}, {64, 70}}) {
            const Surface s = mixed_surface(ncol, nrow, g, ++seed);
            SCOPED_TRACE(fmt::format("{} x {}, rotation {}", ncol, nrow, g.rotation));
            expect_same_lines(iso_lines(s, 5.0, std::nullopt, std::nullopt, std::nullopt),
                              iso_lines_via_mesh_shell(s, 5.0, std::nullopt, std::nullopt, std::nullopt));
            expect_same_lines(iso_lines(s, 7.0, std::nullopt, std::nullopt, 3.0),
                              iso_lines_via_mesh_shell(s, 7.0, std::nullopt, std::nullopt, 3.0));
            // Unsorted, repeated, NaN and out-of-range levels together: both paths must keep the
            // order and the number of entries.
            const std::vector<double> levels = {1800, kNaN, 1760, 1800, 1e9};
            expect_same_lines(iso_lines(s, std::nullopt, levels, std::nullopt, std::nullopt),
                              iso_lines_via_mesh_shell(s, std::nullopt, levels, std::nullopt, std::nullopt));
            expect_same_lines(iso_lines(s, 1.0, std::nullopt, "facies", std::nullopt),
                              iso_lines_via_mesh_shell(s, 1.0, std::nullopt, "facies", std::nullopt));
        }
}

TEST(SurfaceValueLayer, StraightFromTheLatticeAsThroughTheMeshShell) {
    const Lattice geoms[] = {{0, 0, 1, 1, 0, 0, 0, false},
                             {100, 200, 10, 20, 0, 0, 140, true},
                             {456000.5, 6780000.25, 25, 12.5, 0, 0, 17, false}};
    std::uint64_t seed = 50;
    for (const Lattice& g : geoms)
        for (const auto& [ncol, nrow] : {std::pair<std::uint64_t, std::uint64_t>{2, 2}, {3, 8}, {31, 17}, {64, 70}}) {
            const Surface s = mixed_surface(ncol, nrow, g, ++seed);
            // Strides 0 and 1 and no stride mean the full mesh, 3 and 7 need not divide the
            // lattice evenly, and the last two are larger than every lattice used here.
            for (const std::optional<std::uint64_t> stride :
                 {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}, std::optional<std::uint64_t>{1},
                  std::optional<std::uint64_t>{2}, std::optional<std::uint64_t>{3}, std::optional<std::uint64_t>{7},
                  std::optional<std::uint64_t>{512}, std::optional<std::uint64_t>{std::uint64_t{1} << 40}}) {
                SCOPED_TRACE(fmt::format("{} x {}, rotation {}, stride {}", ncol, nrow, g.rotation,
                                         stride ? std::to_string(*stride) : "none"));
                expect_same_layer(value_layer(s, std::nullopt, stride),
                                  value_layer_via_mesh_shell(s, std::nullopt, stride));
                expect_same_layer(value_layer(s, "facies", stride), value_layer_via_mesh_shell(s, "facies", stride));
            }
        }
}

TEST(SurfaceIsoLines, RealRotatedGridStraightFromTheLattice) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const Surface s = Surface::load_irap_classic(path);
    expect_same_lines(iso_lines(s, 10.0, std::nullopt, std::nullopt, std::nullopt),
                      iso_lines_via_mesh_shell(s, 10.0, std::nullopt, std::nullopt, std::nullopt));
    // The strides run from the full mesh to a very coarse one on the same real data.
    for (std::uint64_t stride : {1, 4, 64})
        expect_same_layer(value_layer(s, std::nullopt, stride), value_layer_via_mesh_shell(s, std::nullopt, stride));
}

}  // namespace
}  // namespace revazuv
