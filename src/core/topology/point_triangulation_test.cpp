#include "core/topology/point_triangulation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/shell/mesh_components.hpp"
#include "foundation/predicates.hpp"
#include "io/irap.hpp"
#include "toolkit/foundation/cancel.hpp"
#include "core/topology/topology.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"
#include "testing/scale.hpp"

namespace revazuv::tri_surface {
namespace {

using test_support::catch_geo;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Nodes of a rotated lattice with unequal cells, far from the origin like real
// projected coordinates. block(i, j) gives the node's block, or -1 for no node.
struct Lattice {
    std::vector<NodeXY> nodes;
    std::vector<double> z;
    std::vector<OptLabel> labels;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stalled;
    std::map<std::pair<int, int>, std::uint64_t> at;  // (i, j) -> node
    double azimuth = 0.4;
    double step_i = 25.0;
    double step_j = 20.0;

    LatticeNodes view() const { return {nodes, z, labels, stalled, azimuth, step_i, step_j}; }
};

Lattice make_lattice(int ncol, int nrow, const std::function<int(int, int)>& block) {
    Lattice l;
    const double c = std::cos(l.azimuth), s = std::sin(l.azimuth);
    for (int j = 0; j < nrow; ++j) {
        for (int i = 0; i < ncol; ++i) {
            const int b = block(i, j);
            if (b < 0) continue;
            l.at[{i, j}] = l.nodes.size();
            l.nodes.push_back(
                {4.5e5 + i * l.step_i * c - j * l.step_j * s, 6.7e6 + i * l.step_i * s + j * l.step_j * c});
            l.z.push_back(1000.0 + i + 100.0 * j);
            l.labels.push_back(NodeLabel{static_cast<std::uint32_t>(b), i, j});
        }
    }
    return l;
}

double ring_area(const PlanarRing& ring) { return signed_ring_area(ring); }

TEST(LatticeTriangulation, CleanLatticeGivesTwoTrianglesPerCellAndOneOutline) {
    const Lattice l = make_lattice(10, 10, [](int, int) { return 0; });
    const LatticeMesh m = triangulate_lattice(l.view(), kDefaultMaxLink, std::nullopt);
    const MeshShell& sh = m.shell;
    ASSERT_EQ(sh.nodes().size(), 100u);
    ASSERT_EQ(sh.triangles().size(), 162u);
    EXPECT_EQ(count_components(sh.triangles()), 1u);
    for (const Triangle& t : sh.triangles()) {
        const NodeXY &a = sh.nodes()[t[0]], &b = sh.nodes()[t[1]], &c = sh.nodes()[t[2]];
        EXPECT_NEAR(predicates::orient2d(a[0], a[1], b[0], b[1], c[0], c[1]), 25.0 * 20.0, 1e-6);
    }
    // Quad wireframe: the lattice lines without cell diagonals.
    EXPECT_EQ(sh.wireframe().size(), 180u);
    ASSERT_EQ(sh.edge().polygons.size(), 1u);
    const PlanarRing& outer = sh.edge().polygons[0].exterior;
    EXPECT_EQ(outer.size(), 37u);
    EXPECT_NEAR(ring_area(outer), 81 * 25.0 * 20.0, 1e-3);
    EXPECT_EQ(sh.edge().history.entries(), std::vector<std::string>{"polygons.from_rings"});
    // Values and labels follow their nodes through the renumbering.
    for (std::size_t k = 0; k < sh.nodes().size(); ++k) {
        const NodeLabel lab = *sh.labels()[k];
        const std::uint64_t src = l.at.at({lab.i, lab.j});
        EXPECT_EQ(sh.nodes()[k], l.nodes[src]);
        EXPECT_EQ(m.values[k], l.z[src]);
    }
}

TEST(LatticeTriangulation, LimitsAreChecked) {
    const std::string link_msg =
        "geometry inference failed: max_link must lie in (1.4142, 2) cells: below the cell diagonal the mesh "
        "shreds, at two cells a triangle skips a node (got ";
    const struct {
        double link;
        const char* text;
    } links[] = {
        {1.41, "1.41"}, {2.0, "2"}, {kNaN, "NaN"}, {std::nextafter(std::numbers::sqrt2, 0.0), "1.414213562373095"}};
    for (const auto& l : links) {
        const GeoError e = catch_geo([&] { check_limits(l.link, std::nullopt); });
        EXPECT_EQ(e.kind(), GeoKind::GeometryInference);
        EXPECT_EQ(std::string(e.what()), link_msg + l.text + ")");
    }
    EXPECT_NO_THROW(check_limits(std::numbers::sqrt2, std::nullopt));
    EXPECT_NO_THROW(check_limits(1.8, 1.8));
    EXPECT_NO_THROW(check_limits(1.8, 1e6));
    const struct {
        double bridge;
        const char* text;
    } bridges[] = {{1.5, "1.5"}, {kNaN, "NaN"}, {std::numeric_limits<double>::infinity(), "inf"}};
    for (const auto& b : bridges) {
        EXPECT_EQ(std::string(catch_geo([&] { check_limits(1.8, b.bridge); }).what()),
                  std::string("geometry inference failed: max_bridge must be a finite length in cells >= max_link "
                              "(1.8), got ") +
                      b.text);
    }
}

TEST(LatticeTriangulation, FaultBlocksSplitUnlessBridged) {
    // Two blocks with a three-cell gap between columns 4 and 7.
    const Lattice l = make_lattice(12, 10, [](int i, int) { return i <= 4 ? 0 : (i >= 7 ? 1 : -1); });
    const LatticeMesh apart = triangulate_lattice(l.view(), kDefaultMaxLink, std::nullopt);
    EXPECT_EQ(count_components(apart.shell.triangles()), 2u);
    EXPECT_EQ(apart.shell.triangles().size(), 2u * 4 * 9 * 2);
    EXPECT_EQ(apart.shell.edge().polygons.size(), 2u);

    const LatticeMesh bridged = triangulate_lattice(l.view(), kDefaultMaxLink, 3.4);
    EXPECT_EQ(count_components(bridged.shell.triangles()), 1u);
    // The gap cells of three by one become two triangles each. The bridge also admits
    // the flat two-cell slivers that rounding leaves along the outer rows, so count
    // only triangles of real area.
    const auto& bn = bridged.shell.nodes();
    std::size_t solid = 0;
    for (const Triangle& t : bridged.shell.triangles()) {
        const double a =
            predicates::orient2d(bn[t[0]][0], bn[t[0]][1], bn[t[1]][0], bn[t[1]][1], bn[t[2]][0], bn[t[2]][1]);
        EXPECT_GT(a, 0.0);
        solid += a > 0.1 * 25.0 * 20.0;
    }
    EXPECT_EQ(solid, (4u + 1 + 4) * 9 * 2);
    ASSERT_EQ(bridged.shell.edge().polygons.size(), 1u);
    EXPECT_NEAR(ring_area(bridged.shell.edge().polygons[0].exterior), 11 * 9 * 25.0 * 20.0, 1e-3);
}

TEST(LatticeTriangulation, StalledPairsCutTheMeshUnlessBridged) {
    // One block whose walk refused every link between rows 4 and 5 (a fault trace).
    Lattice l = make_lattice(10, 10, [](int, int) { return 0; });
    for (int i = 0; i < 10; ++i) l.stalled.push_back({l.at.at({i, 5}), l.at.at({i, 4})});
    const LatticeMesh cut = triangulate_lattice(l.view(), kDefaultMaxLink, std::nullopt);
    EXPECT_EQ(count_components(cut.shell.triangles()), 2u);
    EXPECT_EQ(cut.shell.triangles().size(), 162u - 18u);
    EXPECT_EQ(cut.shell.edge().polygons.size(), 2u);
    const LatticeMesh bridged = triangulate_lattice(l.view(), kDefaultMaxLink, kDefaultMaxLink);
    EXPECT_EQ(bridged.shell.triangles().size(), 162u);
}

TEST(LatticeTriangulation, HoleGivesAClockwiseRing) {
    // Four missing nodes open a hole of 3 x 3 cells less the four corner half-cells,
    // whose three nodes are still lattice neighbours.
    const Lattice l =
        make_lattice(10, 10, [](int i, int j) { return (i == 4 || i == 5) && (j == 4 || j == 5) ? -1 : 0; });
    const LatticeMesh m = triangulate_lattice(l.view(), kDefaultMaxLink, std::nullopt);
    EXPECT_EQ(m.shell.nodes().size(), 96u);
    EXPECT_EQ(m.shell.triangles().size(), 162u - 18u + 4u);
    ASSERT_EQ(m.shell.edge().polygons.size(), 2u);
    std::vector<double> areas;
    for (const Polygon& p : m.shell.edge().polygons) areas.push_back(ring_area(p.exterior) / (25.0 * 20.0));
    std::sort(areas.begin(), areas.end());
    EXPECT_NEAR(areas[0], -7.0, 1e-9);
    EXPECT_NEAR(areas[1], 81.0, 1e-9);
}

TEST(LatticeTriangulation, IndexAdjacency) {
    const std::vector<OptLabel> labels = {NodeLabel{0, 0, 0}, NodeLabel{0, 1, 1}, NodeLabel{0, 0, 0},
                                          NodeLabel{1, 1, 0}, NodeLabel{0, 2, 0}, std::nullopt};
    EXPECT_TRUE(index_adjacent({}, 0, 4));
    EXPECT_TRUE(index_adjacent(labels, 0, 1));   // cell diagonal
    EXPECT_FALSE(index_adjacent(labels, 0, 2));  // same (i, j)
    EXPECT_FALSE(index_adjacent(labels, 0, 3));  // another block
    EXPECT_FALSE(index_adjacent(labels, 0, 4));  // two columns apart
    EXPECT_TRUE(index_adjacent(labels, 1, 4));
    EXPECT_TRUE(index_adjacent(labels, 4, 5));  // no label
}

TEST(LatticeTriangulation, SmallIslandsAreDroppedOnlyBesideALargeOne) {
    // A fan of n triangles around a hub node.
    const auto fan = [](std::uint32_t hub, std::uint32_t n) {
        std::vector<Triangle> t;
        for (std::uint32_t k = 0; k < n; ++k) t.push_back({hub, hub + 1 + k, hub + 2 + k});
        return t;
    };
    const auto join = [](std::vector<std::vector<Triangle>> parts) {
        std::vector<Triangle> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const auto seven = fan(100, 7), eight = fan(0, 8);
    EXPECT_EQ(drop_small_islands(join({seven, eight})), eight);
    EXPECT_EQ(drop_small_islands(join({seven, fan(50, 7)})), join({seven, fan(50, 7)}));
    // Two groups of four touching at one corner form one island of eight.
    std::vector<Triangle> corner = fan(200, 4);  // nodes 200..205
    for (const Triangle& t : fan(205, 4)) corner.push_back(t);
    const auto kinked = join({fan(400, 3), corner, fan(500, 2)});
    EXPECT_EQ(drop_small_islands(kinked), corner);
    EXPECT_TRUE(drop_small_islands({}).empty());
    // Compaction tells whether the drop would remove anything, whatever the order of
    // the triangles and however their islands meet.
    const Lattice l = make_lattice(30, 20, [](int, int) { return 0; });
    std::vector<Triangle> shuffled = join({fan(500, 3), eight, fan(300, 7)});
    std::reverse(shuffled.begin(), shuffled.end());
    const std::vector<std::vector<Triangle>> meshes = {
        join({seven, eight}),
        join({seven, fan(50, 7)}),
        kinked,
        corner,
        eight,
        shuffled,
        join({fan(10, 2), fan(20, 3), fan(13, 6)}),  // the first two islands merge late, through the third
    };
    for (const auto& mesh : meshes)
        EXPECT_EQ(compact(mesh, l.view()).small_islands, drop_small_islands(mesh).size() != mesh.size());
}

TEST(LatticeTriangulation, CompactRenumbersByFirstUse) {
    Lattice l = make_lattice(5, 2, [](int, int) { return 0; });
    l.labels[9] = std::nullopt;
    const std::vector<Triangle> tris = {{5, 2, 7}, {2, 9, 7}};
    const Compacted c = compact(tris, l.view());
    EXPECT_EQ(c.triangles, (std::vector<Triangle>{{0, 1, 2}, {1, 3, 2}}));
    EXPECT_EQ(c.nodes, (std::vector<NodeXY>{l.nodes[5], l.nodes[2], l.nodes[7], l.nodes[9]}));
    EXPECT_EQ(c.values, (std::vector<double>{l.z[5], l.z[2], l.z[7], l.z[9]}));
    EXPECT_EQ(c.labels, (std::vector<OptLabel>{l.labels[5], l.labels[2], l.labels[7], std::nullopt}));
    // Without labels every kept node is unlabelled.
    l.labels.clear();
    EXPECT_EQ(compact(tris, l.view()).labels, std::vector<OptLabel>(4));
}

TEST(LatticeTriangulation, TriangulatorRefusals) {
    const std::vector<NodeXY> with_nan = {{0, 0}, {1, 0}, {kNaN, 1}};
    EXPECT_EQ(std::string(catch_geo([&] { delaunay(with_nan); }).what()),
              "geometry inference failed: triangulation rejected a point: NAN");
    const std::vector<NodeXY> huge = {{0, 0}, {1, 0}, {0, 1e300}};
    EXPECT_EQ(std::string(catch_geo([&] { delaunay(huge); }).what()),
              "geometry inference failed: triangulation rejected a point: TooLarge");
    const std::vector<NodeXY> line = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_EQ(std::string(catch_geo([&] { delaunay(line); }).what()),
              "geometry inference failed: triangulation produced no triangles (are the points collinear?)");
    // A lattice row and one node three rows off it: every triangle needs a long edge.
    const Lattice l = make_lattice(5, 4, [](int i, int j) { return j == 0 || (i == 2 && j == 3) ? 0 : -1; });
    EXPECT_EQ(std::string(catch_geo([&] { triangulate_lattice(l.view(), kDefaultMaxLink, std::nullopt); }).what()),
              "geometry inference failed: triangulation retained no triangles at the requested max_link");
}

}  // namespace
}  // namespace revazuv::tri_surface

namespace revazuv::tri_surface {
namespace {

PointSet lattice_points(int ncol, int nrow, const std::function<bool(int, int)>& keep) {
    std::vector<Point3> pts;
    const double az = 0.3, c = std::cos(az), s = std::sin(az);
    for (int j = 0; j < nrow; ++j)
        for (int i = 0; i < ncol; ++i)
            if (keep(i, j))
                pts.push_back({4.6e5 + i * 25.0 * c - j * 25.0 * s, 5.9e6 + i * 25.0 * s + j * 25.0 * c, 1600.0 + j});
    return PointSet::from_coords(std::move(pts));
}

TEST(PointTriangulation, CleanCloudBecomesATriSurface) {
    PointSet set = lattice_points(10, 10, [](int, int) { return true; });
    set.points.push_back(set.points[17]);  // an exact repeat is merged by detection
    set.history.push("points.set_attr(name=a)");
    const PointSet before = set;
    const TriSurface surf = to_tri_surface(set, std::nullopt, std::nullopt);
    EXPECT_EQ(set, before);
    const MeshShell& sh = surf.mesh();
    EXPECT_EQ(sh.nodes().size(), 100u);
    EXPECT_EQ(sh.triangles().size(), 162u);
    EXPECT_EQ(surf.components(), 1u);
    EXPECT_EQ(sh.edge().polygons.size(), 1u);
    EXPECT_EQ(sh.wireframe().size(), 180u);
    EXPECT_FALSE(surf.primary_metadata);
    EXPECT_TRUE(surf.attributes.empty());
    EXPECT_EQ(surf.history.entries(), (std::vector<std::string>{"points.from_coords", "points.set_attr(name=a)",
                                                                "points.to_tri_surface(max_link=1.8)"}));
    // Every node keeps its position and value; every node carries its lattice label.
    std::map<std::pair<double, double>, double> z;
    for (const Point3& p : set.points) z[{p.x, p.y}] = p.z;
    for (const Point3& p : surf.points()) EXPECT_EQ(z.at({p.x, p.y}), p.z);
    for (const OptLabel& l : sh.labels()) EXPECT_TRUE(l.has_value());
}

TEST(PointTriangulation, FaultGapAndBridge) {
    const PointSet set = lattice_points(14, 12, [](int i, int) { return i <= 5 || i >= 8; });
    const TriSurface apart = to_tri_surface(set, std::nullopt, std::nullopt);
    EXPECT_EQ(apart.components(), 2u);
    EXPECT_EQ(apart.mesh().edge().polygons.size(), 2u);
    const TriSurface bridged = to_tri_surface(set, 1.5, 3.4);
    EXPECT_EQ(bridged.components(), 1u);
    EXPECT_EQ(bridged.mesh().edge().polygons.size(), 1u);
    EXPECT_EQ(bridged.history.entries().back(), "points.to_tri_surface(max_link=1.5, max_bridge=3.4)");
}

TEST(PointTriangulation, LimitsBeforeDetectionAndItsErrorsUnchanged) {
    const PointSet few = PointSet::from_coords({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_THAT(std::string(catch_geo([&] { to_tri_surface(few, 2.0, std::nullopt); }).what()),
                testing::StartsWith("geometry inference failed: max_link must lie in"));
    EXPECT_THAT(std::string(catch_geo([&] { to_tri_surface(few, 1.8, 1.0); }).what()),
                testing::StartsWith("geometry inference failed: max_bridge must be"));
    EXPECT_EQ(std::string(catch_geo([&] { to_tri_surface(few, std::nullopt, std::nullopt); }).what()),
              "geometry inference failed: topology detection requires at least four distinct finite points");
}

TEST(PointTriangulation, HistoryEntry) {
    EXPECT_EQ(to_tri_surface_entry(kDefaultMaxLink, std::nullopt), "points.to_tri_surface(max_link=1.8)");
    EXPECT_EQ(to_tri_surface_entry(1.5, 3.0), "points.to_tri_surface(max_link=1.5, max_bridge=3)");
}

TEST(PointTriangulation, RealRotatedGridWithUndefinedNodes) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const SurfaceData grid = irap::load_irap_classic(path);
    const revazuv::Lattice& g = grid.geometry;
    ASSERT_EQ(g.ncol, 554u);
    ASSERT_EQ(g.nrow, 451u);
    std::vector<Point3> pts;
    const auto defined = [&](std::uint64_t i, std::uint64_t j) {
        return i < g.ncol && j < g.nrow && !std::isnan(grid.values(i, j));
    };
    std::size_t complete = 0, three = 0;
    for (std::uint64_t i = 0; i < g.ncol; ++i) {
        for (std::uint64_t j = 0; j < g.nrow; ++j) {
            if (defined(i, j)) {
                const auto [x, y] = g.node_xy(i, j);
                pts.push_back({x, y, grid.values(i, j)});
            }
            const int corners = defined(i, j) + defined(i + 1, j) + defined(i, j + 1) + defined(i + 1, j + 1);
            if (i + 1 < g.ncol && j + 1 < g.nrow) {
                complete += corners == 4;
                three += corners == 3;
            }
        }
    }
    const LatticeMesh m = triangulate_points(PointSet::from_coords(pts), kDefaultMaxLink, std::nullopt);
    const MeshShell& sh = m.shell;
    // Two triangles per complete cell and one per cell with three nodes, each half a cell.
    EXPECT_EQ(sh.triangles().size(), 2 * complete + three);
    const double half_cell = g.xinc * g.yinc / 2;
    double area = 0;
    for (const Triangle& t : sh.triangles()) {
        const NodeXY &a = sh.nodes()[t[0]], &b = sh.nodes()[t[1]], &c = sh.nodes()[t[2]];
        const double twice = predicates::orient2d(a[0], a[1], b[0], b[1], c[0], c[1]);
        ASSERT_NEAR(twice / 2, half_cell, half_cell * 1e-6);
        area += twice / 2;
    }
    // The outline rings enclose exactly the triangles: outer rings counter-clockwise,
    // hole rings clockwise.
    double ring_total = 0;
    for (const Polygon& p : sh.edge().polygons) ring_total += signed_ring_area(p.exterior);
    EXPECT_NEAR(ring_total, area, area * 1e-9);
    EXPECT_LE(sh.nodes().size(), pts.size());
    ASSERT_EQ(m.values.size(), sh.nodes().size());
}

// Lattices whose nodes are jittered along both axes, as survey clouds are, triangulate
// whole: every cell covered by two triangles, no hole. Checked against what the
// generator knows and the triangulation does not: the count 2 (n - 1) (m - 1), and the
// area of the polygon through the boundary nodes taken in lattice order, which the
// triangles must add up to exactly when they cover the lattice once.
struct JitterShape {
    int ncol, nrow;
    double azimuth, step_i, step_j;
};

void expect_jittered_whole(const JitterShape& sh, double amp, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jitter(-amp, amp);
    const double c = std::cos(sh.azimuth), s = std::sin(sh.azimuth);
    std::vector<Point3> pts;
    std::map<std::pair<int, int>, NodeXY> at;
    for (int j = 0; j < sh.nrow; ++j)
        for (int i = 0; i < sh.ncol; ++i) {
            const double u = (i + (amp > 0 ? jitter(rng) : 0.0)) * sh.step_i;
            const double v = (j + (amp > 0 ? jitter(rng) : 0.0)) * sh.step_j;
            const NodeXY xy{4.6e5 + u * c - v * s, 5.9e6 + u * s + v * c};
            at[{i, j}] = xy;
            pts.push_back({xy[0], xy[1], 1600.0 + 0.1 * i - 0.05 * j});
        }
    // The boundary in lattice order, counter-clockwise.
    std::vector<NodeXY> outline;
    for (int i = 0; i < sh.ncol - 1; ++i) outline.push_back(at[{i, 0}]);
    for (int j = 0; j < sh.nrow - 1; ++j) outline.push_back(at[{sh.ncol - 1, j}]);
    for (int i = sh.ncol - 1; i > 0; --i) outline.push_back(at[{i, sh.nrow - 1}]);
    for (int j = sh.nrow - 1; j > 0; --j) outline.push_back(at[{0, j}]);
    double want_area = 0;
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const NodeXY& p = outline[k];
        const NodeXY& q = outline[(k + 1) % outline.size()];
        want_area += 0.5 * ((p[0] - 4.6e5) * (q[1] - 5.9e6) - (q[0] - 4.6e5) * (p[1] - 5.9e6));
    }
    const TriSurface surf = to_tri_surface(PointSet::from_coords(std::move(pts)), std::nullopt, std::nullopt);
    const MeshShell& mesh = surf.mesh();
    EXPECT_EQ(mesh.nodes().size(), static_cast<std::size_t>(sh.ncol) * sh.nrow);
    EXPECT_EQ(mesh.triangles().size(), 2u * (sh.ncol - 1) * (sh.nrow - 1));
    double area = 0;
    for (const Triangle& t : mesh.triangles()) {
        const NodeXY& a = mesh.nodes()[t[0]];
        const NodeXY& b = mesh.nodes()[t[1]];
        const NodeXY& d = mesh.nodes()[t[2]];
        area += 0.5 * ((b[0] - a[0]) * (d[1] - a[1]) - (d[0] - a[0]) * (b[1] - a[1]));
    }
    EXPECT_NEAR(area, want_area, 1e-9 * want_area);
    EXPECT_EQ(surf.components(), 1u);
    EXPECT_EQ(mesh.edge().polygons.size(), 1u);
}

TEST(PointTriangulation, JitteredLatticesTriangulateWhole) {
    const int big = test_support::full_or_small(400, 120);
    const JitterShape shapes[] = {{40, 30, 0.3, 25, 25}, {23, 61, 1.1, 25, 20}, {big, big, -0.7, 50, 50}};
    for (const double amp : {0.0, 0.05, 0.1, 0.2, 0.25}) {
        for (const JitterShape& sh : shapes) {
            SCOPED_TRACE(testing::Message() << "jitter " << amp << ", " << sh.ncol << " x " << sh.nrow);
            expect_jittered_whole(sh, amp,
                                  static_cast<std::uint64_t>(1000 * amp) + static_cast<std::uint64_t>(sh.ncol));
        }
    }
}

// The same at the largest jitter over many random draws: a node far off its place near
// where the walk starts, or steps detected some per cent off under the scatter, once
// left a node in a block of its own or let one early mislabel spread into many blocks.
TEST(PointTriangulation, RandomQuarterCellJitterTriangulatesWhole) {
    const int draws = test_support::full_or_small(40, 8);
    const JitterShape shapes[] = {
        {23, 61, 1.1, 25, 25}, {23, 61, 1.1, 25, 20}, {40, 30, 0.3, 25, 25}, {23, 61, 0.4, 20, 25}};
    for (std::size_t k = 0; k < std::size(shapes); ++k) {
        for (int draw = 0; draw < draws; ++draw) {
            SCOPED_TRACE(testing::Message() << "shape " << k << ", draw " << draw);
            expect_jittered_whole(shapes[k], 0.25, 7919u * static_cast<std::uint64_t>(draw) + k);
        }
    }
}

// Interrupting: the long loops of detection and triangulation poll the cancel check
// often enough that no stretch between two polls takes more than a small share of the
// call (on two million points, the whole call takes seconds and an interrupt must be
// honoured within half a second), and a cancel at any poll unwinds the call.
TEST(PointTriangulation, LongCallsPollTheCancelCheckThroughout) {
    const int side = test_support::full_or_small(1000, 200);
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> jitter(-0.1, 0.1);
    std::vector<Point3> pts;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            pts.push_back({4.6e5 + 25 * (i + jitter(rng)), 5.9e6 + 25 * (j + jitter(rng)), 0.5 * i});
    const PointSet set = PointSet::from_coords(std::move(pts));
    struct Polls {
        std::vector<std::chrono::steady_clock::time_point> at;
        std::size_t limit = std::numeric_limits<std::size_t>::max();
    };
    const auto poll = [](void* c) {
        auto& p = *static_cast<Polls*>(c);
        p.at.push_back(std::chrono::steady_clock::now());
        return p.at.size() >= p.limit;
    };
    const std::function<void()> calls[] = {[&] { to_tri_surface(set, std::nullopt, std::nullopt); },
                                           [&] { topology::detect_topology(set, std::nullopt); }};
    for (const auto& call : calls) {
        Polls polls;
        const auto start = std::chrono::steady_clock::now();
        {
            const cancel::Scope scope(poll, &polls, std::chrono::milliseconds(0));
            call();
        }
        polls.at.push_back(std::chrono::steady_clock::now());
        std::chrono::steady_clock::duration widest{0};
        auto last = start;
        for (const auto t : polls.at) {
            widest = std::max(widest, t - last);
            last = t;
        }
        const auto whole = last - start;
        // The polls come every few ten thousand nodes: on the small lattice of the
        // sanitized run a stretch is a large share of the call by design.
        if (!test_support::kSanitized) {
            EXPECT_LE(widest * 8, whole) << "widest stretch " << std::chrono::duration<double>(widest).count()
                                         << " s of " << std::chrono::duration<double>(whole).count() << " s";
        }
        const std::size_t n = polls.at.size() - 1;
        ASSERT_GT(n, 8u);
        for (std::size_t stop = 1; stop <= n; stop += std::max<std::size_t>(1, n / 5)) {
            SCOPED_TRACE(stop);
            Polls again;
            again.limit = stop;
            const cancel::Scope scope(poll, &again, std::chrono::milliseconds(0));
            EXPECT_THROW(call(), cancel::Cancelled);
        }
    }
}

// The in-circle tests the triangulation meets on the real rotated grid brought to
// lattice units (the rotation undone, the increments divided out): every cell's
// corners and the next node along each row, each test checked against the reference
// expansion from the original coordinates.
TEST(PointTriangulation, InCircleOnTheRealGridInLatticeUnitsIsExact) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const SurfaceData grid = irap::load_irap_classic(path);
    const revazuv::Lattice& g = grid.geometry;
    const double th = g.rotation * std::numbers::pi / 180.0, c = std::cos(th), s = std::sin(th);
    const auto uv = [&](std::uint64_t i, std::uint64_t j) {
        const auto [x, y] = g.node_xy(i, j);
        return NodeXY{(c * x + s * y) / g.xinc, (-s * x + c * y) / g.yinc};
    };
    std::size_t zeros = 0, tests = 0;
    for (std::uint64_t i = 0; i + 2 < g.ncol; i += 3) {
        for (std::uint64_t j = 0; j + 1 < g.nrow; ++j) {
            const NodeXY p[5] = {uv(i, j), uv(i + 1, j), uv(i + 1, j + 1), uv(i, j + 1), uv(i + 2, j + 1)};
            for (const int d : {3, 4}) {
                const double ref = predicates::detail::incircle_exact(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0],
                                                                      p[2][1], p[d][0], p[d][1]);
                const int want = ref > 0 ? 1 : (ref < 0 ? -1 : 0);
                ASSERT_EQ(
                    predicates::incircle_sign(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1], p[d][0], p[d][1]),
                    want)
                    << i << " " << j << " " << d;
                zeros += want == 0;
                ++tests;
            }
        }
    }
    // Many of the cells' corners come out exactly cocircular in lattice units.
    EXPECT_GT(zeros, 0u);
    EXPECT_GT(tests, 10000u);
}

}  // namespace
}  // namespace revazuv::tri_surface
