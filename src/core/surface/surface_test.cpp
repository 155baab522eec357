/*
 * Tests the regular surface from construction and file loading through attribute lanes, resampling
 * and point sampling. Most cases build a small 4 x 3 ramp whose values encode their column and
 * row, apply an operation, then compare values, lane order and history entries with literals.
 * Refused operations are checked by exact message, and the attribute cases also confirm that the
 * surface was left untouched. One test reads a shared rotated grid and relies on
 * REVAZUV_SHARED_OR_SKIP to obtain its path.
 */
#include "core/surface/surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "foundation/error.hpp"
#include "io/irap.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using revazuv::test_support::catch_geo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 4 columns, 3 rows, unit cells from (0, 0).
const Lattice kGeom{0, 0, 1, 1, 4, 3, 0, false};

// values(i, j) = 10 i + j.
Array2D<double> ramp(const Lattice& g) {
    // Array2D takes columns first, so the node in column 3, row 2 holds 32. Distinct values at
    // each node let a swapped index show up as a wrong number.
    Array2D<double> a(g.ncol, g.nrow);
    for (std::size_t i = 0; i < g.ncol; ++i)
        for (std::size_t j = 0; j < g.nrow; ++j) a(i, j) = 10.0 * static_cast<double>(i) + static_cast<double>(j);
    return a;
}

// The id is a parameter because set_attr_with_metadata refuses metadata whose id differs from the
// lane name; label, kind and the two codes stay the same whichever lane is built.
AttributeMetadata facies_metadata(std::string id = "facies") {
    CodeMap codes;
    codes.insert({"1", CodeRecord{"Sand", "#FFFF00"}});
    codes.insert({"2", CodeRecord{"Shale", "#808080"}});
    return AttributeMetadata{std::move(id), "Facies", AttributeKind::Categorical, std::nullopt, std::move(codes)};
}

std::vector<std::string> entries(const Surface& s) { return s.history.entries(); }

}  // namespace

TEST(Surface, NewChecksTheShapeColumnsFirst) {
    const Surface s = Surface::make(kGeom, ramp(kGeom));
    EXPECT_EQ(s.values(3, 2), 32.0);
    EXPECT_EQ(entries(s), std::vector<std::string>{"surface.new"});
    EXPECT_FALSE(s.primary_metadata);
    EXPECT_TRUE(s.attributes.empty());

    // A 3 x 4 array has the same 12 nodes as the 4 x 3 lattice, so comparing node counts alone
    // would let it through. Only a per-axis check catches the swap.
    const GeoError e = catch_geo([] { Surface::make(kGeom, Array2D<double>(3, 4)); });
    EXPECT_EQ(e.kind(), GeoKind::GeometryMismatch);
    EXPECT_STREQ(e.what(), "geometry mismatch: Surface::new: values shape (3, 4) != grid (ncol=4, nrow=3)");
}

TEST(Surface, ConstantWritesTheValueShortestInItsHistory) {
    struct Case {
        double value;
        const char* entry;
    };
    // Whole numbers lose their decimal point and 1e21 is spelled out in full digits instead of an
    // exponent. History entries are compared as text, so a change of number formatting breaks this
    // table.
    const Case cases[] = {{1.0, "surface.constant(value=1)"},
                          {0.25, "surface.constant(value=0.25)"},
                          {kNaN, "surface.constant(value=NaN)"},
                          {kInf, "surface.constant(value=inf)"},
                          {1e21, "surface.constant(value=1000000000000000000000)"}};
    for (const auto& c : cases) {
        const Surface s = Surface::constant(kGeom, c.value);
        EXPECT_EQ(entries(s), std::vector<std::string>{c.entry});
        ASSERT_EQ(s.values.ncol(), 4u);
        ASSERT_EQ(s.values.nrow(), 3u);
        // NaN never equals itself, so the NaN case needs the separate isnan branch.
        for (double v : s.values) EXPECT_TRUE(v == c.value || (std::isnan(v) && std::isnan(c.value)));
    }
    // A lattice whose node count cannot exist is refused before anything is filled.
    EXPECT_THROW(Surface::constant(Lattice{0, 0, 1, 1, 1ull << 40, 1ull << 40, 0, false}, 0), std::bad_alloc);
}

TEST(Surface, FromSurfaceDataTurnsAttributeGridsIntoLanes) {
    SurfaceData d = SurfaceData::make(kGeom, ramp(kGeom));
    // Inserted as b then a, so the expected names and history entries prove that insertion order
    // is kept and not sorted.
    d.attributes.insert({"b", Array2D<double>(4, 3, 2.0)});
    d.attributes.insert({"a", Array2D<double>(4, 3, 1.0)});
    const Surface s = Surface::from_surface_data(std::move(d));
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(*s.attr_metadata("a"), AttributeMetadata::continuous("a"));
    EXPECT_EQ(entries(s),
              (std::vector<std::string>{"surface.import", "surface.set_attr(name=b)", "surface.set_attr(name=a)"}));

    SurfaceData bad = SurfaceData::make(kGeom, ramp(kGeom));
    // The shape is right and only the leading space in the name is bad. From here the refusal
    // surfaces as InternalError, while the same kind of bad name given to set_attr is a GeoError.
    bad.attributes.insert({" untrimmed", Array2D<double>(4, 3)});
    try {
        Surface::from_surface_data(std::move(bad));
        ADD_FAILURE() << "no InternalError";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "SurfaceData validated every attribute shape");
    }
}

TEST(Surface, LoadersKeepOnlyTheirOwnHistoryEntry) {
    test_support::TempDir dir;
    const std::string irap_path =
        dir.write("g.irap", "-996 2 5 5\n10 15 20 25\n2 0 10 20\n0 0 0 0 0 0 0\n1 2\n3 9999900\n");
    const Surface s = Surface::load_irap_classic(irap_path);
    EXPECT_EQ(entries(s), std::vector<std::string>{"surface.load_irap_classic(path=" + irap_path + ")"});
    EXPECT_EQ(s.geom, (Lattice{10, 20, 5, 5, 2, 2, 0, false}));
    // The file lists 1 2 3 9999900 and 2 lands in column 1, row 0, so the column index runs
    // fastest. The last number is read back as NaN at column 1, row 1.
    EXPECT_EQ(s.values(1, 0), 2.0);
    EXPECT_TRUE(std::isnan(s.values(1, 1)));
    EXPECT_FALSE(s.primary_metadata);
    EXPECT_TRUE(s.attributes.empty());

    const std::string cps_path =
        dir.write("g.cps", "FSASCI 0 1 COMPUTED 0 1e30\nFSLIMI 0 20 100 110\nFSNROW 2 3\n->x\n1 2 3\n4 5 6\n");
    const Surface c = Surface::load_cps3_grid(cps_path);
    EXPECT_EQ(entries(c), std::vector<std::string>{"surface.load_cps3_grid(path=" + cps_path + ")"});
    // The size record gives 2 rows before 3 columns, so reading it in the wrong order would give 2
    // here.
    EXPECT_EQ(c.values.ncol(), 3u);

    const std::string missing = dir.path("missing.irap");
    const GeoError e = catch_geo([&] { Surface::load_irap_classic(missing); });
    EXPECT_EQ(e.kind(), GeoKind::Io);
    // Compares with the text from the irap reader itself, which pins that the surface loader
    // passes the reader's error on without rewording it.
    EXPECT_EQ(e.text(), catch_geo([&] { irap::load_irap_classic(missing); }).text());
}

TEST(Surface, RealRotatedIrapGrid) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const Surface s = Surface::load_irap_classic(path);
    EXPECT_EQ(s.geom.ncol, 554u);
    EXPECT_EQ(s.geom.nrow, 451u);
    EXPECT_EQ(entries(s).size(), 1u);

    // Sampling at a defined node's world position gives the node's value (to the
    // rounding of the rotation); an undefined node gives none.
    std::size_t checked = 0;
    // Steps of 37 and 29 visit 15 columns and 16 rows, 240 nodes, spread over the grid without
    // testing each of the roughly 250,000.
    for (std::size_t i = 0; i < s.geom.ncol; i += 37) {
        for (std::size_t j = 0; j < s.geom.nrow; j += 29) {
            const auto [x, y] = s.geom.node_xy(i, j);
            const auto got = s.sample(x, y);
            if (std::isnan(s.values(i, j))) {
                EXPECT_FALSE(got) << i << "," << j;
            } else {
                // An assertion that stops the test is needed here, because the next line
                // dereferences the optional.
                ASSERT_TRUE(got) << i << "," << j;
                EXPECT_NEAR(*got, s.values(i, j), 1e-6) << i << "," << j;
                ++checked;
            }
        }
    }
    // Guards against a hollow pass: if nearly all visited nodes were undefined, the loop would
    // check almost nothing and still succeed.
    EXPECT_GT(checked, 50u);
    const auto [x0, y0] = s.geom.node_xy(0, 0);
    EXPECT_FALSE(s.sample(x0 + 1e6, y0));

    // Resampling onto its own lattice is the identity, NaN pattern included.
    const Surface same = s.resample(s.geom);
    // Walks both arrays by flat index, which pairs the same nodes because the two surfaces share
    // one lattice. The tolerance is relative, so a value of exactly 0 must come back as exactly 0.
    for (std::size_t k = 0; k < s.values.size(); ++k) {
        const double a = s.values.data()[k], b = same.values.data()[k];
        if (std::isnan(a))
            ASSERT_TRUE(std::isnan(b)) << k;
        else
            ASSERT_NEAR(a, b, 1e-9 * std::abs(a)) << k;
    }
}

TEST(Surface, SetAttrAddsOrReplacesKeepingMetadata) {
    Surface s = Surface::make(kGeom, ramp(kGeom));
    s.set_attr("poro", Array2D<double>(4, 3, 0.2));
    s.set_attr_with_metadata("facies", Array2D<double>(4, 3, 1.0), facies_metadata());
    s.set_attr("values", Array2D<double>(4, 3, 5.0));  // no name is reserved
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"poro", "facies", "values"}));

    // Replacing a categorical lane's values keeps it categorical with its codes.
    Array2D<double> whole(4, 3, 2.0);
    // A categorical lane accepts NaN and, as the call below shows, both infinities next to whole
    // numbers; only finite fractions such as 2.5 are refused further down.
    whole(0, 0) = kNaN;
    whole(1, 0) = kInf;
    whole(2, 0) = -kInf;
    s.set_attr("facies", whole);
    EXPECT_EQ(*s.attr_metadata("facies"), facies_metadata());
    EXPECT_EQ((*s.attr("facies"))(3, 0), 2.0);
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"poro", "facies", "values"}));
    EXPECT_EQ(entries(s).back(), "surface.set_attr(name=facies)");
    // One entry from make plus four from the set calls. Replacing a lane adds an entry just as
    // adding one does, although the lane count stays at three.
    EXPECT_EQ(entries(s).size(), 5u);

    // Every failure leaves the surface exactly as it was.
    const Surface before = s;
    struct Case {
        std::function<void(Surface&)> op;
        const char* message;
    };
    // Each case breaks one rule: fractional codes, swapped or short shapes, empty or untrimmed
    // names, an id that differs from the lane, and a code key with a leading zero. The fractional
    // case on facies uses plain set_attr, so it depends on the lane still being categorical from
    // the earlier replacement.
    const Case cases[] = {
        {[](Surface& t) { t.set_attr("facies", Array2D<double>(4, 3, 2.5)); },
         "parse error: categorical attribute 'facies' values must be integers or NaN"},
        {[](Surface& t) { t.set_attr("poro", Array2D<double>(3, 4)); },
         "geometry mismatch: Surface::set_attr: values shape (3, 4) != grid (ncol=4, nrow=3)"},
        {[](Surface& t) { t.set_attr("", Array2D<double>(4, 3)); },
         "parse error: attribute metadata id and label must be non-empty, trimmed strings"},
        {[](Surface& t) { t.set_attr("poro ", Array2D<double>(4, 3)); },
         "parse error: attribute metadata id and label must be non-empty, trimmed strings"},
        {[](Surface& t) { t.set_attr_with_metadata("poro", Array2D<double>(4, 3), facies_metadata("other")); },
         "parse error: attribute metadata id 'other' must match lane name 'poro'"},
        {[](Surface& t) { t.set_attr_with_metadata("f", Array2D<double>(4, 3, 0.5), facies_metadata("f")); },
         "parse error: categorical attribute 'f' values must be integers or NaN"},
        {[](Surface& t) { t.set_attr_with_metadata("f", Array2D<double>(4, 2), facies_metadata("f")); },
         "geometry mismatch: Surface::set_attr_with_metadata: values shape (4, 2) != grid (ncol=4, nrow=3)"},
        {[](Surface& t) {
             auto m = facies_metadata("f");
             // The key 01 reads as the integer 1 but is not its canonical spelling, so it is
             // refused even though the map treats it as a key distinct from "1".
             m.codes->insert({"01", CodeRecord{}});
             t.set_attr_with_metadata("f", Array2D<double>(4, 3), m);
         },
         "parse error: attribute code key '01' must be canonical integer string '1'"},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        // Each operation gets a fresh copy, so a change leaking from one failure cannot hide in or
        // spoil the next case.
        Surface t = before;
        EXPECT_STREQ(catch_geo([&] { cases[k].op(t); }).what(), cases[k].message);
        EXPECT_EQ(t.attr_names(), before.attr_names());
        EXPECT_EQ(t.history, before.history);
        EXPECT_EQ(*t.attr_metadata("facies"), *before.attr_metadata("facies"));
        // Two of the cases try to replace poro, so the old 0.2 shows that the checks ran before
        // the lane was written.
        EXPECT_EQ((*t.attr("poro"))(0, 0), 0.2);
    }
}

TEST(Surface, SetAttrWithMetadataReplacesInPlaceOrAppends) {
    Surface s = Surface::make(kGeom, ramp(kGeom));
    s.set_attr("a", Array2D<double>(4, 3, 1.0));
    s.set_attr("b", Array2D<double>(4, 3, 2.0));
    // Replaces both values and metadata of a continuous lane, turning it categorical. It keeps its
    // first position, while the new name c goes to the end.
    s.set_attr_with_metadata("a", Array2D<double>(4, 3, 3.0), facies_metadata("a"));
    s.set_attr_with_metadata("c", Array2D<double>(4, 3, 4.0), AttributeMetadata::continuous("c"));
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(s.attr_metadata("a")->categorical());
    EXPECT_EQ((*s.attr("a"))(0, 0), 3.0);
    EXPECT_EQ(entries(s).back(), "surface.set_attr_with_metadata(name=c)");
    // Lane names are matched with case, so A does not find a, and a missing lane yields an empty
    // result instead of an error.
    EXPECT_FALSE(s.attr("A"));
    EXPECT_FALSE(s.attr_metadata("d"));
}

TEST(Surface, LaneAndAttrSurface) {
    Surface s = Surface::make(kGeom, ramp(kGeom));
    s.set_attr_with_metadata("facies", Array2D<double>(4, 3, 1.0), facies_metadata());

    const auto primary = s.lane(std::nullopt);
    EXPECT_EQ(primary.label, "values");
    // Compares addresses, not contents: a lane refers to the surface's own array, so it must not
    // be used after that surface is gone.
    EXPECT_EQ(primary.values, &s.values);
    const auto f = s.lane("facies");
    EXPECT_EQ(f.label, "facies");
    EXPECT_EQ(f.values, s.attr("facies"));
    const GeoError e = catch_geo([&] { s.lane("nope"); });
    EXPECT_EQ(e.kind(), GeoKind::NotFound);
    EXPECT_STREQ(e.what(), "not found: no attribute layer 'nope'");

    // An unknown name gives an empty optional here, whereas lane throws NotFound for the same
    // name. Callers have to handle the two differently.
    EXPECT_FALSE(s.as_attr_surface("nope"));
    const auto a = s.as_attr_surface("facies");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->geom, s.geom);
    EXPECT_EQ(a->values, *s.attr("facies"));
    EXPECT_EQ(a->primary_metadata, facies_metadata());
    EXPECT_TRUE(a->attributes.empty());
    // The derived surface starts from the source's whole history and appends its own step, so the
    // origin of the lane can still be traced.
    EXPECT_EQ(entries(*a), (std::vector<std::string>{"surface.new", "surface.set_attr_with_metadata(name=facies)",
                                                     "surface.as_attr_surface(name=facies)"}));
    EXPECT_EQ(entries(s).size(), 2u);  // the source is unchanged
}

TEST(Surface, ResampleCarriesPrimaryValuesAndMetadataOnly) {
    // Two columns 0 and 1 along x; a target node halfway between them.
    const Lattice g2{0, 0, 1, 1, 2, 1, 0, false};
    Array2D<double> v(2, 1);
    v(0, 0) = 0;
    v(1, 0) = 1;
    Surface s = Surface::make(g2, v);
    s.set_attr("lane", Array2D<double>(2, 1, 7.0));
    // Target nodes sit at x = 0.25, 0.75 and 1.25 over a source spanning 0 to 1. With source
    // values 0 and 1, blending returns x itself for the first two, and the third has no source
    // cell.
    const Lattice target{0.25, 0, 0.5, 1, 3, 1, 0, false};

    const Surface bilinear = s.resample(target);
    EXPECT_EQ(bilinear.geom, target);
    EXPECT_EQ(bilinear.values(0, 0), 0.25);
    EXPECT_EQ(bilinear.values(1, 0), 0.75);
    EXPECT_TRUE(std::isnan(bilinear.values(2, 0)));  // x = 1.25 lies outside
    EXPECT_TRUE(bilinear.attributes.empty());
    EXPECT_FALSE(bilinear.primary_metadata);
    EXPECT_EQ(entries(bilinear).back(), "surface.resample(ncol=3, nrow=1)");
    EXPECT_EQ(entries(bilinear).size(), entries(s).size() + 1);

    // A categorical primary layer (here through an attribute surface) takes the
    // nearest node and keeps its metadata.
    Array2D<double> codes(2, 1);
    // With codes 1 and 2, blending at 0.25 and 0.75 would give 1.25 and 1.75, which are not codes.
    // The nearest nodes give exactly 1 and 2.
    codes(0, 0) = 1;
    codes(1, 0) = 2;
    s.set_attr_with_metadata("facies", codes, facies_metadata());
    const Surface cat = s.as_attr_surface("facies")->resample(target);
    EXPECT_EQ(cat.values(0, 0), 1.0);
    EXPECT_EQ(cat.values(1, 0), 2.0);
    EXPECT_EQ(cat.primary_metadata, facies_metadata());

    // Toolkit refusals keep their own text.
    const Surface flat = Surface::make(Lattice{0, 0, 0, 1, 2, 1, 0, false}, v);
    // make accepts a lattice with zero column spacing, so the refusal first appears when
    // resampling needs to divide the source into cells.
    const GeoError e = catch_geo([&] { flat.resample(target); });
    EXPECT_EQ(e.kind(), GeoKind::Tools);
    EXPECT_STREQ(e.what(), "invalid geometry: resample: degenerate source geometry (empty grid or zero node spacing)");
}

TEST(Surface, SampleIsBilinearAndNoneWhereUndefined) {
    Array2D<double> v = ramp(kGeom);
    // One corner is NaN and another infinite, so the table covers both kinds of node without a
    // usable value while the cells near the origin stay finite.
    v(3, 2) = kNaN;
    v(0, 2) = kInf;
    Surface s = Surface::make(kGeom, v);
    struct Case {
        double x, y;
        std::optional<double> want;
    };
    // At (1.5, 0.5) the corners are 10, 20, 11 and 21, whose mean is 15.5. At (1.25, 0) the result
    // is 10 + 0.25 * 10 = 12.5. At (2.9, 1.9) three corners are finite, but the nearest, column 3
    // row 2, is NaN, so there is no answer.
    const Case cases[] = {
        {1, 1, 11.0},      // a node
        {1.5, 0.5, 15.5},  // cell centre
        {1.25, 0, 12.5},   // on an edge
        {-0.5, 0, {}},     // outside
        {0, 4, {}},        // outside
        {3, 2, {}},        // undefined node
        {0, 2, {}},        // infinite node
        {kNaN, 0, {}},     // no position
        {2.9, 1.9, {}},    // nearest node undefined
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(s.sample(c.x, c.y), c.want);
    }
    // A categorical surface still blends.
    s.primary_metadata = AttributeMetadata{"v", "v", AttributeKind::Categorical, std::nullopt, std::nullopt};
    // Same value as before the metadata was set: sample ignores the kind, unlike resample, which
    // switches to the nearest node for categorical values.
    EXPECT_EQ(s.sample(1.5, 0.5), 15.5);
    // A lattice that cannot be sampled answers none.
    EXPECT_FALSE(Surface::constant(Lattice{0, 0, 0, 0, 2, 2, 0, false}, 1).sample(0, 0));
}
