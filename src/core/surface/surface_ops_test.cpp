/*
 * Checks surface arithmetic on small one-row surfaces whose results can be worked out by hand,
 * then on a grid loaded from a file. The small cases run through tables of operation and expected
 * values, and compare node values, dropped lanes and metadata, and the exact history. Refusals are
 * checked by their full message in most places, so rewording an error or a history entry means
 * editing these tables as well.
 */
#include "core/surface/surface_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using revazuv::test_support::catch_geo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The base lattice has a single row; row_of replaces its column count to fit the values given.
const Lattice kGeom{0, 0, 2, 3, 4, 1, 0, false};

// Builds a one-row surface that also carries a lane and primary metadata, so a test can see that
// results drop both. The history is assigned before set_attr, which then appends its own entry;
// that is why expected histories hold "surface.set_attr(name=lane)" right after the load entry.
Surface row_of(std::initializer_list<double> v, const char* entry = "a.load") {
    Array2D<double> a(v.size(), 1);
    std::size_t i = 0;
    for (double x : v) a(i++, 0) = x;
    Lattice g = kGeom;
    g.ncol = v.size();
    Surface s = Surface::make(g, std::move(a));
    s.history = OperationHistory::from_entry(entry);
    s.set_attr("lane", Array2D<double>(v.size(), 1, 1.0));
    s.primary_metadata = AttributeMetadata::continuous("z");
    return s;
}

std::vector<double> row(const Surface& s) { return s.values.vec(); }

// Element-wise equality that counts NaN equal to NaN.
::testing::AssertionResult same_values(const std::vector<double>& got, const std::vector<double>& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "size " << got.size();
    for (std::size_t k = 0; k < got.size(); ++k) {
        // 0.0 and -0.0 compare equal, so the sign bit is checked as well; a result of 0.0 where
        // -0.0 is wanted fails.
        const bool ok = got[k] == want[k] ? std::signbit(got[k]) == std::signbit(want[k])
                                          : std::isnan(got[k]) && std::isnan(want[k]);
        if (!ok) return ::testing::AssertionFailure() << "at " << k << ": " << got[k] << " != " << want[k];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(SurfaceOps, TwoSurfaceOperations) {
    const Surface a = row_of({1, 2, 0, 6}, "a.load");
    Surface b = row_of({4, kNaN, 0, -3}, "b.load");
    // A second entry of b's own shows that the "rhs." prefix goes on each right-hand entry, with
    // their order kept.
    b.history.push("b.edit");
    struct Case {
        const char* op;
        std::function<Surface(const Surface&, const Surface&)> f;
        std::vector<double> want;
    };
    // The nodes cover a plain pair, a NaN on the right, zero with zero, and a negative right
    // value. For divided_by that is 1/4 = 0.25, 2/NaN = NaN, 0/0 = NaN and 6/-3 = -2.
    const Case cases[] = {
        {"plus", [](const Surface& x, const Surface& y) { return x.plus(y); }, {5, kNaN, 0, 3}},
        {"minus", [](const Surface& x, const Surface& y) { return x.minus(y); }, {-3, kNaN, 0, 9}},
        {"times", [](const Surface& x, const Surface& y) { return x.times(y); }, {4, kNaN, 0, -18}},
        {"divided_by", [](const Surface& x, const Surface& y) { return x.divided_by(y); }, {0.25, kNaN, kNaN, -2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const Surface r = c.f(a, b);
        EXPECT_TRUE(same_values(row(r), c.want));
        EXPECT_EQ(r.geom, a.geom);
        // Both operands carry a lane and metadata, so empty results prove that neither side's are
        // passed on.
        EXPECT_TRUE(r.attributes.empty());
        EXPECT_FALSE(r.primary_metadata);
        EXPECT_EQ(r.history.entries(), (std::vector<std::string>{"a.load", "surface.set_attr(name=lane)", "rhs.b.load",
                                                                 "rhs.surface.set_attr(name=lane)", "rhs.b.edit",
                                                                 fmt::format("surface.{}(surface)", c.op)}));

        // Any differing field refuses the operation, with the operation's name.
        const GeoError e = catch_geo([&] { c.f(a, row_of({1, 2, 3})); });
        // The three-value row differs from a only in its column count, which is enough for a
        // refusal.
        EXPECT_EQ(e.kind(), GeoKind::GeometryMismatch);
        EXPECT_EQ(e.text(), fmt::format("geometry mismatch: Surface::{}: operands have differing geometry "
                                        "\u2014 resample first",
                                        c.op));
    }
    // A non-zero value over 0 is an infinity.
    EXPECT_EQ(row_of({1}).divided_by(row_of({0})).values(0, 0), kInf);
    // The sign of the numerator carries over to the infinity.
    EXPECT_EQ(row_of({-1}).divided_by(row_of({0})).values(0, 0), -kInf);
}

TEST(SurfaceOps, GeometryEquality) {
    const Surface a = row_of({1, 2});
    struct Case {
        const char* what;
        std::function<void(Lattice&)> change;
        bool equal;
    };
    // Lattice equality is exact, with no tolerance: 1e-300 differs from 0, and 3.0000000000000004
    // is the next double above 3. A rotation of -0.0 still matches because it compares equal to
    // 0.0.
    const Case cases[] = {
        {"yflip", [](Lattice& g) { g.yflip = true; }, false},
        {"rotation -0", [](Lattice& g) { g.rotation = -0.0; }, true},
        {"xori", [](Lattice& g) { g.xori = 1e-300; }, false},
        {"yinc", [](Lattice& g) { g.yinc = 3.0000000000000004; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Surface b = a;
        // Only the lattice of the copy changes. The values keep their shape, so a refusal comes
        // from the lattice comparison and not from the shape check.
        c.change(b.geom);
        if (c.equal) {
            EXPECT_NO_THROW(a.plus(b));
        } else {
            EXPECT_THROW(a.plus(b), GeoError);
        }
    }
    // A NaN field never matches, not even on the same surface.
    Surface n = a;
    // Both operands are the same object here, so this fails if equality ever takes a shortcut on
    // identity or compares raw bytes.
    n.geom.xinc = kNaN;
    EXPECT_THROW(n.minus(n), GeoError);
    EXPECT_THROW(n.volume_between(n), GeoError);

    // Equal lattices whose values do not fit them are refused, never read past.
    Surface broken = a;
    // The lattice still equals a's, so the first check passes and the shape check on the right
    // operand has to catch the 1 by 1 values.
    broken.values = Array2D<double>(1, 1, 0.0);
    EXPECT_STREQ(catch_geo([&] { a.plus(broken); }).what(),
                 "geometry mismatch: Surface::plus: values shape (1, 1) != grid (ncol=2, nrow=1)");
}

TEST(SurfaceOps, UnaryAndScalarOperations) {
    // One node each for a positive value, a negative value, NaN and zero, so a single row reaches
    // the domain edges of the functions below.
    const Surface s = row_of({4, -1, kNaN, 0}, "s.load");
    struct Case {
        std::function<Surface(const Surface&)> f;
        const char* entry;
        std::vector<double> want;
    };
    // Some rows depend on signed zero or on number formatting. Multiplying 0 by -2 must give -0.0,
    // dividing by 0 turns 4, -1 and 0 into infinity, minus infinity and NaN, and 1e-7 is recorded
    // in plain decimal form as 0.0000001.
    const Case cases[] = {
        {[](const Surface& x) { return x.ln(); }, "surface.ln()", {std::log(4.0), kNaN, kNaN, -kInf}},
        {[](const Surface& x) { return x.log10(); }, "surface.log10()", {std::log10(4.0), kNaN, kNaN, -kInf}},
        {[](const Surface& x) { return x.exp(); }, "surface.exp()", {std::exp(4.0), std::exp(-1.0), kNaN, 1}},
        {[](const Surface& x) { return x.sqrt(); }, "surface.sqrt()", {2, kNaN, kNaN, 0}},
        {[](const Surface& x) { return x.abs(); }, "surface.abs()", {4, 1, kNaN, 0}},
        {[](const Surface& x) { return x.add(0.5); }, "surface.add_scalar(0.5)", {4.5, -0.5, kNaN, 0.5}},
        {[](const Surface& x) { return x.sub(2); }, "surface.sub_scalar(2)", {2, -3, kNaN, -2}},
        {[](const Surface& x) { return x.mul(-2); }, "surface.mul_scalar(-2)", {-8, 2, kNaN, -0.0}},
        {[](const Surface& x) { return x.div(0); }, "surface.div_scalar(0)", {kInf, -kInf, kNaN, kNaN}},
        {[](const Surface& x) { return x.powf(2); }, "surface.powf_scalar(2)", {16, 1, kNaN, 0}},
        {[](const Surface& x) { return x.powf(0.5); }, "surface.powf_scalar(0.5)", {2, kNaN, kNaN, 0}},
        {[](const Surface& x) { return x.add(1e-7); },
         "surface.add_scalar(0.0000001)",
         {4 + 1e-7, -1 + 1e-7, kNaN, 1e-7}},
        {[](const Surface& x) { return x.clamp_min(0); }, "surface.clamp_min_scalar(0)", {4, 0, kNaN, 0}},
        {[](const Surface& x) { return x.clamp(-0.5, 3); }, "surface.clamp(-0.5, 3)", {3, -0.5, kNaN, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const Surface r = c.f(s);
        EXPECT_TRUE(same_values(row(r), c.want));
        EXPECT_TRUE(r.attributes.empty());
        EXPECT_FALSE(r.primary_metadata);
        // The source's entries come first without a prefix, since there is no second operand, and
        // exactly one entry is added per operation.
        EXPECT_EQ(r.history.entries(), (std::vector<std::string>{"s.load", "surface.set_attr(name=lane)", c.entry}));
    }
}

TEST(SurfaceOps, ClampBoundsOutsideTheContractAreRefused) {
    const Surface s = row_of({1, 2});
    struct Case {
        std::function<void()> f;
        const char* message;
    };
    const Case cases[] = {
        {[&] { s.clamp_min(kNaN); }, "out of range: Surface::clamp_min: the lower bound is NaN"},
        {[&] { s.clamp(kNaN, 1); }, "out of range: Surface::clamp: bounds (NaN, 1) must not be NaN"},
        {[&] { s.clamp(0, kNaN); }, "out of range: Surface::clamp: bounds (0, NaN) must not be NaN"},
        {[&] { s.clamp(2, 1); }, "out of range: Surface::clamp: lower bound 2 exceeds upper bound 1"},
    };
    for (const auto& c : cases) EXPECT_STREQ(catch_geo(c.f).what(), c.message);
    // Equal bounds are within the contract: 1 is raised to 1.5 and 2 is lowered to it.
    EXPECT_TRUE(same_values(row(s.clamp(1.5, 1.5)), {1.5, 1.5}));
    // Infinite bounds are accepted too and leave the finite values untouched.
    EXPECT_TRUE(same_values(row(s.clamp(-kInf, kInf)), {1, 2}));
}

TEST(SurfaceOps, Thickness) {
    // top is the receiver, so the nodes give 15-10 = 5, 18-20 = -2, NaN, and 30-30 = 0.
    const Surface top = row_of({10, 20, kNaN, 30}, "top.load");
    const Surface base = row_of({15, 18, 5, 30}, "base.load");
    // thickness computes base minus top, so base's entries lead and top's carry the prefix.
    const std::vector<std::string> minus = {"base.load", "surface.set_attr(name=lane)", "rhs.top.load",
                                            "rhs.surface.set_attr(name=lane)", "surface.minus(surface)"};

    const Surface raw = top.thickness(base, false);
    EXPECT_TRUE(same_values(row(raw), {5, -2, kNaN, 0}));
    std::vector<std::string> want = minus;
    want.push_back("surface.thickness(clamp_zero=false)");
    EXPECT_EQ(raw.history.entries(), want);

    const Surface clamped = top.thickness(base, true);
    // Only the negative node is changed to 0; the NaN node must not become a zero thickness.
    EXPECT_TRUE(same_values(row(clamped), {5, 0, kNaN, 0}));
    want = minus;
    // The clamp goes through clamp_min, which records itself before the closing thickness entry.
    want.push_back("surface.clamp_min_scalar(0)");
    want.push_back("surface.thickness(clamp_zero=true)");
    EXPECT_EQ(clamped.history.entries(), want);
    EXPECT_TRUE(clamped.attributes.empty());

    // The refusal names Surface::minus, because the subtraction inside thickness does the geometry
    // check.
    EXPECT_STREQ(catch_geo([&] { top.thickness(row_of({1}), true); }).what(),
                 "geometry mismatch: Surface::minus: operands have differing geometry \u2014 resample first");
}

TEST(SurfaceOps, CustomNodeFunctions) {
    // The generic routines take any node function.
    const Surface a = row_of({1, 5}), b = row_of({3, 2});
    // The operation name passed to binary only feeds the history and error text; the lambda alone
    // decides the values.
    const Surface hi = a.binary("max", b, [](double v, double w) { return std::max(v, w); });
    EXPECT_TRUE(same_values(row(hi), {3, 5}));
    EXPECT_EQ(hi.history.entries().back(), "surface.max(surface)");
    // The scalar 2 is only recorded in the history. map_scalar does not hand it to the lambda,
    // which therefore holds its own 2, and a change to one needs the same change to the other.
    const Surface m = a.map_scalar("mod", 2, [](double v) { return std::fmod(v, 2); });
    EXPECT_TRUE(same_values(row(m), {1, 1}));
    EXPECT_EQ(m.history.entries().back(), "surface.mod_scalar(2)");
}

TEST(SurfaceOps, RealGridArithmetic) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const Surface s = Surface::load_irap_classic(path);
    // Adding 25 to each node makes the expected thickness constant whatever the grid holds.
    const Surface base = s.add(25);
    const Surface th = s.thickness(base, true);
    const Stats st = th.stats();
    EXPECT_EQ(st.count, s.stats().count);  // NaN only where the file is undefined
    // (v + 25) - v is 25 up to the rounding of v + 25.
    EXPECT_NEAR(st.min, 25.0, 1e-9);
    EXPECT_NEAR(st.max, 25.0, 1e-9);
    // With a constant thickness, the expected volume is 25 times the number of defined nodes times
    // the area of one cell.
    const double want = 25.0 * static_cast<double>(st.count) * s.cell_area();
    // The tolerance is relative to the expected volume, so it scales with the size of the grid.
    EXPECT_NEAR(s.volume_between(base), want, want * 1e-12);
    // A finite value minus itself is exactly 0, so no tolerance is needed here.
    EXPECT_EQ(s.minus(s).stats().max, 0.0);
}
