/*
 * Checks that surfaces survive being written and read, and that damaged or inconsistent records
 * are refused with exact messages. Sample builders make one surface of each kind on a shared 3 x 2
 * lattice; read_back sends it through to_section and from_payload, and values are compared by
 * bits. Records no surface could produce, and version 1 records, are written field by field with
 * an Encoder. Other tests spoil a surface's public fields directly, which gets past the setters'
 * checks. Error texts are compared in full because the presence of the "deserialize: " prefix is
 * part of what is tested.
 */
#include "core/surface/surface_record.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/shell/structured_shell.hpp"
#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using serial::Encoder;
using test_support::catch_geo;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Copying the bytes sets the exact bit pattern, which is how a NaN with a chosen payload is made.
double from_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, 8);
    return v;
}

// Comparing with == would fail for NaN against NaN and would accept 0.0 for -0.0; memcmp does
// neither. Empty spans skip memcmp because their data pointer may be null.
bool same_bits(std::span<const double> a, std::span<const double> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 8) == 0);
}

template <class F>
std::string error_text(F&& f) {
    // The text is copied into the returned string before the caught error is destroyed.
    return catch_geo(std::forward<F>(f)).what();
}

// Rotated, y-flipped 3 x 2 lattice.
const Lattice kGeom{10, 20, 5, 4, 3, 2, 30, true};

// Two NaNs with distinct payloads (one negative), negative zero and an infinity.
std::vector<double> special_values() {
    // In a 3 x 2 grid the second index runs fastest, so -0.0 lands at (0, 1) and -2.25 at (2, 1).
    return {1.5, -0.0, from_bits(0x7FF80000DEADBEEFull), kInf, from_bits(0xFFF8000000000123ull), -2.25};
}

AttributeMetadata depth_metadata() {
    return AttributeMetadata::make("depth", "Depth", AttributeKind::Continuous, "m", std::nullopt);
}

// The keys match the values 7 and -3 used in the sample lanes. One code has a label and one has
// none, so both forms of the optional text are written.
AttributeMetadata facies_metadata(std::string id) {
    CodeMap codes;
    codes.insert({"7", CodeRecord::make("sand", "#ffcc00")});
    codes.insert({"-3", CodeRecord::make(std::nullopt, "#000000")});
    return AttributeMetadata::make(std::move(id), "Facies", AttributeKind::Categorical, std::nullopt, codes);
}

// Lanes "zeta" (categorical, NaN kept) then "alpha" (continuous): not in name order.
template <class S, class V>
void add_lanes(S& s, V zeta, V alpha) {
    s.set_attr_with_metadata("zeta", std::move(zeta), facies_metadata("zeta"));
    s.set_attr("alpha", std::move(alpha));
    // Set on the field itself, so this line adds no history entry.
    s.primary_metadata = depth_metadata();
}

Surface regular_sample() {
    Surface s = Surface::make(kGeom, Array2D<double>(3, 2, special_values()));
    // The third number, at (1, 0), is NaN, which a categorical lane may hold next to its integers.
    // The second lane is all -0.0, so losing the sign would show in the bit comparison.
    add_lanes(s, Array2D<double>(3, 2, {7, -3, std::nan(""), 7, 7, -3}), Array2D<double>(3, 2, -0.0));
    return s;
}

// The lattice's structured shell with node (2, 1) absent; the shell keeps the
// lattice as nominal geometry and its outline as edge.
std::shared_ptr<const StructuredShell> holed_shell() {
    const StructuredShell full = to_structured_shell(kGeom);
    Array2D<double> x = full.x();
    // NaN is put in x alone while y keeps its number, and that is enough to mark the node as
    // absent.
    x(2, 1) = std::nan("");
    return std::make_shared<const StructuredShell>(
        StructuredShell::make(std::move(x), full.y(), full.nominal_geometry(), full.edge()));
}

StructuredMeshSurface structured_sample() {
    StructuredMeshSurface s = StructuredMeshSurface::from_shell(holed_shell(), Array2D<double>(3, 2, special_values()));
    add_lanes(s, Array2D<double>(3, 2, {7, -3, 7, 7, 7, -3}), Array2D<double>(3, 2, 0.25));
    return s;
}

// The labelled mesh of the lattice: six nodes, four triangles.
std::shared_ptr<const MeshShell> lattice_mesh() { return std::make_shared<const MeshShell>(to_mesh_shell(kGeom)); }

TriSurface tri_sample() {
    TriSurface s = TriSurface::from_shell(lattice_mesh(), special_values());
    // The categorical lane includes an infinity, which is expected to pass the integer check both
    // when it is set and when it is read.
    add_lanes(s, std::vector<double>{7, -3, 7, kInf, 7, -3}, std::vector<double>(6, 0.25));
    return s;
}

template <class S>
S read_back(const S& s) {
    // The section is a named local because its version and its bytes are both needed, and
    // from_payload takes a view of those bytes.
    const format::Section section = s.to_section();
    return S::from_payload(section.version, section.data);
}

// The helpers of the same name in surface_record.cpp sit in an unnamed namespace and cannot be
// reached from here.
std::span<const double> flat(const Array2D<double>& a) { return a.vec(); }
std::span<const double> flat(const std::vector<double>& v) { return v; }

// Everything a surface holds survives the record: values bit for bit (NaN payloads,
// -0), the primary metadata, the lanes in their order with their metadata and
// values, and the history. Writing the result again gives the same bytes.
template <class S>
void expect_round_trip(const S& s) {
    const S back = read_back(s);
    EXPECT_TRUE(same_bits(flat(back.values), flat(s.values)));
    EXPECT_EQ(back.primary_metadata, s.primary_metadata);
    EXPECT_EQ(back.attr_names(), s.attr_names());
    for (const auto& [name, lane] : s.attributes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(*back.attr_metadata(name), lane.metadata);
        EXPECT_TRUE(same_bits(flat(*back.attr(name)), flat(lane.values)));
    }
    EXPECT_EQ(back.history, s.history);
    // Byte equality also covers what is not compared above, such as the geometry or the shell.
    EXPECT_EQ(back.to_section().data, s.to_section().data);
}

TEST(SurfaceRecord, SectionsNameTheirKindAtVersionTwoWithoutTags) {
    struct Case {
        format::Section section;
        std::string element;
        const char* kind;
    };
    const Surface r = regular_sample();
    const StructuredMeshSurface m = structured_sample();
    const TriSurface t = tri_sample();
    // The kinds are spelled out instead of taken from the constants, so changing a constant, and
    // with it the stored format, makes this test fail.
    const Case cases[] = {{r.to_section(), r.element_name(), "surface"},
                          {m.to_section(), m.element_name(), "structured_mesh"},
                          {t.to_section(), t.element_name(), "tri_surface"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.element, c.kind);
        EXPECT_EQ(c.section.kind, c.kind);
        EXPECT_EQ(c.section.name, c.kind);
        EXPECT_TRUE(c.section.tags.empty());
        EXPECT_EQ(c.section.version, 2u);
    }
}

TEST(SurfaceRecord, SmallestRegularSurfaceHasTheDocumentedLayout) {
    const Surface s = Surface::make(Lattice{0, 0, 1, 1, 2, 1, 0, false}, Array2D<double>(2, 1, {1, 2}));
    // By offset: geometry 0 to 56, the value array 57 to 97, the metadata tag at 98, the lane
    // count 99 to 106, the history count 107 to 114, the entry's length 115 to 122 and its text
    // 123 to 133.
    const Bytes b = s.to_section().data;
    // geometry 57, values 1 + 3 * 8 + 2 * 8, absent metadata 1, empty lane map 8,
    // history 8 + 8 + 11.
    ASSERT_EQ(b.size(), 134u);
    EXPECT_EQ(b[56], 0);  // y-flip flag closes the geometry
    EXPECT_EQ(b[57], 1);  // array format version
    EXPECT_EQ(b[98], 0);  // no primary metadata
    // "surface.new" is 11 bytes long and is the single history entry that make leaves on a fresh
    // surface.
    EXPECT_EQ(std::string(b.end() - 11, b.end()), "surface.new");
}

TEST(SurfaceRecord, RegularSurfaceRoundTripsBitForBit) {
    const Surface s = regular_sample();
    expect_round_trip(s);
    const Surface back = read_back(s);
    EXPECT_EQ(back.geom, kGeom);
    EXPECT_EQ(back.attr_names(), (std::vector<std::string>{"zeta", "alpha"}));
    // The sample gave this color as "#ffcc00"; it is held in upper case after reading.
    EXPECT_EQ(back.attr_metadata("zeta")->codes->at("7").color, "#FFCC00");
    // A comparison with 0.0 would pass for either sign, so the sign bit is tested.
    EXPECT_TRUE(std::signbit(back.values(0, 1)));
}

TEST(SurfaceRecord, MeshSurfacesRoundTripWithTheirShells) {
    const StructuredMeshSurface m = structured_sample();
    expect_round_trip(m);
    const StructuredMeshSurface mb = read_back(m);
    // Both surfaces hold NaN among their values, so this can pass only if operator== lets a NaN
    // match a NaN.
    EXPECT_TRUE(mb == m);
    // The reader built a shell of its own, so the equality above compares contents and not a
    // shared pointer.
    EXPECT_NE(mb.shell.get(), m.shell.get());
    EXPECT_EQ(mb.mesh().nominal_geometry(), kGeom);
    EXPECT_EQ(mb.mesh().edge(), m.mesh().edge());
    // The absent node has to stay absent, even though the nominal geometry still describes the
    // full lattice.
    EXPECT_TRUE(std::isnan(mb.mesh().x()(2, 1)));

    const TriSurface t = tri_sample();
    expect_round_trip(t);
    const TriSurface tb = read_back(t);
    EXPECT_TRUE(tb == t);
    EXPECT_EQ(tb.mesh().labels(), t.mesh().labels());
    EXPECT_EQ(tb.mesh().triangles(), t.mesh().triangles());
    EXPECT_EQ(tb.mesh().corners().opposite, t.mesh().corners().opposite);
}

TEST(SurfaceRecord, RealRotatedGridRoundTrips) {
    // The macro also declares path, which is used below for loading and in the expected history
    // text.
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    Surface s = Surface::load_irap_classic(path);
    // The header: 554 x 451 nodes at 20 m, rotated 140.000015 degrees, with undefined nodes.
    ASSERT_EQ(s.geom.ncol, 554u);
    ASSERT_EQ(s.geom.nrow, 451u);
    EXPECT_EQ(s.geom.rotation, 140.000015);
    std::size_t undefined = 0;
    for (double v : s.values.vec()) undefined += std::isnan(v) ? 1 : 0;
    EXPECT_GT(undefined, 0u);
    // Together with the line above, this makes sure that the grid mixes defined and undefined
    // nodes; a grid of one sort would prove less.
    EXPECT_LT(undefined, s.values.size());
    Array2D<double> thickness = s.values;
    // Negating leaves a NaN a NaN, so the lane has the same undefined nodes as the primary values.
    for (double& v : thickness.vec()) v = -v;
    s.set_attr_with_metadata(
        "thickness", std::move(thickness),
        AttributeMetadata::make("thickness", "Thickness", AttributeKind::Continuous, "m", std::nullopt));

    expect_round_trip(s);
    const Surface back = read_back(s);
    EXPECT_EQ(back.geom, s.geom);
    // Exactly the two entries made before writing: reading adds none of its own.
    EXPECT_EQ(back.history.entries(), (std::vector<std::string>{"surface.load_irap_classic(path=" + path + ")",
                                                                "surface.set_attr_with_metadata(name=thickness)"}));
}

TEST(SurfaceRecord, OtherSchemaVersionsAreRefused) {
    // A regular record can serve all three kinds here because the version is refused before any
    // byte is decoded.
    const Bytes any = regular_sample().to_section().data;
    // These are the neighbours just outside the accepted versions 1 and 2.
    for (std::uint32_t v : {0u, 3u}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(error_text([&] { Surface::from_payload(v, any); }),
                  fmt::format("parse error: unsupported surface element schema v{}", v));
        EXPECT_EQ(error_text([&] { StructuredMeshSurface::from_payload(v, any); }),
                  fmt::format("parse error: unsupported structured_mesh element schema v{}", v));
        EXPECT_EQ(error_text([&] { TriSurface::from_payload(v, any); }),
                  fmt::format("parse error: unsupported tri_surface element schema v{}", v));
    }
}

// Every proper prefix of a record fails as a decoding error, and so does a record with
// bytes after its end: a payload is one record exactly.
template <class S>
void expect_cut_records_refused(const S& s) {
    Bytes b = s.to_section().data;
    for (std::size_t n = 0; n < b.size(); ++n) {
        // The span covers the first n bytes, from an empty payload up to one byte short, so the
        // cut falls inside every field in turn.
        const GeoError e = catch_geo([&] { S::from_payload(2, std::span(b.data(), n)); });
        // rfind with position 0 can match nowhere but at the start, which makes this a test for
        // the prefix.
        ASSERT_EQ(std::string(e.what()).rfind("parse error: deserialize: ", 0), 0u) << n << ": " << e.what();
    }
    // The uncut record must still be accepted; otherwise the refusals above would prove nothing.
    EXPECT_EQ(S::from_payload(2, b).to_section().data, b);
    b.insert(b.end(), {1, 2, 3, 0xFF});
    EXPECT_EQ(error_text([&] { S::from_payload(2, b); }),
              "parse error: deserialize: 4 bytes after the end of the record");
    // 1020 more bytes on top of the 4 added above make the 1024 in the message, showing that the
    // whole remainder is counted.
    b.resize(b.size() + 1020);
    EXPECT_EQ(error_text([&] { S::from_payload(2, b); }),
              "parse error: deserialize: 1024 bytes after the end of the record");
}

TEST(SurfaceRecord, CutRecordsAndTrailingBytesAreRefused) {
    expect_cut_records_refused(regular_sample());
    expect_cut_records_refused(structured_sample());
    expect_cut_records_refused(tri_sample());
}

TEST(SurfaceRecord, HostileCountsFailBeforeAllocating) {
    const auto geometry_and_values = [](Encoder& e) {
        e.grid_geometry(kGeom);
        e.dense2d(Array2D<double>(3, 2, 1.0));
    };
    struct Case {
        const char* name;
        std::function<void(Encoder&)> write;
        const char* error;
    };
    const Case cases[] = {
        {"lane count",
         [&](Encoder& e) {
             geometry_and_values(e);
             e.opt_tag(false);
             // At a minimum of 55 bytes per lane, 2^62 entries would need more bytes than 64 bits
             // can count, so multiplying the two numbers carelessly would wrap.
             e.u64(std::uint64_t{1} << 62);
         },
         "parse error: deserialize: unexpected end of data"},
        {"grid dimensions whose product overflows",
         [&](Encoder& e) {
             e.grid_geometry(kGeom);
             e.u8(1);
             // 2^33 * 2^31 is 2^64, which wraps to 0 in 64 bits and would then agree with the
             // stored element count of 0. The reader has to notice the overflow itself.
             e.u64(std::uint64_t{1} << 33);
             e.u64(std::uint64_t{1} << 31);
             e.u64(0);
         },
         "parse error: deserialize: data and dimension must match in size"},
        {"element count beyond the data",
         [&](Encoder& e) {
             e.grid_geometry(kGeom);
             e.u8(1);
             // Here 2^30 * 2^30 equals the stored count of 2^60 without overflow, so the
             // dimensions agree and the refusal must come from the missing data.
             e.u64(std::uint64_t{1} << 30);
             e.u64(std::uint64_t{1} << 30);
             e.u64(std::uint64_t{1} << 60);
         },
         "parse error: deserialize: unexpected end of data"},
        {"array version",
         [&](Encoder& e) {
             e.grid_geometry(kGeom);
             e.u8(2);
         },
         "parse error: deserialize: unknown array version: 2"},
        {"optional tag",
         [&](Encoder& e) {
             geometry_and_values(e);
             e.u8(2);
         },
         "parse error: deserialize: invalid tag 2 for an optional value, expected 0 or 1"},
        {"metadata kind",
         [&](Encoder& e) {
             geometry_and_values(e);
             e.opt_tag(true);
             e.text("a");
             e.text("a");
             // Id and label come before the kind, so this number is read as the kind; 0 and 1 are
             // the accepted values.
             e.u32(2);
         },
         "parse error: deserialize: variant index 2 out of range (expected < 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The encoder has a counting pass as well as a writing pass, so a callback must give the
        // same output each time it runs.
        const Bytes b = serial::encode(c.write);
        EXPECT_EQ(error_text([&] { Surface::from_payload(2, b); }), c.error);
    }

    // The mesh kinds: node and value counts far beyond the bytes.
    const Bytes nodes = serial::encode([](Encoder& e) { e.u64(std::uint64_t{1} << 61); });
    EXPECT_EQ(error_text([&] { TriSurface::from_payload(2, nodes); }),
              "parse error: deserialize: unexpected end of data");
    const Bytes values = serial::encode([](Encoder& e) {
        lattice_mesh()->encode(e);
        // 2^61 values of 8 bytes make 2^64 bytes, which wraps to 0 in 64 bits; a size check by
        // plain multiplication would let this count through.
        e.u64(std::uint64_t{1} << 61);
    });
    EXPECT_EQ(error_text([&] { TriSurface::from_payload(2, values); }),
              "parse error: deserialize: unexpected end of data");
}

TEST(SurfaceRecord, RepeatedLaneNameKeepsTheFirstPlaceAndTheLastValues) {
    const auto lane = [](Encoder& e, const char* name, double v) {
        e.text(name);
        encode_record(e, GridLane{AttributeMetadata::continuous(name), Array2D<double>(3, 2, v)});
    };
    const Bytes b = serial::encode([&](Encoder& e) {
        e.grid_geometry(kGeom);
        e.dense2d(Array2D<double>(3, 2, 0.0));
        e.opt_tag(false);
        // The count is of stored entries, not of distinct names: three entries become two lanes.
        e.u64(3);
        lane(e, "a", 1);
        lane(e, "b", 2);
        lane(e, "a", 3);
        // An empty history is accepted on reading, although make would have left an entry.
        e.text_list({});
    });
    const Surface s = Surface::from_payload(2, b);
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"a", "b"}));
    // The third entry replaced the value 1 of the first, while "a" kept its place ahead of "b".
    EXPECT_EQ((*s.attr("a"))(2, 1), 3);
}

TEST(SurfaceRecord, VersionTwoMetadataTextIsMigrated) {
    Surface s = Surface::make(kGeom, Array2D<double>(3, 2, 7.0));
    AttributeMetadata m = facies_metadata("zeta");
    // The label ends in a no-break space, so trimming has to handle more than ASCII blanks.
    m.label = " Facies\u00A0";
    m.units = "\tm ";
    // Built as an aggregate instead of through CodeRecord::make, so the blanks and the lower-case
    // color reach the record as they are.
    m.codes->at("7") = CodeRecord{" sand ", "#a1b2c3"};
    // Inserted straight into the map, because the point is to store metadata that has not been
    // through the setter.
    s.attributes.insert({"zeta", GridLane{m, Array2D<double>(3, 2, 7.0)}});
    s.primary_metadata = m;

    const Surface back = read_back(s);
    // Primary and lane metadata are migrated by separate steps, so both are looked at.
    for (const AttributeMetadata* got : {&*back.primary_metadata, back.attr_metadata("zeta")}) {
        EXPECT_EQ(got->label, "Facies");
        EXPECT_EQ(got->units, "m");
        EXPECT_EQ(got->codes->at("7"), (CodeRecord{"sand", "#A1B2C3"}));
    }

    // The mesh kinds are read by another function with its own call to the migration, hence the
    // second check.
    TriSurface t = TriSurface::from_shell(lattice_mesh(), std::vector<double>(6, 7.0));
    t.attributes.insert({"zeta", ListLane{m, std::vector<double>(6, 7.0)}});
    EXPECT_EQ(read_back(t).attr_metadata("zeta")->codes->at("7").color, "#A1B2C3");
}

TEST(SurfaceRecord, RegularVersionTwoRefusalsCarryOnePrefix) {
    struct Case {
        const char* name;
        std::function<void(Surface&)> spoil;
        const char* error;
    };
    const Case cases[] = {
        {"lane id differs from its name",
         [](Surface& s) {
             s.attributes.insert({"zeta", GridLane{facies_metadata("facies"), s.values}});
         },
         "parse error: attribute metadata id 'facies' must match lane name 'zeta'"},
        {"untrimmed id",
         [](Surface& s) {
             AttributeMetadata m = facies_metadata("zeta");
             // Id and lane name are spoiled alike, so the matching check would pass. The refusal
             // shows that migration leaves ids untrimmed and that validate catches them.
             m.id = " zeta";
             s.attributes.insert({" zeta", GridLane{m, s.values}});
         },
         "parse error: attribute metadata id and label must be non-empty, trimmed strings"},
        {"blank units trimmed to nothing",
         [](Surface& s) {
             AttributeMetadata m = depth_metadata();
             // Migration trims this to an empty string, which validate then refuses; blank units
             // do not turn into absent units.
             m.units = "  ";
             s.primary_metadata = m;
         },
         "parse error: attribute metadata units must be null or a non-empty, trimmed string"},
        {"fractional categorical primary value",
         [](Surface& s) {
             // One fractional node among whole numbers is enough to refuse the categorical kind.
             s.values(1, 1) = 0.5;
             s.primary_metadata = facies_metadata("facies");
         },
         "parse error: categorical attribute 'facies' values must be integers or NaN"},
        {"values not shaped by the geometry", [](Surface& s) { s.values = Array2D<double>(2, 3, 7.0); },
         "geometry mismatch: Surface::new: values shape (2, 3) != grid (ncol=3, nrow=2)"},
        {"lane not shaped by the geometry",
         [](Surface& s) {
             s.attributes.insert({"zeta", GridLane{facies_metadata("zeta"), Array2D<double>(3, 1)}});
         },
         "geometry mismatch: Surface::set_attr_with_metadata: values shape (3, 1) != grid (ncol=3, nrow=2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s = Surface::make(kGeom, Array2D<double>(3, 2, 7.0));
        c.spoil(s);
        // Writing succeeds in each case, since the encoder checks texts but not shapes or values;
        // the error comes from reading. The regular kind reports it without "deserialize: ".
        EXPECT_EQ(error_text([&] { read_back(s); }), c.error);
    }
}

TEST(SurfaceRecord, MeshVersionTwoRefusalsArriveInsideDecoding) {
    StructuredMeshSurface m = StructuredMeshSurface::from_shell(holed_shell(), Array2D<double>(3, 2, 0.5));
    // Every value is 0.5, which a categorical kind does not allow. The message then has "parse
    // error: " twice, once from the decoder and once from the wrapped error.
    m.primary_metadata = facies_metadata("facies");
    EXPECT_EQ(error_text([&] { read_back(m); }),
              "parse error: deserialize: parse error: categorical attribute 'facies' values must be integers or NaN");
    // The primary metadata is checked before the lanes, so it has to be cleared for the lane's
    // error to be reached.
    m.primary_metadata.reset();
    m.attributes.insert({"zeta", GridLane{facies_metadata("zeta"), Array2D<double>(2, 2, 7.0)}});
    EXPECT_EQ(error_text([&] { read_back(m); }),
              "parse error: deserialize: geometry mismatch: StructuredMeshSurface::set_attr_with_metadata: lane "
              "shape (2, 2) != shell (ncol=3, nrow=2)");

    TriSurface t = TriSurface::from_shell(lattice_mesh(), std::vector<double>(6, 0.5));
    t.primary_metadata = facies_metadata("facies");
    EXPECT_EQ(error_text([&] { read_back(t); }),
              "parse error: deserialize: parse error: categorical attribute 'facies' values must be integers or NaN");
    t.primary_metadata.reset();
    // Leaves 5 values for the 6 nodes; from_shell compares the counts before any metadata is
    // considered.
    t.values.pop_back();
    EXPECT_EQ(error_text([&] { read_back(t); }),
              "parse error: deserialize: geometry mismatch: TriSurface::from_shell: 5 lane values for 6 shell nodes");
    // Restores the sixth value so that the next case fails on the lane id and not on the count.
    t.values.push_back(1);
    t.attributes.insert({"zeta", ListLane{facies_metadata("other"), std::vector<double>(6, 7.0)}});
    EXPECT_EQ(error_text([&] { read_back(t); }),
              "parse error: deserialize: parse error: attribute metadata id 'other' must match lane name 'zeta'");
}

// A mesh-kind record written field by field around a given shell writer.
template <class WriteShell>
Bytes mesh_record(WriteShell write_shell, const std::function<void(Encoder&)>& write_values) {
    // After shell and values come an absent primary metadata, zero lanes and a one-entry history,
    // which completes a version 2 record.
    return serial::encode([&](Encoder& e) {
        write_shell(e);
        write_values(e);
        e.opt_tag(false);
        e.u64(0);
        e.text_list({"kept"});
    });
}

TEST(SurfaceRecord, ShellsAreRebuiltWithTheirChecks) {
    const StructuredShell full = to_structured_shell(kGeom);
    const auto grid_values = [](Encoder& e) { e.dense2d(Array2D<double>(3, 2, 1.0)); };
    // Claims 4 columns over coordinate arrays that are 3 x 2.
    StructuredShellData wrong_counts{4, 2, full.x(), full.y(), std::nullopt, PolygonSet{}};
    EXPECT_EQ(error_text([&] {
                  StructuredMeshSurface::from_payload(
                      2, mesh_record([&](Encoder& e) { wrong_counts.encode(e); }, grid_values));
              }),
              "parse error: deserialize: geometry mismatch: StructuredShell payload ncol/nrow disagree with the "
              "coordinate arrays");
    StructuredShellData xy_differ{3, 2, full.x(), Array2D<double>(3, 3, 0.0), std::nullopt, PolygonSet{}};
    EXPECT_EQ(error_text([&] {
                  // Read as version 1, the fields that mesh_record appends would not fit the
                  // layout, but the reader stops at the shell before reaching them. The prefix
                  // shows that shell errors are wrapped in version 1 as well.
                  StructuredMeshSurface::from_payload(1, mesh_record([&](Encoder& e) { xy_differ.encode(e); },
                                                                     [](Encoder& e) {
                                                                         e.dense2d(Array2D<double>(3, 2, 1.0));
                                                                         e.u64(0);
                                                                         e.text_list({});
                                                                     }));
              }),
              "parse error: deserialize: geometry mismatch: StructuredShell::new: x/y shapes differ: x=(3, 2), "
              "y=(3, 3)");

    // With three nodes the valid indices are 0 to 2, so node 9 does not exist.
    MeshShellData bad_triangle{{{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 9}}, {}, PolygonSet{}, {}};
    EXPECT_EQ(error_text([&] {
                  TriSurface::from_payload(2, mesh_record([&](Encoder& e) { bad_triangle.encode(e); },
                                                          [](Encoder& e) { e.f64_list(std::vector<double>(3, 1.0)); }));
              }),
              "parse error: deserialize: geometry inference failed: MeshShell::new: triangle 0 references node 9 "
              "outside the shell's 3 nodes");

    // A well-formed record without labels reads back with every node unlabelled.
    MeshShellData plain{{{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 2}}, {}, PolygonSet{}, {}};
    const TriSurface t = TriSurface::from_payload(2, mesh_record([&](Encoder& e) { plain.encode(e); },
                                                                 [](Encoder& e) {
                                                                     e.f64_list(std::vector<double>{1, 2, 3});
                                                                 }));
    // Three default labels, one for each node, stand in for the empty list that was stored.
    EXPECT_EQ(t.mesh().labels(), std::vector<OptLabel>(3));
    EXPECT_EQ(t.history.entries(), std::vector<std::string>{"kept"});
}

TEST(SurfaceRecord, VersionOneRecordsAreRebuiltWithTheStoredHistory) {
    const std::vector<std::string> stored{"surface.load_irap_classic(path=a.irap)", "surface.add_scalar(1)"};
    // Writes the version 1 layout: geometry, values, two bare lanes and the history. The first
    // lane's name and values are parameters so that the refusals below can spoil one of them at a
    // time.
    const auto regular_v1 = [&](const char* lane, Array2D<double> lane_values) {
        return serial::encode([&](Encoder& e) {
            e.grid_geometry(kGeom);
            e.dense2d(Array2D<double>(3, 2, special_values()));
            e.u64(2);
            e.text(lane);
            e.dense2d(lane_values);
            e.text("alpha");
            e.dense2d(Array2D<double>(3, 2, 0.5));
            e.text_list(stored);
        });
    };
    const Surface s = Surface::from_payload(1, regular_v1("zeta", Array2D<double>(3, 2, 1.0)));
    EXPECT_TRUE(same_bits(s.values.vec(), special_values()));
    EXPECT_FALSE(s.primary_metadata);
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"zeta", "alpha"}));
    // Version 1 stores no metadata, so a lane is given continuous metadata made from its name.
    EXPECT_EQ(*s.attr_metadata("zeta"), AttributeMetadata::continuous("zeta"));
    // Rebuilding goes through make and set_attr, yet none of their entries may remain.
    EXPECT_EQ(s.history.entries(), stored);

    // The lane name becomes the metadata id, so a name with a leading blank is refused and not
    // trimmed.
    EXPECT_EQ(error_text([&] { Surface::from_payload(1, regular_v1(" zeta", Array2D<double>(3, 2, 1.0))); }),
              "parse error: attribute metadata id and label must be non-empty, trimmed strings");
    EXPECT_EQ(error_text([&] { Surface::from_payload(1, regular_v1("zeta", Array2D<double>(2, 2, 1.0))); }),
              "geometry mismatch: Surface::set_attr: values shape (2, 2) != grid (ncol=3, nrow=2)");

    // The mesh kinds: shell, values, bare lanes, history.
    const Bytes tri_v1 = serial::encode([&](Encoder& e) {
        lattice_mesh()->encode(e);
        e.f64_list(special_values());
        e.u64(1);
        e.text("zeta");
        e.f64_list(std::vector<double>(6, 2.0));
        e.text_list(stored);
    });
    const TriSurface t = TriSurface::from_payload(1, tri_v1);
    EXPECT_TRUE(same_bits(t.values, special_values()));
    EXPECT_EQ(*t.attr_metadata("zeta"), AttributeMetadata::continuous("zeta"));
    EXPECT_EQ(t.history.entries(), stored);

    const Bytes structured_v1 = serial::encode([&](Encoder& e) {
        holed_shell()->encode(e);
        // 2 x 3 has the same six elements as the shell's 3 x 2, so comparing sizes would not catch
        // it; the shapes have to be compared.
        e.dense2d(Array2D<double>(2, 3, 1.0));
        e.u64(0);
        e.text_list(stored);
    });
    // Version 1 records hold one record exactly too.
    Bytes tri_longer = tri_v1;
    tri_longer.push_back(0);
    EXPECT_EQ(error_text([&] { TriSurface::from_payload(1, tri_longer); }),
              "parse error: deserialize: 1 bytes after the end of the record");
    Bytes regular_longer = regular_v1("zeta", Array2D<double>(3, 2, 1.0));
    regular_longer.push_back(0);
    EXPECT_EQ(error_text([&] { Surface::from_payload(1, regular_longer); }),
              "parse error: deserialize: 1 bytes after the end of the record");

    // Rebuilding errors of version 1 pass through without the decoding prefix.
    EXPECT_EQ(error_text([&] { StructuredMeshSurface::from_payload(1, structured_v1); }),
              "geometry mismatch: StructuredMeshSurface::from_shell: lane shape (2, 3) != shell (ncol=3, nrow=2)");
}

TEST(SurfaceRecord, TextThatCouldNotBeReadBackIsNotWritten) {
    struct Case {
        const char* name;
        std::function<format::Section()> write;
        const char* error;
    };
    const Case cases[] = {
        {"history entry",
         [] {
             Surface s = regular_sample();
             // In UTF-8 the byte E9 opens a three-byte sequence, but the letter t follows instead
             // of a continuation byte.
             s.history.push("surface.load_irap_classic(path=\xE9t\xE9.irap)");
             return s.to_section();
         },
         "parse error: serialize: history entry is not valid UTF-8"},
        {"lane name",
         [] {
             TriSurface t = tri_sample();
             // FF cannot occur in UTF-8. The metadata itself is good, so the message has to name
             // the lane name as the cause.
             t.attributes.insert({"\xFF", ListLane{AttributeMetadata::continuous("x"), t.values}});
             return t.to_section();
         },
         "parse error: serialize: lane name is not valid UTF-8"},
        {"edge history",
         [] {
             const StructuredShell full = to_structured_shell(kGeom);
             PolygonSet edge = full.edge();
             // C3 opens a two-byte sequence and nothing follows, so text that ends too early is
             // refused too.
             edge.history.push("\xC3");
             auto shell = std::make_shared<const StructuredShell>(
                 StructuredShell::make(full.x(), full.y(), std::nullopt, std::move(edge)));
             return StructuredMeshSurface::from_shell(shell, Array2D<double>(3, 2, 1.0)).to_section();
         },
         "parse error: serialize: edge polygon history entry is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error is raised inside to_section, so the caller gets no section at all.
        EXPECT_EQ(error_text(c.write), c.error);
    }
}

}  // namespace
}  // namespace revazuv
