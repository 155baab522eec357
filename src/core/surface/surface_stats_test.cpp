#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/surface/surface.hpp"
#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using revazuv::test_support::catch_geo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of nodes on a lattice of 2 x 1 cells (area 2), rotated and flipped to show
// that neither enters the cell area.
Surface row_of(std::initializer_list<double> v) {
    Array2D<double> a(v.size(), 1);
    std::size_t i = 0;
    for (double x : v) a(i++, 0) = x;
    return Surface::make(Lattice{5, 7, 2, 1, v.size(), 1, 33, true}, std::move(a));
}

}  // namespace

TEST(SurfaceVolumetrics, AreasAboveAndBelow) {
    const Surface s = row_of({1, 2, 2, 3, kNaN, kInf, -kInf});
    EXPECT_EQ(s.cell_area(), 2.0);
    struct Case {
        double depth, above, below;
    };
    const Case cases[] = {
        {2, 4 * 2, 4 * 2},  // 2, 2, 3, inf above; -inf, 1, 2, 2 below
        {2.5, 2 * 2, 4 * 2}, {-kInf, 6 * 2, 1 * 2}, {kInf, 1 * 2, 6 * 2}, {kNaN, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(s.area_above(c.depth), c.above);
        EXPECT_EQ(s.area_below(c.depth), c.below);
    }
    // Above plus below exceeds the defined area (6 nodes) by the nodes equal to the depth.
    EXPECT_EQ(s.area_above(2) + s.area_below(2), 6 * 2.0 + 2 * 2.0);
}

TEST(SurfaceVolumetrics, Hypsometry) {
    using Curve = std::vector<std::pair<double, double>>;
    EXPECT_EQ(row_of({3, kNaN, 1, 1}).hypsometry(), (Curve{{1, 2}, {1, 4}, {3, 6}}));
    EXPECT_EQ(row_of({kNaN, kNaN}).hypsometry(), Curve{});
    const Curve signed_zeros = row_of({0.0, kInf, -0.0, -kInf}).hypsometry();
    ASSERT_EQ(signed_zeros.size(), 4u);
    EXPECT_EQ(signed_zeros[0].first, -kInf);
    EXPECT_TRUE(std::signbit(signed_zeros[1].first));  // -0 before +0
    EXPECT_FALSE(std::signbit(signed_zeros[2].first));
    EXPECT_EQ(signed_zeros[3], (std::pair<double, double>{kInf, 8}));
}

TEST(SurfaceVolumetrics, VolumeBetween) {
    const Surface a = row_of({1, 5, kNaN, 2});
    const Surface b = row_of({3, 4, 7, kNaN});
    EXPECT_EQ(a.volume_between(b), (2 + 1) * 2.0);
    EXPECT_EQ(b.volume_between(a), (2 + 1) * 2.0);
    EXPECT_EQ(a.volume_between(a), 0.0);
    EXPECT_FALSE(std::signbit(a.volume_between(a)));  // -0 + 0 is +0

    // Nothing defined in both: the sum stays at its starting -0.
    const double none = row_of({1, kNaN}).volume_between(row_of({kNaN, 2}));
    EXPECT_EQ(none, 0.0);
    EXPECT_TRUE(std::signbit(none));

    const GeoError e = catch_geo([&] { a.volume_between(row_of({1, 2})); });
    EXPECT_EQ(e.kind(), GeoKind::GeometryMismatch);
    EXPECT_STREQ(e.what(),
                 "geometry mismatch: Surface::volume_between: operands have differing geometry \u2014 resample first");
}

TEST(SurfaceVolumetrics, RealGridAreasAddUp) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const Surface s = Surface::load_irap_classic(path);
    const Stats st = s.stats();
    const double defined = static_cast<double>(st.count) * s.cell_area();
    // Below the shallowest value nothing, above it everything defined.
    EXPECT_EQ(s.area_above(st.min), defined);
    EXPECT_EQ(s.area_below(st.min) / s.cell_area(),
              static_cast<double>(std::count(s.values.begin(), s.values.end(), st.min)));
    const auto curve = s.hypsometry();
    ASSERT_EQ(curve.size(), st.count);
    EXPECT_EQ(curve.front().first, st.min);
    EXPECT_EQ(curve.back(), (std::pair<double, double>{st.max, defined}));
    // The curve agrees with area_below at the median.
    const std::size_t mid = curve.size() / 2;
    std::size_t last = mid;
    while (last + 1 < curve.size() && curve[last + 1].first == curve[mid].first) ++last;
    EXPECT_EQ(s.area_below(curve[mid].first), curve[last].second);
}
