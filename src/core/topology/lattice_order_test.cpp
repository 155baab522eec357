// The lattice insertion order and numbering, held to a plain reference (maps and one
// comparison sort per list) on a table of labelled clouds, and the triangulation in
// that order held to the curve's.
#include "core/topology/lattice_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/topology/point_triangulation.hpp"
#include "geometry/delaunay.hpp"
#include "testing/random.hpp"

namespace revazuv::tri_surface {
namespace {

// Trailing zero bits counted by halving; 63 at both ends of [0, span].
int plain_level(std::int64_t x, std::int64_t span) {
    // Both ends must return before the loop: zero stays even under halving, so x = 0 would never
    // leave it. Otherwise x = 12 goes 12, 6, 3 and gives level 2.
    if (x == 0 || x == span) return 63;
    int level = 0;
    while (x % 2 == 0) {
        x /= 2;
        ++level;
    }
    return level;
}

std::optional<LatticeOrder> plain_order(std::span<const OptLabel> labels, std::span<const NodeXY> uv) {
    const std::size_t n = labels.size();
    std::size_t labelled = 0;
    std::uint64_t top = 0;
    for (const OptLabel& l : labels)
        if (l) {
            ++labelled;
            top = std::max<std::uint64_t>(top, l->block);
        }
    // The largest block number is judged after the whole pass, while lattice_order gives up at the
    // first label that is too large; both end in nullopt. A cloud with exactly half its nodes
    // labelled goes on.
    if (n == 0 || 2 * labelled < n || top >= 2 * n) return std::nullopt;
    // Rows keep i when consecutive nodes share i more often than j.
    std::size_t same_i = 0, same_j = 0;
    // A pair counts only when both neighbours in node order are labelled and in one block, so a
    // stray between two nodes breaks the run. A 40 x 30 block listed by row gives same_j = 30 * 39
    // = 1170 and same_i = 0.
    for (std::size_t k = 1; k < n; ++k)
        if (labels[k - 1] && labels[k] && labels[k - 1]->block == labels[k]->block) {
            same_i += labels[k - 1]->i == labels[k]->i;
            same_j += labels[k - 1]->j == labels[k]->j;
        }
    // On a tie the rows keep j.
    const bool by_i = same_i > same_j;
    const auto column = [&](const NodeLabel& l) { return std::int64_t{by_i ? l.j : l.i}; };
    const auto row = [&](const NodeLabel& l) { return std::int64_t{by_i ? l.i : l.j}; };
    // Bounds are held in 64 bits, so the difference of any two 32-bit labels fits.
    struct Span {
        std::size_t count = 0;
        std::int64_t c0 = INT64_MAX, c1 = INT64_MIN, r0 = INT64_MAX, r1 = INT64_MIN;
    };
    // The map walks the blocks by ascending number, as lattice_order walks its vector. The order
    // matters below, because each accepted block uses up part of the row budget that the later
    // ones are checked against.
    std::map<std::uint32_t, Span> spans;
    for (const OptLabel& l : labels) {
        if (!l) continue;
        Span& s = spans[l->block];
        ++s.count;
        s.c0 = std::min(s.c0, column(*l));
        s.c1 = std::max(s.c1, column(*l));
        s.r0 = std::min(s.r0, row(*l));
        s.r1 = std::max(s.r1, row(*l));
    }
    std::set<std::uint32_t> ordered_blocks;
    std::uint64_t rows = 0, ordered = 0;
    for (const auto& [block, s] : spans) {
        // A block that is too small or would exceed 2 * n rows adds nothing to the total, so a
        // later, flatter block can still be accepted.
        if (s.count < kOrderedBlock || rows + (s.r1 - s.r0) + 1 > 2 * n) continue;
        ordered_blocks.insert(block);
        rows += (s.r1 - s.r0) + 1;
        ordered += s.count;
    }
    if (2 * ordered < n) return std::nullopt;
    std::vector<std::uint32_t> along, rest;
    // Both lists fill in ascending node index. For rest this gives delaunay::insertion_order the
    // positions in the same sequence as lattice_order does, which the comparison of the two
    // results depends on.
    for (std::uint32_t k = 0; k < n; ++k)
        (labels[k] && ordered_blocks.contains(labels[k]->block) ? along : rest).push_back(k);
    const auto numbering_key = [&](std::uint32_t k) {
        const NodeLabel& l = *labels[k];
        // The node index ends the key, so repeated labels have a fixed order and no two keys are
        // equal; std::sort need not be stable.
        return std::tuple{l.block, row(l), column(l), k};
    };
    std::sort(along.begin(), along.end(),
              [&](std::uint32_t a, std::uint32_t b) { return numbering_key(a) < numbering_key(b); });
    LatticeOrder out;
    out.number.assign(n, 0);
    // The numbers have to be in place before the insertion sort, whose key reads them.
    for (std::uint32_t x = 0; x < along.size(); ++x) out.number[along[x]] = x;
    // Insertion: the coarse levels by (pass, block, row), then the fine ones by (block,
    // band, pass, row); each row in numbering order or reversed.
    const auto insertion_key = [&](std::uint32_t k) {
        const NodeLabel& l = *labels[k];
        const Span& s = spans.at(l.block);
        const std::int64_t a = column(l) - s.c0, v = row(l) - s.r0;
        const int la = plain_level(a, s.c1 - s.c0), lb = plain_level(v, s.r1 - s.r0);
        const int level = std::min(la, lb);
        const int band_rows = 1 << kOrderBandLevel;
        const bool fine = level < static_cast<int>(kOrderBandLevel);
        // Subtracting 1 puts a band's last row with the rows before it: with 16 rows a band, v = 1
        // to 16 give band 0 and v = 17 gives band 1. Row 0 is handled apart.
        const std::int64_t band = fine ? (v == 0 ? 0 : (v - 1) / band_rows) : -1;
        // Corners get -1 and sort ahead of every pass. Level 31 gives passes 0 and 1, level 0
        // gives 62 for centres and 63 for side midpoints.
        const int pass = level == 63 ? -1 : 2 * (31 - level) + (la == lb ? 0 : 1);
        bool backwards = false;
        if (level != 63) {
            // Dividing by the distance between a pass's rows numbers them, and odd ones run
            // backwards. Level 0 centres lie on v = 1, 3, 5 with step 2, giving 0, 1, 2, so only v
            // = 3 of these is reversed.
            const std::int64_t step = std::int64_t{1} << (level + (la == lb ? 1 : 0));
            backwards = (v / step) % 2 == 1;
        }
        const std::int64_t place = out.number[k];
        // The leading 0 or 1 puts all coarse levels before the fine ones. The row v precedes the
        // place, so negating the place reverses a row without moving it among the others. Both
        // branches must build the same tuple type, hence the int64_t conversions.
        return fine ? std::tuple{1, std::int64_t{l.block}, band, pass, v, backwards ? -place : place}
                    : std::tuple{0, std::int64_t{pass}, std::int64_t{l.block}, 0, v, backwards ? -place : place};
    };
    out.insertion = along;
    std::sort(out.insertion.begin(), out.insertion.end(),
              [&](std::uint32_t a, std::uint32_t b) { return insertion_key(a) < insertion_key(b); });
    std::vector<NodeXY> positions;
    for (const std::uint32_t k : rest) positions.push_back(uv[k]);
    const std::vector<std::uint32_t> curve = delaunay::insertion_order(positions);
    // The curve holds indices into rest, not node indices, so each goes through rest. These nodes
    // follow the ordered ones in both lists.
    for (std::size_t x = 0; x < curve.size(); ++x) {
        out.insertion.push_back(rest[curve[x]]);
        out.number[rest[curve[x]]] = static_cast<std::uint32_t>(along.size() + x);
    }
    return out;
}

// Labels and positions are parallel arrays indexed by node; add and shuffle change both together.
struct Cloud {
    explicit Cloud(std::string n = {}) : name(std::move(n)) {}
    std::string name;
    std::vector<OptLabel> labels;
    std::vector<NodeXY> uv;
    void add(std::optional<NodeLabel> label, double u, double v) {
        labels.push_back(label);
        uv.push_back({u, v});
    }
    // A block of ncol x nrow nodes from (i0, j0), listed by row (j) or by column (i).
    void block(std::uint32_t b, int i0, int j0, int ncol, int nrow, bool by_column = false) {
        for (int p = 0; p < (by_column ? ncol : nrow); ++p)
            for (int q = 0; q < (by_column ? nrow : ncol); ++q) {
                const int i = i0 + (by_column ? p : q), j = j0 + (by_column ? q : p);
                // The small offsets depend only on i and j, so a node's position is the same
                // whichever way the block is listed.
                add(NodeLabel{b, i, j}, i + 0.01 * std::sin(i * 7.0 + j), j + 0.01 * std::cos(i + 3.0 * j));
            }
    }
    void shuffle(std::uint64_t seed) {
        test_support::TestRandom rng{seed};
        for (std::size_t k = labels.size(); k > 1; --k) {
            // Position k - 1 trades with one at or before it, possibly itself.
            const std::size_t r = rng.next() % k;
            std::swap(labels[k - 1], labels[r]);
            std::swap(uv[k - 1], uv[r]);
        }
    }
};

std::vector<Cloud> clouds() {
    std::vector<Cloud> out;
    Cloud rows("by rows");
    rows.block(0, 0, 0, 40, 30);
    out.push_back(rows);
    Cloud columns("by columns, odd spans, negative labels");
    // Listing by column makes consecutive nodes share i, so this cloud takes the branch where the
    // axes are swapped: 37 rows of 23 nodes.
    columns.block(0, -17, -5, 37, 23, true);
    out.push_back(columns);
    // The same nodes out of row order make lattice_order sort its rows, which the listing by rows
    // lets it skip.
    Cloud shuffled = rows;
    shuffled.name = "shuffled";
    shuffled.shuffle(9);
    out.push_back(shuffled);
    // Two ordered blocks, a small one, unlabelled strays and a repeated label.
    Cloud mixed("blocks and strays");
    // Block 3 is listed before block 1, though the numbering goes by block number. With 602 and
    // 340 nodes both reach kOrderedBlock; the 9 nodes of block 7 join the 60 strays on the curve.
    mixed.block(3, 0, 0, 30, 20);
    mixed.block(1, 100, 5, 20, 17);
    mixed.block(7, 50, 50, 3, 3);
    for (int k = 0; k < 60; ++k) mixed.add(std::nullopt, 40 + 0.37 * k, 25 + std::sin(k * 1.0));
    mixed.add(NodeLabel{3, 4, 4}, 4.2, 4.1);
    // This repeats the label of a corner, so two nodes share the corner pass there and the node
    // index decides between them.
    mixed.add(NodeLabel{3, 0, 0}, -0.2, 0.1);
    mixed.shuffle(5);
    out.push_back(mixed);
    return out;
}

TEST(LatticeOrder, MatchesThePlainOrderOnATableOfClouds) {
    for (const Cloud& c : clouds()) {
        SCOPED_TRACE(c.name);
        const std::optional<LatticeOrder> fast = lattice_order(c.labels, c.uv);
        const std::optional<LatticeOrder> plain = plain_order(c.labels, c.uv);
        // Both must hold a value before they are compared.
        ASSERT_TRUE(fast);
        ASSERT_TRUE(plain);
        EXPECT_EQ(fast->insertion, plain->insertion);
        EXPECT_EQ(fast->number, plain->number);
    }
}

TEST(LatticeOrder, CornersFirstAndRowsKeepTheirNumbers) {
    Cloud big;
    const int nrow = static_cast<int>(kOrderedBlock);
    // Five columns by kOrderedBlock rows, 1280 nodes in one block.
    big.block(0, 0, 0, 5, nrow);
    const std::optional<LatticeOrder> b = lattice_order(big.labels, big.uv);
    ASSERT_TRUE(b);
    const auto node = [](int i, int j) { return static_cast<std::uint32_t>(j * 5 + i); };
    EXPECT_EQ(std::vector<std::uint32_t>(b->insertion.begin(), b->insertion.begin() + 4),
              (std::vector<std::uint32_t>{node(0, 0), node(4, 0), node(0, nrow - 1), node(4, nrow - 1)}));
    // Nodes listed by row keep their numbers.
    for (std::uint32_t k = 0; k < big.labels.size(); ++k) EXPECT_EQ(b->number[k], k);
}

TEST(LatticeOrder, CloudsWithoutALabelledMajorityKeepTheCurve) {
    Cloud sparse("mostly unlabelled");
    // The block's 400 nodes would be enough for ordering, but they are fewer than half of the 900.
    sparse.block(0, 0, 0, 20, 20);
    for (int k = 0; k < 500; ++k) sparse.add(std::nullopt, 0.5 * k, 30.0);
    Cloud small("small blocks only");
    // Every node is labelled, yet no block of 100 reaches kOrderedBlock, so the ordered share is
    // zero.
    for (std::uint32_t b = 0; b < 20; ++b) small.block(b, 20 * static_cast<int>(b), 0, 10, 10);
    Cloud wide("block numbers beyond twice the nodes");
    // The block number is refused before lattice_order sizes its block table by it.
    wide.block(1'000'000'000u, 0, 0, 30, 30);
    for (const Cloud* c : {&sparse, &small, &wide}) {
        SCOPED_TRACE(c->name);
        EXPECT_FALSE(lattice_order(c->labels, c->uv));
        EXPECT_FALSE(plain_order(c->labels, c->uv));
    }
    EXPECT_FALSE(lattice_order({}, {}));
}

TEST(LatticeOrder, TriangulationInLatticeOrderIsTheCurvesOnAJitteredLattice) {
    // Jittered nodes have no four exactly cocircular: the triangles are the same set
    // whatever the insertion order, only their order differs.
    Cloud c;
    c.block(0, 0, 0, 45, 40);
    c.shuffle(3);
    std::vector<NodeXY> uv = c.uv;
    test_support::TestRandom rng{21};
    for (NodeXY& p : uv) p = {p[0] + 0.05 * (rng.uniform() - 0.5), p[1] + 0.05 * (rng.uniform() - 0.5)};
    const auto as_set = [](std::vector<Triangle> tris) {
        // Rotating the smallest index to the front keeps the winding: (7, 2, 5) becomes (2, 5, 7).
        // Triangles that differ only in their starting node then compare equal, mirrored ones do
        // not.
        for (Triangle& t : tris) std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        std::sort(tris.begin(), tris.end());
        return tris;
    };
    const std::vector<Triangle> ordered = lattice_delaunay(uv, c.labels);
    EXPECT_EQ(as_set(ordered), as_set(delaunay(uv)));
    // Listed by their first node along the rows.
    const std::optional<LatticeOrder> o = lattice_order(c.labels, uv);
    ASSERT_TRUE(o);
    std::uint32_t last = 0;
    for (const Triangle& t : ordered) {
        const std::uint32_t first = std::min({o->number[t[0]], o->number[t[1]], o->number[t[2]]});
        // Several triangles can share their lowest-numbered node, so equal values are allowed.
        EXPECT_LE(last, first);
        last = first;
    }
}

}  // namespace
}  // namespace revazuv::tri_surface
