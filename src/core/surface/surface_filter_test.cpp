#include "core/surface/surface_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "core/surface/surface.hpp"
#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"
#include "testing/random.hpp"

using namespace revazuv;
using revazuv::test_support::catch_geo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Array2D<double> grid(std::size_t ncol, std::size_t nrow, std::initializer_list<double> by_rows) {
    // Written row by row (as it reads on the page), stored [column, row].
    Array2D<double> a(ncol, nrow);
    auto it = by_rows.begin();
    for (std::size_t j = 0; j < nrow; ++j)
        for (std::size_t i = 0; i < ncol; ++i) a(i, j) = *it++;
    return a;
}

Surface surface_of(Array2D<double> v, Lattice g = {}) {
    g.ncol = v.ncol();
    g.nrow = v.nrow();
    if (g.xinc == 0 && g.yinc == 0) g.xinc = g.yinc = 1;
    return Surface::make(g, std::move(v));
}

// A surface with a lane and primary metadata, to show that derived surfaces drop both.
Surface decorated(Surface s) {
    s.set_attr("lane", Array2D<double>(s.geom.ncol, s.geom.nrow, 1.0));
    s.primary_metadata = AttributeMetadata::continuous("depth");
    return s;
}

void expect_derived(const Surface& out, const Surface& src, const std::string& entry) {
    EXPECT_EQ(out.geom, src.geom);
    EXPECT_TRUE(out.attributes.empty());
    EXPECT_FALSE(out.primary_metadata);
    std::vector<std::string> want = src.history.entries();
    want.push_back(entry);
    EXPECT_EQ(out.history.entries(), want);
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

TEST(SurfaceSmooth, WindowMeanOfDefinedValues) {
    const Surface s = decorated(surface_of(grid(3, 3, {1, 2, 3, 4, kNaN, 6, 7, 8, 9})));
    const Surface r1 = s.smooth(1);
    expect_derived(r1, s, "surface.smooth(radius=1)");
    EXPECT_TRUE(std::isnan(r1.values(1, 1)));
    EXPECT_EQ(r1.values(0, 0), (1.0 + 2 + 4) / 3);  // the corner's window less the NaN centre
    EXPECT_EQ(r1.values(2, 2), (6.0 + 8 + 9) / 3);
    EXPECT_EQ(r1.values(1, 0), (1.0 + 2 + 3 + 4 + 6) / 5);

    const Surface r0 = s.smooth(0);
    for (std::size_t k = 0; k < s.values.size(); ++k) EXPECT_TRUE(same(r0.values.data()[k], s.values.data()[k]));

    // A radius past the grid, up to the largest count, averages everything defined.
    const Surface all = s.smooth(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(all.values(0, 0), 40.0 / 8);
    EXPECT_EQ(all.values(2, 1), 40.0 / 8);
    EXPECT_EQ(all.history.entries().back(), "surface.smooth(radius=18446744073709551615)");
}

TEST(SurfaceSmooth, InfinitiesAndEmptyGrids) {
    // Both infinities in a window give no mean: the node keeps its own value.
    const Surface s = surface_of(grid(3, 1, {kInf, 5, -kInf}));
    const Surface r = s.smooth(1);
    EXPECT_EQ(r.values(0, 0), kInf);
    EXPECT_EQ(r.values(1, 0), 5.0);
    EXPECT_EQ(r.values(2, 0), -kInf);

    const Surface empty = Surface::make(Lattice{0, 0, 1, 1, 0, 0, 0, false}, Array2D<double>(0, 0));
    EXPECT_EQ(empty.smooth(2).values.size(), 0u);
    const Surface nan = Surface::constant(Lattice{0, 0, 1, 1, 2, 2, 0, false}, kNaN);
    for (double v : nan.smooth(1).values) EXPECT_TRUE(std::isnan(v));
}

namespace {

// The plain window loop, as smooth() computed every node before the running sums: the
// reference the running sums must reproduce.
Array2D<double> smooth_reference(const Array2D<double>& v, std::size_t r) {
    const std::size_t ncol = v.ncol(), nrow = v.nrow();
    Array2D<double> out(ncol, nrow, kNaN);
    for (std::size_t j = 0; j < nrow; ++j)
        for (std::size_t i = 0; i < ncol; ++i) {
            if (std::isnan(v(i, j))) continue;
            double sum = 0;
            std::size_t count = 0;
            for (std::size_t jj = j >= r ? j - r : 0; jj <= std::min(j + r, nrow - 1); ++jj)
                for (std::size_t ii = i >= r ? i - r : 0; ii <= std::min(i + r, ncol - 1); ++ii)
                    if (!std::isnan(v(ii, jj))) sum += v(ii, jj), ++count;
            const double mean = sum / static_cast<double>(count);
            out(i, j) = std::isnan(mean) ? v(i, j) : mean;
        }
    return out;
}

}  // namespace

TEST(SurfaceSmooth, RunningSumsMatchThePlainWindowLoop) {
    // Depth-like values with holes (single nodes and a block), odd shapes, radii from 0
    // past the lattice: the same means as the plain loop within the summation order's
    // rounding (a few units in the last place of the window's sum).
    revazuv::test_support::TestRandom rng{12345};
    auto next = [&] { return rng.uniform(); };
    for (const auto& [ncol, nrow] : {std::pair<std::size_t, std::size_t>{37, 23}, {1, 40}, {40, 1}, {64, 64}}) {
        Array2D<double> v(ncol, nrow);
        for (std::size_t i = 0; i < ncol; ++i)
            for (std::size_t j = 0; j < nrow; ++j) {
                v(i, j) = 1500 + 400 * next() + 3 * std::sin(0.3 * double(i)) * double(j);
                if (next() < 0.1 || (i >= 5 && i < 9 && j >= 3 && j < 11)) v(i, j) = kNaN;
            }
        const Surface s = surface_of(v);
        for (std::size_t r : {0, 1, 2, 5, 20, 70}) {
            SCOPED_TRACE(fmt::format("{} x {}, r = {}", ncol, nrow, r));
            const Array2D<double> want = smooth_reference(v, r);
            const Array2D<double> got = s.smooth(r).values;
            for (std::size_t k = 0; k < want.size(); ++k) {
                const double w = want.data()[k], g = got.data()[k];
                if (std::isnan(w)) {
                    EXPECT_TRUE(std::isnan(g)) << k;
                    continue;
                }
                EXPECT_NEAR(g, w, 1e-12 * std::fabs(w)) << k;
            }
        }
    }
    // Small whole numbers sum exactly in any order.
    const Surface ints = surface_of(grid(4, 3, {1, 2, 3, 4, 5, kNaN, 7, 8, 9, 10, 11, 12}));
    for (std::size_t r : {1, 2}) {
        const Array2D<double> want = smooth_reference(ints.values, r), got = ints.smooth(r).values;
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(same(got.data()[k], want.data()[k])) << k;
    }
    // Values whose window sum could overflow, and infinities, take the plain loop.
    const Surface huge = surface_of(grid(3, 1, {1e308, 1e308, -1e308}));
    const Array2D<double> huge_want = smooth_reference(huge.values, 1);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(same(huge.smooth(1).values.data()[k], huge_want.data()[k]));
    const Surface inf = surface_of(grid(4, 1, {kInf, 1, 2, kNaN}));
    const Array2D<double> inf_want = smooth_reference(inf.values, 1);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(same(inf.smooth(1).values.data()[k], inf_want.data()[k]));
}

TEST(SurfaceSmooth, ExactBesideOneHugeNode) {
    // One huge node (such values come from dividing by a near-zero thickness) must not
    // disturb the means of the windows around it: every node, with the spike in its
    // window or not, is the plain loop's mean within the rounding of one window's sum.
    revazuv::test_support::TestRandom rng{2024};
    Array2D<double> base(61, 47);
    for (std::size_t i = 0; i < base.ncol(); ++i)
        for (std::size_t j = 0; j < base.nrow(); ++j) {
            base(i, j) = -1700 + 50 * rng.uniform() + 0.5 * double(i) - 0.25 * double(j);
            if (rng.uniform() < 0.05) base(i, j) = kNaN;
        }
    for (double spike : {1e16, 1e20, 1e300, -1e300}) {
        for (const auto& [si, sj] : {std::pair<std::size_t, std::size_t>{30, 20}, {0, 0}, {60, 46}, {3, 44}}) {
            Array2D<double> v = base;
            v(si, sj) = spike;
            const Surface s = surface_of(v);
            for (std::size_t r : {1, 2, 4, 7, 30}) {
                SCOPED_TRACE(fmt::format("spike {} at ({}, {}), r = {}", spike, si, sj, r));
                const Array2D<double> want = smooth_reference(v, r), got = s.smooth(r).values;
                std::size_t wrong = 0;
                for (std::size_t k = 0; k < want.size(); ++k) {
                    const double a = want.data()[k], b = got.data()[k];
                    if (std::isnan(a) ? !std::isnan(b) : !(std::fabs(b - a) <= 1e-12 * std::fabs(a))) ++wrong;
                }
                EXPECT_EQ(wrong, 0u);
            }
        }
    }
}

TEST(SurfaceFilters, GridsWithoutNodesReturnAtOnce) {
    // An empty column list may name 2^62 rows (and the reverse): every operation that
    // walks the lattice returns at once instead of looping over the empty rows.
    const std::pair<std::uint64_t, std::uint64_t> shapes[] = {{0, std::uint64_t{1} << 62}, {std::uint64_t{1} << 62, 0}};
    for (const auto& [ncol, nrow] : shapes) {
        SCOPED_TRACE(fmt::format("{} x {}", ncol, nrow));
        const Surface s =
            Surface::make(Lattice{0, 0, 1, 1, ncol, nrow, 0, false},
                          Array2D<double>(static_cast<std::size_t>(ncol), static_cast<std::size_t>(nrow)));
        EXPECT_FALSE(s.edge());
        const Surface smooth = s.smooth(3);
        EXPECT_EQ(smooth.values.ncol(), ncol);
        EXPECT_EQ(smooth.values.nrow(), nrow);
        EXPECT_TRUE(smooth.values.empty());
        EXPECT_TRUE(s.extrapolate(GridMethod::Nearest).values.empty());
        EXPECT_TRUE(s.dip_angle().values.empty());
    }
}

TEST(SurfaceExtrapolate, FillsOnlyTheHoles) {
    const Surface full = decorated(surface_of(grid(2, 2, {1, 2, 3, 4})));
    const Surface copy = full.extrapolate(GridMethod::Nearest);
    expect_derived(copy, full, "surface.extrapolate(method=Nearest)");
    EXPECT_EQ(copy.values, full.values);

    // Holes take the nearest finite node; the infinite node is neither source nor hole.
    const Surface holes = surface_of(grid(4, 1, {kNaN, 10, kInf, kNaN}));
    const Surface filled = holes.extrapolate(GridMethod::Nearest);
    EXPECT_EQ(filled.values(0, 0), 10.0);
    EXPECT_EQ(filled.values(1, 0), 10.0);
    EXPECT_EQ(filled.values(2, 0), kInf);
    EXPECT_EQ(filled.values(3, 0), 10.0);

    struct Case {
        GridMethod method;
        const char* name;
    };
    const Case methods[] = {{GridMethod::InverseDistance, "InverseDistance"},
                            {GridMethod::MinimumCurvature, "MinimumCurvature"}};
    const Surface plane = surface_of(grid(3, 3, {1, 2, 3, 2, kNaN, 4, 3, 4, 5}));
    for (const auto& m : methods) {
        SCOPED_TRACE(m.name);
        const Surface r = plane.extrapolate(m.method);
        EXPECT_EQ(r.history.entries().back(), fmt::format("surface.extrapolate(method={})", m.name));
        EXPECT_TRUE(std::isfinite(r.values(1, 1)));
        EXPECT_NEAR(r.values(1, 1), 3.0, 1e-6);  // symmetric neighbours
        for (std::size_t k = 0; k < 9; ++k) {
            if (k != 4) {
                EXPECT_EQ(r.values.data()[k], plane.values.data()[k]);
            }
        }
    }

    for (const auto& bad : {grid(2, 1, {kNaN, kNaN}), grid(3, 1, {kInf, kNaN, -kInf})}) {
        const GeoError e = catch_geo([&] { surface_of(bad).extrapolate(GridMethod::Nearest); });
        EXPECT_EQ(e.kind(), GeoKind::OutOfRange);
        EXPECT_STREQ(e.what(), "out of range: surface.extrapolate requires at least one finite source node");
    }
}

namespace {

// A grid with holes of every kind: scattered single nodes, a disc, a whole row and a
// whole column, the borders; an infinite node or two that are neither source nor hole.
Array2D<double> holed_grid(std::size_t ncol, std::size_t nrow, std::uint64_t seed) {
    revazuv::test_support::TestRandom rng{seed};
    Array2D<double> v(ncol, nrow);
    for (std::size_t i = 0; i < ncol; ++i)
        for (std::size_t j = 0; j < nrow; ++j) {
            v(i, j) = std::round(1000 * rng.uniform());  // whole numbers: many equal values, none shared by accident
            const double di = double(i) - 0.3 * double(ncol), dj = double(j) - 0.6 * double(nrow);
            const bool wide = ncol > 2, tall = nrow > 2;
            if (rng.uniform() < 0.2 || di * di + dj * dj < 0.04 * double(ncol * nrow) || (tall && j == nrow / 3) ||
                (wide && (i == ncol / 2 || i == 0)) || (tall && j + 1 == nrow))
                v(i, j) = kNaN;
        }
    v(ncol > 2 ? ncol - 2 : 0, 1) = kInf;
    v(ncol > 3 ? 3 : 0, nrow > 3 ? nrow - 3 : 0) = -kInf;
    return v;
}

// Where the fast fill and the reference name different sources, both must be
// equally near the hole: a tie, which the fast fill gives to the lower source index
// as exact distances would, and the reference to whichever source the rounding of
// the node positions happens to put nearer.
void expect_same_or_equally_near(const Array2D<double>& v, const Lattice& g, const Array2D<double>& got,
                                 const Array2D<double>& want) {
    std::size_t differ = 0;
    for (std::size_t i = 0; i < v.ncol(); ++i)
        for (std::size_t j = 0; j < v.nrow(); ++j) {
            const double a = got(i, j), b = want(i, j);
            if (same(a, b)) continue;
            ++differ;
            ASSERT_TRUE(std::isnan(v(i, j))) << i << " " << j;  // only holes change
            auto nearest = [&](double value) {
                double best = kInf;
                for (std::size_t p = 0; p < v.ncol(); ++p)
                    for (std::size_t q = 0; q < v.nrow(); ++q)
                        if (v(p, q) == value) {
                            const double dx = (double(p) - double(i)) * g.xinc, dy = (double(q) - double(j)) * g.yinc;
                            best = std::min(best, dx * dx + dy * dy);
                        }
                return best;
            };
            EXPECT_NEAR(nearest(a), nearest(b), 1e-9 * nearest(b)) << i << " " << j;
        }
    // Lattice distances tie often (about one hole in twelve here); on a rotated
    // lattice which of the tied sources the rounded positions favour is a matter of
    // the last bit.
    EXPECT_LE(differ, v.size() / 4);
}

}  // namespace

TEST(SurfaceExtrapolate, OnlyTheHolesAsGriddingEveryNodeGives) {
    // The reference grids the sources onto the whole lattice and keeps the holes.
    struct Case {
        const char* name;
        Lattice lattice;
        bool exact;  // node positions exact: every tie exact, the same source to the bit
    };
    const Case cases[] = {
        {"square cells", Lattice{450000, 6780000, 25, 25, 0, 0, 0, false}, true},
        {"square cells, y-flip", Lattice{-100, 50, 2, 2, 0, 0, 0, true}, true},
        {"oblong cells", Lattice{0, 0, 12.5, 20, 0, 0, 0, false}, true},
        {"rotated", Lattice{456789.5, 6789012.25, 25, 25, 0, 0, 30, false}, false},
        {"rotated oblong, y-flip", Lattice{1000, 2000, 7.3, 11.1, 0, 0, -117, true}, false},
    };
    for (const Case& c : cases) {
        for (const auto& [ncol, nrow] : {std::pair<std::size_t, std::size_t>{61, 47}, {1, 30}, {30, 2}}) {
            SCOPED_TRACE(fmt::format("{}, {} x {}", c.name, ncol, nrow));
            const Array2D<double> v = holed_grid(ncol, nrow, 7 + ncol);
            Lattice g = c.lattice;
            g.ncol = ncol;
            g.nrow = nrow;
            const Surface s = Surface::make(g, v);
            const auto sources = surface::extrapolation_sources(v, g);

            const Array2D<double> nearest = s.extrapolate(GridMethod::Nearest).values;
            const Array2D<double> nearest_ref = surface::extrapolate_by_gridding(v, g, sources, GridMethod::Nearest);
            if (c.exact) {
                for (std::size_t k = 0; k < v.size(); ++k)
                    EXPECT_TRUE(same(nearest.data()[k], nearest_ref.data()[k])) << k;
            } else {
                expect_same_or_equally_near(v, g, nearest, nearest_ref);
            }

            // Inverse distance: the same sums in the same order, so the same bits.
            const Array2D<double> idw = s.extrapolate(GridMethod::InverseDistance).values;
            const Array2D<double> idw_ref =
                surface::extrapolate_by_gridding(v, g, sources, GridMethod::InverseDistance);
            for (std::size_t k = 0; k < v.size(); ++k) EXPECT_TRUE(same(idw.data()[k], idw_ref.data()[k])) << k;
        }
    }
    // Lattices the distance transform does not serve take the gridding path.
    Array2D<double> v = holed_grid(9, 7, 3);
    for (const Lattice& g : {Lattice{0, 0, 1, 0, 9, 7, 0, false}, Lattice{0, 0, kNaN, 1, 9, 7, 0, false}}) {
        const Array2D<double> ref =
            surface::extrapolate_by_gridding(v, g, surface::extrapolation_sources(v, g), GridMethod::Nearest);
        const Array2D<double> got = Surface::make(g, v).extrapolate(GridMethod::Nearest).values;
        for (std::size_t k = 0; k < v.size(); ++k) EXPECT_TRUE(same(got.data()[k], ref.data()[k])) << k;
    }
}

TEST(SurfaceExtrapolate, RealGridHolesAreAllFilled) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const Surface s = Surface::load_irap_classic(path);
    const Surface r = s.extrapolate(GridMethod::Nearest);
    std::size_t holes = 0;
    for (std::size_t k = 0; k < s.values.size(); ++k) {
        const double a = s.values.data()[k], b = r.values.data()[k];
        ASSERT_TRUE(std::isfinite(b)) << k;
        if (std::isnan(a))
            ++holes;
        else
            ASSERT_EQ(a, b) << k;
    }
    EXPECT_GT(holes, 0u);
    // Nearest fill takes existing values only.
    const Stats before = s.stats(), after = r.stats();
    EXPECT_EQ(after.count, s.values.size());
    EXPECT_GE(after.min, before.min);
    EXPECT_LE(after.max, before.max);
}

TEST(SurfaceEdge, ConvexHullOfDefinedNodes) {
    EXPECT_FALSE(surface_of(grid(3, 2, {kNaN, 1, kNaN, kNaN, 2, kNaN})).edge());  // two nodes
    EXPECT_FALSE(surface_of(grid(3, 2, {1, 2, 3, kNaN, kNaN, kNaN})).edge());     // one row
    EXPECT_FALSE(Surface::constant(Lattice{0, 0, 1, 1, 3, 3, 0, false}, kNaN).edge());

    const auto tri =
        surface_of(grid(3, 2, {kInf, kNaN, 1, kNaN, 2, kNaN}), Lattice{10, 20, 2, 5, 0, 0, 0, false}).edge();
    ASSERT_TRUE(tri);
    EXPECT_EQ(tri->polygons.size(), 1u);
    EXPECT_EQ(tri->polygons[0].exterior, (PlanarRing{{10, 20}, {14, 20}, {12, 25}, {10, 20}}));
    EXPECT_EQ(tri->history.entries(), std::vector<std::string>{"polygons.convex_hull_xy"});
}

TEST(SurfaceEdge, RotatedFullLatticeGivesItsFourCorners) {
    const Lattice g{100, 200, 10, 20, 5, 4, 30, true};
    const auto hull = Surface::constant(g, 1.0).edge();
    ASSERT_TRUE(hull);
    const auto& ring = hull->polygons[0].exterior;
    // Border nodes between the corners may sit a rounding off the straight side, so
    // the exact hull can hold a few of them as well.
    ASSERT_GE(ring.size(), 5u);
    EXPECT_NEAR(hull->area(), 40.0 * 60.0, 1e-6);
    for (const auto& [ci, cj] : {std::pair<int, int>{0, 0}, {4, 0}, {0, 3}, {4, 3}}) {
        const auto [x, y] = g.node_xy(ci, cj);
        bool found = false;
        for (const auto& v : ring) found = found || (v[0] == x && v[1] == y);
        EXPECT_TRUE(found) << ci << "," << cj;
    }
}

TEST(SurfaceEdge, RowEndsGiveTheHullOfEveryNode) {
    // The kept outline from each row's end nodes (and the first and last rows whole)
    // equals the hull of every defined node, vertex for vertex, on rotated and flipped
    // lattices with scattered holes, blocks cut away and single defined rows.
    revazuv::test_support::TestRandom rng{99};
    auto next = [&] { return rng.uniform(); };
    const Lattice geoms[] = {{0, 0, 1, 1, 0, 0, 0, false},
                             {456000.5, 6780000.25, 25, 12.5, 0, 0, 17, false},
                             {100, 200, 10, 20, 0, 0, 30, true},
                             {-5e5, 3e6, 50, 50, 0, 0, 251.3, true}};
    int compared = 0;
    for (const Lattice& base : geoms)
        for (const auto& [ncol, nrow] :
             {std::pair<std::size_t, std::size_t>{1, 1}, {3, 1}, {1, 7}, {2, 2}, {17, 11}, {40, 33}}) {
            for (double hole : {0.0, 0.05, 0.4, 0.9}) {
                Array2D<double> v(ncol, nrow, 1.0);
                const std::size_t cut = static_cast<std::size_t>(next() * double(ncol));
                for (std::size_t i = 0; i < ncol; ++i)
                    for (std::size_t j = 0; j < nrow; ++j)
                        if (next() < hole || (hole > 0.3 && i < cut && j > nrow / 2)) v(i, j) = kNaN;
                Lattice g = base;
                g.ncol = ncol;
                g.nrow = nrow;
                const Surface s = Surface::make(g, std::move(v));
                SCOPED_TRACE(fmt::format("{} x {}, rotation {}, holes {}", ncol, nrow, g.rotation, hole));
                const std::optional<PolygonSet> want = s.edge_of_every_node();
                EXPECT_EQ(s.edge(), want);
                EXPECT_EQ(s.edge(), want);  // kept
                ++compared;
            }
        }
    EXPECT_EQ(compared, 96);
}

TEST(SurfaceEdge, KeptWithTheObjectAndNotWithItsCopies) {
    Surface s = Surface::constant(Lattice{0, 0, 1, 1, 4, 3, 0, false}, 1.0);
    const auto full = s.edge();
    ASSERT_TRUE(full);
    // New values (another array) or another lattice are seen; a copy starts afresh.
    s.values(0, 0) = kNaN;
    s.edge_slot.clear();  // written in place: the writer clears the slot
    EXPECT_NE(s.edge(), full);
    EXPECT_EQ(s.edge(), s.edge_of_every_node());
    s.values = Array2D<double>(4, 3, 1.0);
    EXPECT_EQ(s.edge(), full);
    s.geom.xinc = 2;
    EXPECT_EQ(s.edge(), s.edge_of_every_node());
    EXPECT_NE(s.edge(), full);
    Surface copy = s;
    copy.values = Array2D<double>(4, 3, kNaN);
    EXPECT_FALSE(copy.edge());
    EXPECT_TRUE(s.edge());
}

TEST(SurfaceStats, PrimaryValuesWithoutNaN) {
    const Stats st = surface_of(grid(2, 2, {1, kNaN, 3, kInf})).stats();
    EXPECT_EQ(st.count, 3u);
    EXPECT_EQ(st.min, 1.0);
    EXPECT_EQ(st.max, kInf);
    const Stats none = Surface::constant(Lattice{0, 0, 1, 1, 2, 1, 0, false}, kNaN).stats();
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.sum, 0.0);
    EXPECT_TRUE(std::isnan(none.mean));
}

TEST(SurfaceDip, PlanesOnAPlainLattice) {
    struct Case {
        const char* what;
        std::function<double(double, double)> f;
        double angle, azimuth;  // NaN azimuth = flat
        bool yflip;
    };
    const Case cases[] = {
        {"v = x", [](double x, double) { return x; }, 45, 270, false},
        {"v = -x", [](double x, double) { return -x; }, 45, 90, false},
        {"v = y", [](double, double y) { return y; }, 45, 180, false},
        {"v = -y", [](double, double y) { return -y; }, 45, 0, false},
        {"v = y, flipped", [](double, double y) { return y; }, 45, 180, true},
        {"v = x, flipped", [](double x, double) { return x; }, 45, 270, true},
        {"v = 2y", [](double, double y) { return 2 * y; }, std::atan(2.0) * 57.29577951308232, 180, false},
        {"constant", [](double, double) { return 7.0; }, 0, kNaN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Lattice g{5, 50, 2, 2, 4, 3, 0, c.yflip};
        Array2D<double> v(4, 3);
        for (std::size_t i = 0; i < 4; ++i)
            for (std::size_t j = 0; j < 3; ++j) {
                const auto [x, y] = g.node_xy(i, j);
                v(i, j) = c.f(x, y);
            }
        const Surface s = decorated(Surface::make(g, v));
        const auto [angle, azimuth] = s.dip_surfaces();
        expect_derived(angle, s, "surface.dip_angle()");
        expect_derived(azimuth, s, "surface.dip_azimuth()");
        for (std::size_t k = 0; k < v.size(); ++k) {
            EXPECT_DOUBLE_EQ(angle.values.data()[k], c.angle) << k;
            if (std::isnan(c.azimuth))
                EXPECT_TRUE(std::isnan(azimuth.values.data()[k])) << k;
            else
                EXPECT_DOUBLE_EQ(azimuth.values.data()[k], c.azimuth) << k;
        }
        EXPECT_EQ(s.dip_angle().values, angle.values);
        EXPECT_EQ(s.dip_azimuth().history.entries().back(), "surface.dip_azimuth()");
    }
}

TEST(SurfaceDip, RealRotatedLatticeFollowsTheWorldPlane) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const Surface real = Surface::load_irap_classic(path);
    ASSERT_NE(real.geom.rotation, 0.0);
    // A plane falling towards the south-west at slope 0.5: v = 0.3 x + 0.4 y.
    Array2D<double> v(real.geom.ncol, real.geom.nrow);
    for (std::size_t i = 0; i < v.ncol(); ++i)
        for (std::size_t j = 0; j < v.nrow(); ++j) {
            const auto [x, y] = real.geom.node_xy(i, j);
            v(i, j) = 0.3 * (x - real.geom.xori) + 0.4 * (y - real.geom.yori);
        }
    const Surface plane = Surface::make(real.geom, std::move(v));
    const auto [angle, azimuth] = plane.dip_surfaces();
    const double want_az = std::atan2(-0.3, -0.4) * 57.29577951308232 + 360.0;
    for (std::size_t k = 0; k < angle.values.size(); k += 97) {
        ASSERT_NEAR(angle.values.data()[k], std::atan(0.5) * 57.29577951308232, 1e-6) << k;
        ASSERT_NEAR(azimuth.values.data()[k], want_az, 1e-6) << k;
    }
    // On the file's own values the NaN pattern of the dip follows the data's.
    const Surface dip = real.dip_angle();
    for (std::size_t k = 0; k < real.values.size(); ++k) {
        if (std::isnan(real.values.data()[k])) {
            ASSERT_TRUE(std::isnan(dip.values.data()[k])) << k;
        }
    }
}

TEST(SurfaceDip, OneSidedDifferencesAndDegenerateLattices) {
    // Three rows of the same profile along x (row slope 0), with (0, 1) undefined.
    const Array2D<double> v = grid(4, 3, {0, 1, 3, 6, kNaN, 1, 3, 6, 0, 1, 3, 6});
    const auto [angle, azimuth] = surface::dip_fields(v, 1, 1, 0);
    EXPECT_DOUBLE_EQ(angle(1, 0), std::atan(1.5) * 57.29577951308232);  // central: (3 - 0) / 2
    EXPECT_TRUE(std::isnan(angle(0, 0)));                               // no usable row neighbour: (0, 1) is NaN
    EXPECT_DOUBLE_EQ(angle(3, 0), std::atan(3.0) * 57.29577951308232);  // border, left only: 6 - 3
    EXPECT_DOUBLE_EQ(angle(1, 1), std::atan(2.0) * 57.29577951308232);  // left NaN: right alone, 3 - 1
    EXPECT_TRUE(std::isnan(angle(0, 1)));
    EXPECT_DOUBLE_EQ(azimuth(1, 1), 270.0);

    // A node isolated along one axis has no dip.
    const Array2D<double> iso = grid(3, 2, {1, kNaN, 2, 3, 4, 5});
    EXPECT_TRUE(std::isnan(surface::dip_fields(iso, 1, 1, 0).first(0, 0)));
    EXPECT_FALSE(std::isnan(surface::dip_fields(iso, 1, 1, 0).first(0, 1)));

    for (const auto& [dx, dy] : {std::pair<double, double>{0, 1}, {1, 0}, {kNaN, 1}, {1, kInf}}) {
        for (double a : surface::dip_fields(v, dx, dy, 0).first) EXPECT_TRUE(std::isnan(a));
    }
    for (double a : surface::dip_fields(grid(1, 3, {1, 2, 3}), 1, 1, 0).first) EXPECT_TRUE(std::isnan(a));
    for (double a : surface::dip_fields(grid(3, 1, {1, 2, 3}), 1, 1, 0).first) EXPECT_TRUE(std::isnan(a));
    EXPECT_EQ(surface::dip_fields(Array2D<double>(0, 0), 1, 1, 0).first.size(), 0u);
}
