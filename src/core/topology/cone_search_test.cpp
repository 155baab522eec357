#include "core/topology/cone_search.hpp"

#include <gtest/gtest.h>
#include "testing/random.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

// The cone search's classification with its SSE2 fast path against the plain
// reference, entry by entry through classify_step. (The search as a whole is compared
// with the ordered walk of the R-tree index in grid_detect_test.cpp.)

namespace revazuv::topology::detail {
namespace {

struct Case {
    const char* name;
    std::vector<Entry> entries;
    ConeQuery query;
};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expect_same(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.entries.size();
    std::vector<ConeHit> fast(n), plain(n);
    // Nearest values as a run of earlier entries left them, and fresh.
    for (const double seed : {ConeNearest::kNone, 4.0}) {
        ConeNearest nf, np;
        nf.stop = np.stop = seed;
        nf.cone[2] = np.cone[2] = seed;
        classify_entries(c.entries.data(), n, c.query, fast.data(), nf);
        classify_entries_plain(c.entries.data(), n, c.query, plain.data(), np);
        EXPECT_EQ(bits(nf.stop), bits(np.stop));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(bits(nf.cone[k]), bits(np.cone[k])) << "cone " << k;
        for (std::size_t e = 0; e < n; ++e) {
            SCOPED_TRACE(testing::Message()
                         << "entry " << e << " (" << c.entries[e].x << ", " << c.entries[e].y << ")");
            ASSERT_EQ(fast[e].slot, plain[e].slot);
            EXPECT_EQ(fast[e].index, plain[e].index);
            EXPECT_EQ(bits(fast[e].d2), bits(plain[e].d2));
            if (plain[e].slot >= kFirstCone) {
                EXPECT_EQ(bits(fast[e].value), bits(plain[e].value));
            }
        }
    }
}

TEST(ConeSearch, FastClassificationMatchesThePlainOne) {
    revazuv::test_support::TestRandom rng{17};
    auto next = [&] { return rng.uniform(); };
    std::vector<Case> cases;
    for (const double az : {0.0, 0.4, 1.2}) {
        const AxisCones cones{{std::cos(az), std::sin(az)}, {-std::sin(az), std::cos(az)}, 25.0};
        const double qx = 1000.5, qy = -2000.25;
        // Scattered entries within twice the reach, an odd count (the last one alone).
        std::vector<Entry> scattered;
        for (std::uint64_t k = 0; k < 501; ++k)
            scattered.emplace_back(qx + (next() - 0.5) * 100, qy + (next() - 0.5) * 100, k);
        cases.push_back({"scattered", scattered, ConeQuery(qx, qy, cones)});
        // Lattice steps: on the axes, on the diagonals, the node itself and its
        // signed-zero twin.
        std::vector<Entry> lattice;
        std::uint64_t index = 0;
        for (int j = -3; j <= 3; ++j)
            for (int i = -3; i <= 3; ++i) {
                const double sx = i * 10.0 * cones.u[0] + j * 10.0 * cones.v[0];
                const double sy = i * 10.0 * cones.u[1] + j * 10.0 * cones.v[1];
                lattice.emplace_back(qx + sx, qy + sy, index++);
            }
        lattice.emplace_back(qx, qy, index++);
        lattice.emplace_back(-0.0 + qx, qy, index++);
        cases.push_back({"lattice", lattice, ConeQuery(qx, qy, cones)});
        // At reach and a few ulps either side (compare_length's band, where the pair
        // goes through classify_step).
        std::vector<Entry> at_reach;
        index = 0;
        for (const double t : {0.0, 0.1, 0.7, 1.5, 2.9}) {
            double r = cones.reach;
            for (int u = 0; u < 3; ++u) {
                at_reach.emplace_back(qx + r * std::cos(az + t), qy + r * std::sin(az + t), index++);
                r = std::nextafter(r, 100.0);
            }
            r = std::nextafter(cones.reach, 0.0);
            at_reach.emplace_back(qx + r * std::cos(az + t), qy + r * std::sin(az + t), index++);
        }
        cases.push_back({"at reach", at_reach, ConeQuery(qx, qy, cones)});
        // A reach too small and too large for its square (no fast path).
        for (const double reach : {1e-160, 1e160}) {
            const AxisCones odd{cones.u, cones.v, reach};
            cases.push_back({reach < 1 ? "tiny reach" : "huge reach", scattered, ConeQuery(qx, qy, odd)});
        }
    }
    cases.push_back({"empty", {}, ConeQuery(0, 0, AxisCones{{1, 0}, {0, 1}, 1})});
    for (const Case& c : cases) expect_same(c);
}

}  // namespace
}  // namespace revazuv::topology::detail
