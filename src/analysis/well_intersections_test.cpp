// Crossings of trajectories, bores and wells with surfaces presented through the
// mesh interface.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "analysis/intersections.hpp"
#include "core/well/well.hpp"
#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "geometry/survey_arc.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "testing/shared_data.hpp"
#include "testing/scale.hpp"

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

namespace {

// An IRAP classic ASCII grid as a mesh: one vertex per node (z up = -depth, NaN for
// the undefined value 9999900), two triangles per cell.
struct IrapMesh : IntersectableSurface {
    Lattice lattice;
    std::vector<double> depth;  // node (i, j) at j * ncol + i, NaN undefined
    IntersectionMesh intersection_mesh() const override {
        IntersectionMesh m;
        const auto nc = lattice.ncol, nr = lattice.nrow;
        m.vertices.reserve(nc * nr);
        for (std::uint64_t j = 0; j < nr; ++j)
            for (std::uint64_t i = 0; i < nc; ++i) {
                const auto [x, y] = lattice.node_xy(i, j);
                m.vertices.push_back({x, y, -depth[j * nc + i]});
            }
        for (std::uint64_t j = 0; j + 1 < nr; ++j)
            for (std::uint64_t i = 0; i + 1 < nc; ++i) {
                const auto a = static_cast<std::uint32_t>(j * nc + i);
                const auto b = a + 1, c = static_cast<std::uint32_t>(a + nc + 1),
                           d = static_cast<std::uint32_t>(a + nc);
                m.triangles.push_back({a, b, c});
                m.triangles.push_back({a, c, d});
            }
        return m;
    }
    double at(std::uint64_t i, std::uint64_t j) const { return depth[j * lattice.ncol + i]; }
};

std::optional<IrapMesh> read_irap(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<double> nums;
    std::string tok;
    while (ss >> tok) nums.push_back(parse_f64(tok).value);
    IrapMesh g;
    // -996 nrow xinc yinc / xmin xmax ymin ymax / ncol rot xori yori / 7 zeros / values
    g.lattice = Lattice{
        nums[10], nums[11], nums[2], nums[3], static_cast<std::uint64_t>(nums[8]), static_cast<std::uint64_t>(nums[1]),
        nums[9],  false};
    g.depth.assign(nums.begin() + 19, nums.end());
    for (double& v : g.depth)
        if (v == 9999900.0) v = std::nan("");
    return g;
}

}  // namespace

TEST(TrajectoryIntersections, RealRotatedGridWithUndefinedNodes) {
    const std::filesystem::path path = ::revazuv::test_support::shared_data_root() / "irap" / "topreek_rota.fgr";
    if (!std::filesystem::exists(path)) REVAZUV_SHARED_DATA_ABSENT() << "no shared data";
    const auto grid = read_irap(path);
    ASSERT_TRUE(grid);
    const Lattice& lat = grid->lattice;
    ASSERT_EQ(lat.ncol, 554u);
    ASSERT_EQ(lat.nrow, 451u);
    ASSERT_EQ(grid->depth.size(), 554u * 451u);  // as many values as the header promises

    // Vertical wells through defined interior nodes: each node is a vertex of six
    // triangles and is reported once, at its own depth.
    int tested = 0;
    for (std::uint64_t j = 100; j < lat.nrow - 1 && tested < 4; j += 97)
        for (std::uint64_t i = 50; i < lat.ncol - 1 && tested < 4; i += 131) {
            bool interior = true;
            for (int di = -1; di <= 1; ++di)
                for (int dj = -1; dj <= 1; ++dj) interior &= !std::isnan(grid->at(i + di, j + dj));
            if (!interior) continue;
            const auto [x, y] = lat.node_xy(i, j);
            const Trajectory t = Trajectory::from_input(vertical(0, 4000), x, y, 0);
            const auto hits = intersections(t, *grid, kTol);
            ASSERT_EQ(hits.size(), 1u) << i << "," << j;
            EXPECT_NEAR(hits[0].md, grid->at(i, j), kTol / 10) << i << "," << j;
            EXPECT_EQ(hits[0].xyz, *t.xyz(hits[0].md));
            ++tested;
        }
    EXPECT_EQ(tested, 4);

    // A straight deviated well from 3 km away that passes exactly through a defined
    // node (about 45 degrees): the crossing is that node.
    const std::uint64_t ni = 300, nj = 250;
    const double nd = grid->at(ni, nj);
    ASSERT_FALSE(std::isnan(nd));
    const auto [nx, ny] = lat.node_xy(ni, nj);
    const Point3 node{nx, ny, -nd};
    const Point3 top{nx - 2400, ny - 1800, node.z + 3000}, bottom{nx + 240, ny + 180, node.z - 300};
    // Points take z as subsea depth (down); xyz turns it up again.
    const Trajectory dev_down = Trajectory::from_input(
        TrajectoryInput::points({{top.x, top.y, -top.z}, {bottom.x, bottom.y, -bottom.z}}), 0, 0, 0);
    const auto dev_hits = intersections(dev_down, *grid, kTol);
    ASSERT_EQ(dev_hits.size(), 1u);
    EXPECT_NEAR(dev_hits[0].md, std::hypot(2400.0, 1800.0, 3000.0), kTol);
    EXPECT_NEAR(dev_hits[0].xyz.x, node.x, kTol);
    EXPECT_NEAR(dev_hits[0].xyz.y, node.y, kTol);
    EXPECT_NEAR(dev_hits[0].xyz.z, node.z, kTol);

    // A well through the undefined corner of the lattice crosses nothing.
    ASSERT_TRUE(std::isnan(grid->at(0, 0)) && std::isnan(grid->at(1, 1)));
    const auto [x0, y0] = lat.node_xy_f(0.5, 0.5);
    EXPECT_TRUE(intersections(Trajectory::from_input(vertical(0, 4000), x0, y0, 0), *grid, kTol).empty());
}

namespace {

using Outcome = std::variant<std::vector<CurveHit>, std::string>;

// Trajectories of every kind around (cx, cy) reaching a surface near subsea depth d:
// a build-and-turn arc, a horizontal section that undulates across the surface, a
// straight chord of points, rows whose positions are not those of their angles,
// and stored nodes with a repeated depth (which the walker leaves to the search).
std::vector<Trajectory> paths_around(double cx, double cy, double d) {
    std::vector<Trajectory> out;
    out.push_back(
        Trajectory::from_input(TrajectoryInput::build_and_turn(d - 900, 0, 90, 3, 0.5, d + 1200), cx - 300, cy, 0));
    std::vector<Station> wavy{{0, 0, 0}, {d - 40, 0, 0}};
    for (double md = d - 10; md < d + 1800; md += 30)
        wavy.push_back({md, 90 + 12 * std::sin((md - d) / 60), 45 + 10 * std::sin((md - d) / 200)});
    out.push_back(Trajectory::from_input(TrajectoryInput::survey(wavy), cx - 400, cy - 400, 0));
    out.push_back(Trajectory::from_input(
        TrajectoryInput::points(
            {{cx - 500, cy - 400, d - 1000}, {cx - 100, cy - 150, d - 200}, {cx + 300, cy + 200, d + 500}}),
        0, 0, 0));
    out.push_back(Trajectory::from_input(TrajectoryInput::rows({{0, 0, 0, cx, cy, d - 600},
                                                                {700, 40, 70, cx + 150, cy + 40, d - 30},
                                                                {1400, 80, 95, cx + 600, cy + 90, d + 300}}),
                                         0, 0, 0));
    const Tangent down{0, 0, 1}, slant = survey_arc::unit_tangent(50, 120);
    out.push_back(Trajectory::from_nodes({{0, {cx, cy, d - 500}, down},
                                          {400, {cx + 10, cy - 5, d - 120}, slant},
                                          {400, {cx + 20, cy - 10, d - 100}, slant},
                                          {900, {cx + 300, cy - 200, d + 200}, down}}));
    return out;
}

// Crossings from positions asked one by one of the trajectory, over the whole mesh.
Outcome plain_crossings(const Trajectory& t, const IntersectableSurface& s, double tol) {
    try {
        const IntersectionMesh mesh = s.intersection_mesh();
        const std::vector<double> breaks = t.md_breaks();
        return intersect_curve_surface(
            breaks, [&t](double md) { return t.xyz(md); }, mesh.vertices, tol, mesh.triangles);
    } catch (const GeoError& e) {
        return std::string(e.what());
    }
}

// The library's path: the walker along the trajectory, the surface's index.
Outcome walked_crossings(const Trajectory& t, const IntersectableSurface& s, double tol) {
    try {
        std::vector<CurveHit> hits;
        for (const SurfaceIntersection& h : intersections(t, s, tol)) hits.push_back({h.md, h.xyz});
        return hits;
    } catch (const GeoError& e) {
        return std::string(e.what());
    }
}

void expect_same_crossings(const std::vector<Trajectory>& paths, const IntersectableSurface& s, const char* what,
                           int& crossings) {
    for (std::size_t p = 0; p < paths.size(); ++p)
        for (double tol : {1e-3, 0.25}) {
            const Outcome want = plain_crossings(paths[p], s, tol);
            const Outcome got = walked_crossings(paths[p], s, tol);
            EXPECT_EQ(got, want) << what << ", path " << p << ", tol " << tol;
            if (const auto* hits = std::get_if<std::vector<CurveHit>>(&want))
                crossings += static_cast<int>(hits->size());
        }
}

}  // namespace

TEST(TrajectoryIntersections, WalkedPathAgreesWithPositionsAskedOneByOne) {
    int crossings = 0;
    expect_same_crossings(paths_around(0, 0, 1400), PlaneSurface(-1400, 0.02, -0.01, 3000, 30), "tilted plane",
                          crossings);
    expect_same_crossings(paths_around(200, -100, 1000), PlaneSurface(-1000, 0, 0, 3000, 15), "flat plane", crossings);
    const int on_planes = crossings;
    const std::filesystem::path path = ::revazuv::test_support::shared_data_root() / "irap" / "topreek_rota.fgr";
    if (revazuv::test_support::kSanitized) {
        // the real grid in the release run only; the planes above cover the walk
    } else if (std::filesystem::exists(path)) {
        const auto grid = read_irap(path);
        ASSERT_TRUE(grid);
        const auto [x, y] = grid->lattice.node_xy(300, 250);
        expect_same_crossings(paths_around(x, y, grid->at(300, 250)), *grid, "real rotated grid", crossings);
    } else if (revazuv::test_support::data_required()) {
        ADD_FAILURE() << "shared data required (CI=true) but absent: " << path;
    }
    // The table exercises crossings, not empty answers: on the planes, and on the real
    // grid where it was read.
    EXPECT_GT(on_planes, 20);
    if (!revazuv::test_support::kSanitized && std::filesystem::exists(path)) EXPECT_GT(crossings - on_planes, 5);
}
