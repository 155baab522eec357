// The indexed intersection against the plain one over the whole mesh: the same hits
// (bit for bit, same order) or the same error, for every surface kind, path and
// tolerance of a table; and the per-surface cache reused, and never stale.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>

#include "analysis/intersections.hpp"
#include "analysis/surface_index.hpp"
#include "core/point_triangulation.hpp"
#include "core/structured_surface.hpp"
#include "core/surface.hpp"
#include "core/surface_convert.hpp"
#include "core/tri_surface.hpp"
#include "foundation/error.hpp"
#include "io/test_files.hpp"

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
    out.push_back({range(0, 3000, 300), [=](double m) -> std::optional<Point3> {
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

GridGeometry rotated_grid() { return GridGeometry{1000, 2000, 25, 20, 60, 50, 30, true}; }

// An undulating surface with undefined nodes and a few infinite ones.
Surface undulating(const GridGeometry& g) {
    Array2D<double> v(g.ncol, g.nrow);
    for (std::uint64_t i = 0; i < g.ncol; ++i)
        for (std::uint64_t j = 0; j < g.nrow; ++j)
            v(i, j) = -1500 + 60 * std::sin(i * 0.21) * std::cos(j * 0.17) + 0.5 * i;
    for (std::uint64_t i = 10; i < 14; ++i) v(i, 20) = kNaN;
    v(30, 30) = std::numeric_limits<double>::infinity();
    return Surface::make(g, std::move(v));
}

// A curvilinear mesh: the lattice bent, some nodes absent, some values undefined.
StructuredMeshSurface bent(const GridGeometry& g) {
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
    const Surface plain_grid = undulating(GridGeometry{0, 0, 10, 10, 40, 30, 0, false});
    EXPECT_GT(expect_same(IntersectableRegularSurface(plain_grid), "regular"), 10u);
    // The cells under a box come from the lattice: rotations in every quadrant,
    // flipped or not, and a lattice large enough for the sampled mesh scale.
    for (const double rotation : {90.0, -135.0, 200.0})
        for (const bool flip : {false, true}) {
            const Surface turned = undulating(GridGeometry{-3000, 8000, 7, 13, 45, 35, rotation, flip});
            EXPECT_GE(expect_same(IntersectableRegularSurface(turned), "regular turned", {1e-3, 3.0}), 6u);
        }
    const Surface big = undulating(GridGeometry{5000, 7000, 12.5, 10, 300, 260, 23, true});
    EXPECT_GT(expect_same(IntersectableRegularSurface(big), "regular large", {1e-3, 3.0}), 10u);
    EXPECT_GT(expect_same(bent(rotated_grid()), "structured"), 20u);
    EXPECT_GT(expect_same(to_tri_surface(reg), "lift of the regular surface"), 20u);

    // Scattered points triangulated.
    std::vector<NodeXY> nodes;
    std::vector<double> z;
    std::uint64_t seed = 12345;
    const auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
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
    const Surface flat = Surface::constant(GridGeometry{0, 0, 10, 10, 21, 21, 15, false}, -500);
    const IntersectableRegularSurface s(flat);
    const std::vector<Case> cases{
        // Along the surface: the coplanar error naming the first such piece.
        {{0, 100, 200}, [](double m) -> std::optional<Point3> { return Point3{20 + m * 0.5, 60, -500}; }},
        // Touching the plane at one point, and crossing it at a shared vertex.
        {{0, 100}, [](double m) -> std::optional<Point3> { return Point3{50 + m, 50, -500 - (m - 50) * (m - 50) / 100}; }},
        {{0, 1000}, [](double m) -> std::optional<Point3> { return Point3{0, 0, -m}; }},
    };
    for (const Case& c : cases)
        for (double tol : {1e-3, 1.0}) EXPECT_EQ(indexed(s, c, tol), plain(s, c, tol));
}

TEST(IndexedIntersection, RefusesWhatTheMeshRefuses) {
    // One row: no complete cell. A structured mesh with every node absent.
    const Surface row = Surface::constant(GridGeometry{0, 0, 10, 10, 5, 1, 0, false}, -5);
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

TEST(IndexedIntersection, AgreesOnTheRealRotatedGrid) {
    const std::string found = iotest::shared_data("irap/topreek_rota.fgr");
    if (found.empty() || !std::filesystem::exists(found)) GTEST_SKIP() << "real grid not present";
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
    EXPECT_EQ(PreparedSurface(s).index().mesh_scale(), want) << name;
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
    const GridGeometry big{5000, 7000, 12.5, 10, 300, 260, 23, true};
    Surface holes = undulating(big);
    for (std::uint64_t i = 100; i < 180; ++i)
        for (std::uint64_t j = 40; j < 90; ++j) holes.values(i, j) = kNaN;
    holes.values(0, 0) = std::numeric_limits<double>::infinity();
    expect_same_scale(IntersectableRegularSurface(holes), "regular with holes");
    expect_same_scale(bent(big), "structured");
    expect_same_scale(to_tri_surface(holes), "triangles");
    // Ties: a flat lattice has three edge lengths, each shared by many edges; a
    // stepped one puts the median on the border between two tied lengths.
    const Surface flat = Surface::constant(GridGeometry{0, 0, 10, 10, 300, 300, 0, false}, -500);
    expect_same_scale(IntersectableRegularSurface(flat), "flat");
    Surface steps = flat;
    for (std::uint64_t i = 0; i < 300; ++i)
        for (std::uint64_t j = 0; j < 300; ++j) steps.values(i, j) = j < 150 ? -500.0 : -500.0 - 0.25 * double(i);
    expect_same_scale(IntersectableRegularSurface(steps), "steps");
    // Small: every edge kept at once.
    expect_same_scale(IntersectableRegularSurface(undulating(rotated_grid())), "small regular");
    expect_same_scale(bent(rotated_grid()), "small structured");

    const std::string found = iotest::shared_data("irap/topreek_rota.fgr");
    if (found.empty() || !std::filesystem::exists(found)) GTEST_SKIP() << "real grid not present";
    const Surface real = Surface::load_irap_classic(found).mul(-1);
    expect_same_scale(IntersectableRegularSurface(real), "topreek_rota");
    expect_same_scale(to_tri_surface(real), "topreek_rota as triangles");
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
}
