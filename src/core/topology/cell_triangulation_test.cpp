#include "core/topology/cell_triangulation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "core/topology/point_triangulation.hpp"
#include "testing/scale.hpp"

namespace revazuv::tri_surface {
namespace {

// A lattice of ncol x nrow nodes in lattice units, rotated by `turn` radians and moved
// by up to amp cells along both axes, far from the origin as survey coordinates are;
// labelled by the generator, listed row by row unless `shuffled`.
struct Cloud {
    std::vector<NodeXY> uv;
    std::vector<OptLabel> labels;
};

Cloud jittered(int ncol, int nrow, double amp, double turn, std::uint64_t seed, bool shuffled = false) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jitter(-amp, amp);
    const double c = std::cos(turn), s = std::sin(turn);
    Cloud out;
    for (int j = 0; j < nrow; ++j)
        for (int i = 0; i < ncol; ++i) {
            const double u = i + (amp > 0 ? jitter(rng) : 0.0), v = j + (amp > 0 ? jitter(rng) : 0.0);
            out.uv.push_back({18000.0 + c * u - s * v, 271000.0 + s * u + c * v});
            out.labels.push_back(NodeLabel{3, i - 7, j + 2});
        }
    if (shuffled) {
        std::vector<std::size_t> order(out.uv.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::shuffle(order.begin(), order.end(), rng);
        Cloud s2;
        for (const std::size_t k : order) {
            s2.uv.push_back(out.uv[k]);
            s2.labels.push_back(out.labels[k]);
        }
        return s2;
    }
    return out;
}

using Key = std::array<std::uint32_t, 3>;

// A triangle as its input indices from the smallest, the turn kept.
Key key(Triangle t) {
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    return t;
}

// The incremental Delaunay triangulation's triangles whose corners are three corners
// of one cell (the only ones the lattice triangulation can keep), and whether they
// cover every cell.
std::pair<std::set<Key>, bool> delaunay_cells(const Cloud& cloud) {
    std::set<Key> out;
    std::map<std::array<std::int32_t, 2>, int> per_cell;
    for (const Triangle& t : delaunay(cloud.uv)) {
        std::int32_t ilo = std::numeric_limits<std::int32_t>::max(), jlo = ilo, ihi = -ilo, jhi = -ilo;
        for (const std::uint32_t v : t) {
            ilo = std::min(ilo, cloud.labels[v]->i);
            ihi = std::max(ihi, cloud.labels[v]->i);
            jlo = std::min(jlo, cloud.labels[v]->j);
            jhi = std::max(jhi, cloud.labels[v]->j);
        }
        if (ihi - ilo != 1 || jhi - jlo != 1) continue;
        out.insert(key(t));
        ++per_cell[{ilo, jlo}];
    }
    std::size_t ncol = 0, nrow = 0;
    std::set<std::int32_t> is, js;
    for (const OptLabel& l : cloud.labels) {
        is.insert(l->i);
        js.insert(l->j);
    }
    ncol = is.size();
    nrow = js.size();
    bool whole = per_cell.size() == (ncol - 1) * (nrow - 1);
    for (const auto& [cell, count] : per_cell) whole &= count == 2;
    return {out, whole};
}

// The triangulation's triangles as input indices, and its neighbours checked: each
// names the triangle across its side, and the outline has none.
std::set<Key> checked_triangles(const delaunay::VertexTriangulation& t) {
    std::set<Key> out;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> side_of;
    EXPECT_EQ(t.neighbours.size(), t.triangles.size());
    for (std::uint32_t k = 0; k < t.triangles.size(); ++k) {
        const Triangle& tri = t.triangles[k];
        const NodeXY &a = t.positions[tri[0]], &b = t.positions[tri[1]], &c = t.positions[tri[2]];
        EXPECT_GT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0.0) << "triangle " << k;
        for (int e = 0; e < 3; ++e) side_of[{tri[(e + 1) % 3], tri[(e + 2) % 3]}] = k;
        out.insert(key({t.input[tri[0]], t.input[tri[1]], t.input[tri[2]]}));
    }
    for (std::uint32_t k = 0; k < t.triangles.size(); ++k) {
        const Triangle& tri = t.triangles[k];
        for (int e = 0; e < 3; ++e) {
            const auto across = side_of.find({tri[(e + 2) % 3], tri[(e + 1) % 3]});
            EXPECT_EQ(t.neighbours[k][e], across == side_of.end() ? kNoIndex : across->second)
                << "triangle " << k << ", side " << e;
        }
    }
    return out;
}

// On scattered lattices the cells' triangles are the incremental triangulation's, and
// every cell is covered. The incremental builder runs along its own curve, so no
// ordering is shared with the cells' rows.
TEST(CellTriangulation, ScatteredLatticesMatchTheIncrementalTriangulation) {
    struct Case {
        int ncol, nrow;
        double amp, turn;
        bool shuffled;
    } cases[] = {
        {2, 2, 0.2, 0.0, false},   {3, 2, 0.1, 0.3, false},   {12, 9, 0.05, 0.3, false}, {30, 17, 0.25, -0.7, false},
        {17, 30, 0.25, 1.2, true}, {40, 40, 0.1, 0.0, false}, {25, 33, 0.3, 0.2, false},
    };
    for (const Case& c : cases) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << c.ncol << " x " << c.nrow << ", jitter " << c.amp << ", seed " << seed);
            const Cloud cloud = jittered(c.ncol, c.nrow, c.amp, c.turn, seed, c.shuffled);
            const auto cells = cell_triangulation(cloud.uv, cloud.labels);
            ASSERT_TRUE(cells.has_value());
            EXPECT_EQ(cells->triangles.size(), 2u * (c.ncol - 1) * (c.nrow - 1));
            EXPECT_EQ(cells->input.size(), cloud.uv.size());
            for (std::size_t v = 0; v < cells->input.size(); ++v)
                EXPECT_EQ(cells->positions[v], cloud.uv[cells->input[v]]);
            const auto [want, whole] = delaunay_cells(cloud);
            EXPECT_TRUE(whole);
            EXPECT_EQ(checked_triangles(*cells), want);
        }
    }
}

// Beyond a quarter cell some Delaunay triangles leave the cells; the cells are then
// refused whenever the incremental triangulation does not cover them, and match it
// otherwise.
TEST(CellTriangulation, LargeScatterIsRefusedWhereDelaunayLeavesTheCells) {
    int refused = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Cloud cloud = jittered(14, 11, 0.45, 0.4, seed);
        const auto cells = cell_triangulation(cloud.uv, cloud.labels);
        const auto [want, whole] = delaunay_cells(cloud);
        if (!whole) {
            EXPECT_FALSE(cells.has_value());
            ++refused;
        }
        if (cells) {
            EXPECT_EQ(checked_triangles(*cells), want);
        }
    }
    EXPECT_GT(refused, 0);
}

// What the cells leave to the incremental triangulation.
TEST(CellTriangulation, RefusesWhatItCannotDecide) {
    const auto refused = [](const Cloud& c) { return !cell_triangulation(c.uv, c.labels).has_value(); };
    // Exact lattices: cocircular corners, exactly or up to the rounding of a turn.
    EXPECT_TRUE(refused(jittered(20, 15, 0.0, 0.0, 1)));
    EXPECT_TRUE(refused(jittered(20, 15, 0.0, 0.3, 1)));
    EXPECT_TRUE(refused(jittered(60, 50, 0.0, -0.7, 1)));
    // A node missing, an unlabelled one, two blocks, two nodes at one address.
    Cloud c = jittered(10, 8, 0.2, 0.1, 2);
    EXPECT_FALSE(refused(c));
    Cloud missing = c;
    missing.uv.pop_back();
    missing.labels.pop_back();
    EXPECT_TRUE(refused(missing));
    Cloud unlabelled = c;
    unlabelled.labels[5] = std::nullopt;
    EXPECT_TRUE(refused(unlabelled));
    Cloud blocks = c;
    blocks.labels[5]->block = 4;
    EXPECT_TRUE(refused(blocks));
    Cloud twice = c;
    twice.labels[5] = twice.labels[6];
    EXPECT_TRUE(refused(twice));
    // Coordinates the triangulation refuses.
    Cloud nan = c;
    nan.uv[7][1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(refused(nan));
    Cloud huge = c;
    huge.uv[7][0] = 1e300;
    EXPECT_TRUE(refused(huge));
    // A single row, and nothing at all.
    EXPECT_TRUE(refused(jittered(12, 1, 0.2, 0.1, 3)));
    EXPECT_TRUE(refused(Cloud{}));
    // Two nodes exactly cocircular with a cell's triangle: one cell of an exact
    // lattice in a scattered one.
    Cloud one = jittered(9, 9, 0.2, 0.0, 4);
    for (int k : {30, 31, 39, 40}) {
        const OptLabel& l = one.labels[static_cast<std::size_t>(k)];
        one.uv[static_cast<std::size_t>(k)] = {18000.0 + (l->i + 7), 271000.0 + (l->j - 2)};
    }
    EXPECT_TRUE(refused(one));
}

// The whole lattice triangulation over the cells gives the mesh the incremental road
// gives, up to the order of its triangles and nodes: the same triangles, the same
// nodes with their values, and the same outline area.
TEST(CellTriangulation, LatticeMeshMatchesTheIncrementalRoad) {
    const int side = test_support::full_or_small(300, 60);
    const Cloud cloud = jittered(side, side - 7, 0.25, 0.2, 9);
    std::vector<double> z;
    for (std::size_t k = 0; k < cloud.uv.size(); ++k) z.push_back(static_cast<double>(k % 97));
    const LatticeNodes lattice{cloud.uv, z, cloud.labels, {}, 0.0, 1.0, 1.0};
    // The cells with the default limits; a bridge takes the incremental road.
    const LatticeMesh cells = triangulate_lattice(lattice, kDefaultMaxLink, std::nullopt);
    const LatticeMesh road = triangulate_lattice(lattice, kDefaultMaxLink, 1e9);
    const auto as_points = [](const LatticeMesh& m) {
        std::set<std::array<std::array<double, 3>, 3>> out;
        const auto& nodes = m.shell.nodes();
        for (const Triangle& t : m.shell.triangles()) {
            std::array<std::array<double, 3>, 3> p;
            for (int c = 0; c < 3; ++c) p[c] = {nodes[t[c]][0], nodes[t[c]][1], m.values[t[c]]};
            std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());
            out.insert(p);
        }
        return out;
    };
    const auto from_cells = as_points(cells);
    const auto from_road = as_points(road);
    EXPECT_EQ(from_cells.size(), 2u * (side - 1) * (side - 8));
    // The bridge also keeps the hull's slivers along the scattered sides.
    EXPECT_TRUE(std::includes(from_road.begin(), from_road.end(), from_cells.begin(), from_cells.end()));
    EXPECT_EQ(cells.shell.edge().polygons.size(), 1u);
}

}  // namespace
}  // namespace revazuv::tri_surface
