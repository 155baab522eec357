/*
 * Tests the attribute rules and the byte records against exact messages and exact bytes. Rule
 * tests mostly build metadata as plain aggregates, bypassing the validating constructors, and turn
 * the outcome of validate into a string so that accepted and refused cases fit in one table.
 * Record tests go through a pair of encode and decode helpers that choose the overload by type.
 * Malformed records are made by changing or cutting bytes of a good one, so their byte positions
 * depend on the layout that the round-trip test pins down. A change to the record format has to
 * update both tests together.
 */
#include "core/surface/attribute.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using revazuv::test_support::catch_geo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Entries go in one by one in the order given, which the cases about the order of checks rely on.
CodeMap codes_of(std::initializer_list<std::pair<std::string, CodeRecord>> entries) {
    CodeMap m;
    for (const auto& [k, v] : entries) m.insert({k, v});
    return m;
}

// Aggregate construction does not call validate, so a table with bad keys can reach the code under
// test.
AttributeMetadata categorical(CodeMap codes) {
    return AttributeMetadata{"facies", "Facies", AttributeKind::Categorical, std::nullopt, std::move(codes)};
}

// The message of the validation failure, or "" when the metadata is valid.
std::string validation_message(const AttributeMetadata& m) {
    try {
        m.validate();
    } catch (const GeoError& e) {
        // This must be an EXPECT: the fatal ASSERT forms return without a value and do not compile
        // in a function returning a string.
        EXPECT_EQ(e.kind(), GeoKind::Parse);
        return e.what();
    }
    // Reached only when validate returned normally, so the empty text cannot stand for a refusal.
    return "";
}

// The argument's type picks the encode_record overload, so one helper serves metadata and both
// lane types.
template <class T>
Bytes encoded(const T& record) {
    return serial::encode([&](serial::Encoder& e) { encode_record(e, record); });
}

// T occurs only in the return type and cannot be deduced, so callers name it; type_identity passes
// it on to the matching decode_record.
template <class T>
T decoded(const Bytes& bytes) {
    serial::Decoder d(bytes);
    return decode_record(d, std::type_identity<T>{});
}

}  // namespace

TEST(AttributeMetadata, CodeKeysMustBeCanonicalIntegers) {
    struct Case {
        const char* key;
        const char* message;  // "" = valid
    };
    // The two longest accepted keys are the ends of the signed 64-bit range. The last case lies
    // one past the upper end and must fail to parse instead of wrapping round. "-0" does parse,
    // but prints back as "0", so it gets the other message.
    const Case cases[] = {
        {"7", ""},
        {"-12", ""},
        {"0", ""},
        {"9223372036854775807", ""},
        {"-9223372036854775808", ""},
        {"007", "parse error: attribute code key '007' must be canonical integer string '7'"},
        {"+5", "parse error: attribute code key '+5' must be canonical integer string '5'"},
        {"-0", "parse error: attribute code key '-0' must be canonical integer string '0'"},
        {"", "parse error: attribute code key '' must be a canonical integer string"},
        {"x1", "parse error: attribute code key 'x1' must be a canonical integer string"},
        {" 1", "parse error: attribute code key ' 1' must be a canonical integer string"},
        {"1.0", "parse error: attribute code key '1.0' must be a canonical integer string"},
        {"9223372036854775808",
         "parse error: attribute code key '9223372036854775808' must be a canonical integer string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The record has neither label nor colour, so the key is the only thing that can be
        // refused.
        EXPECT_EQ(validation_message(categorical(codes_of({{c.key, CodeRecord{}}}))), c.message);
    }
}

TEST(AttributeMetadata, RulesApplyInOrderAndReportOnlyTheFirst) {
    const std::string id_label = "parse error: attribute metadata id and label must be non-empty, trimmed strings";
    const std::string units = "parse error: attribute metadata units must be null or a non-empty, trimmed string";
    const std::string continuous_codes = "parse error: continuous attribute metadata must use codes=null";
    const auto C = AttributeKind::Continuous;
    const auto K = AttributeKind::Categorical;
    // "01" parses but is not canonical. When a case using this table reports the id message, the
    // id rule must have run before the codes were looked at.
    const CodeMap bad_key = codes_of({{"01", CodeRecord{}}});
    struct Case {
        AttributeMetadata m;
        std::string message;
    };
    // Cases that break two rules show the order: units "m " together with a table on continuous
    // metadata reports the units. The last two cases hold the same two bad entries in opposite
    // order, and the reported message changes with the order.
    const Case cases[] = {
        {{"a", "A", C, std::nullopt, std::nullopt}, ""},
        {{"a", "A", K, std::nullopt, std::nullopt}, ""},  // categorical without codes
        {{"a", "A", K, "m", CodeMap{}}, ""},              // categorical with an empty table
        {{"", "A", C, std::nullopt, std::nullopt}, id_label},
        {{"a", "", C, std::nullopt, std::nullopt}, id_label},
        {{" a", "A", K, std::nullopt, bad_key}, id_label},            // first rule wins over bad codes
        {{"a", "A\u00a0", C, std::nullopt, std::nullopt}, id_label},  // no-break space is white space
        {{"a", "A\u2003", C, std::nullopt, std::nullopt}, id_label},  // em space too
        {{"a", "A", C, "", std::nullopt}, units},
        {{"a", "A", C, "m ", std::nullopt}, units},
        {{"a", "A", C, std::nullopt, CodeMap{}}, continuous_codes},  // even an empty table
        {{"a", "A", C, "m ", CodeMap{}}, units},
        {{"a", "A", K, std::nullopt, codes_of({{"1", CodeRecord{" x", std::nullopt}}})},
         "parse error: attribute code label must be null or a non-empty, trimmed string"},
        {{"a", "A", K, std::nullopt, codes_of({{"1", CodeRecord{"", std::nullopt}}})},
         "parse error: attribute code label must be null or a non-empty, trimmed string"},
        {{"a", "A", K, std::nullopt, codes_of({{"1", CodeRecord{std::nullopt, "#12345"}}})},
         "parse error: attribute code color '#12345' must be #RRGGBB or null"},
        // keys and records are checked entry by entry, in map order
        {{"a", "A", K, std::nullopt, codes_of({{"1", CodeRecord{"", std::nullopt}}, {"02", CodeRecord{}}})},
         "parse error: attribute code label must be null or a non-empty, trimmed string"},
        {{"a", "A", K, std::nullopt, codes_of({{"02", CodeRecord{}}, {"1", CodeRecord{"", std::nullopt}}})},
         "parse error: attribute code key '02' must be canonical integer string '2'"},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // The index identifies a failing case, since many of them share the same id and label.
        SCOPED_TRACE(k);
        EXPECT_EQ(validation_message(cases[k].m), cases[k].message);
    }
}

TEST(AttributeMetadata, ConstructorsValidateWithoutChangingTheirArguments) {
    const auto m = AttributeMetadata::make("poro", "Porosity", AttributeKind::Continuous, "frac", std::nullopt);
    // The expected value is built without make, so equality shows that make stored its arguments
    // as given.
    EXPECT_EQ(m, (AttributeMetadata{"poro", "Porosity", AttributeKind::Continuous, "frac", std::nullopt}));

    const auto c = AttributeMetadata::continuous("z");
    EXPECT_EQ(c, (AttributeMetadata{"z", "z", AttributeKind::Continuous, std::nullopt, std::nullopt}));

    // The three names are empty, start with a space and end with a tab. Each becomes both id and
    // label, so either field alone would be enough for the refusal.
    for (const char* name : {"", " z", "z\t"}) {
        EXPECT_STREQ(catch_geo([&] { AttributeMetadata::continuous(name); }).what(),
                     "parse error: attribute metadata id and label must be non-empty, trimmed strings");
    }
    // A label with a leading space is refused, not trimmed: trimming belongs to
    // migrate_persisted_text.
    EXPECT_STREQ(catch_geo([] {
                     AttributeMetadata::make("a", " A", AttributeKind::Continuous, std::nullopt, std::nullopt);
                 }).what(),
                 "parse error: attribute metadata id and label must be non-empty, trimmed strings");

    const auto lane = GridLane::make(c, Array2D<double>(2, 1, 3.0));
    EXPECT_EQ(lane.metadata, c);
    // The units are present but empty, which differs from absent units and is refused before a
    // lane is built.
    EXPECT_STREQ(catch_geo([] {
                     GridLane::make(AttributeMetadata{"a", "A", AttributeKind::Continuous, "", std::nullopt},
                                    Array2D<double>(1, 1));
                 }).what(),
                 "parse error: attribute metadata units must be null or a non-empty, trimmed string");
}

TEST(CodeRecord, ColourIsUpperCasedByTheConstructorOnly) {
    EXPECT_EQ(CodeRecord::make("Sand", "#a1b2c3").color, "#A1B2C3");
    EXPECT_EQ(CodeRecord::make(std::nullopt, std::nullopt), CodeRecord{});
    EXPECT_NO_THROW((CodeRecord{"Sand", "#a1b2c3"}.validate()));  // lower case passes validation

    // The last text has seven characters but eight bytes, because the accented letter takes two,
    // so the size test refuses it. "#g1b2c3" has the right size and fails on a single digit.
    for (const char* bad : {"#abc", "a1b2c3", "#a1b2c3d", "#g1b2c3", "", "#A1B2C\xC3\xA9"}) {
        SCOPED_TRACE(bad);
        // The expected message contains the upper-cased text, for instance "#ABC" for "#abc",
        // because make changes the colour before validating it.
        EXPECT_EQ(std::string(catch_geo([&] { CodeRecord::make(std::nullopt, bad); }).what()),
                  fmt::format("parse error: attribute code color '{}' must be #RRGGBB or null", to_ascii_upper(bad)));
    }
    // The colour is valid here, so the trailing space in the label is the only cause of the
    // refusal.
    EXPECT_STREQ(catch_geo([] { CodeRecord::make("Sand ", "#000000"); }).what(),
                 "parse error: attribute code label must be null or a non-empty, trimmed string");
}

TEST(AttributeMetadata, MigrationTrimsLabelsAndUnitsAndUpperCasesColours) {
    AttributeMetadata m{" id ", "  Facies\u00a0", AttributeKind::Categorical, " m ",
                        codes_of({{"1", CodeRecord{" Sand ", "#aa00ff"}}, {"2", CodeRecord{std::nullopt, "#0b0b0b"}}})};
    m.migrate_persisted_text();
    EXPECT_EQ(m.id, " id ");  // the id is left alone, so validation still refuses it
    EXPECT_EQ(m.label, "Facies");
    EXPECT_EQ(m.units, "m");
    EXPECT_EQ(m.codes->at("1"), (CodeRecord{"Sand", "#AA00FF"}));
    EXPECT_EQ(m.codes->at("2"), (CodeRecord{std::nullopt, "#0B0B0B"}));
    EXPECT_EQ(validation_message(m), "parse error: attribute metadata id and label must be non-empty, trimmed strings");

    // Blank units trim to an empty text and are then refused; absent units stay absent.
    AttributeMetadata blank{"a", "A", AttributeKind::Continuous, "   ", std::nullopt};
    blank.migrate_persisted_text();
    EXPECT_EQ(blank.units, "");
    EXPECT_EQ(validation_message(blank),
              "parse error: attribute metadata units must be null or a non-empty, trimmed string");
    AttributeMetadata none{"a", " A", AttributeKind::Continuous, std::nullopt, std::nullopt};
    none.migrate_persisted_text();
    EXPECT_EQ(none.units, std::nullopt);
    // The label began as " A", which validate refuses. An empty message therefore shows that
    // migration removed the space.
    EXPECT_EQ(validation_message(none), "");
}

TEST(AttributeLaneRecord, LayoutAndRoundTrip) {
    // id and label of one letter: 9 + 9, kind 4, absent units 1, absent codes 1.
    const Bytes small = encoded(AttributeMetadata::continuous("a"));
    EXPECT_EQ(small.size(), 24u);
    // Each text is an 8-byte length, lowest byte first, followed by its characters: 1, seven
    // zeros, then 'a'. After the second text come four bytes for kind 0 and one zero tag each for
    // the absent units and codes.
    const Bytes expect = {1, 0, 0, 0, 0, 0, 0, 0, 'a', 1, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(small, expect);

    // One code has both fields and the other has neither, so the round trip passes through set and
    // unset tags.
    const AttributeMetadata m{"facies", "Facies", AttributeKind::Categorical, "code",
                              codes_of({{"2", CodeRecord{"Shale", "#00FF00"}}, {"-1", CodeRecord{}}})};
    EXPECT_EQ(decoded<AttributeMetadata>(encoded(m)), m);

    Array2D<double> grid(2, 3);
    // Filling in storage order makes each value name its own position. With 3 rows per column,
    // node (1, 1) lies at 1 * 3 + 1 = 4, the value expected after decoding. Node (1, 2) lies at 5
    // and is replaced by NaN below.
    for (std::size_t k = 0; k < grid.size(); ++k) grid.vec()[k] = static_cast<double>(k);
    grid(1, 2) = kNaN;
    const GridLane lane{m, grid};
    const Bytes lb = encoded(lane);
    // metadata, then version byte 1, ncol, nrow, count, elements column-major by column.
    const std::size_t at = encoded(m).size();
    // Beyond the metadata there are 1 + 24 + 48 = 73 bytes. This is an ASSERT because the lines
    // below index into them.
    ASSERT_EQ(lb.size(), at + 1 + 24 + 6 * 8);
    EXPECT_EQ(lb[at], 1);
    // One byte is enough to read each number, since the lowest byte comes first and the values are
    // small. The 8-byte fields start at 1, 1 + 8 = 9 and 9 + 8 = 17.
    EXPECT_EQ(lb[at + 1], 2);   // columns first
    EXPECT_EQ(lb[at + 9], 3);   // then rows
    EXPECT_EQ(lb[at + 17], 6);  // element count
    const GridLane back = decoded<GridLane>(lb);
    // The lane is compared piece by piece: its grid holds a NaN, which is unequal to itself, so
    // comparing whole lanes would fail even after a correct round trip.
    EXPECT_EQ(back.metadata, m);
    EXPECT_EQ(back.values.ncol(), 2u);
    EXPECT_EQ(back.values.nrow(), 3u);
    EXPECT_EQ(back.values(1, 1), 4.0);
    EXPECT_TRUE(std::isnan(back.values(1, 2)));

    const ListLane list{AttributeMetadata::continuous("a"), {1.5, kInf}};
    const Bytes listb = encoded(list);
    // The metadata takes 24 bytes, the count 8 and the two values 16. Unlike a grid, a list has no
    // version byte and no dimensions.
    EXPECT_EQ(listb.size(), 24u + 8 + 16);
    EXPECT_EQ(decoded<ListLane>(listb), list);
}

TEST(AttributeLaneRecord, DecodingRefusesMalformedRecords) {
    // The metadata fills bytes 0 to 23, with the kind at 18 and the units tag at 22. The array
    // follows: version at 24, columns at 25, rows at 33, element count at 41.
    const Bytes good = encoded(GridLane{AttributeMetadata::continuous("a"), Array2D<double>(1, 2, 0.5)});
    // Returns a changed copy, so each case carries exactly one wrong byte.
    auto with = [&](std::size_t at, std::uint8_t byte) {
        Bytes b = good;
        b[at] = byte;
        return b;
    };
    struct Case {
        Bytes bytes;
        const char* message;
    };
    // The count of 3 disagrees with 1 column times 2 rows. That mismatch is the expected message
    // even though only two elements follow, so the dimensions must be compared before the elements
    // are read.
    const Case cases[] = {
        {with(18, 2), "parse error: deserialize: variant index 2 out of range (expected < 2)"},
        {with(22, 7), "parse error: deserialize: invalid tag 7 for an optional value, expected 0 or 1"},
        {with(24, 2), "parse error: deserialize: unknown array version: 2"},
        {with(41, 3), "parse error: deserialize: data and dimension must match in size"},
        {Bytes(good.begin(), good.end() - 1), "parse error: deserialize: unexpected end of data"},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(catch_geo([&] { decoded<GridLane>(cases[k].bytes); }).what(), cases[k].message);
    }
    // Trailing bytes after a complete record are left unread.
    Bytes longer = good;
    longer.push_back(9);
    EXPECT_EQ(decoded<GridLane>(longer).values(0, 1), 0.5);

    // A huge code count is refused before anything is reserved.
    Bytes huge = encoded(AttributeMetadata::continuous("a"));
    // The codes tag is the last byte of this record. Setting it makes the decoder go on to read a
    // count from the bytes appended next.
    huge.back() = 1;  // codes present
    // Eight bytes of 0xFF form the largest 64-bit count, 2^64 - 1.
    for (int k = 0; k < 8; ++k) huge.push_back(0xFF);
    EXPECT_STREQ(catch_geo([&] { decoded<AttributeMetadata>(huge); }).what(),
                 "parse error: deserialize: unexpected end of data");
}

TEST(AttributeLaneRecord, RepeatedCodeKeyKeepsFirstPlaceAndLastValue) {
    // Three entries "1", "2", "1": written by hand since a map cannot hold the repeat.
    auto write = [](serial::Encoder& e) {
        // The calls must follow the order in which decode_record reads: id, label, kind 1 for
        // categorical, the units tag, the codes tag, the count, then the entries.
        e.text("f");
        e.text("F");
        e.u32(1);
        e.opt_tag(false);
        e.opt_tag(true);
        // Counts the entries written, the repeat included; the decoded map ends up with two.
        e.u64(3);
        e.text("1");
        encode_record(e, CodeRecord{"first", std::nullopt});
        e.text("2");
        encode_record(e, CodeRecord{"two", std::nullopt});
        e.text("1");
        encode_record(e, CodeRecord{"last", std::nullopt});
    };
    const AttributeMetadata m = decoded<AttributeMetadata>(serial::encode(write));
    ASSERT_TRUE(m.codes);
    // An ASSERT, because the checks below read the first and second entries.
    ASSERT_EQ(m.codes->size(), 2u);
    EXPECT_EQ(m.codes->begin()->first, "1");
    EXPECT_EQ(m.codes->begin()->second.label, "last");
    // Finding "2" in second place shows that the later write to "1" did not move that key to the
    // end.
    EXPECT_EQ((m.codes->begin() + 1)->first, "2");
}

TEST(AttributeCheck, CategoricalValuesMustBeWholeWhereFinite) {
    // 1e300 is far beyond the 64-bit integers but has no fraction. It passes because the check
    // truncates the double and does not convert it to an integer type.
    const double ok[] = {1, -3, 0, kNaN, kInf, -kInf, 1e300};
    EXPECT_NO_THROW(attribute::check_categorical("f", ok));
    // The first value is whole, so the refusal shows that the check goes on past it.
    const double bad[] = {1, 2.5};
    EXPECT_STREQ(catch_geo([&] { attribute::check_categorical("f", bad); }).what(),
                 "parse error: categorical attribute 'f' values must be integers or NaN");
    // Continuous metadata does not look at the values.
    EXPECT_NO_THROW(attribute::check_values(AttributeMetadata::continuous("f"), bad));
    EXPECT_STREQ(catch_geo([] { attribute::check_id_matches(AttributeMetadata::continuous("a"), "b"); }).what(),
                 "parse error: attribute metadata id 'a' must match lane name 'b'");
}
