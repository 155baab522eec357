/*
 * Feeds small EarthVision texts through the parser and node placement together and checks where
 * the nodes land, or the exact message with which they are refused. Two helpers carry most cases:
 * one returns the mesh, the other the text of the error raised on the way to it. The index
 * conversion and the position limit are also called directly, since their edge values are awkward
 * to reach through a file. Expected positions are counted from 0, while the column and row fields
 * in the texts may start anywhere.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/surface/earthvision_import.hpp"
#include "foundation/error.hpp"
#include "io/earthvision.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using revazuv::test_support::catch_geo;

namespace {

// Parsing and placement run as one step, so an error from either reaches the caller.
EarthVisionMesh place(std::string_view text) {
    return earthvision::place_nodes(earthvision::parse_earthvision_grid_all(text));
}

// The mesh is thrown away; only the message of the GeoError matters. Whole messages are compared,
// so rewording one in the importer means changing it here too.
std::string refusal(std::string_view text) {
    return catch_geo([&] { place(text); }).what();
}

// A 3 x 2 grid, rows in file order, the fifth node null.
constexpr std::string_view kHeader =
    "# Type: scattered data\n"
    "# Version: 6\n"
    "# Format: free\n"
    "# Field: 1 x\n"
    "# Field: 2 y\n"
    "# Field: 3 z meters\n";

}  // namespace

TEST(EarthVisionIndex, AcceptsWholeValuesAndRefusesTheRest) {
    struct Case {
        double value;
        std::uint64_t index;  // when accepted
        const char* error;    // when refused
    };
    const double nan = std::nan("");
    const double inf = INFINITY;
    // The 1e-9 tolerance works upward only: 4.0000000005 lies 5e-10 above 4 and truncates to 4,
    // but 3.9999999995 truncates to 3, leaving a remainder near 1, and is refused. Negative zero
    // passes because it is not below 0. 2^64 and 1e20 are whole, so they pass the first check and
    // fail the range check, which must come before the cast to 64 bits.
    const Case cases[] = {
        {0.0, 0, nullptr},
        {-0.0, 0, nullptr},
        {7.0, 7, nullptr},
        {7.0000000001, 7, nullptr},
        {4.0000000005, 4, nullptr},
        {18446744073709549568.0, 18446744073709549568u, nullptr},  // largest double below 2^64
        {2.5, 0, "geometry inference failed: EarthVision column index must be a finite non-negative integer, got 2.5"},
        {-1, 0, "geometry inference failed: EarthVision column index must be a finite non-negative integer, got -1"},
        {nan, 0, "geometry inference failed: EarthVision column index must be a finite non-negative integer, got NaN"},
        {inf, 0, "geometry inference failed: EarthVision column index must be a finite non-negative integer, got inf"},
        {3.9999999995, 0,
         "geometry inference failed: EarthVision column index must be a finite non-negative integer, got 3.9999999995"},
        {18446744073709551616.0, 0,
         "geometry inference failed: EarthVision column index exceeds platform range: 18446744073709552000"},
        {1e20, 0, "geometry inference failed: EarthVision column index exceeds platform range: 100000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A null error marks an accepted value; for refused ones the index column is a filler and
        // is not compared.
        if (c.error) {
            EXPECT_EQ(std::string(catch_geo([&] { earthvision::earthvision_index("column", c.value); }).what()),
                      c.error);
        } else {
            EXPECT_EQ(earthvision::earthvision_index("column", c.value), c.index);
        }
    }
    EXPECT_EQ(catch_geo([] { earthvision::earthvision_index("row", -2); }).kind(), GeoKind::GeometryInference);
}

// Without index fields node k goes to column k mod 3, row k div 3. The null node is k = 4, so it
// belongs at (1, 1), and the last, k = 5, at (2, 1).
TEST(EarthVisionPlacement, GridSizeFillsRowsColumnFastest) {
    const std::string text = std::string(kHeader) +
                             "# Grid_size: 3 x 2\n"
                             "# Null_value: -99999\n"
                             "# End:\n"
                             "100 200 1\n110 201 2\n120 202 3\n"
                             "100 210 4\n110 211 -99999\n120 212 6\n";
    const EarthVisionMesh m = place(text);
    ASSERT_EQ(m.x.ncol(), 3u);
    ASSERT_EQ(m.x.nrow(), 2u);
    // The second node of the file is column 1, row 0.
    EXPECT_EQ(m.x(1, 0), 110);
    EXPECT_EQ(m.y(1, 0), 201);
    EXPECT_EQ(m.z(1, 0), 2);
    EXPECT_EQ(m.y(2, 1), 212);
    // The null node keeps its place with finite x and y.
    EXPECT_EQ(m.x(1, 1), 110);
    // Placement copies z as it receives it, so the NaN shows that the null value was already
    // replaced during parsing.
    EXPECT_TRUE(std::isnan(m.z(1, 1)));
    // Unfilled positions hold NaN in x and y, so six finite pairs prove that every position
    // received a node.
    int finite_xy = 0;
    for (std::size_t k = 0; k < m.x.size(); ++k)
        finite_xy += std::isfinite(m.x.vec()[k]) && std::isfinite(m.y.vec()[k]);
    EXPECT_EQ(finite_xy, 6);
}

TEST(EarthVisionPlacement, IndexFieldsGiveTheSameMeshAsGridSize) {
    const std::string by_size = std::string(kHeader) +
                                "# Grid_size: 3 x 2\n"
                                "100 200 1\n110 201 2\n120 202 3\n100 210 4\n110 211 1e30\n120 212 6\n";
    // Same nodes in another order with 1-based indices.
    const std::string by_index = std::string(kHeader) +
                                 "120 212 6 3 2\n100 200 1 1 1\n110 201 2 2 1\n"
                                 "110 211 1e30 2 2\n120 202 3 3 1\n100 210 4 1 2\n";
    // The smallest index on each axis is subtracted, so the 1-based field pair 3 2 lands at (2,
    // 1), as the sixth node does by file order.
    const EarthVisionMesh a = place(by_size), b = place(by_index);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    // Equal sizes are asserted first because the loop reads both arrays with one counter. NaN
    // never equals itself, so z needs this element-wise check where x and y can be compared whole.
    ASSERT_EQ(a.z.size(), b.z.size());
    for (std::size_t k = 0; k < a.z.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(a.z.vec()[k] == b.z.vec()[k] || (std::isnan(a.z.vec()[k]) && std::isnan(b.z.vec()[k])));
    }
}

TEST(EarthVisionPlacement, IndicesMaySkipPositionsAndStartAnywhere) {
    // Columns 10..12, rows 5..6; position (1, 1) is never given.
    const EarthVisionMesh m = place(
        "# EarthVision\n"
        "0 0 1 10 5\n1 0 2 11 5\n2 0 3 12 5\n"
        "0 1 4 10 6\n2 1 6 12 6\n");
    // The span sets the shape: 12 - 10 + 1 = 3 columns and 6 - 5 + 1 = 2 rows. Column 11, row 6 is
    // the gap.
    ASSERT_EQ(m.x.ncol(), 3u);
    ASSERT_EQ(m.x.nrow(), 2u);
    EXPECT_TRUE(std::isnan(m.x(1, 1)));
    EXPECT_TRUE(std::isnan(m.y(1, 1)));
    EXPECT_TRUE(std::isnan(m.z(1, 1)));
    EXPECT_EQ(m.z(2, 1), 6);
    EXPECT_EQ(m.z(0, 0), 1);
}

TEST(EarthVisionPlacement, EmptyMarginsLeftOutOfTheFileAreAbsentNodes) {
    // A 3 x 2 grid whose third column is wholly undefined and not written: each node
    // sits at its own index in the declared lattice, the column left out is absent.
    const EarthVisionMesh m = place(std::string(kHeader) +
                                    "# Grid_size: 3 x 2\n"
                                    "100 200 1 1 1\n110 201 2 2 1\n100 210 4 1 2\n110 211 5 2 2\n");
    // The fields span only 2 x 2, but all lie within 1..3 and 1..2, so the declared shape wins.
    ASSERT_EQ(m.x.ncol(), 3u);
    ASSERT_EQ(m.x.nrow(), 2u);
    EXPECT_EQ(m.z(0, 0), 1);
    EXPECT_EQ(m.z(1, 1), 5);
    EXPECT_EQ(m.x(1, 0), 110);
    for (std::size_t j = 0; j < 2; ++j) {
        EXPECT_TRUE(std::isnan(m.x(2, j)) && std::isnan(m.y(2, j)) && std::isnan(m.z(2, j))) << j;
    }
    // A margin at the start (first row left out) keeps the nodes at their own rows.
    const EarthVisionMesh top = place(std::string(kHeader) + "# Grid_size: 2 x 3\n0 0 7 1 2\n1 0 8 2 3\n");
    // Under a declared size the base is index 1, not the smallest one found: row 2 goes to
    // position 1. Subtracting the smallest row would have moved value 7 to (0, 0).
    ASSERT_EQ(top.z.ncol(), 2u);
    ASSERT_EQ(top.z.nrow(), 3u);
    EXPECT_EQ(top.z(0, 1), 7);
    EXPECT_EQ(top.z(1, 2), 8);
    EXPECT_TRUE(std::isnan(top.z(0, 0)) && std::isnan(top.z(1, 0)) && std::isnan(top.z(0, 2)));
}

TEST(EarthVisionPlacement, RefusalsNameTheirCause) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // Several cases pin the order of the checks: a bad row is reported before the Grid_size is
    // compared, and the Grid_size before the mesh size is judged. Index 0 is refused although its
    // 2 x 2 span would fit, because declared lattices count from 1. In the overflow case 2^32
    // times 2^32 is exactly 2^64, one more than the count can hold. The duplicate at column 5, row
    // 7 is reported as column=2, row=1, relative to the smallest indexes and counted from 1.
    const Case cases[] = {
        {"no nodes", "# EarthVision\n# Grid_size: 2 x 2\n",
         "geometry inference failed: EarthVision grid contains no data nodes"},
        {"mixed", "# EarthVision\n0 0 1 1 1\n1 0 2\n",
         "geometry inference failed: EarthVision grid mixes indexed and unindexed nodes"},
        {"column without row", "# EarthVision\n0 0 1 1 1\n1 0 2 2\n",
         "geometry inference failed: EarthVision grid mixes indexed and unindexed nodes"},
        {"no placement", "# EarthVision\n0 0 1\n1 0 2\n",
         "geometry inference failed: EarthVision grid needs column/row fields or a Grid_size directive"},
        {"disagrees", "# Grid_size: 2 x 3\n0 0 1 1 1\n1 0 1 2 1\n2 0 1 3 1\n0 1 1 1 2\n1 1 1 2 2\n2 1 1 3 2\n",
         "geometry mismatch: EarthVision Grid_size (2, 3) disagrees with column/row topology (3, 2)"},
        {"index past the declared size", "# Grid_size: 3 x 2\n0 0 1 1 1\n0 0 1 4 2\n",
         "geometry mismatch: EarthVision Grid_size (3, 2) disagrees with column/row topology (4, 2)"},
        {"index 0 under a declared size", "# Grid_size: 3 x 2\n0 0 1 0 1\n0 0 1 1 2\n",
         "geometry mismatch: EarthVision Grid_size (3, 2) disagrees with column/row topology (2, 2)"},
        {"declared size too large for its nodes", "# Grid_size: 100000 x 100000\n0 0 1 1 1\n0 0 1 2 1\n",
         "geometry inference failed: EarthVision Grid_size 100000 x 100000 holds too many positions for 2 nodes"},
        {"count", "# Grid_size: 3 x 2\n0 0 1\n1 0 2\n2 0 3\n0 1 4\n1 1 5\n",
         "geometry mismatch: EarthVision Grid_size 3 x 2 expects 6 nodes, found 5"},
        {"zero columns", "# Grid_size: 0 x 2\n0 0 1\n",
         "geometry mismatch: EarthVision Grid_size 0 x 2 expects 0 nodes, found 1"},
        {"overflow", "# Grid_size: 4294967296 x 4294967296\n0 0 1\n",
         "geometry mismatch: EarthVision Grid_size 4294967296 x 4294967296 product overflows the unsigned 64-bit "
         "count"},
        {"duplicate", "# EarthVision\n0 0 1 4 7\n1 0 2 5 7\n9 9 3 5 7\n",
         "geometry inference failed: multiple EarthVision nodes map to column=2, row=1"},
        {"bad column", "# EarthVision\n0 0 1 2.5 1\n",
         "geometry inference failed: EarthVision column index must be a finite non-negative integer, got 2.5"},
        {"bad row before span", "# Grid_size: 9 x 9\n0 0 1 1 1\n0 0 1 1 -1\n",
         "geometry inference failed: EarthVision row index must be a finite non-negative integer, got -1"},
        {"stray index", "# EarthVision\n0 0 1 1 1\n0 0 1 1e15 1\n",
         "geometry inference failed: EarthVision column/row indices span too many positions (columns 1 to "
         "1000000000000000, rows 1 to 1) for 2 nodes"},
        {"wide sparse", "# EarthVision\n0 0 1 0 0\n0 0 1 5000 5000\n",
         "geometry inference failed: EarthVision column/row indices span too many positions (columns 0 to 5000, "
         "rows 0 to 5000) for 2 nodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.text), c.error);
    }
}

TEST(EarthVisionPlacement, SpanLimitGrowsWithTheNodeCount) {
    // The three values pin the floor of 65536, the growth of 64 positions per node, and the
    // ceiling of 2^28, which must hold even where 64 times the count would wrap.
    EXPECT_EQ(earthvision::max_mesh_positions(0), std::uint64_t{1} << 16);
    EXPECT_EQ(earthvision::max_mesh_positions(1'000'000), 64'000'000u);
    EXPECT_EQ(earthvision::max_mesh_positions(~std::uint64_t{0}), std::uint64_t{1} << 28);
    // A sparse 200 x 200 span of two nodes stays under the floor and is placed.
    const EarthVisionMesh m = place("# EarthVision\n0 0 1 0 0\n5 5 2 199 199\n");
    // 200 x 200 is 40000 positions, below the 65536 that even two nodes may span.
    EXPECT_EQ(m.x.ncol(), 200u);
    EXPECT_EQ(m.z(199, 199), 2);
    EXPECT_TRUE(std::isnan(m.z(100, 100)));
    // Two nodes no longer set aside millions of positions: a 1000 x 1000 span needs
    // at least 15625 nodes (64 positions each).
    EXPECT_EQ(refusal("# EarthVision\n0 0 1 0 0\n5 5 2 999 999\n"),
              "geometry inference failed: EarthVision column/row indices span too many positions (columns 0 to 999, "
              "rows 0 to 999) for 2 nodes");
}
