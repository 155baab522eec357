// The indexed intersection against the plain one over the whole mesh: the same hits
// (bit for bit, same order) or the same error, for every surface kind, path and
// tolerance of a table; and the per-surface cache reused, and never stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>

#include "analysis/intersections.hpp"
#include "analysis/regular_edges.hpp"
#include "analysis/surface_index.hpp"
#include "core/topology/point_triangulation.hpp"
#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/surface_convert.hpp"
#include "core/surface/tri_surface.hpp"
#include "foundation/error.hpp"
#include "testing/files.hpp"
#include "testing/shared_data.hpp"
#include "testing/scale.hpp"
#include "testing/random.hpp"

using namespace revazuv;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Path = std::function<std::optional<Point3>(double)>;
using Outcome = std::variant<std::vector<CurveHit>, std::string>;

struct Case {
    std::vector<double> breaks;
    Path position;
};

Outcome plain(const IntersectableSurface& s, const Case& c, double tol) {
    try {
        const IntersectionMesh mesh = s.intersection_mesh();
        return intersect_curve_surface(c.breaks, c.position, mesh.vertices, tol, mesh.triangles);
    } catch (const GeoError& e) {
        return std::string(e.what());
    }
}

Outcome indexed(const IntersectableSurface& s, const Case& c, double tol) {
    try {
        const PreparedSurface prepared(s);
        return intersect_curve_surface(c.breaks, c.position, prepared, tol);
    } catch (const GeoError& e) {
        return std::string(e.what());
    }
}

// Bounds of the finite vertices of the surface's mesh: x0, y0, z0, x1, y1, z1.
std::array<double, 6> bounds(const IntersectableSurface& s) {
    std::array<double, 6> b{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    for (const auto& v : s.intersection_mesh().vertices)
        if (std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]))
            for (int k = 0; k < 3; ++k) {
                b[k] = std::min(b[k], v[k]);
                b[k + 3] = std::max(b[k + 3], v[k]);
            }
    return b;
}

std::vector<double> range(double a, double b, int n) {
    std::vector<double> out;
    for (int k = 0; k <= n; ++k) out.push_back(a + (b - a) * k / n);
    return out;
}

// Paths placed by the surface's bounds: vertical through the middle, a straight
// deviated line across, a descending helix (bends between its breaks), a wandering
// path at the middle height (many crossings), one beside the surface, and a path
// with a gap where its position is absent.
std::vector<Case> paths_for(const IntersectableSurface& s) {
    const auto b = bounds(s);
    const double cx = (b[0] + b[3]) / 2, cy = (b[1] + b[4]) / 2, w = b[3] - b[0], h = b[4] - b[1];
    const double top = b[5] + 50, depth = b[5] - b[2] + 100, zm = (b[2] + b[5]) / 2;
    std::vector<Case> out;
    out.push_back({range(0, depth, 7), [=](double m) -> std::optional<Point3> {
                       if (m < 0 || m > depth) return std::nullopt;
                       return Point3{cx + 0.37, cy - 0.21, top - m};
                   }});
    out.push_back({range(0, 1000, 3), [=](double m) -> std::optional<Point3> {
                       if (m < 0 || m > 1000) return std::nullopt;
                       const double f = m / 1000;
                       return Point3{b[0] + 0.1 * w + 0.8 * w * f, b[1] + 0.2 * h + 0.5 * h * f, top - depth * f};
                   }});
    out.push_back({range(0, 2000, 40), [=](double m) -> std::optional<Point3> {
                       if (m < 0 || m > 2000) return std::nullopt;
                       const double r = 0.3 * std::min(w, h);
                       return Point3{cx + r * std::cos(m / 150), cy + r * std::sin(m / 150), top - depth * m / 2000};
                   }});
    out.push_back(
        {range(0, 3000, 300), [=](double m) -> std::optional<Point3> {
             if (m < 0 || m > 3000) return std::nullopt;
             const double f = m / 3000;
             return Point3{b[0] + w * f, cy + 0.3 * h * std::sin(9 * f), zm + 0.3 * (b[5] - b[2]) * std::sin(23 * f)};
         }});
    out.push_back({range(0, depth, 5), [=](double m) -> std::optional<Point3> {
                       return Point3{b[3] + 0.2 * w, cy, top - m};
                   }});
    out.push_back({range(0, depth, 9), [=](double m) -> std::optional<Point3> {
                       if (m > 0.4 * depth && m < 0.6 * depth) return std::nullopt;
                       return Point3{cx - 0.13 * w, cy + 0.17 * h, top - m};
                   }});
    return out;
}

// Compares every path at every tolerance; the number of hits found, so a table that
// finds nothing cannot pass unnoticed.
std::size_t expect_same(const IntersectableSurface& s, const std::string& name,
                        std::initializer_list<double> tolerances = {1e-3, 0.25, 3.0}) {
    int n = 0;
    std::size_t found = 0;
    for (const Case& c : paths_for(s))
        for (double tol : tolerances) {
            const Outcome want = plain(s, c, tol);
            if (const auto* hits = std::get_if<std::vector<CurveHit>>(&want)) found += hits->size();
            EXPECT_EQ(indexed(s, c, tol), want) << name << " path " << n << " tol " << tol;
            // Again, now from the surface's cache.
            EXPECT_EQ(indexed(s, c, tol), want) << name << " path " << n << " tol " << tol << " (cached)";
            ++n;
        }
    return found;
}

Lattice rotated_grid() { return Lattice{1000, 2000, 25, 20, 60, 50, 30, true}; }

// An undulating surface with undefined nodes and a few infinite ones.
Surface undulating(const Lattice& g) {
    Array2D<double> v(g.ncol, g.nrow);
    for (std::uint64_t i = 0; i < g.ncol; ++i)
        for (std::uint64_t j = 0; j < g.nrow; ++j)
            v(i, j) = -1500 + 60 * std::sin(i * 0.21) * std::cos(j * 0.17) + 0.5 * i;
    for (std::uint64_t i = 10; i < 14; ++i) v(i, 20) = kNaN;
    v(30, 30) = std::numeric_limits<double>::infinity();
    return Surface::make(g, std::move(v));
}

// A curvilinear mesh: the lattice bent, some nodes absent, some values undefined.
StructuredMeshSurface bent(const Lattice& g) {
    const Surface s = undulating(g);
    Array2D<double> x(g.ncol, g.nrow), y(g.ncol, g.nrow);
    for (std::uint64_t i = 0; i < g.ncol; ++i)
        for (std::uint64_t j = 0; j < g.nrow; ++j) {
            const auto [px, py] = g.node_xy(i, j);
            x(i, j) = px + 15 * std::sin(j * 0.3);
            y(i, j) = py + 10 * std::cos(i * 0.25);
        }
    x(5, 5) = kNaN;
    y(40, 12) = kNaN;
    Array2D<double> v = s.values;
    v(20, 7) = kNaN;
    return StructuredMeshSurface::make(std::move(x), std::move(y), std::move(v), std::nullopt, PolygonSet{});
}

// A surface shown only as its mesh: the intersection indexes a mesh of its own.
class MeshOnly final : public IntersectableSurface {
public:
    explicit MeshOnly(IntersectionMesh m) : mesh_(std::move(m)) {}
    IntersectionMesh intersection_mesh() const override { return mesh_; }

private:
    IntersectionMesh mesh_;
};

}  // namespace

TEST(IndexedIntersection, AgreesWithThePlainPathOnEveryKind) {
    const Surface reg = undulating(rotated_grid());
    EXPECT_GT(expect_same(IntersectableRegularSurface(reg), "regular rotated, y-flipped"), 20u);
    const Surface plain_grid = undulating(Lattice{0, 0, 10, 10, 40, 30, 0, false});
    EXPECT_GT(expect_same(IntersectableRegularSurface(plain_grid), "regular"), 10u);
    // The cells under a box come from the lattice: rotations in every quadrant,
    // flipped or not, and a lattice large enough for the sampled mesh scale.
    for (const double rotation : {90.0, -135.0, 200.0})
        for (const bool flip : {false, true}) {
            const Surface turned = undulating(Lattice{-3000, 8000, 7, 13, 45, 35, rotation, flip});
            EXPECT_GE(expect_same(IntersectableRegularSurface(turned), "regular turned", {1e-3, 3.0}), 6u);
        }
    const Surface big = undulating(Lattice{5000, 7000, 12.5, 10, 300, 260, 23, true});
    EXPECT_GT(expect_same(IntersectableRegularSurface(big), "regular large", {1e-3, 3.0}), 10u);
    EXPECT_GT(expect_same(bent(rotated_grid()), "structured"), 20u);
    EXPECT_GT(expect_same(to_tri_surface(reg), "lift of the regular surface"), 20u);

    // Scattered points triangulated.
    std::vector<NodeXY> nodes;
    std::vector<double> z;
    revazuv::test_support::TestRandom rng{12345};
    const auto next = [&] { return rng.uniform(); };
    for (int k = 0; k < 3000; ++k) {
        const double x = 5000 * next(), y = 3000 * next();
        nodes.push_back({x, y});
        z.push_back(-2000 + 80 * std::sin(x / 400) + 50 * std::cos(y / 300));
    }
    std::vector<Triangle> triangles = tri_surface::delaunay(nodes);
    const std::size_t n = nodes.size();
    auto shell = std::make_shared<const MeshShell>(
        MeshShell::make(std::move(nodes), std::move(triangles), {}, PolygonSet{}, std::vector<OptLabel>(n)));
    EXPECT_GT(expect_same(TriSurface::from_shell(shell, z), "scattered points"), 20u);

    // A mesh with a NaN vertex, an infinite one and out-of-range indices.
    IntersectionMesh m = intersection_mesh(reg);
    m.vertices[7][2] = kNaN;
    m.vertices[100][0] = std::numeric_limits<double>::infinity();
    m.triangles[50][1] = static_cast<std::uint32_t>(m.vertices.size());
    m.triangles.push_back({0, 1, 0xFFFFFFFFu});
    EXPECT_GT(expect_same(MeshOnly(m), "mesh only"), 20u);
}

TEST(IndexedIntersection, AgreesOnAFlatSurfaceWithCoplanarAndTouchingPaths) {
    const Surface flat = Surface::constant(Lattice{0, 0, 10, 10, 21, 21, 15, false}, -500);
    const IntersectableRegularSurface s(flat);
    const std::vector<Case> cases{
        // Along the surface: the coplanar error naming the first such piece.
        {{0, 100, 200},
         [](double m) -> std::optional<Point3> {
             return Point3{20 + m * 0.5, 60, -500};
         }},
        // Touching the plane at one point, and crossing it at a shared vertex.
        {{0, 100},
         [](double m) -> std::optional<Point3> {
             return Point3{50 + m, 50, -500 - (m - 50) * (m - 50) / 100};
         }},
        {{0, 1000},
         [](double m) -> std::optional<Point3> {
             return Point3{0, 0, -m};
         }},
    };
    for (const Case& c : cases)
        for (double tol : {1e-3, 1.0}) EXPECT_EQ(indexed(s, c, tol), plain(s, c, tol));
}

TEST(IndexedIntersection, RefusesWhatTheMeshRefuses) {
    // One row: no complete cell. A structured mesh with every node absent.
    const Surface row = Surface::constant(Lattice{0, 0, 10, 10, 5, 1, 0, false}, -5);
    Array2D<double> nan(3, 3, kNaN), zero(3, 3, 0.0);
    const StructuredMeshSurface none = StructuredMeshSurface::make(nan, nan, zero, std::nullopt, PolygonSet{});
    const Case down{{0, 10}, [](double m) -> std::optional<Point3> { return Point3{1, 1, -m}; }};
    for (double tol : {1e-3, -1.0}) {
        const Outcome want = plain(IntersectableRegularSurface(row), down, tol);
        ASSERT_TRUE(std::holds_alternative<std::string>(want));
        EXPECT_EQ(indexed(IntersectableRegularSurface(row), down, tol), want);
        EXPECT_EQ(indexed(none, down, tol), plain(none, down, tol));
    }
}

// The release run only: under the sanitizers AgreesWithThePlainPathOnEveryKind covers the
// same code on small surfaces.
TEST(IndexedIntersection, AgreesOnTheRealRotatedGrid) {
    if (revazuv::test_support::kSanitized) GTEST_SKIP() << "the real grid's 250,000 nodes: release run only";
    const std::string found = test_support::shared_data("irap/topreek_rota.fgr");
    if (found.empty() || !std::filesystem::exists(found)) REVAZUV_SHARED_DATA_ABSENT() << "real grid not present";
    const Surface s = Surface::load_irap_classic(found);
    // The grid holds depths positive down; wells see it with z up.
    Surface up = s.mul(-1);
    EXPECT_GT(expect_same(IntersectableRegularSurface(up), "topreek_rota", {1e-3, 2.0}), 10u);
    EXPECT_GT(expect_same(to_tri_surface(up), "topreek_rota as triangles", {0.5}), 0u);
}

TEST(IndexedIntersection, CacheServesTheSameSurfaceAndNeverACopy) {
    Surface s = undulating(rotated_grid());
    const IntersectableRegularSurface view(s);
    const surface_index::Index* first = &PreparedSurface(view).index();
    EXPECT_EQ(&PreparedSurface(view).index(), first);  // reused

    // A copy starts without the work; changed values give the copy's own answers.
    Surface copy = s;
    EXPECT_EQ(copy.intersection_cache.load(), nullptr);
    for (std::uint64_t i = 0; i < copy.geom.ncol; ++i)
        for (std::uint64_t j = 0; j < copy.geom.nrow; ++j) copy.values(i, j) -= 200;
    const Case down{{0, 4000}, [&](double m) -> std::optional<Point3> {
                        const auto [x, y] = s.geom.node_xy(30, 25);
                        return Point3{x + 1, y + 1, -m};
                    }};
    const IntersectableRegularSurface copy_view(copy);
    EXPECT_EQ(indexed(copy_view, down, 1e-3), plain(copy_view, down, 1e-3));
    EXPECT_NE(indexed(copy_view, down, 1e-3), indexed(view, down, 1e-3));

    // Assigning a surface clears the slot; new values in new arrays are never read
    // through the old work.
    s = copy;
    EXPECT_EQ(s.intersection_cache.load(), nullptr);
    EXPECT_EQ(indexed(view, down, 1e-3), plain(copy_view, down, 1e-3));
}

namespace {

// The mesh scale the index computes (streamed, from the view in place) against the
// plain path's (every length of the mesh stored, nth_element).
void expect_same_scale(const IntersectableSurface& s, const std::string& name) {
    const IntersectionMesh mesh = s.intersection_mesh();
    const std::vector<std::uint64_t> valid = curve_surface::valid_triangles(mesh.vertices, mesh.triangles);
    const double want = curve_surface::mesh_scale(mesh.vertices, mesh.triangles, valid);
    const PreparedSurface prepared(s);
    EXPECT_LE(prepared.index().scale_floor(), want) << name;
    EXPECT_EQ(prepared.index().mesh_scale(prepared.view()), want) << name;
}

// The median of the lengths a multiset of squares gives, as the plain path takes it.
double stored_median(const std::vector<std::pair<double, unsigned>>& squares) {
    std::vector<double> lengths;
    for (const auto& [sq, count] : squares) {
        const double len = std::sqrt(sq);
        if (std::isfinite(len) && len > 0)
            for (unsigned k = 0; k < count; ++k) lengths.push_back(len);
    }
    return surface_index::upper_median_length(lengths);
}

}  // namespace

TEST(IndexedIntersection, MeshScaleIsThePlainPathsOnLargeAndSmallSurfaces) {
    // Large enough that the index bounds the median from a sample first.
    const Lattice big{5000, 7000, 12.5, 10, 300, 260, 23, true};
    Surface holes = undulating(big);
    for (std::uint64_t i = 100; i < 180; ++i)
        for (std::uint64_t j = 40; j < 90; ++j) holes.values(i, j) = kNaN;
    holes.values(0, 0) = std::numeric_limits<double>::infinity();
    expect_same_scale(IntersectableRegularSurface(holes), "regular with holes");
    expect_same_scale(bent(big), "structured");
    expect_same_scale(to_tri_surface(holes), "triangles");
    // Ties: a flat lattice has three edge lengths, each shared by many edges; a
    // stepped one puts the median on the border between two tied lengths.
    const Surface flat = Surface::constant(Lattice{0, 0, 10, 10, 300, 300, 0, false}, -500);
    expect_same_scale(IntersectableRegularSurface(flat), "flat");
    Surface steps = flat;
    for (std::uint64_t i = 0; i < 300; ++i)
        for (std::uint64_t j = 0; j < 300; ++j) steps.values(i, j) = j < 150 ? -500.0 : -500.0 - 0.25 * double(i);
    expect_same_scale(IntersectableRegularSurface(steps), "steps");
    // Small: every edge kept at once.
    expect_same_scale(IntersectableRegularSurface(undulating(rotated_grid())), "small regular");
    expect_same_scale(bent(rotated_grid()), "small structured");

    const std::string found = test_support::shared_data("irap/topreek_rota.fgr");
    if (found.empty() || !std::filesystem::exists(found)) REVAZUV_SHARED_DATA_ABSENT() << "real grid not present";
    const Surface real = Surface::load_irap_classic(found).mul(-1);
    expect_same_scale(IntersectableRegularSurface(real), "topreek_rota");
    expect_same_scale(to_tri_surface(real), "topreek_rota as triangles");
}

TEST(IndexedIntersection, ScaleLeftForLaterGivesThePlainHitsAndScale) {
    // On a fresh regular surface the mesh scale waits until a piece of a path is long
    // enough for it to matter. A path with breaks closer than a quarter of the
    // smallest edge never asks for it; the other path's pieces lie between a quarter
    // of that floor and a quarter of the scale (split if the floor were taken for the
    // scale, not split by the rule). In either order, on fresh surfaces and from the
    // cache, the hits (or the error) are the plain path's, and so is the scale asked
    // afterwards. Pieces split at their middles still give the same bisection, so the
    // second path runs along a flat surface, where the error names the first piece in
    // its plane.
    const Surface big = undulating(Lattice{5000, 7000, 12.5, 10, 300, 260, 23, true});
    const Surface flat = Surface::constant(Lattice{0, 0, 10, 20, 40, 30, 0, false}, -500);
    struct Row {
        const Surface* surface;
        std::function<std::optional<Point3>(double)> at;
        double speed, length, tol;
    };
    const auto [cx, cy] = big.geom.node_xy(150, 130);
    const Row rows[] = {
        {&big,
         [cx, cy](double m) -> std::optional<Point3> {
             return Point3{cx + 0.3 * m, cy - 0.2 * m, -1300 - 0.9 * m};
         },
         std::sqrt(0.3 * 0.3 + 0.2 * 0.2 + 0.9 * 0.9), 400, 1e-3},
        {&flat,
         [](double m) -> std::optional<Point3> {
             return Point3{103 + m, 207, -500 - (m - 50) * (m - 50) / 1000};
         },
         1.0, 100, 1.0},
    };
    for (const Row& row : rows) {
        const IntersectionMesh mesh = intersection_mesh(*row.surface);
        const double scale = curve_surface::mesh_scale(mesh.vertices, mesh.triangles,
                                                       curve_surface::valid_triangles(mesh.vertices, mesh.triangles));
        const Surface probe = *row.surface;
        const double floor = PreparedSurface(IntersectableRegularSurface(probe)).index().scale_floor();
        ASSERT_LT(floor * 1.1, scale);
        const double piece = (floor + scale) / 8 / row.speed;
        const Case dense{range(0, row.length, static_cast<int>(row.length * 2)), row.at},
            sparse{range(0, piece * std::ceil(row.length / piece), static_cast<int>(std::ceil(row.length / piece))),
                   row.at};
        for (const bool dense_first : {true, false}) {
            const Surface fresh = *row.surface;
            const IntersectableRegularSurface s(fresh);
            const Outcome want_dense = plain(s, dense, row.tol), want_sparse = plain(s, sparse, row.tol);
            for (const Outcome* want : {&want_dense, &want_sparse}) {
                const auto* hits = std::get_if<std::vector<CurveHit>>(want);
                EXPECT_TRUE(!hits || !hits->empty());
            }
            for (int round = 0; round < 2; ++round)
                if (dense_first) {
                    EXPECT_EQ(indexed(s, dense, row.tol), want_dense) << "round " << round;
                    EXPECT_EQ(indexed(s, sparse, row.tol), want_sparse) << "round " << round;
                } else {
                    EXPECT_EQ(indexed(s, sparse, row.tol), want_sparse) << "round " << round;
                    EXPECT_EQ(indexed(s, dense, row.tol), want_dense) << "round " << round;
                }
            expect_same_scale(s, dense_first ? "after the dense path" : "after the sparse path");
        }
    }

    // Lattices where no floor is found at once: the only usable triangles in the last
    // cell; values so large that every edge overflows (no length: scale 1.0);
    // node positions too far out for the lattice pass. Each against the plain path.
    Surface last = Surface::constant(Lattice{0, 0, 10, 10, 80, 70, 0, false}, kNaN);
    for (std::uint64_t i = 78; i < 80; ++i)
        for (std::uint64_t j = 68; j < 70; ++j) last.values(i, j) = -500.0 - double(i + j);
    Surface huge = Surface::constant(Lattice{0, 0, 10, 10, 80, 70, 0, false}, 0);
    for (std::uint64_t i = 0; i < 80; ++i)
        for (std::uint64_t j = 0; j < 70; ++j) huge.values(i, j) = (i + j) % 2 ? 1e300 : -1e300;
    const Surface far = undulating(Lattice{1e160, -1e160, 12.5, 10, 80, 70, 0, false});
    for (const auto& [surface, name] : {std::pair<const Surface*, const char*>{&last, "last cell"},
                                        {&huge, "overflowing edges"},
                                        {&far, "far out"}}) {
        const IntersectableRegularSurface s(*surface);
        expect_same_scale(s, name);
        const auto [x, y] = surface->geom.node_xy(78, 68);
        const Case down{range(0, 3000, 300), [x, y](double m) -> std::optional<Point3> {
                            return Point3{x + 3, y + 4, -m};
                        }};
        const Surface fresh = *surface;
        const IntersectableRegularSurface f(fresh);
        EXPECT_EQ(indexed(f, down, 1e-3), plain(f, down, 1e-3)) << name;
    }
}

TEST(IndexedIntersection, FiniteRangeIsThePlainOneInEveryLaneWidth) {
    // The range of the finite values, in four lanes and in two, against a plain loop:
    // lengths around the vector steps, values that are not finite anywhere, none
    // finite, and the real grid.
    const double inf = std::numeric_limits<double>::infinity();
    const auto plain_range = [](const std::vector<double>& z) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const double x : z)
            if (std::isfinite(x)) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        return std::make_pair(lo, hi);
    };
    std::vector<std::pair<std::vector<double>, std::string>> table;
    for (std::size_t n : {0, 1, 3, 7, 8, 15, 16, 17, 31, 33, 100}) {
        std::vector<double> z(n);
        for (std::size_t k = 0; k < n; ++k) z[k] = std::sin(double(k) * 1.7) * 100 - 0.5 * double(k);
        table.push_back({z, "n " + std::to_string(n)});
        for (const double bad : {kNaN, inf, -inf})
            for (std::size_t at : {std::size_t{0}, n / 2, n ? n - 1 : 0}) {
                std::vector<double> b = z;
                if (n) b[at] = bad;
                table.push_back({b, "n " + std::to_string(n) + " bad at " + std::to_string(at)});
            }
        table.push_back({std::vector<double>(n, kNaN), "all NaN " + std::to_string(n)});
        std::vector<double> mixed(n);
        for (std::size_t k = 0; k < n; ++k) mixed[k] = k % 3 == 0 ? inf : k % 3 == 1 ? -inf : -1e300 * double(k % 2);
        table.push_back({mixed, "infinities " + std::to_string(n)});
    }
    const std::string found = test_support::shared_data("irap/topreek_rota.fgr");
    if (!found.empty() && std::filesystem::exists(found)) {
        const Surface real = Surface::load_irap_classic(found);
        table.push_back(
            {std::vector<double>(real.values.data(), real.values.data() + real.values.size()), "topreek_rota"});
    } else if (revazuv::test_support::data_required()) {
        ADD_FAILURE() << "shared data required (CI=true) but absent: irap/topreek_rota.fgr";
    }
    for (const auto& [z, name] : table) {
        const auto want = plain_range(z);
        for (const bool widest : {true, false})
            EXPECT_EQ(surface_index::finite_value_range(z.data(), z.size(), widest), want)
                << name << " widest " << widest;
    }
}

TEST(IndexedIntersection, StreamedMedianMatchesTheStoredOneOrAsksForEveryEdge) {
    using Squares = std::vector<std::pair<double, unsigned>>;
    const double inf = std::numeric_limits<double>::infinity();
    Squares spread, tied, junk;
    for (int k = 0; k < 5000; ++k) spread.push_back({1.0 + std::fmod(k * 0.618033988749895, 1.0) * 99, 1 + k % 2});
    for (int k = 0; k < 5000; ++k) tied.push_back({k < 2600 ? 4.0 : 9.0, 1});
    junk = spread;
    for (double bad : {0.0, -0.0, kNaN, inf, -1.0, 4e-320}) junk.push_back({bad, 2});
    struct Row {
        const char* name;
        Squares sample, all;
    };
    const Squares low{{0.5, 1}, {0.6, 1}, {0.7, 1}};
    const std::vector<Row> rows{
        {"sample = all", spread, spread},
        {"every other as sample", Squares(spread.begin(), spread.begin() + 2500), spread},
        {"ties at the median", tied, tied},
        {"bounds tied on one side", Squares{{4.0, 1}, {4.0, 1}, {9.0, 1}}, tied},
        {"not finite, zero, negative, subnormal", junk, junk},
        {"sample below everything", low, spread},
        {"empty sample", {}, spread},
        {"nothing added", spread, {}},
    };
    for (const Row& row : rows) {
        surface_index::SquaredLengthMedian median;
        for (const auto& [sq, count] : row.sample) median.sample(sq, count);
        median.set_bounds(row.sample.size());
        for (const auto& [sq, count] : row.all) median.add(sq, count);
        std::optional<double> got = median.result();
        // A sample that is the whole multiset or half of it bounds the median.
        if (row.sample.size() >= row.all.size() / 2 && !row.all.empty()) {
            EXPECT_TRUE(got.has_value()) << row.name;
        }
        if (!got) {
            // The sample missed: every edge again, all kept.
            median.collect_all();
            for (const auto& [sq, count] : row.all) median.add(sq, count);
            got = median.result();
        }
        ASSERT_TRUE(got.has_value()) << row.name;
        EXPECT_EQ(*got, stored_median(row.all)) << row.name;

        // The same squares in one run (two at a time, then the odd one out).
        surface_index::SquaredLengthMedian batch;
        for (const auto& [sq, count] : row.sample) batch.sample(sq, count);
        batch.set_bounds(row.sample.size());
        std::vector<double> squares;
        std::vector<unsigned char> counts;
        for (const auto& [sq, count] : row.all) {
            squares.push_back(sq);
            counts.push_back(static_cast<unsigned char>(count));
        }
        batch.add_run(squares.data(), counts.data(), squares.size());
        if (const std::optional<double> in_one = batch.result()) {
            EXPECT_EQ(*in_one, *got) << row.name;
        }
    }
    // An unrepresentative sample is noticed rather than answered wrongly.
    surface_index::SquaredLengthMedian median;
    for (const auto& [sq, count] : low) median.sample(sq, count);
    median.set_bounds(1u << 20);
    for (const auto& [sq, count] : spread) median.add(sq, count);
    EXPECT_FALSE(median.result().has_value());

    // Bounds that miss are widened from the sample until they hold the median, or
    // span the whole sample; then every square is kept.
    const Squares first_half(spread.begin(), spread.begin() + 1000);
    struct Miss {
        Squares sample;
        std::uint64_t units;
        bool widens;  // false: the sample is too small to widen, every square is kept
    };
    for (const auto& [sample, units, widens] :
         {Miss{first_half, std::uint64_t{1} << 30, true}, Miss{low, std::uint64_t{1} << 20, false}}) {
        surface_index::SquaredLengthMedian m;
        for (const auto& [sq, count] : sample) m.sample(sq, count);
        m.set_bounds(units);
        for (const auto& [sq, count] : spread) m.add(sq, count);
        std::optional<double> got = m.result();
        int widened = 0;
        for (; !got && m.widen(); ++widened) {
            for (const auto& [sq, count] : spread) m.add(sq, count);
            got = m.result();
        }
        if (!got) {
            m.collect_all();
            for (const auto& [sq, count] : spread) m.add(sq, count);
            got = m.result();
        }
        EXPECT_EQ(widened > 0, widens);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, stored_median(spread));
    }
}

namespace {

// Every square of the usable triangles of the surface's mesh, as the plain path
// computes the lengths before their sqrt.
std::vector<double> mesh_squares(const IntersectableSurface& s) {
    const IntersectionMesh mesh = s.intersection_mesh();
    std::vector<double> out;
    for (std::uint64_t k : curve_surface::valid_triangles(mesh.vertices, mesh.triangles)) {
        const auto& t = mesh.triangles[k];
        for (int e = 0; e < 3; ++e) {
            const auto& p = mesh.vertices[t[e]];
            const auto& q = mesh.vertices[t[(e + 1) % 3]];
            const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
            out.push_back(dx * dx + dy * dy + dz * dz);
        }
    }
    return out;
}

// A regular lattice with values `f(i, j)`.
Surface lattice(const Lattice& g, const std::function<double(std::uint64_t, std::uint64_t)>& f) {
    Array2D<double> v(g.ncol, g.nrow);
    for (std::uint64_t i = 0; i < g.ncol; ++i)
        for (std::uint64_t j = 0; j < g.nrow; ++j) v(i, j) = f(i, j);
    return Surface::make(g, std::move(v));
}

// Noise in [-0.5, 0.5) from the node's indices.
double noise(std::uint64_t i, std::uint64_t j) {
    std::uint64_t h = (i * 0x9E3779B97F4A7C15ull) ^ (j * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<double>(h >> 11) / 9007199254740992.0 - 0.5;
}

// The regular pass against the squares of the mesh streamed one by one, for bounds
// placed around several positions of the sorted squares (between two of them, on one
// of them, both on one), with the vector lanes of the processor and with two.
void expect_same_counts(const Surface& s, const std::string& name) {
    const IntersectableRegularSurface view(s);
    std::vector<double> all = mesh_squares(view);
    std::vector<double> sorted;
    for (double sq : all)
        if (sq > 0 && std::isfinite(sq)) sorted.push_back(sq);
    std::sort(sorted.begin(), sorted.end());
    ASSERT_GT(sorted.size(), 20u) << name;
    const std::size_t n = sorted.size();
    std::vector<std::pair<double, double>> bounds;
    for (double at : {0.02, 0.3, 0.5, 0.5, 0.71, 0.98}) {
        const auto k = static_cast<std::size_t>(at * static_cast<double>(n - 1));
        const std::size_t w = std::max<std::size_t>(1, n / 50);
        bounds.push_back({sorted[k > w ? k - w : 0], sorted[std::min(n - 1, k + w)]});  // on squares
        bounds.push_back({std::nextafter(sorted[k], 0.0), std::nextafter(sorted[k], 1e300)});
        bounds.push_back({sorted[k], sorted[k]});
    }
    double z_lo = 1e300, z_hi = -1e300;  // range of the finite values
    for (std::size_t k = 0; k < s.values.size(); ++k)
        if (std::isfinite(s.values.data()[k])) {
            z_lo = std::min(z_lo, s.values.data()[k]);
            z_hi = std::max(z_hi, s.values.data()[k]);
        }
    const IntersectionView v = *view.intersection_view();
    for (const auto& [lo, hi] : bounds)
        for (bool widest : {true, false}) {
            surface_index::SquaredLengthMedian want, got;
            want.set_bounds(lo, hi);
            got.set_bounds(lo, hi);
            for (double sq : all) want.add(sq, 1);
            const auto pass = surface_index::stream_regular_edges(v, got, widest);
            ASSERT_TRUE(pass.has_value()) << name;
            EXPECT_EQ(got.counts(), want.counts()) << name << " bounds " << lo << " " << hi << " widest " << widest;
            EXPECT_TRUE(pass->usable) << name;
            EXPECT_EQ(pass->z_lo, z_lo) << name;
            EXPECT_EQ(pass->z_hi, z_hi) << name;
        }
}

}  // namespace

TEST(IndexedIntersection, RegularPassCountsAsTheMeshOnATableOfLattices) {
    // Far from the origin with equal increments (the bench's layout): the diagonals lie
    // wholly above a median among the row and column edges.
    const Lattice far{450000, 6780000, 25, 25, 203, 157, 0, false};
    const auto wavy = [](std::uint64_t i, std::uint64_t j) {
        return -1700 - 40 * std::sin(double(i) / 17) * std::cos(double(j) / 11) + 0.5 * noise(i, j);
    };
    expect_same_counts(lattice(far, wavy), "far, noisy");
    // Holes: a patch, a whole column (the first and one inside), the last row, a single
    // node, infinite values; each column pair with a hole goes the general way.
    Surface holes = lattice(far, wavy);
    for (std::uint64_t i = 40; i < 90; ++i)
        for (std::uint64_t j = 30; j < 70; ++j)
            if ((i - 65) * (i - 65) + (j - 50) * (j - 50) < 400) holes.values(i, j) = kNaN;
    for (std::uint64_t j = 0; j < far.nrow; ++j) holes.values(120, j) = kNaN;
    for (std::uint64_t i = 150; i < 160; ++i) holes.values(i, far.nrow - 1) = kNaN;
    holes.values(170, 0) = kNaN;
    holes.values(180, 80) = std::numeric_limits<double>::infinity();
    holes.values(190, far.nrow - 1) = -std::numeric_limits<double>::infinity();
    expect_same_counts(holes, "holes");
    Surface first_column = lattice(far, wavy);
    first_column.values(0, 17) = kNaN;
    expect_same_counts(first_column, "hole in the first column");
    // Long columns, taken in blocks of rows: holes on the nodes between two blocks
    // (in the first column too), inside a block, and an infinite value.
    Surface blocks = lattice(Lattice{450000, 6780000, 25, 25, 30, 420, 0, false}, wavy);
    blocks.values(0, 128) = kNaN;
    blocks.values(7, 256) = kNaN;
    blocks.values(12, 300) = kNaN;
    blocks.values(20, 384) = std::numeric_limits<double>::infinity();
    blocks.values(25, 419) = kNaN;
    expect_same_counts(blocks, "holes between blocks");
    // Rotated, flipped, unequal increments; row counts that leave a tail of lanes.
    for (std::uint64_t nrow : {2, 3, 38, 39, 130})
        expect_same_counts(lattice(Lattice{5000, 7000, 12.5, 10, 70, nrow, 23, true}, wavy),
                           "rotated, " + std::to_string(nrow) + " rows");
    // Steep: the diagonals take part. Flat and stepped: ties, and squares made of the
    // xy part alone.
    expect_same_counts(lattice(Lattice{0, 0, 10, 10, 80, 90, -135, false},
                               [](std::uint64_t i, std::uint64_t j) { return 30.0 * noise(i, j) + 0.1 * double(i); }),
                       "steep");
    expect_same_counts(
        lattice(Lattice{0, 0, 10, 10, 60, 60, 0, false}, [](std::uint64_t, std::uint64_t) { return -500.0; }), "flat");
    expect_same_counts(
        lattice(Lattice{0, 0, 10, 10, 60, 60, 15, false},
                [](std::uint64_t i, std::uint64_t j) { return j < 30 ? -500.0 : -500.0 - 0.25 * double(i); }),
        "steps");

    const std::string found = test_support::shared_data("irap/topreek_rota.fgr");
    if (found.empty() || !std::filesystem::exists(found)) REVAZUV_SHARED_DATA_ABSENT() << "real grid not present";
    expect_same_counts(Surface::load_irap_classic(found).mul(-1), "topreek_rota");
}

TEST(IndexedIntersection, WindowedSampleBoundsTheMedianOrWidensToItsEdges) {
    // A sample of which only the squares in [lo, hi] are stored, those below and above
    // counted: the bounds are placed by ranks in the whole sample, a rank outside the
    // window takes its edge. Whatever the window, the answer is the stored median.
    using Squares = std::vector<std::pair<double, unsigned>>;
    Squares spread;
    for (int k = 0; k < 20000; ++k) spread.push_back({1.0 + std::fmod(k * 0.618033988749895, 1.0) * 99, 1});
    std::vector<double> sorted;
    for (const auto& [sq, count] : spread) sorted.push_back(sq);
    std::sort(sorted.begin(), sorted.end());
    const double want = stored_median(spread);
    struct Window {
        const char* name;
        double lo, hi;
        bool holds;  // the bounds hold the median without widening
    };
    const std::vector<Window> windows{
        {"around the middle", sorted[9000], sorted[11000], true},
        {"narrower than the bounds", sorted[9990], sorted[10010], true},
        {"one square wide", sorted[10000], sorted[10000], true},
        {"wholly below the middle", sorted[2000], sorted[4000], false},
        {"wholly above the middle", sorted[15000], sorted[17000], false},
        {"between two squares", std::nextafter(sorted[10000], 0.0), std::nextafter(sorted[10000], 0.0), false},
    };
    for (const Window& w : windows) {
        surface_index::SquaredLengthMedian m;
        std::uint64_t below = 0, above = 0;
        for (std::size_t k = 0; k < spread.size(); k += 2) {  // every other square as the sample
            const double sq = spread[k].first;
            if (sq < w.lo)
                ++below;
            else if (sq > w.hi)
                ++above;
            else
                m.sample(sq, 1);
        }
        m.set_window(w.lo, w.hi, below, above);
        m.set_bounds(spread.size() / 2);
        const auto stream = [&](bool) {
            for (const auto& [sq, count] : spread) m.add(sq, count);
        };
        stream(false);
        if (w.holds) {
            EXPECT_TRUE(m.result().has_value()) << w.name;
        }
        EXPECT_EQ(m.settle(stream), want) << w.name;
    }
}

TEST(IndexedIntersection, SampledBlocksGiveThePlainMedianOnATableOfLattices) {
    // The sample of a regular lattice is short blocks of cells along column pairs, its
    // margin measured from how alike they are: smooth and noisy surfaces, columns unlike
    // each other, holes over whole columns, lattices of two rows or three columns, ties,
    // and the real grid.
    const Lattice far{450000, 6780000, 25, 25, 330, 240, 0, false};
    const Lattice turned{5000, 7000, 12.5, 10, 300, 260, 23, true};
    struct Row {
        const char* name;
        Surface surface;
    };
    std::vector<Row> rows;
    rows.push_back({"smooth", lattice(far, [](std::uint64_t i, std::uint64_t j) {
                        return -1700 - 40 * std::sin(double(i) / 37) * std::cos(double(j) / 23);
                    })});
    rows.push_back({"noisy, turned", lattice(turned, [](std::uint64_t i, std::uint64_t j) {
                        return -1700 - 40 * std::sin(double(i) / 17) * std::cos(double(j) / 11) + 0.5 * noise(i, j);
                    })});
    rows.push_back({"columns unlike each other", lattice(far, [](std::uint64_t i, std::uint64_t j) {
                        return i % 40 < 20 ? -1500.0 : -1500.0 - 0.7 * double(j) - 3 * noise(i, j);
                    })});
    Surface holes =
        lattice(far, [](std::uint64_t i, std::uint64_t j) { return -1600 + 2 * noise(i, j) + 0.01 * double(i * j); });
    for (std::uint64_t i = 40; i < 200; ++i)
        for (std::uint64_t j = 0; j < far.nrow; ++j)
            if (i < 160 || j % 7 == 0) holes.values(i, j) = kNaN;
    rows.push_back({"holes over whole columns", holes});
    rows.push_back({"two rows", lattice(Lattice{0, 0, 10, 10, 6000, 2, 0, false},
                                        [](std::uint64_t i, std::uint64_t j) { return 5 * noise(i, j) + double(j); })});
    rows.push_back(
        {"three columns", lattice(Lattice{0, 0, 10, 10, 3, 5000, 0, false},
                                  [](std::uint64_t i, std::uint64_t j) { return 5 * noise(i, j) + double(i); })});
    rows.push_back({"flat, turned", lattice(Lattice{0, 0, 10, 10, 300, 300, 15, false},
                                            [](std::uint64_t, std::uint64_t) { return -500.0; })});
    rows.push_back({"steps along the columns",
                    lattice(Lattice{0, 0, 10, 10, 300, 300, 0, false}, [](std::uint64_t i, std::uint64_t j) {
                        return j < 150 ? -500.0 : -500.0 - 0.25 * double(i);
                    })});
    for (const Row& row : rows) expect_same_scale(IntersectableRegularSurface(row.surface), row.name);

    const std::string found = test_support::shared_data("irap/topreek_rota.fgr");
    if (found.empty() || !std::filesystem::exists(found)) REVAZUV_SHARED_DATA_ABSENT() << "real grid not present";
    expect_same_scale(IntersectableRegularSurface(Surface::load_irap_classic(found).mul(-1)), "topreek_rota");
}

TEST(IndexedIntersection, StreamedMedianOnLargeSetsSelectsAsTheStoredOne) {
    // Large enough for the selection by buckets: spread over many binades, heavily
    // tied, and nearly all equal with a few far out; each with every square kept and
    // with bounds from a sample of every seventh square.
    using Squares = std::vector<std::pair<double, unsigned>>;
    Squares wide, tied, spike;
    for (int k = 0; k < 100000; ++k)
        wide.push_back({std::pow(10.0, -3 + 9 * std::fmod(k * 0.618033988749895, 1.0)), 1 + k % 2});
    for (int k = 0; k < 60000; ++k) tied.push_back({k % 3 == 0 ? 2.0 : (k % 3 == 1 ? 3.0 : 5.0), 1});
    for (int k = 0; k < 50000; ++k) spike.push_back({k % 1000 == 0 ? 1e200 * (1 + k) : 625.0, 1});
    for (const Squares* all : {&wide, &tied, &spike}) {
        surface_index::SquaredLengthMedian every;
        every.collect_all();
        for (const auto& [sq, count] : *all) every.add(sq, count);
        ASSERT_TRUE(every.result().has_value());
        EXPECT_EQ(*every.result(), stored_median(*all));

        surface_index::SquaredLengthMedian sampled;
        std::uint64_t units = 0;
        for (std::size_t k = 0; k < all->size(); k += 7, ++units) sampled.sample((*all)[k].first, (*all)[k].second);
        sampled.set_bounds(units);
        for (const auto& [sq, count] : *all) sampled.add(sq, count);
        std::optional<double> got = sampled.result();
        while (!got && sampled.widen()) {
            for (const auto& [sq, count] : *all) sampled.add(sq, count);
            got = sampled.result();
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, stored_median(*all));
    }
}

TEST(IndexedIntersection, CeilingBoundsTheMeshScaleFromAboveOnATableOfLattices) {
    // The lean pass's bound is never below the mesh scale, and where most row and
    // column edges are short it is found (1.1 times the longer step).
    const auto wavy = [](std::uint64_t i, std::uint64_t j) {
        return -1700 - 40 * std::sin(double(i) / 17) * std::cos(double(j) / 11) + 0.5 * noise(i, j);
    };
    const auto steep = [](std::uint64_t i, std::uint64_t j) { return 30.0 * noise(i, j) + 0.1 * double(i); };
    const auto flat = [](std::uint64_t, std::uint64_t) { return -500.0; };
    const auto halfsteep = [](std::uint64_t i, std::uint64_t j) { return i % 2 ? 12.0 * noise(i, j) : 0.0; };
    struct Row {
        Lattice g;
        std::function<double(std::uint64_t, std::uint64_t)> z;
        bool found;  // the lean pass must find a bound (else either way)
    };
    const Row rows[] = {
        {Lattice{450000, 6780000, 25, 25, 203, 157, 0, false}, wavy, true},
        {Lattice{5000, 7000, 12.5, 10, 70, 39, 23, true}, wavy, true},
        {Lattice{5000, 7000, 10, 30, 70, 130, -40, false}, wavy, true},
        {Lattice{0, 0, 10, 10, 80, 90, -135, false}, steep, false},
        {Lattice{0, 0, 10, 10, 60, 60, 0, false}, flat, true},
        {Lattice{0, 0, 10, 10, 61, 60, 0, false}, halfsteep, true},
    };
    for (const Row& row : rows) {
        Surface s = lattice(row.g, row.z);
        const IntersectionMesh mesh = intersection_mesh(s);
        const double scale = curve_surface::mesh_scale(mesh.vertices, mesh.triangles,
                                                       curve_surface::valid_triangles(mesh.vertices, mesh.triangles));
        for (const bool widest : {true, false}) {
            const IntersectableRegularSurface view(s);
            const std::optional<double> ceiling =
                surface_index::regular_edge_ceiling(*view.intersection_view(), widest);
            if (row.found) {
                EXPECT_TRUE(ceiling.has_value()) << row.g.xinc << " " << row.g.yinc;
            }
            if (ceiling) {
                EXPECT_GE(*ceiling, scale);
                EXPECT_LE(*ceiling, 1.1 * std::max(row.g.xinc, row.g.yinc) * (1 + 1e-6));
            }
        }
        // Holes: cells with an undefined corner keep their triangles out of the count.
        for (std::uint64_t i = 0; i < row.g.ncol; i += 3) s.values(i, row.g.nrow / 2) = kNaN;
        const IntersectionMesh holed = intersection_mesh(s);
        const double holed_scale = curve_surface::mesh_scale(
            holed.vertices, holed.triangles, curve_surface::valid_triangles(holed.vertices, holed.triangles));
        const IntersectableRegularSurface view(s);
        if (const std::optional<double> c = surface_index::regular_edge_ceiling(*view.intersection_view())) {
            EXPECT_GE(*c, holed_scale);
        }
    }
}
