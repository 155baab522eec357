/*
 * Checks the well encoding from both sides: wells built through the API are encoded and compared
 * with bytes assembled by hand, and hand-made or damaged bytes are decoded and compared with an
 * exact error text. The B builder writes primitives, empty_bore and bore_with_log build bore
 * records from it, and well_bytes wraps those into a whole well. decode_error runs such a payload
 * and returns the message. rich_well supplies the awkward values, and the last tests use a large
 * log and a real LAS file.
 */
#include "core/well/well_record.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "testing/shared_data.hpp"

using namespace revazuv;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Little-endian byte builder for hand-made payloads.
struct B {
    Bytes b;
    B& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    B& le(std::uint64_t v, int n) {
        // Lowest byte first: le(0x0102, 4) appends 02 01 00 00. With n at most 8 the shift stays
        // at 56 or less, within the width of v.
        for (int k = 0; k < n; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        return *this;
    }
    B& u32(std::uint32_t v) { return le(v, 4); }
    B& u64(std::uint64_t v) { return le(v, 8); }
    B& f64(double v) { return le(std::bit_cast<std::uint64_t>(v), 8); }
    B& text(std::string_view s) {
        // The length counts bytes and no terminator follows, so "GR" takes 10 bytes.
        u64(s.size());
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    B& raw(const Bytes& o) {
        b.insert(b.end(), o.begin(), o.end());
        return *this;
    }
    B& dense(std::initializer_list<double> v) {
        // A version byte of 1, then the shape and the element count, which must agree, then the
        // values. That is 17 + 8n bytes, so two values take 33.
        u8(1).u64(v.size()).u64(v.size());
        for (double x : v) f64(x);
        return *this;
    }
};

// A bore record with nothing in it.
Bytes empty_bore(std::string_view name) {
    // The six zeros are the trajectory count, the active index, then the log, top, contact and
    // strat order counts. With an empty name the record is 80 bytes.
    return B{}.text(name).f64(1).f64(2).f64(3).u64(0).u64(0).u64(0).u64(0).u64(0).u64(0).b;
}

// A bore record holding one log record given as bytes. A cut-off log is padded
// so that the log count itself still fits in what remains.
Bytes bore_with_log(const Bytes& log) {
    B b;
    b.text("").f64(1).f64(2).f64(3).u64(0).u64(0).u64(1).raw(log).u64(0).u64(0).u64(0);
    // 62 bytes is the smallest possible log record. Without the padding a short log would be
    // refused at the log count, and the test would never reach the fault inside the log. Complete
    // logs get no padding, since it would count as trailing bytes.
    if (log.size() < 62) b.raw(Bytes(62, 0));
    return b.b;
}

// Well "W" at (1, 2), kb 3, no crs, the given bore entries (label, record), no default.
Bytes well_bytes(std::initializer_list<std::pair<std::string_view, Bytes>> bores) {
    B w;
    w.text("W").f64(1).f64(2).f64(3).u8(0).u64(bores.size());
    // Label and record are given separately so that a test can make them disagree.
    for (const auto& [label, rec] : bores) w.text(label).raw(rec);
    return w.u8(0).b;
}

std::string decode_error(const Bytes& payload) {
    try {
        serial::from_bytes<Well>(payload);
    } catch (const GeoError& e) {
        // The kind is checked here for every refusal, so callers compare only the text. Other
        // exception types are not caught and fail the test.
        EXPECT_EQ(e.kind(), GeoKind::Parse) << e.what();
        return e.what();
    }
    // Lets a valid payload sit in the same table as the broken ones.
    return "no error";
}

// Comparing doubles with == would take -0.0 for 0.0 and never match a NaN; the bit pattern tells
// them apart and keeps the NaN payload.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A well that touches every field: two bores stored out of alphabetical order,
// surveyed and bare trajectories, NaN payloads, -0, a Core log, tops in strat order.
Well rich_well() {
    Well w("W-1", {456000.5, 6780000.25}, 25, std::string("EPSG:23031"));
    // sidetrack_mut creates the bore on first use. ST2 comes before ST1, so a map that sorted its
    // labels would be noticed.
    Sidetrack& st2 = w.sidetrack_mut("ST2");
    st2.add_trajectory(TrajectoryInput::points({{0, 0, 0}, {1, 1, -0.0}, {2, 2, std::nan("0x5")}}));
    Sidetrack& main = w.main_mut();
    main.add_trajectory(TrajectoryInput::stations({{0, 0, 0}, {500, 10, 45}, {1000, 30, 60}}));
    // The second trajectory becomes the active one, which gives the active index a value other
    // than 0.
    main.add_trajectory(TrajectoryInput::build_and_turn(0, 0, 0, 2, 1, 200));
    Log gr = Log::create("GR", "API", {100, 100.5, 101}, {-0.0, std::nan("0x7ff"), 3.25});
    gr.record_history("log.scale(factor=2)");
    main.add_log(std::move(gr));
    // An empty log still has to keep its name and origin.
    Log core = Log::create("PORO", "", {}, {});
    core.set_origin(LogOrigin::Core);
    main.add_log(std::move(core));
    main.add_tops({{"Base", 900}, {"Top", 800}, {"Mid", 800}});
    // Top is listed at 0 and 3 and ranks at the later index, so at md 800 Mid (1) sorts before Top
    // (3). The repeated entry itself must also survive encoding.
    main.set_strat_order({"Top", "Mid", "Base", "Top"});
    main.add_contacts({{"OWC", 950}, {"GOC", -0.0}});
    w.sidetrack_mut("ST1");
    w.set_default_bore("ST2");
    return w;
}

}  // namespace

TEST(WellRecord, TopIsSeventeenBytes) {
    // Eight bytes for the length 1, 0x41 for "A", then 1.5, which is 0x3FF8000000000000 stored
    // lowest byte first.
    const Bytes want{0x01, 0, 0, 0, 0, 0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    EXPECT_EQ(serial::to_bytes(Top{"A", 1.5}), want);
    EXPECT_EQ(serial::from_bytes<Top>(want), (Top{"A", 1.5}));
    // A contact has the same layout as a top, so the same bytes are expected.
    EXPECT_EQ(serial::to_bytes(FluidContact{"A", 1.5}), want);
}

TEST(WellRecord, LogLayout) {
    auto log = Log::create("GR", "", {1.0, 2.0}, {3, 4});
    // Log::create records one history entry, "log.new", so the history is a count of 1 followed by
    // that text.
    const Bytes want = B{}.text("GR").text("").u32(0).dense({1.0, 2.0}).dense({3, 4}).u64(1).text("log.new").b;
    EXPECT_EQ(serial::to_bytes(log), want);
    // The md series is the 33-byte dense form.
    const Bytes series{1, 2, 0, 0, 0, 0, 0,    0,    0, 2, 0, 0, 0, 0, 0, 0,   0,
                       0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40};
    // The offset of 22 skips the mnemonic (10 bytes), the empty unit (8) and the origin (4).
    EXPECT_TRUE(std::equal(series.begin(), series.end(), want.begin() + 8 + 2 + 8 + 4));
    EXPECT_EQ(serial::from_bytes<Log>(want), log);
}

TEST(WellRecord, MinimalWell) {
    Well w("W", {1, 2}, 3);
    const Bytes want = B{}.text("W")
                           .f64(1)
                           .f64(2)
                           .f64(3)
                           .u8(0)  // no crs
                           .u64(1)
                           .text("")  // the main bore's key
                           .raw(empty_bore(""))
                           .u8(0)  // no default bore
                           .b;
    // 9 for the name, 24 for head and kb, 1 for the crs tag, 8 for the bore count, 8 for the empty
    // label, 80 for the bore and 1 for the default tag.
    EXPECT_EQ(want.size(), 131u);
    EXPECT_EQ(serial::to_bytes(w), want);
    EXPECT_TRUE(serial::from_bytes<Well>(want) == w);
}

TEST(WellRecord, RoundTripKeepsEveryBitAndOrder) {
    const Well w = rich_well();
    const Bytes bytes = serial::to_bytes(w);
    const Well back = serial::from_bytes<Well>(bytes);
    // Bytes are compared rather than wells because the well holds NaN values, and bytes also show
    // differences in order and in the sign of zero.
    EXPECT_EQ(serial::to_bytes(back), bytes);

    std::vector<std::string> labels;
    for (const auto& [label, bore] : back.bores()) labels.push_back(label);
    EXPECT_EQ(labels, (std::vector<std::string>{"", "ST2", "ST1"}));
    EXPECT_EQ(back.crs(), std::optional<std::string>("EPSG:23031"));
    EXPECT_EQ(back.default_bore(), std::optional<std::string>("ST2"));

    const Sidetrack& m = back.main();
    EXPECT_EQ(m.active_index(), 1u);
    EXPECT_EQ(m.trajectories()[0], w.main().trajectories()[0]);
    // Station input gives nodes a tangent while point input does not; both forms of the optional
    // field are checked in this test.
    EXPECT_TRUE(m.trajectories()[0].nodes()[2].tangent);
    EXPECT_EQ(m.tops(), w.main().tops());
    EXPECT_EQ(m.strat_order(), (std::vector<std::string>{"Top", "Mid", "Base", "Top"}));
    const Log& gr = m.logs()[0];
    EXPECT_EQ(bits(gr.values()[0]), bits(-0.0));
    EXPECT_EQ(bits(gr.values()[1]), bits(std::nan("0x7ff")));
    EXPECT_EQ(gr.history().entries(), (std::vector<std::string>{"log.new", "log.scale(factor=2)"}));
    EXPECT_EQ(m.logs()[1].origin(), LogOrigin::Core);
    EXPECT_EQ(bits(m.contacts()[1].md), bits(-0.0));

    const Node& n = back.sidetrack("ST2")->trajectories()[0].nodes()[2];
    EXPECT_FALSE(n.tangent);
    EXPECT_EQ(bits(n.position.z), bits(std::nan("0x5")));
    // The decoded well answers queries as the original does.
    EXPECT_EQ(back.xyz(0.5), w.xyz(0.5));
}

TEST(WellRecord, TrailingBytesAndShortPayloadsRefused) {
    const Well w = rich_well();
    // A cut may end inside a field or leave a count that no longer fits. Both must give the same
    // message.
    Bytes bytes = serial::to_bytes(w);
    Bytes longer = bytes;
    longer.insert(longer.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(decode_error(longer), "parse error: deserialize: 4 bytes after the end of the record");
    // Every cut, at any byte, ends as end of data.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        ASSERT_EQ(decode_error(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n))),
                  "parse error: deserialize: unexpected end of data")
            << n;
}

TEST(WellRecord, MalformedPayloads) {
    // The baseline log, 96 bytes long. Its "no error" row proves that the hand-made layout is
    // valid, so the other log rows fail for the part they change.
    const Bytes good_log = B{}.text("GR").text("").u32(0).dense({1, 2}).dense({3, 4}).u64(0).b;
    // The huge counts are chosen to catch arithmetic that wraps. A dense count of 2^61 times 8
    // bytes is 2^64, which becomes 0 in 64 bits and would seem to fit. A text length of 2^64 - 1
    // added to position 8 would wrap to 7.
    struct Case {
        const char* what;
        Bytes payload;
        const char* want;
    } cases[] = {
        {"sound log", well_bytes({{"", bore_with_log(good_log)}}), "no error"},
        {"origin index 2", well_bytes({{"", bore_with_log(B{}.text("GR").text("").u32(2).b)}}),
         "parse error: deserialize: variant index 2 out of range (expected < 2)"},
        {"array version 2",
         well_bytes({{"", bore_with_log(B{}.text("GR").text("").u32(0).u8(2).u64(0).u64(0).dense({}).u64(0).b)}}),
         "parse error: deserialize: unknown array version: 2"},
        {"count differs from shape",
         well_bytes({{"", bore_with_log(B{}.text("GR").text("").u32(0).u8(1).u64(2).u64(3).b)}}),
         "parse error: deserialize: data and dimension must match in size"},
        {"md and values lengths differ",
         well_bytes({{"", bore_with_log(B{}.text("GR").text("").u32(1).dense({1, 2}).dense({3}).u64(0).b)}}),
         "parse error: deserialize: log 'GR': md len 2 != values len 1"},
        {"huge dense count",
         well_bytes({{"", bore_with_log(B{}.text("GR").text("").u32(0).u8(1).u64(1ull << 61).u64(1ull << 61).b)}}),
         "parse error: deserialize: unexpected end of data"},
        {"huge bore count", B{}.text("W").f64(1).f64(2).f64(3).u8(0).u64(1ull << 60).u64(0).u64(0).b,
         "parse error: deserialize: unexpected end of data"},
        {"huge log count", well_bytes({{"", B{}.text("").f64(1).f64(2).f64(3).u64(0).u64(0).u64(1ull << 60).b}}),
         "parse error: deserialize: unexpected end of data"},
        {"huge node count", well_bytes({{"", B{}.text("").f64(1).f64(2).f64(3).u64(1).u64(~0ull).b}}),
         "parse error: deserialize: unexpected end of data"},
        {"huge text length", B{}.u64(~0ull).text("W").b, "parse error: deserialize: unexpected end of data"},
        {"crs tag 2", B{}.text("W").f64(1).f64(2).f64(3).u8(2).b,
         "parse error: deserialize: invalid tag 2 for an optional value, expected 0 or 1"},
        {"tangent tag 3",
         well_bytes({{"", B{}.text("").f64(1).f64(2).f64(3).u64(1).u64(1).f64(0).f64(0).f64(0).f64(0).u8(3).b}}),
         "parse error: deserialize: invalid tag 3 for an optional value, expected 0 or 1"},
        {"name not UTF-8", B{}.text("\xC3\x28").b, "parse error: deserialize: text is not valid UTF-8"},
        {"no main bore", well_bytes({{"ST1", empty_bore("ST1")}}),
         "parse error: deserialize: well 'W' has no main bore ''"},
        {"bore under another label", well_bytes({{"", empty_bore("")}, {"ST1", empty_bore("X")}}),
         "parse error: deserialize: well 'W': bore record 'X' is stored under label 'ST1'"},
        {"empty payload", Bytes{}, "parse error: deserialize: unexpected end of data"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.payload), c.want) << c.what;
}

TEST(WellRecord, RepeatedBoreLabelKeepsThePlaceTakesTheContent) {
    // A sound log of one sample with value 9, which marks the later main bore.
    Bytes later = bore_with_log(B{}.text("GR").text("").u32(0).dense({1}).dense({9}).u64(0).b);
    Well w = serial::from_bytes<Well>(well_bytes({{"", empty_bore("")}, {"ST1", empty_bore("ST1")}, {"", later}}));
    // Three entries were stored, but two share the label "", so two bores remain.
    ASSERT_EQ(w.bores().size(), 2u);
    EXPECT_EQ(w.bores().begin()->first, "");
    EXPECT_EQ(w.main().logs().size(), 1u);
    EXPECT_EQ(w.main().logs()[0].values()[0], 9);
}

TEST(WellRecord, SectionAndSchemaVersions) {
    const Well w = rich_well();
    const format::Section s = w.to_section();
    EXPECT_EQ(s.kind, "well");
    EXPECT_EQ(s.name, "W-1");
    EXPECT_EQ(w.element_name(), "W-1");
    EXPECT_TRUE(s.tags.empty());
    EXPECT_EQ(s.version, 2u);
    EXPECT_EQ(s.data, serial::to_bytes(w));
    // Both versions must decode the same bytes to the same well. Encoding again always gives the
    // current layout.
    for (std::uint32_t v : {1u, 2u}) EXPECT_EQ(serial::to_bytes(Well::from_payload(v, s.data)), s.data) << v;
    // Other versions are refused before a byte is read: even an empty payload.
    for (std::uint32_t v : {0u, 3u}) {
        // An empty payload would otherwise fail with "unexpected end of data", so the version
        // message proves which check came first.
        try {
            Well::from_payload(v, Bytes{});
            FAIL() << v;
        } catch (const GeoError& e) {
            EXPECT_EQ(e.kind(), GeoKind::Parse);
            EXPECT_EQ(std::string(e.what()), "parse error: unsupported 'well' element schema v" + std::to_string(v));
        }
    }
}

TEST(WellRecord, MillionSampleLog) {
    const std::size_t n = 1'000'000;
    std::vector<double> md(n), v(n);
    for (std::size_t k = 0; k < n; ++k) {
        md[k] = 1000 + 0.1 * static_cast<double>(k);
        v[k] = std::sin(static_cast<double>(k));
    }
    Well w("W", {0, 0}, 0);
    w.main_mut().add_log(Log::create("GR", "API", md, v));
    const Bytes bytes = serial::to_bytes(w);
    // The empty well's 131 bytes already include the log count. The log adds 10 + 11 for its
    // texts, 4 for the origin, 8,000,017 for each series and 23 for a history holding "log.new":
    // 16,000,213 in total.
    EXPECT_EQ(bytes.size(), 131u + (8 + 2) + (8 + 3) + 4 + 2 * (17 + 8 * n) + (8 + 8 + 7));
    const Well back = serial::from_bytes<Well>(bytes);
    EXPECT_EQ(back.main().logs()[0].values(), v);
}

// A real LAS 1.2 file: its curves become logs of a bore, and the well survives the
// record with every value.
TEST(WellRecord, RealLasCurvesRoundTrip) {
    const std::filesystem::path path = ::revazuv::test_support::shared_data_root() / "las" / "6038187_v1.2_short.las";
    if (!std::filesystem::exists(path)) REVAZUV_SHARED_DATA_ABSENT() << "shared data not present";
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::vector<std::pair<std::string, std::string>> curves;  // mnemonic, unit
    std::vector<std::vector<double>> columns;
    // Remembers which part of the file the current line belongs to. Sections other than curves and
    // data are skipped.
    enum { Other, Curves, Data } section = Other;
    while (std::getline(in, line)) {
        // The file is opened in binary mode, so lines ending in CR LF keep their CR, which would
        // otherwise stick to the last token.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind('~', 0) == 0) {
            section = line.rfind("~C", 0) == 0 ? Curves : line.rfind("~A", 0) == 0 ? Data : Other;
            // One column per curve, so the curve section has to come before the data.
            if (section == Data) columns.resize(curves.size());
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        if (section == Curves) {
            // The mnemonic is the trimmed text before the first dot, and the unit runs from the
            // dot to the next space or colon. "GAMN.GAPI : x" gives GAMN and GAPI; a space right
            // after the dot gives an empty unit.
            const auto dot = line.find('.');
            const auto space = line.find_first_of(" :", dot);
            curves.emplace_back(std::string(trim(std::string_view(line).substr(0, dot))),
                                line.substr(dot + 1, space - dot - 1));
        } else if (section == Data) {
            std::istringstream row(line);
            std::string tok;
            for (std::size_t c = 0; row >> tok; ++c) {
                // Must precede the indexing below: a row with more values than there are curves
                // would write past the last column.
                ASSERT_LT(c, columns.size());
                auto p = parse_f64(tok);
                ASSERT_TRUE(p.ok()) << tok;
                // A cell equal to -99999 is kept as NaN, so each column stays as long as the depth
                // column.
                columns[c].push_back(p.value == -99999 ? kNaN : p.value);
            }
        }
    }
    ASSERT_EQ(curves.size(), 9u);  // DEPT and eight curves
    ASSERT_EQ(curves[0].first, "DEPT");
    const std::vector<double>& depth = columns[0];
    ASSERT_EQ(depth.size(), 121u);  // 12.00 to 18.00 by 0.05
    EXPECT_EQ(depth.front(), 12.0);
    EXPECT_EQ(depth.back(), 18.0);

    Well w("6038187", {0, 0}, 0);
    Sidetrack& bore = w.main_mut();
    // Starts at 1 because column 0 is the depth, which serves as the md of every log.
    for (std::size_t c = 1; c < curves.size(); ++c)
        bore.add_log(Log::create(curves[c].first, curves[c].second, depth, columns[c]));
    // The path ends at the last sample, which gives the lowest zone a base at 18.
    bore.add_trajectory(TrajectoryInput::stations({{0, 0, 0}, {depth.back(), 0, 0}}));
    bore.add_top("Upper", 13);
    bore.add_top("Lower", 14);

    const Bytes bytes = serial::to_bytes(w);
    const Well back = serial::from_bytes<Well>(bytes);
    EXPECT_TRUE(back == w);
    // Log 3 is curve 4 of the file, since the depth curve is not stored as a log.
    EXPECT_EQ(back.main().logs()[3].mnemonic(), "GAMN");
    EXPECT_EQ(back.main().logs()[3].unit(), "GAPI");
    EXPECT_EQ(back.log("gamn")->at_md(12.1), 53.4612);
    auto upper = back.top("upper")->log("GAMN");
    ASSERT_TRUE(upper);
    // A zone includes its top and excludes its base: (14 - 13) / 0.05 = 20 samples, with the one
    // at 14.00 left to Lower.
    EXPECT_EQ(upper->size(), 20u);  // 13.00 .. 13.95
    EXPECT_EQ(upper->md.front(), 13.0);
    EXPECT_EQ(back.top("lower")->log("GAMN")->size(), 80u);  // 14.00 .. 17.95, closing at 18
}
