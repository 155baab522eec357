/*
 * Checks the wireframe filter, the side counts and the counter-clockwise append on a unit square
 * of two triangles and small variations of it. The first test holds the triangles fixed and varies
 * the labels, so the expected list says whether the diagonal was dropped or kept. Later tests vary
 * the triangles to reach multiplicities 1 and 3, and the split along the other diagonal.
 */
#include "core/shell/wireframe.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "foundation/error.hpp"

using namespace revazuv;

namespace {
// Unit square 0 (0,0), 1 (1,0), 2 (1,1), 3 (0,1) split along 0-2.
const std::vector<Triangle> kSquare{{0, 1, 2}, {0, 2, 3}};
// This is kAll without [0, 2]. Both lists are ascending because the tests compare whole vectors,
// order included.
const std::vector<WireEdge> kSides{{0, 1}, {0, 3}, {1, 2}, {2, 3}};
const std::vector<WireEdge> kAll{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {2, 3}};
}  // namespace

TEST(Wireframe, QuadWireframeCases) {
    const std::vector<OptLabel> lattice{NodeLabel{0, 0, 0}, NodeLabel{0, 1, 0}, NodeLabel{0, 1, 1}, NodeLabel{0, 0, 1}};
    struct Case {
        const char* what;
        std::vector<OptLabel> labels;
        std::vector<WireEdge> want;
    };
    // Works on a copy, so each case differs from the lattice in one label only.
    auto with = [&](std::size_t k, OptLabel l) {
        auto v = lattice;
        v[k] = l;
        return v;
    };
    // Labelling node 2 as (2, 1) puts it two steps in i from node 0, so [0, 2] stays. In the last
    // case node 0 is (5, 5) and node 2 is (4, 4), giving offsets of 1 instead of the -1 of the
    // plain lattice.
    const std::vector<Case> cases = {
        {"one block", lattice, kSides},
        {"diagonal node unlabelled", with(2, std::nullopt), kAll},
        {"diagonal across blocks", with(2, NodeLabel{1, 1, 1}), kAll},
        {"labels two apart", with(2, NodeLabel{0, 2, 1}), kAll},
        {"negative offsets count",
         std::vector<OptLabel>{NodeLabel{0, 5, 5}, NodeLabel{0, 4, 5}, NodeLabel{0, 4, 4}, NodeLabel{0, 5, 4}}, kSides},
    };
    for (const auto& c : cases) EXPECT_EQ(quad_wireframe(kSquare, c.labels), c.want) << c.what;
}

TEST(Wireframe, SplitEitherWayAndOutlineDiagonalsStay) {
    const std::vector<OptLabel> lattice{NodeLabel{0, 0, 0}, NodeLabel{0, 1, 0}, NodeLabel{0, 1, 1}, NodeLabel{0, 0, 1}};
    // Split along 1-3 instead: that diagonal is recognised too.
    const std::vector<Triangle> other{{0, 1, 3}, {1, 2, 3}};
    // Nodes 1 and 3 are labelled (1, 0) and (0, 1), so the offsets have opposite signs: 1 in i and
    // -1 in j.
    EXPECT_EQ(quad_wireframe(other, lattice), kSides);
    // A lone triangle keeps its diagonal side (multiplicity 1).
    const std::vector<Triangle> one{{0, 1, 2}};
    EXPECT_EQ(quad_wireframe(one, lattice), (std::vector<WireEdge>{{0, 1}, {0, 2}, {1, 2}}));
    EXPECT_TRUE(quad_wireframe({}, {}).empty());
    // Three triangles on one side: multiplicity 3 keeps it.
    const std::vector<Triangle> fan{{0, 1, 2}, {0, 2, 3}, {2, 0, 4}};
    std::vector<OptLabel> five = lattice;
    five.push_back(NodeLabel{0, 2, 2});
    auto m = edge_multiplicities(fan);
    // Counts are ascending, so [0, 1] comes first and the shared side sits at index 1.
    ASSERT_EQ(m[1].first, (WireEdge{0, 2}));
    EXPECT_EQ(m[1].second, 3u);
    // Equal sizes mean nothing was dropped: seven distinct sides go in and seven come out,
    // although the labels of 0 and 2 fit a diagonal.
    EXPECT_EQ(quad_wireframe(fan, five).size(), m.size());
}

TEST(Wireframe, LabelOutsideIsInternalError) {
    // The only label covers node 0. The throw comes from [0, 2], the one side with multiplicity 2,
    // whose node 2 has no entry.
    const std::vector<OptLabel> short_labels{NodeLabel{0, 0, 0}};
    EXPECT_THROW(quad_wireframe(kSquare, short_labels), InternalError);
}

TEST(Wireframe, PushCcw) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<NodeXY> pos;
        Triangle want;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {0, 1}, {1, 0}}, {0, 2, 1}},    // clockwise: swapped
        {{{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}},    // counter-clockwise: kept
        {{{0, 0}, {1, 1}, {2, 2}}, {0, 1, 2}},    // collinear: kept
        {{{0, 0}, {nan, 1}, {1, 0}}, {0, 1, 2}},  // NaN: kept
    };
    for (const auto& c : cases) {
        // Starting with one triangle in the list shows that the call appends: the result is
        // expected at index 1.
        std::vector<Triangle> out{{9, 9, 9}};
        push_ccw_edge(out, c.pos, {0, 1, 2});
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[1], c.want);
    }
    std::vector<Triangle> out;
    // Two positions cover nodes 0 and 1, while the triangle also names node 2.
    const std::vector<NodeXY> two{{0, 0}, {1, 0}};
    EXPECT_THROW(push_ccw_edge(out, two, {0, 1, 2}), InternalError);
}
