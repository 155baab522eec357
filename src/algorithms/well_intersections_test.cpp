// Crossings of trajectories, bores and wells with surfaces presented through the
// mesh interface.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "algorithms/intersections.hpp"
#include "core/well.hpp"
#include "foundation/error.hpp"

using namespace revazuv;

namespace {

// A tilted plane z = z0 + gx*x + gy*y over [-size, size]^2, as a lattice of n x n
// cells split into triangles; counts how often it is asked for its mesh.
class PlaneSurface : public IntersectableSurface {
public:
    PlaneSurface(double z0, double gx = 0, double gy = 0, double size = 1000, int n = 20)
        : z0_(z0), gx_(gx), gy_(gy), size_(size), n_(n) {}
    IntersectionMesh intersection_mesh() const override {
        ++calls;
        IntersectionMesh m;
        const double step = 2 * size_ / n_;
        for (int i = 0; i <= n_; ++i)
            for (int j = 0; j <= n_; ++j) {
                const double x = -size_ + i * step, y = -size_ + j * step;
                m.vertices.push_back({x, y, z0_ + gx_ * x + gy_ * y});
            }
        const auto id = [&](int i, int j) { return static_cast<std::uint32_t>(i * (n_ + 1) + j); };
        for (int i = 0; i < n_; ++i)
            for (int j = 0; j < n_; ++j) {
                m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
                m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
            }
        return m;
    }
    double height(double x, double y) const { return z0_ + gx_ * x + gy_ * y; }
    mutable int calls = 0;

private:
    double z0_, gx_, gy_, size_;
    int n_;
};

class BrokenSurface : public IntersectableSurface {
public:
    IntersectionMesh intersection_mesh() const override {
        throw GeoError::geometry_inference("surface has no defined nodes");
    }
};

TrajectoryInput vertical(double md0, double md1) { return TrajectoryInput::stations({{md0, 0, 0}, {md1, 0, 0}}); }

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const GeoError& e) {
        return e.what();
    }
    return "no error";
}

constexpr double kTol = 1e-3;

}  // namespace

TEST(TrajectoryIntersections, VerticalWellThroughFlatSurface) {
    const Trajectory t = Trajectory::from_input(vertical(0, 2000), 10, 20, 25);
    const PlaneSurface s(-1000);
    const auto hits = intersections(t, s, kTol);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(s.calls, 1);
    EXPECT_NEAR(hits[0].md, 1025, kTol / 10);  // z up = -(md - kb)
    EXPECT_EQ(hits[0].xyz, *t.xyz(hits[0].md));
    EXPECT_FALSE(hits[0].well || hits[0].bore || hits[0].surface);
}

TEST(TrajectoryIntersections, BuiltCurvedWellThroughTiltedSurface) {
    // Builds from vertical to about 60 degrees towards the east: the path crosses the
    // tilted plane once, on a minimum-curvature arc between stations.
    const Trajectory t = Trajectory::from_input(TrajectoryInput::build_and_turn(500, 0, 90, 3, 0.5, 2500), 0, 0, 0);
    const PlaneSurface s(-1400, 0.2, -0.1, 3000, 30);
    const auto hits = intersections(t, s, kTol);
    ASSERT_EQ(hits.size(), 1u);
    const Point3 p = *t.xyz(hits[0].md);
    EXPECT_EQ(hits[0].xyz, p);
    EXPECT_GT(p.x, 100);  // well into the build section
    // Plane distance of the crossing, along the plane's unit normal.
    const double d = (p.z - s.height(p.x, p.y)) / std::sqrt(1 + 0.2 * 0.2 + 0.1 * 0.1);
    EXPECT_LE(std::abs(d), kTol / 10);
}

TEST(TrajectoryIntersections, SurfaceErrorComesBeforeTolerance) {
    const Trajectory t = Trajectory::from_input(vertical(0, 2000), 0, 0, 0);
    EXPECT_EQ(error_of([&] { intersections(t, BrokenSurface(), std::nan("")); }),
              "geometry inference failed: surface has no defined nodes");
    EXPECT_EQ(error_of([&] { intersections(t, PlaneSurface(-1000), -1); }),
              "out of range: intersection tolerance must be finite and positive");
}

TEST(BoreIntersections, WithoutTrajectoryNothingIsAskedOrChecked) {
    Well w("W", {0, 0}, 0);
    const PlaneSurface s(-1000);
    EXPECT_TRUE(intersections(w.main(), s, std::nan("")).empty());
    EXPECT_TRUE(intersections(w, s, 0).empty());
    EXPECT_TRUE(intersections(w.main(), BrokenSurface(), kTol).empty());
    EXPECT_EQ(s.calls, 0);
}

TEST(WellIntersections, LabelsWithWellAndResolvedBore) {
    Well w("NO 15/9-F-1", {0, 0}, 0);
    w.sidetrack_mut("ST2").add_trajectory(vertical(0, 3000));
    const PlaneSurface s(-1000);
    // The only positioned bore is the sidetrack.
    const auto hits = intersections(w, s, kTol);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].well, "NO 15/9-F-1");
    EXPECT_EQ(hits[0].bore, "ST2");
    EXPECT_EQ(hits[0].surface, std::nullopt);
    EXPECT_EQ(intersection::single(hits), hits[0]);

    const auto bore_hits = intersections(*w.sidetrack("ST2"), s, kTol);
    ASSERT_EQ(bore_hits.size(), 1u);
    EXPECT_EQ(bore_hits[0].well, std::nullopt);
    EXPECT_EQ(bore_hits[0].bore, "ST2");

    // A second positioned bore without a default: the resolution error passes through.
    w.main_mut().add_trajectory(vertical(0, 2000));
    EXPECT_EQ(error_of([&] { intersections(w, s, kTol); }),
              "unsupported: well 'NO 15/9-F-1' has multiple bores; select one with sidetrack(...) or "
              "set_default_bore(...) before this operation");
    w.set_default_bore("");
    const auto main_hits = intersections(w, s, kTol);
    ASSERT_EQ(main_hits.size(), 1u);
    EXPECT_EQ(main_hits[0].bore, "");
}

TEST(WellIntersections, CrossingBecomesATop) {
    Well w("W", {0, 0}, 0);
    w.main_mut().add_trajectory(vertical(0, 2000));
    const auto hit = intersection::single(intersections(w, PlaneSurface(-1234.5), kTol));
    ASSERT_TRUE(hit);
    w.add_top_from_intersection("Top Reservoir", *hit);
    ASSERT_EQ(w.tops().size(), 1u);
    EXPECT_EQ(w.tops()[0].md, hit->md);
}
