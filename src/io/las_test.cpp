/*
 * Feeds small well-log texts, and a set of sample files, through las::parse and las::load and
 * checks the index, the curves, their names and units, the warnings and the exact text of
 * refusals. Most tests hold a table of cases: each case supplies a header fragment and data rows,
 * the loop joins them into one file text, and the parsed columns are compared through same_values,
 * where NaN stands for a missing sample. Refusals go through parse_error, which turns a thrown
 * GeoError into a string. Where a rule holds for both readers, the same body is run under VERS 2.0
 * and 3.0.
 */
#include "io/las.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.hpp"
#include "testing/files.hpp"

using namespace revazuv;

namespace {

// Marks a missing sample in the expected columns. It compares unequal to itself, so expected
// vectors that hold it must go through same_values and not through a plain EXPECT_EQ.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Equality that treats NaN as equal to NaN.
::testing::AssertionResult same_values(const std::vector<double>& got, const std::vector<double>& want) {
    // The sizes are settled first because the loop runs to got.size() and reads want at the same
    // position; a longer result would otherwise read past the end of want.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.size() << " != " << want.size();
    for (std::size_t k = 0; k < got.size(); ++k) {
        // An expected NaN accepts only NaN, and an expected number rejects NaN because == is then
        // false. Numbers are compared without a tolerance, so 123.45 in a file must parse to the
        // same double as the literal 123.45 in the test.
        bool ok = std::isnan(want[k]) ? std::isnan(got[k]) : got[k] == want[k];
        if (!ok) return ::testing::AssertionFailure() << "at " << k << ": " << got[k] << " != " << want[k];
    }
    return ::testing::AssertionSuccess();
}

// Returns the refusal text of a parse that should fail. A parse that succeeds gives "(no error)",
// so the comparison at the call site fails with a readable difference. Only GeoError is caught;
// another exception type leaves the helper and fails the test by itself.
std::string parse_error(std::string_view text) {
    try {
        las::parse(text);
    } catch (const GeoError& e) {
        return e.text();
    }
    return "(no error)";
}

// Lets a braced list be passed where the helpers under test take a vector of views. The views own
// no text, so callers pass string literals, whose storage lasts for the whole program.
std::vector<std::string_view> lines_of(std::initializer_list<std::string_view> l) { return l; }

}  // namespace

TEST(LasVersion, ThreeOrLaterGoesToTheLas3Parser) {
    // WRAP YES tells the paths apart: the LAS 3.0 parser refuses it, the LAS 2.0
    // reader reads the values as one wrapped stream.
    const std::string body =
        " WRAP. YES :\n~Log_Definition\n DEPT.M :\n GR.GAPI :\n~Log_Data | Log_Definition\n100 50\n101 51\n";
    // Each version text is placed directly before the body, which opens with a bare WRAP line, so
    // that line falls into the ~Version section. The cases sit on both sides of the limit: 3, 3.0
    // and 4.2 count as 3.0 or later, while 2.99, a number with a letter after it, "nan" and a
    // missing VERS do not.
    struct Case {
        std::string version;
        bool las3;
    } cases[] = {
        {"~Version\n VERS. 2.0 : CWLS\n", false},
        {"~Version\n VERS. 3 :\n", true},
        {"~Version\n VERS. 3.0 :\n", true},
        {"~V\n VERS.   3.0 : CWLS LOG ASCII STANDARD\n", true},
        {"~Version\n VERS. 4.2 :\n", true},
        {"~Version\n VERS. 3.0a :\n", false},
        {"~Version\n VERS. 2.99 :\n", false},
        {"~Version\n VERS. nan :\n", false},
        {"~Version\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Lines before the first '~' are ignored, so the case without a version section needs some
        // header in front of the body. ~Well supplies it and leaves the text with no ~Version
        // section at all.
        std::string text = c.version.empty() ? "~Well\n" + body : c.version + body;
        if (c.las3) {
            EXPECT_EQ(parse_error(text), "parse error: LAS 3.0: wrapped data (WRAP YES) is not supported") << text;
        } else {
            // With two curves, the stream 100 50 101 51 is cut every two values, giving index 100,
            // 101 and GR 50, 51. Rows read line by line would give the same columns, so it is the
            // absence of the refusal that tells the readers apart here.
            LogData d = las::parse(text);
            EXPECT_TRUE(same_values(d.index, {100, 101})) << text;
            ASSERT_EQ(d.curves.size(), 1u) << text;
            EXPECT_EQ(d.curves[0].mnemonic, "GR");
            EXPECT_TRUE(same_values(d.curves[0].values, {50, 51})) << text;
        }
    }
}

// Traces what a row becomes under each DLM setting with three columns. Under COMMA, "100.0,,7"
// keeps its empty middle field as NaN, ",,," gives no row at all, "101" is filled with NaN, and
// "102,1,2,3,4" is cut after 2. Without a DLM line the values are split at blanks, so "101,6,8" is
// one unreadable value: its row stays, with NaN in the index too.
TEST(Las3, DelimitersAndRows) {
    struct Case {
        const char* dlm;  // DLM line, or empty for none
        const char* data;
        std::vector<std::vector<double>> cols;  // index, A, B
    } cases[] = {
        {" DLM. COMMA :", "100.0,,7\n,,,\n101\n102,1,2,3,4\n", {{100, 101, 102}, {NaN, NaN, 1}, {7, NaN, 2}}},
        {" DLM .  comma : any case", "1, 2 ,x\n", {{1}, {2}, {NaN}}},
        {" DLM. TAB :", "100\t\t7\n\t\t\n101\t5\n", {{100, 101}, {NaN, 5}, {7, NaN}}},
        {" DLM. SPACE :", "100   5\t7\n# comment\n101 x\n", {{100, 101}, {5, NaN}, {7, NaN}}},
        {" DLM. BLANK :", "100 5 7 9\n101 6 8\n", {{100, 101}, {5, 6}, {7, 8}}},
        {"", "100 5 7\n101,6,8\n", {{100, NaN}, {5, NaN}, {7, NaN}}},
    };
    for (const auto& c : cases) {
        // The DLM line is inserted before ~Curve so that it belongs to the ~Version section. An
        // empty dlm leaves only a blank line there. The definitions put blanks before the '.',
        // which must not end up in the mnemonic or the unit.
        std::string text = std::string("~Version\n VERS. 3.0 :\n") + c.dlm +
                           "\n~Curve\n DEPT .M : depth\n A .u1 :\n B . : none\n~A\n" + c.data;
        LogData d = las::parse(text);
        EXPECT_TRUE(same_values(d.index, c.cols[0])) << c.dlm << " | " << c.data;
        ASSERT_EQ(d.curves.size(), 2u);
        EXPECT_TRUE(same_values(d.curves[0].values, c.cols[1])) << c.dlm << " | " << c.data;
        EXPECT_TRUE(same_values(d.curves[1].values, c.cols[2])) << c.dlm << " | " << c.data;
        EXPECT_EQ(d.curves[0].unit, "u1");
        EXPECT_EQ(d.curves[1].unit, "");
    }
}

// NULL is matched by its numeric value: -999.250 equals -999.25 and is missing, while -999.251 and
// -999.2500001 are samples. With no ~Well section, no NULL line, or a NULL that is not a number,
// -999.25 is still expected to be missing. Once the header gives NULL as 0, -999.25 is an ordinary
// number, as the third index value of that case shows.
TEST(Las3, NullValue) {
    struct Case {
        const char* well;
        const char* data;
        std::vector<double> index;
        std::vector<double> values;
    } cases[] = {
        {"~Well\n NULL. -999.25 : null\n", "1 -999.250\n2 -999.251\n", {1, 2}, {NaN, -999.251}},
        {"~Well\n STRT.M 1 :\n", "1 -999.25\n2 -999.2500001\n", {1, 2}, {NaN, -999.2500001}},
        {"", "1 -999.25\n", {1}, {NaN}},
        // The index is not nulled: a depth equal to NULL inside STRT..STOP is a depth.
        {"~Well\n STRT.M -5 :\n STOP.M 2 :\n NULL. 0 :\n", "0 1\n2 0\n-999.25 3\n", {0, 2, -999.25}, {1, NaN, 3}},
        {"~Well\n NULL. none :\n", "1 -999.25\n", {1}, {NaN}},
    };
    for (const auto& c : cases) {
        std::string text =
            std::string("~Version\n VERS. 3.0 :\n") + c.well + "~Curve\n DEPT.M :\n V.u :\n~A\n" + c.data;
        LogData d = las::parse(text);
        EXPECT_TRUE(same_values(d.index, c.index)) << c.well << c.data;
        ASSERT_EQ(d.curves.size(), 1u);
        EXPECT_TRUE(same_values(d.curves[0].values, c.values)) << c.well << c.data;
    }
}

TEST(Las3, SectionWalkAndErrors) {
    const std::string v = "~Version\n VERS. 3.0 :\n DLM. COMMA :\n";
    // Parameter data after a definition section is passed over.
    LogData d = las::parse(v + "~Log_Definition\n DEPT.M :\n GR.GAPI :\n~Parameter_Data\n7,8\n~Log_Data\n1,2\n");
    // Both data sections have two comma-separated values, so taking the wrong one would not fail
    // on its shape. Only the numbers tell: 1 and 2 come from ~Log_Data, 7 and 8 would come from
    // the parameters.
    EXPECT_TRUE(same_values(d.index, {1}));
    EXPECT_TRUE(same_values(d.curves.at(0).values, {2}));
    // The later definition section names the curves of a data section that no
    // definition section matches by name.
    d = las::parse(v + "~Log_Definition\n DEPT.M :\n GR.GAPI :\n~Drilling_Definition\n MD.ft :\n ROP.ft/hr :\n" +
                   "~Drilling_Data | Drilling_Definition\n5,6\n~Curve_Data\n1,2\n");
    // There is no ~Log_Data or ~A section in this text, so the first data section that has
    // definitions supplies the logs. That is ~Drilling_Data with the row 5,6; the row 1,2 of
    // ~Curve_Data is not used.
    EXPECT_TRUE(same_values(d.index, {5}));
    EXPECT_EQ(d.curves.at(0).mnemonic, "ROP");
    EXPECT_EQ(d.curves.at(0).unit, "ft/hr");
    // A data section before any definitions is passed over.
    d = las::parse(v + "~Log_Data\n9,9\n~Log_Definition\n DEPT.M :\n~Core_Data\n3\n4\n");
    // The ~Core_Data section has no definitions of its own name and takes the ones that precede
    // it. They define a single curve, which becomes the index, so the list of other curves is
    // empty and this is not an error.
    EXPECT_TRUE(same_values(d.index, {3, 4}));
    EXPECT_TRUE(d.curves.empty());

    // A data section must follow its definitions to form a pair. Here the order is reversed, so
    // the file has both kinds of section and is still refused.
    EXPECT_EQ(parse_error(v + "~Log_Data\n1,2\n~Log_Definition\n DEPT.M :\n"),
              "parse error: LAS 3.0: no curve-definition + data section pair found");
    // The only data section holds parameters, and those are not accepted as logs even when nothing
    // else is left to read.
    EXPECT_EQ(parse_error(v + "~Log_Definition\n DEPT.M :\n~Parameter_Data\n1\n"),
              "parse error: LAS 3.0: no curve-definition + data section pair found");
    // A pair exists here, but its definition section yields nothing: one line is a comment and the
    // other has no '.'. The refusal differs from the missing-pair one, so a caller can tell an
    // empty section from an absent one.
    EXPECT_EQ(parse_error(v + "~Log_Definition\n# nothing\n no dot here\n~Log_Data\n1,2\n"),
              "parse error: LAS 3.0: curve section defined no curves");
    // WRAP is accepted in lower case, and the one-letter section names ~C and ~A are used with
    // VERS 3.0. The refusal concerns the WRAP setting alone, since the single data line would
    // otherwise be readable.
    EXPECT_EQ(parse_error("~Version\n VERS. 3.0 :\n WRAP. yes :\n~C\n D.m :\n~A\n1\n"),
              "parse error: LAS 3.0: wrapped data (WRAP YES) is not supported");
}

TEST(Las3, LogDataIsReadAgainstItsOwnDefinitions) {
    // Sections of a standard LAS 3.0 file: drilling data comes first, the logs later.
    const std::string v = "~Version\n VERS. 3.0 :\n DLM. COMMA :\n";
    // Three log definitions stand against two drilling definitions, so a data section paired with
    // the wrong one shows up as another number of curves or as ROP instead of GR. In the first two
    // cases the drilling definitions come last before the data, which rules out simply taking the
    // nearest definitions above.
    const std::string log_defs = "~Log_Definition\n DEPT.M :\n GR.GAPI :\n RHOB.G/C3 :\n";
    const std::string drilling = "~Drilling_Definition\n DEPT.ft :\n ROP.ft/hr :\n";
    // The cases fix an order of choice. An association after '|' beats a matching name; a section
    // holding log data, ~A included, beats one that comes earlier in the file; and without usable
    // log data the first data section with definitions is taken. Log data that comes before any
    // definitions does not count as usable.
    struct Case {
        const char* what;
        std::string text;
        std::vector<double> index;
        std::vector<const char*> mnemonics;
    } cases[] = {
        {"associated by '|'",
         v + log_defs + drilling + "~Drilling_Data | Drilling_Definition\n5,6\n" +
             "~Log_Data | Log_Definition\n1,2,3\n",
         {1},
         {"GR", "RHOB"}},
        {"matched by name", v + log_defs + drilling + "~Drilling_Data\n5,6\n~Log_Data\n1,2,3\n", {1}, {"GR", "RHOB"}},
        {"association beats the name",
         v + "~Other_Definition\n D.m :\n X.u :\n" + log_defs + "~Log_Data | Other_Definition\n7,8\n",
         {7},
         {"X"}},
        {"2.0-style names",
         v + "~Curve\n DEPT.M :\n GR.GAPI :\n" + drilling + "~Drilling_Data\n5,6\n~A\n1,2\n",
         {1},
         {"GR"}},
        {"no log data: the first data section with definitions",
         v + drilling + "~Drilling_Data\n5,6\n" + "~Core_Definition\n T.m :\n~Core_Data\n9\n",
         {5},
         {"ROP"}},
        {"log data without definitions is passed over",
         v + "~Log_Data\n1,2\n" + drilling + "~Drilling_Data\n5,6\n",
         {5},
         {"ROP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogData d = las::parse(c.text);
        EXPECT_TRUE(same_values(d.index, c.index));
        ASSERT_EQ(d.curves.size(), c.mnemonics.size());
        // The expected names are C strings, but the other side is a std::string, so this compares
        // characters and not pointers. The ASSERT on the sizes above keeps the subscripts in
        // range.
        for (std::size_t k = 0; k < c.mnemonics.size(); ++k) EXPECT_EQ(d.curves[k].mnemonic, c.mnemonics[k]);
    }
}

TEST(Las3, SectionsPairedByTheirAssociationWhateverTheirNames) {
    // Neither name follows the _Data / _Definition pattern: the '|' association pairs
    // them, and with no log data the first paired section supplies the logs.
    const std::string v = "~Version\n VERS. 3.0 :\n DLM. COMMA :\n";
    // The parameter section points at the same definitions, comes first and has three values too,
    // so its row 9,9,9 would fit. The expected index 100, 101 shows that it is passed over.
    // ~Second_Records is paired as well; its index has the unit s, so choosing it would end in the
    // refusal of a time index.
    const std::string text = v + "~Phase_Definition_RMDATA\n DEPT.M :\n PHI.V/V :\n SW.V/V :\n" +
                             "~Phase_Parameter_RMDATA | Phase_Definition_RMDATA\n9,9,9\n" +
                             "~Phase_Data_RMDATA | Phase_Definition_RMDATA\n100,0.2,0.5\n101,0.25,0.4\n" +
                             "~Second_Definition\n T.s :\n A.u :\n~Second_Records | Second_Definition\n7,8\n";
    const LogData d = las::parse(text);
    EXPECT_TRUE(same_values(d.index, {100, 101}));
    ASSERT_EQ(d.curves.size(), 2u);
    EXPECT_EQ(d.curves[0].mnemonic, "PHI");
    EXPECT_EQ(d.curves[1].unit, "V/V");
    EXPECT_TRUE(same_values(d.curves[1].values, {0.5, 0.4}));
    // Log data, when present, still wins.
    const LogData logs = las::parse(text + "~Log_Definition\n DEPT.M :\n GR.GAPI :\n~Log_Data | Log_Definition\n5,6\n");
    // The log sections are appended at the very end, after two other usable pairs, so being first
    // in the file does not outweigh being log data.
    EXPECT_TRUE(same_values(logs.index, {5}));
    EXPECT_EQ(logs.curves.at(0).mnemonic, "GR");
}

TEST(Las, NumbersRunTogetherCountAsTwoValues) {
    // Fixed-width columns where a wide value touches its neighbour: the last curve
    // keeps its values in every row.
    const std::string curves = "~Curve\n DEPT.M :\n DT.US/M :\n RHOB.K/M3 :\n NPHI.V/V :\n";
    // Each row must count as four values or the last column would shift. In the first row
    // "7.020101130.188" stands for two values that cannot be told apart, so both are NaN and 0.45
    // stays under NPHI. If it counted as one value, 0.45 would move to RHOB and NPHI would be
    // filled with NaN.
    const std::string rows =
        "~A\n"
        "1670.000 7.020101130.188 0.45\n"     // two decimal points: two values, split unknown
        "1669.875 -999.2500-999.2500 0.46\n"  // a second sign: split there, both nulls
        "1669.750 123.45-2.5 0.47\n"          // a second sign: both values read
        "1669.625 1.5E-03 2550 0.48\n";       // an exponent's sign starts nothing
    for (const char* version : {"2.0", "3.0"}) {
        SCOPED_TRACE(version);
        LogData d =
            las::parse(std::string("~Version\n VERS. ") + version + " :\n~Well\n NULL. -999.25 :\n" + curves + rows);
        EXPECT_TRUE(same_values(d.index, {1670, 1669.875, 1669.75, 1669.625}));
        ASSERT_EQ(d.curves.size(), 3u);
        EXPECT_TRUE(same_values(d.curves[0].values, {NaN, NaN, 123.45, 1.5e-3}));
        EXPECT_TRUE(same_values(d.curves[1].values, {NaN, NaN, -2.5, 2550}));
        EXPECT_TRUE(same_values(d.curves[2].values, {0.45, 0.46, 0.47, 0.48}));
    }
    // Wrapped data counts the same way.
    LogData w = las::parse("~V\n WRAP. YES :\n~C\n D.M :\n X.u :\n Y.u :\n~A\n1\n2-3\n4\n5 6\n");
    // "2-3" counts as two values, 2 and -3, so it completes the record that depth 1 opened, and
    // the lone 4 on the next line is the next depth. Counted as one value, it would leave the
    // first record short.
    EXPECT_TRUE(same_values(w.index, {1, 4}));
    EXPECT_TRUE(same_values(w.curves[0].values, {2, 5}));
    EXPECT_TRUE(same_values(w.curves[1].values, {-3, 6}));
}

TEST(Las2, ColumnNamesOnTheAsciiLineServeAsCurves) {
    // A file of nothing but a "~A" line naming its columns and the data rows.
    LogData d = las::parse("~A  DEPTH  DT  RHOB\n1500.0 123.4 2.31\n1500.5 124.0 2.35\n1501.0 125.5 2.40\n");
    // The first name on the ~A line, DEPTH, becomes the index and the other two the curves, the
    // same split as for real definitions. Such a line has names only, so the units are empty. The
    // text has no ~Version section either, which sends it to the LAS 2.0 reader.
    EXPECT_TRUE(same_values(d.index, {1500, 1500.5, 1501}));
    ASSERT_EQ(d.curves.size(), 2u);
    EXPECT_EQ(d.curves[0].mnemonic, "DT");
    EXPECT_EQ(d.curves[0].unit, "");
    EXPECT_EQ(d.curves[1].mnemonic, "RHOB");
    EXPECT_TRUE(same_values(d.curves[1].values, {2.31, 2.35, 2.40}));
    // Curve definitions, when present, win over the names on the ~A line.
    d = las::parse("~C\n D.M :\n GR.GAPI :\n~A  DEPTH  DT\n1 2\n");
    EXPECT_EQ(d.curves.at(0).mnemonic, "GR");
}

TEST(Las3, Helpers) {
    using SC = las::SectionClass;
    // Section names are matched without regard to case, and short forms are single letters only:
    // "CURV" and "Asc" are neither a letter nor a full name and fall to Other. WELL_DATA begins
    // like a well section but is Data, so the _DATA ending must be considered before the WELL
    // beginning.
    struct Case {
        const char* name;
        SC want;
    } classes[] = {
        {"", SC::Other},
        {"A", SC::Data},
        {"v", SC::Version},
        {"W", SC::WellInfo},
        {"C", SC::CurveDefinition},
        {"P", SC::Other},
        {"ASCII", SC::Data},
        {"Log_Data", SC::Data},
        {"Drilling_Data", SC::Data},
        {"_DATA", SC::Data},
        {"VERSION", SC::Version},
        {"Well", SC::WellInfo},
        {"WELL_DATA", SC::Data},
        {"CURVE", SC::CurveDefinition},
        {"CURV", SC::Other},
        {"Log_Definition", SC::CurveDefinition},
        {"_DEFINITION", SC::CurveDefinition},
        {"Parameter", SC::Other},
        {"Asc", SC::Other},
    };
    for (const auto& c : classes) EXPECT_EQ(las::classify(c.name), c.want) << c.name;

    auto lines =
        lines_of({"# VERS. 9 :", "VERSION. 8 :", "no dot here", " vers.   3.0 : CWLS LOG ASCII STANDARD", "VERS. 7 :"});
    // The comment line is skipped, and VERSION does not match because the key must equal the whole
    // mnemonic. The lower-case " vers." line is the first match. Its value is what stands before
    // the ':', so the words after the colon play no part and the later VERS. 7 is not reached.
    EXPECT_EQ(las::find_field(lines, "VERS"), "3.0");
    // The field is split at the first '.', the one after the mnemonic, so the decimal point inside
    // -999.25 does no harm.
    EXPECT_EQ(las::find_field(lines_of({"NULL.  -999.25 : null value"}), "NULL"), "-999.25");
    // Taking the last piece before the ':' is what separates the value from the unit: "M 150" has
    // two pieces and gives 150.
    EXPECT_EQ(las::find_field(lines_of({"STRT.M 150 : start"}), "STRT"), "150");
    // The first line with the mnemonic decides. It has no value, so the answer is nothing, and the
    // usable DLM line after it is not consulted.
    EXPECT_EQ(las::find_field(lines_of({"DLM. : none", "DLM. COMMA :"}), "DLM"), std::nullopt);
    // Neither a blank after the '.' nor a ':' is required; without a colon the value runs to the
    // end of the line.
    EXPECT_EQ(las::find_field(lines_of({"WRAP.NO"}), "WRAP"), "NO");
    EXPECT_EQ(las::find_field(lines_of({"WRAP.NO"}), "WRA"), std::nullopt);

    auto defs = las::parse_defs(
        lines_of({"DEPT .M : depth", "GR .GAPI 45 310 01 00 : gamma", "CALI . : caliper", "# X.u :", "no dot",
                  " .u : empty mnemonic", "RHOB.K/M3:density", "NMR[1] .ms 1 : echo"}));
    // A definition without a mnemonic still names its column.
    std::vector<las::CurveDef> want = {{"DEPT", "M"}, {"GR", "GAPI"},   {"CALI", ""},
                                       {"", "u"},     {"RHOB", "K/M3"}, {"NMR[1]", "ms"}};
    // Six of the eight lines define a curve; the comment and the line without a '.' do not. In the
    // GR line the unit stops at the first blank, so the code numbers after GAPI are dropped, and
    // in the RHOB line it stops at the ':'. The order matters, since definition k names data
    // column k.
    EXPECT_EQ(defs, want);
}

TEST(Las2, RepeatedMnemonicsKeepTheirOwnSamplesAndUnits) {
    // Two gamma-ray runs under one mnemonic: each column stays with its own definition.
    const char* text =
        "~Version\n VERS. 2.0 :\n WRAP. NO :\n~Well\n NULL. -999.25 :\n~Curve\n DEPT.M :\n GR.GAPI : run 1\n"
        " GR.CPS : run 2\n RHOB.G/C3 :\n~A DEPT GR GR RHOB\n100 10 1000 2.1\n101 -999.25 1001 2.2\n";
    LogData d = las::parse(text);
    EXPECT_TRUE(same_values(d.index, {100, 101}));
    ASSERT_EQ(d.curves.size(), 3u);
    EXPECT_EQ(d.curves[0].mnemonic, "GR");
    EXPECT_EQ(d.curves[0].unit, "GAPI");
    // The NULL in the first GR column blanks that sample only. The second GR column has 1001 in
    // the same row and must keep it, which would fail if the two columns were merged or looked up
    // by the shared mnemonic.
    EXPECT_TRUE(same_values(d.curves[0].values, {10, NaN}));
    EXPECT_EQ(d.curves[1].mnemonic, "GR:2");  // numbered, so both runs can be reached
    EXPECT_EQ(d.curves[1].unit, "CPS");
    EXPECT_TRUE(same_values(d.curves[1].values, {1000, 1001}));
    EXPECT_TRUE(same_values(d.curves[2].values, {2.1, 2.2}));
}

TEST(Las, RepeatedAndEmptyMnemonicsAreNumberedInFileOrder) {
    // Four curves: SFLU twice (case differs), one without a mnemonic; every curve keeps
    // its own column under a name of its own. The index counts among the names.
    const std::string curves = " DEPT.M :\n SFLU.OHMM : run 1\n sflu.OHMM : run 2\n .MV : no name\n";
    const struct {
        const char* what;
        std::string text;
    } files[] = {
        {"LAS 2.0", "~Version\n VERS. 2.0 :\n~Curve\n" + curves + "~A\n100 1 2 3\n101 4 5 6\n"},
        {"LAS 3.0", "~Version\n VERS. 3.0 :\n~Log_Definition\n" + curves + "~Log_Data\n100 1 2 3\n101 4 5 6\n"},
    };
    // Both readers must name the curves in the same way. The second SFLU keeps its own lower case
    // in "sflu:2" although it counts as a repeat of the upper-case one, and the curve without a
    // mnemonic keeps its unit MV.
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const LogData d = las::parse(f.text);
        ASSERT_EQ(d.curves.size(), 3u);
        EXPECT_EQ(d.curves[0].mnemonic, "SFLU");
        EXPECT_EQ(d.curves[1].mnemonic, "sflu:2");
        EXPECT_EQ(d.curves[2].mnemonic, "UNKNOWN");
        EXPECT_EQ(d.curves[2].unit, "MV");
        EXPECT_TRUE(same_values(d.curves[0].values, {1, 4}));
        EXPECT_TRUE(same_values(d.curves[1].values, {2, 5}));
        EXPECT_TRUE(same_values(d.curves[2].values, {3, 6}));
    }
    // Further repeats count on; a name already taken by a curve is passed over; an
    // empty index is "UNKNOWN" too.
    const std::vector<las::CurveDef> defs = {{"", "M"},   {"RES", ""}, {"res:3", ""},  {"Res", ""},
                                             {"RES", ""}, {"", ""},    {"unknown", ""}};
    // Traced in order: "res:3" is a name of its own and is kept. "Res" repeats RES and gets :2.
    // The next RES would be :3, but that is taken when case is ignored, so it gets :4. The empty
    // index already took UNKNOWN, so the later empty name becomes UNKNOWN:2 and "unknown" becomes
    // :3 in its own case.
    EXPECT_EQ(las::unique_mnemonics(defs),
              (std::vector<std::string>{"UNKNOWN", "RES", "res:3", "Res:2", "RES:4", "UNKNOWN:2", "unknown:3"}));
}

TEST(Las, IndexKeepsDepthsEqualToNull) {
    // NULL 999.25 with regular depths passing through 999.25: that row is a depth like
    // any other and keeps its values; only the curves read 999.25 as missing.
    const std::string well = "~Well\n STRT.M 999 :\n STOP.M 999.5 :\n STEP.M 0.25 :\n NULL. 999.25 :\n";
    // 999.25 lies one step of 0.25 above STRT 999, so the header places a depth there and the row
    // stays. The same number turns up again as the GR value of the last row, where it is missing.
    // In the wrapped text all six values stand alone on their lines, so only the count of two per
    // record tells the third value, a depth, from the sixth, a sample. The run-on text splits
    // "999.25+2" at the sign.
    const struct {
        const char* what;
        std::string text;
    } files[] = {
        {"rows", "~Version\n VERS. 2.0 :\n" + well +
                     "~Curve\n DEPT.M :\n GR.GAPI :\n"
                     "~A\n999.00 1\n999.25 2\n999.50 999.25\n"},
        {"wrapped", "~Version\n VERS. 2.0 :\n WRAP. YES :\n" + well +
                        "~Curve\n DEPT.M :\n GR.GAPI :\n"
                        "~A\n999.00\n1\n999.25\n2\n999.50\n999.25\n"},
        {"run-on", "~Version\n VERS. 2.0 :\n" + well +
                       "~Curve\n DEPT.M :\n GR.GAPI :\n"
                       "~A\n999.00 1\n999.25+2\n999.50 999.25\n"},
        {"LAS 3.0 comma", "~Version\n VERS. 3.0 :\n DLM. COMMA :\n" + well +
                              "~Log_Definition\n DEPT.M :\n GR.GAPI :\n~Log_Data\n999.00,1\n999.25,2\n999.50,999.25\n"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const LogData d = las::parse(f.text);
        EXPECT_TRUE(same_values(d.index, {999.0, 999.25, 999.5}));
        EXPECT_TRUE(same_values(d.curves.at(0).values, {1, 2, NaN}));
    }
}

TEST(Las, IndexWithoutAnyNumberIsRefused) {
    // A depth index written as clock times holds no depth: refused, not read as logs
    // without samples. One numeric depth among text rows is enough to read.
    EXPECT_EQ(parse_error("~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n~A\n00:00:00 1\n00:00:01 2\n"),
              "parse error: LAS: index curve 'DEPT' holds no numeric depth");
    EXPECT_EQ(parse_error("~Version\n VERS. 3.0 :\n DLM. COMMA :\n~Log_Definition\n DEPT.M :\n GR.GAPI :\n"
                          "~Log_Data\n00:00:00,1\n"),
              "parse error: LAS 3.0: index curve 'DEPT' holds no numeric depth");
    // One readable depth is enough to accept the file. The row with the unreadable depth is not
    // dropped: it stays with NaN in the index, so its curve value keeps its place.
    const LogData d = las::parse("~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n~A\nx 1\n100 2\n");
    EXPECT_TRUE(same_values(d.index, {NaN, 100}));
    EXPECT_EQ(d.index_mnemonic, "DEPT");
    EXPECT_EQ(d.index_unit, "M");
    // No rows at all is no refusal: the file's curves have no samples.
    EXPECT_TRUE(las::parse("~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n~A\n").index.empty());
}

TEST(Las2, RowsWrappingUnitsAndErrors) {
    // One row per line: short rows are filled with NaN, unreadable values are NaN.
    LogData d = las::parse(
        "~V\n VERS. 1.2 :\n~C\n DEPT.FT :\n A.: no unit\n B . 45 310 : api code, no unit\n"
        " T.hh:mm : time\n~A\n1 2 3 4\n2 x\n");
    // Four definitions give the index and three curves. A ':' or a blank straight after the '.'
    // leaves the unit empty, so 45 in the B line is not taken for one. The unit hh:mm is expected
    // to keep its colon, although in other definitions a colon ends the unit.
    ASSERT_EQ(d.curves.size(), 3u);
    EXPECT_EQ(d.curves[0].unit, "");
    EXPECT_EQ(d.curves[1].unit, "");
    EXPECT_EQ(d.curves[2].unit, "hh:mm");
    EXPECT_TRUE(same_values(d.curves[0].values, {2, NaN}));
    EXPECT_TRUE(same_values(d.curves[2].values, {4, NaN}));
    // Wrapped: one stream of values, a short last row filled with NaN.
    d = las::parse("~V\n WRAP. YES :\n~W\n NULL. -1 :\n~C\n D.M :\n X.u :\n Y.u :\n~A\n1\n-1 3\n2\n4 5\n3\n6\n");
    EXPECT_TRUE(same_values(d.index, {1, 2, 3}));
    // In this file NULL is -1, so the first value after depth 1 is missing while the 3 beside it
    // is kept. The last record holds depth 3 and the single value 6, which goes to the first curve
    // and leaves the second with NaN.
    EXPECT_TRUE(same_values(d.curves[0].values, {NaN, 4, 6}));
    EXPECT_TRUE(same_values(d.curves[1].values, {3, 5, NaN}));
    // A header-only file has an empty index.
    d = las::parse("~V\n VERS. 2.0 :\n~C\n DEPT.M :\n~A DEPT\n");
    EXPECT_TRUE(d.index.empty());

    // Neither the definitions nor the ~A line name a column here, so the row 1 2 has no index to
    // go to. The next check gets the same refusal from the opposite lack: a defined curve, but no
    // data section.
    EXPECT_EQ(parse_error("~V\n VERS. 2.0 :\n~C\n# none\n~A\n1 2\n"), "parse error: LAS: no md/depth curve");
    EXPECT_EQ(parse_error("~V\n VERS. 2.0 :\n~C\n DEPT.M :\n"), "parse error: LAS: no md/depth curve");
    // Text before the first '~' is ignored, so without a '~' nothing is left to read, even though
    // the second line looks like data.
    EXPECT_EQ(parse_error("just some text\n1 2 3\n"), "parse error: LAS: no ~ section found");

    test_support::TempDir dir;
    try {
        // The temporary directory is new and nothing is written to it, so the path has an existing
        // parent and a missing file. FAIL is reached only if load returns without throwing.
        las::load(dir.path("missing.las"));
        FAIL() << "missing file read";
    } catch (const GeoError& e) {
        // The whole message is fixed, including the system's wording, the error number 2 and the
        // quoted path, so a change in how I/O errors are put together shows up here.
        EXPECT_EQ(e.text(), "I/O error: No such file or directory (os error 2): '" + dir.path("missing.las") + "'");
    }
}

TEST(Las, ManyDefinitionsAndShortRowsAreRefusedBeforeAllocating) {
    // 5,000 definitions and 5,000 one-value rows: filling every row would take 200 MB.
    for (const char* version : {"2.0", "3.0"}) {
        // Each "C." line is a definition with an empty unit, and each data line gives only one of
        // the 5,000 values. A full table would need 5,000 x 5,000 doubles of 8 bytes. The index
        // values are all 1, which would also be refused as not advancing, so the expected message
        // shows that the size check comes first.
        std::string text = std::string("~V\n VERS. ") + version + " :\n~C\n";
        for (int k = 0; k < 5000; ++k) text += "C.\n";
        text += "~A\n";
        for (int k = 0; k < 5000; ++k) text += "1\n";
        // The limit and its wording are shared, and only the reader's name in front differs. The
        // 10000 bytes in the message are 5,000 lines of "1" and a line break.
        std::string who = std::string(version) == "3.0" ? "LAS 3.0" : "LAS";
        EXPECT_EQ(
            parse_error(text),
            "parse error: " + who + ": 5000 curve definitions cannot be filled from 5000 data lines of 10000 bytes");
    }
}

TEST(LasFiles, RealFilesReadAsTheyStateThemselves) {
    struct Case {
        const char* file;
        std::size_t curves;                       // curve definitions after the index
        std::vector<const char*> some_mnemonics;  // first curves, in order
        std::vector<const char*> some_units;
        std::size_t samples;
        // The first number is the index and the rest are compared from the first curve on. A row
        // may be shorter than the file has curves: five numbers check the index and four curves of
        // a file with 35.
        std::vector<double> first_row;  // index, then the first curves
        std::vector<double> last_row;
    } cases[] = {
        {"las/1.2_sample.las",
         7,
         {"DT", "RHOB", "NPHI"},
         {"US/M", "K/M3", "V/V"},
         3,
         {1670, 123.45, 2550, 0.45, 123.45, 123.45, 110.2, 105.6},
         {1669.75, 123.45, 2550, 0.45, 123.45, 123.45, 110.2, 105.6}},
        {"las/2.0_sample_2.0.las",
         7,
         {"DT", "RHOB", "NPHI", "SFLU"},
         {"US/M", "K/M3", "V/V", "OHMM"},
         3,
         {1670, 123.45, 2550, 0.45, 123.45, 123.45, 110.2, 105.6},
         {1669.75, 123.45, 2550, 0.45, 123.45, 123.45, 110.2, 105.6}},
        {"las/2.0_sample_2.0_tab_dlm.las",
         7,
         {"DT", "RHOB"},
         {"US/M", "K/M3"},
         3,
         {1670, 123.45, 2550, 0.45, 123.45, 123.45, 110.2, 105.6},
         {1669.75, 123.45, 2550, 0.45, 123.45, 123.45, 110.2, 105.6}},
        // Wrapped, NULL -999.2500: the first curve of every row is null.
        {"las/1.2_sample_wrapped.las",
         35,
         {"DT", "RHOB", "NPHI", "RX0"},
         {"US/M", "K/M", "V/V", "OHMM"},
         5,
         {910, NaN, 2692.7075, 0.314, 19.4086},
         {909.5, NaN, 2586.2822, 0.2996, 13.9187}},
        // The data section stops after two depth steps although STOP says 909.5.
        {"las/2.0_sample_2.0_wrapped.las",
         35,
         {"DT", "RHOB"},
         {"US/M", "K/M"},
         2,
         {910, NaN, 2692.7075},
         {909.875, NaN, 2712.646}},
        {"las/1001178549.las",
         26,
         {"GSGR", "GSTK", "GST", "GSK"},
         {"API", "API", "API", "PERCNT"},
         5,
         {1783.5, NaN, NaN, NaN, NaN},
         {1784.5, NaN, NaN, NaN, NaN}},
        {"las/6038187_v1.2_short.las",
         8,
         {"CALI", "DFAR", "DNEAR", "GAMN"},
         {"MM", "G/CM3", "G/CM3", "GAPI"},
         121,
         {12, 101.78, 0.883, 0.814, 65.0846},
         {18, 101.259, 1.381, 1.426, 88.3241}},
        {"las/barebones.las", 0, {}, {}, 2, {200}, {201}},
        {"las/blank_line.las", 0, {}, {}, 0, {}, {}},
        // LAS 3.0: the ~Log_Data section against ~Log_Definition, not the ~Drilling_Data
        // that comes first; the text column CDES reads as NaN.
        {"las/3.0_sample_3.0.las",
         14,
         {"DT", "RHOB", "NPHI", "SFLU"},
         {"US/M", "K/M3", "V/V", "OHMM"},
         3,
         {1670, 123.45, 2550, 0.45, 123.45, 123.45, 110.2, 105.6, 1.45e12, NaN, 10, 12, 14, 18, 13},
         {1669.75, 123.45, 2550, 0.45, 123.45, 123.45, 110.2, 105.6, 2.85e12, NaN, 18, 25, 10, 8, 17}},
        {"las/3.0_sample_3.0_tab_dlm.las",
         14,
         {"DT", "RHOB", "NPHI", "SFLU"},
         {"US/M", "K/M3", "V/V", "OHMM"},
         3,
         {1670, 123.45, 2550, 0.45, 123.45, 123.45, 110.2, 105.6, 1.45e12, NaN, 10, 12, 14, 18, 13},
         {1669.75, 123.45, 2550, 0.45, 123.45, 123.45, 110.2, 105.6, 2.85e12, NaN, 18, 25, 10, 8, 17}},
    };
    for (const auto& c : cases) {
        std::string path = test_support::shared_data(c.file);
        if (path.empty()) REVAZUV_SHARED_DATA_ABSENT() << "shared data absent";
        SCOPED_TRACE(c.file);
        LogData d = las::load(path);
        // The streamed text is evaluated only when the check fails, that is when there is at least
        // one warning, so front() is not called on an empty list.
        EXPECT_TRUE(d.warnings.empty()) << d.warnings.front();  // each file holds what it declares
        ASSERT_EQ(d.curves.size(), c.curves);
        // These two checks stop the test on a mismatch, because the lines after them index curves
        // and samples by the expected counts.
        ASSERT_EQ(d.index.size(), c.samples);
        for (std::size_t k = 0; k < c.some_mnemonics.size(); ++k) {
            EXPECT_EQ(d.curves[k].mnemonic, c.some_mnemonics[k]);
            EXPECT_EQ(d.curves[k].unit, c.some_units[k]);
        }
        for (const auto& curve : d.curves) EXPECT_EQ(curve.values.size(), c.samples) << curve.mnemonic;
        // A file without rows has no first or last row to compare. Going on would read index[0] of
        // an empty vector, and c.samples - 1 would wrap around to a huge position.
        if (c.samples == 0) continue;
        // Collects n numbers of row r, the index included, so it reads n - 1 curves. Writing the
        // condition as k + 1 < n avoids subtracting from an unsigned n. With n = 1, as for the
        // file that has only an index, no curve is touched.
        auto row = [&](std::size_t r, std::size_t n) {
            std::vector<double> out{d.index[r]};
            for (std::size_t k = 0; k + 1 < n; ++k) out.push_back(d.curves[k].values[r]);
            return out;
        };
        EXPECT_TRUE(same_values(row(0, c.first_row.size()), c.first_row));
        EXPECT_TRUE(same_values(row(c.samples - 1, c.last_row.size()), c.last_row));
    }
}

TEST(LasFiles, LoadReadsTheWholeFileWhateverItsReportedLength) {
    // Rows enough to pass the first buffer many times over; from a regular file (length
    // known up front) and from a pipe (no length), load gives what parse gives.
    std::string text = "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n~A\n";
    // 20,000 rows of at least ten bytes make more than 200,000 bytes. Depths rise by 1, so a lost
    // or repeated block changes the index, and the curve repeats only every 97 rows, so a shifted
    // block changes its values too.
    for (int k = 0; k < 20000; ++k) text += std::to_string(1000 + k) + " " + std::to_string(k % 97) + ".25\n";
    const LogData want = las::parse(text);
    ASSERT_EQ(want.index.size(), 20000u);

    test_support::TempDir dir;
    const std::string regular = dir.write("w.las", text);
    const std::string pipe = dir.path("pipe.las");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opening a named pipe for writing waits until someone opens it for reading, and a pipe holds
    // only a limited amount before a write waits. The writer therefore needs a thread of its own
    // while load reads on this one.
    std::thread writer([&] {
        std::ofstream out(pipe, std::ios::binary);
        out << text;
    });
    LogData from_pipe;
    try {
        from_pipe = las::load(pipe);
    } catch (...) {
        std::ifstream drain(pipe, std::ios::binary);  // lets the writer finish
        drain.ignore(std::numeric_limits<std::streamsize>::max());
        // Destroying a std::thread that has not been joined ends the program, so the writer is
        // joined before the exception is passed on. The drain above comes first because join would
        // wait forever for a writer that is still blocked on the pipe.
        writer.join();
        throw;
    }
    writer.join();
    for (const LogData& got : {las::load(regular), from_pipe}) {
        // Plain == is enough here because neither column contains NaN. The regular file and the
        // pipe are both held to the result of parsing the text in memory.
        ASSERT_EQ(got.index, want.index);
        ASSERT_EQ(got.curves.size(), 1u);
        EXPECT_EQ(got.curves[0].values, want.curves[0].values);
    }
}

namespace {

// A LAS 2.0 file: the given ~Well lines, curves D (the index), A, B and C, and data.
std::string las2(const std::string& well, const std::string& data, bool wrapped = false) {
    return std::string("~Version\n VERS. 2.0 :\n WRAP. ") + (wrapped ? "YES" : "NO") + " :\n~Well\n" + well +
           "~Curve\n D.M :\n A.u :\n B.u :\n C.u :\n~A\n" + data;
}

}  // namespace

TEST(Las2, WrappedRecordsStartAtTheirLoneIndexLine) {
    // Lines 1-11 are the header; the data starts on line 12.
    struct Case {
        // Four values make a record. After three values a lone number is the next depth in "short
        // record" (101, 4, 5, then 102) but the last value in "lone last value" (100, 1, 2, then
        // 3). Neither counting to four nor starting a record at each lone number satisfies both
        // cases. In "stream" the values are cut as 100 1 2 3, 101 4 5 6 and 102, and the last
        // record is filled with NaN.
        const char* what;
        std::string data;
        std::vector<std::vector<double>> cols;  // D, A, B, C
        std::string warning;                    // empty: none
    } cases[] = {
        {"whole records", "100\n1 2 3\n101\n4 5 6\n", {{100, 101}, {1, 4}, {2, 5}, {3, 6}}, ""},
        // A short record is filled; the records after it keep their own values.
        {"short record",
         "100\n1 2 3\n101\n4 5\n102\n7 8 9\n",
         {{100, 101, 102}, {1, 4, 7}, {2, 5, 8}, {3, NaN, 9}},
         "1 wrapped record(s) do not hold one value per curve (4): short records are filled with NaN, long ones "
         "cut; the first, at depth 101 on line 14, holds 3"},
        {"long records",
         "100\n1 2 3 4\n101\n5 6\n7 8\n102\n9 10 11\n",
         {{100, 101, 102}, {1, 5, 9}, {2, 6, 10}, {3, 7, 11}},
         "2 wrapped record(s) do not hold one value per curve (4): short records are filled with NaN, long ones "
         "cut; the first, at depth 100 on line 12, holds 5"},
        // A record whose last line holds one value: that value ends the record.
        {"lone last value", "100\n1 2\n3\n101\n4 5\n6\n", {{100, 101}, {1, 4}, {2, 5}, {3, 6}}, ""},
        // The index not alone on its line: one stream of values, cut every four.
        {"stream",
         "100 1\n2 3 101\n4 5 6\n102\n",
         {{100, 101, 102}, {1, 4, NaN}, {2, 5, NaN}, {3, 6, NaN}},
         "1 wrapped record(s) do not hold one value per curve (4): short records are filled with NaN, long ones "
         "cut; the first, at depth 102 on line 15, holds 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LogData d = las::parse(las2(" NULL. -999.25 :\n", c.data, true));
        EXPECT_TRUE(same_values(d.index, c.cols[0]));
        ASSERT_EQ(d.curves.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(same_values(d.curves[k].values, c.cols[k + 1])) << k;
        // The complete list is compared, so a case without a warning also fails on an unexpected
        // one, and two faulty records must still give a single text that names the first.
        EXPECT_EQ(d.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    }
}

TEST(LasFiles, WrappedRealFileWithAShortRecordKeepsTheOthersInPlace) {
    // The wrapped sample with one value taken out of its first record: the second
    // record reads as it stands in the file.
    const std::string path = test_support::shared_data("las/2.0_sample_2.0_wrapped.las");
    if (path.empty()) REVAZUV_SHARED_DATA_ABSENT() << "shared data absent";
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const LogData whole = las::parse(text);
    // The untouched file must read without warnings; otherwise the single warning expected later
    // could not be put down to the removed value.
    EXPECT_TRUE(whole.warnings.empty());
    const std::string first_values = "  -999.2500  2692.7075";
    const std::size_t at = text.find(first_values);
    ASSERT_NE(at, std::string::npos);
    // The search uses the first two values of the record together to find the right place, but
    // only the first of them is erased, with its leading blanks. The line keeps its other values,
    // so the record drops from 36 values, the index included, to 35.
    text.erase(at, std::string("  -999.2500").size());  // the record at 910 loses its first value
    const LogData cut = las::parse(text);
    ASSERT_EQ(cut.index, whole.index);
    ASSERT_EQ(cut.curves.size(), whole.curves.size());
    // Row 1 is compared for each curve, through same_values because some samples are null. If the
    // records were cut purely by count, the missing value would pull the second record's depth and
    // samples one place forward.
    for (std::size_t k = 0; k < cut.curves.size(); ++k)
        EXPECT_TRUE(same_values({cut.curves[k].values[1]}, {whole.curves[k].values[1]})) << cut.curves[k].mnemonic;
    EXPECT_EQ(cut.curves[0].values[0], 2692.7075);  // shifted within its own record only
    // The shift by one leaves the last curve of the short record without a value, and that is
    // where the NaN goes.
    EXPECT_TRUE(std::isnan(cut.curves.back().values[0]));
    ASSERT_EQ(cut.warnings.size(), 1u);
    EXPECT_NE(cut.warnings[0].find("the first, at depth 910 on line 60, holds 35"), std::string::npos)
        << cut.warnings[0];
}

TEST(Las, RowsOfAnotherLengthAreFilledOrCutWithOneWarning) {
    const LogData d = las::parse(las2("", "100 1 2 3\n101 4\n102 5 6 7 8\n103 9 10 11\n"));
    EXPECT_TRUE(same_values(d.index, {100, 101, 102, 103}));
    // Row 101 holds two values and row 102 five; both keep the values that do have a curve. In the
    // last curve this gives NaN for the short row and 7 for the long one, whose 8 is cut. The two
    // rows share one warning, which describes the first of them.
    EXPECT_TRUE(same_values(d.curves.at(0).values, {1, 4, 5, 9}));
    EXPECT_TRUE(same_values(d.curves.at(2).values, {3, NaN, 7, 11}));
    EXPECT_EQ(d.warnings,
              std::vector<std::string>{"2 data row(s) do not hold one value per curve (4): short rows are "
                                       "filled with NaN, long ones cut; the first, at depth 101 on line 12, "
                                       "holds 2"});
    // Rows that all agree: no warning.
    EXPECT_TRUE(las::parse(las2("", "100 1 2 3\n101 4 5 6\n")).warnings.empty());
}

// The extra columns are those that the shortest row still holds. Rows of 7 and 6 values against 4
// definitions give two extra curves, and the seventh value is cut. Rows of 5 and 4 give none, so
// the 4 of the longer row is lost and only the length warning appears. In the comma case a defined
// curve is already called UNKNOWN, so the added one is numbered :2.
TEST(Las, DataColumnsBeyondTheCurvesAreKeptAsUnknownCurves) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> mnemonics;
        std::vector<double> last;  // values of the last curve
        std::vector<std::string> warnings;
    } cases[] = {
        {"one extra column",
         las2("", "100 1 2 3 4\n101 5 6 7 8\n"),
         {"A", "B", "C", "UNKNOWN"},
         {4, 8},
         {"1 data column(s) beyond the 4 defined curves kept as 'UNKNOWN'"}},
        // Each row offers what it holds; the shortest row decides; longer ones are cut.
        {"two extra columns, one row longer",
         las2("", "100 1 2 3 4 5 6\n101 5 6 7 8 9\n"),
         {"A", "B", "C", "UNKNOWN", "UNKNOWN:2"},
         {5, 9},
         {"1 data row(s) do not hold one value per curve (6): short rows are filled with NaN, long ones cut; the "
          "first, at depth 100 on line 11, holds 7",
          "2 data column(s) beyond the 4 defined curves kept as 'UNKNOWN', 'UNKNOWN:2'"}},
        {"one row without the extra value",
         las2("", "100 1 2 3 4\n101 5 6 7\n"),
         {"A", "B", "C"},
         {3, 7},
         {"1 data row(s) do not hold one value per curve (4): short rows are filled with NaN, long ones cut; the "
          "first, at depth 100 on line 11, holds 5"}},
        {"LAS 3.0 comma rows, a trailing comma is no column",
         "~Version\n VERS. 3.0 :\n DLM. COMMA :\n~Log_Definition\n DEPT.M :\n UNKNOWN.u :\n~Log_Data\n1,2,3,\n4,,6,\n",
         {"UNKNOWN", "UNKNOWN:2"},
         {3, 6},
         {"1 data column(s) beyond the 2 defined curves kept as 'UNKNOWN:2'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LogData d = las::parse(c.text);
        std::vector<std::string> names;
        for (const auto& curve : d.curves) names.push_back(curve.mnemonic);
        EXPECT_EQ(names, c.mnemonics);
        EXPECT_TRUE(same_values(d.curves.back().values, c.last));
        EXPECT_EQ(d.warnings, c.warnings);
    }
}

TEST(Las, DepthEqualToNullIsKeptOnlyWhereTheHeaderPlacesADepth) {
    // Rows 101, NULL, 103 with NULL -999.25 unless the header says otherwise.
    struct Case {
        const char* what;
        std::string well;
        std::vector<double> index;
        std::string warning;
    } cases[] = {
        {"outside STRT..STOP",
         " STRT.M 101 :\n STOP.M 103 :\n STEP.M 1 :\n NULL. -999.25 :\n",
         {101, 103},
         "1 row(s) whose depth is the NULL value -999.25 dropped: it is no depth of the header's range (STRT 101 to "
         "STOP 103 by STEP 1)"},
        {"no STRT or STOP",
         " NULL. -999.25 :\n",
         {101, 103},
         "1 row(s) whose depth is the NULL value -999.25 dropped: it is no depth of the header's range (no STRT and "
         "STOP in the header)"},
        {"STRT or STOP is itself NULL",
         " STRT.M -999.25 :\n STOP.M 103 :\n NULL. -999.25 :\n",
         {101, 103},
         "1 row(s) whose depth is the NULL value -999.25 dropped: it is no depth of the header's range (no STRT and "
         "STOP in the header)"},
        // Bottom-up (STRT above STOP, negative STEP) and on the sequence: a depth.
        {"on the step sequence", " STRT.M 104 :\n STOP.M 100 :\n STEP.M -1 :\n NULL. 102 :\n", {101, 102, 103}, ""},
        {"off the step sequence",
         " STRT.M 100 :\n STOP.M 104 :\n STEP.M 0.3 :\n NULL. 102 :\n",
         {101, 103},
         "1 row(s) whose depth is the NULL value 102 dropped: it is no depth of the header's range (STRT 100 to "
         "STOP 104 by STEP 0.3)"},
        {"STEP 0: within the range",
         " STRT.M 100 :\n STOP.M 104 :\n STEP.M 0 :\n NULL. 101.5 :\n",
         {101, 101.5, 103},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cuts the NULL value out of the case's own header text so that the data row repeats it
        // exactly. From " NULL. -999.25 :" it takes the eight characters between the '.' and the
        // blank before the colon, a leading blank included.
        const std::string null = c.well.substr(c.well.find("NULL.") + 5,
                                               c.well.find(" :\n", c.well.find("NULL.")) - c.well.find("NULL.") - 5);
        for (const char* version : {"2.0", "3.0"}) {
            SCOPED_TRACE(version);
            const std::string text = std::string("~Version\n VERS. ") + version + " :\n~Well\n" + c.well +
                                     "~Curve\n D.M :\n A.u :\n~A\n101 1\n" + null + " 2\n103 3\n";
            const LogData d = las::parse(text);
            EXPECT_TRUE(same_values(d.index, c.index));
            EXPECT_EQ(d.curves.at(0).values.size(), c.index.size());
            // Dropping a row must take its curve sample along. The last sample is still 3, the
            // value next to depth 103, which would not hold if only the index lost an entry.
            EXPECT_EQ(d.curves[0].values.back(), 3);
            EXPECT_EQ(d.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        }
    }
}

// The unit or the mnemonic alone is enough to refuse a time index, in either case of letters. In
// the row starting with x, the unreadable depth is left out of the comparison, so 100 and 100
// count as not advancing. The LAS 3.0 check has a depth curve in its second column and is still
// refused: the first column is the index and no other is tried.
TEST(Las, TimeIndexAndIndexThatDoesNotAdvanceAreRefused) {
    struct Case {
        const char* index_def;
        const char* rows;
        const char* error;  // after "parse error: LAS: "
    } cases[] = {
        {"TIME.S", "0 1\n1 2\n", "index curve 'TIME' is indexed by time (unit 'S'), not depth"},
        {"ETIM.s", "0 1\n1 2\n", "index curve 'ETIM' is indexed by time (unit 's'), not depth"},
        {"X.ms", "0 1\n1 2\n", "index curve 'X' is indexed by time (unit 'ms'), not depth"},
        {"X.Min", "0 1\n1 2\n", "index curve 'X' is indexed by time (unit 'Min'), not depth"},
        {"X.HR", "0 1\n1 2\n", "index curve 'X' is indexed by time (unit 'HR'), not depth"},
        {"X.D", "0 1\n1 2\n", "index curve 'X' is indexed by time (unit 'D'), not depth"},
        {"X.hhmmss", "0 1\n1 2\n", "index curve 'X' is indexed by time (unit 'hhmmss'), not depth"},
        {"TIME.", "0 1\n1 2\n", "index curve 'TIME' is indexed by time, not depth"},
        {"etim.", "0 1\n1 2\n", "index curve 'etim' is indexed by time, not depth"},
        {"DATE.", "20200101 1\n", "index curve 'DATE' is indexed by time, not depth"},
        {"BATT.V", "0 1\n0 2\n0 3\n", "index curve 'BATT' does not advance"},
        {"DEPT.M", "100 1\nx 2\n100 3\n", "index curve 'DEPT' does not advance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index_def);
        EXPECT_EQ(parse_error(std::string("~Version\n VERS. 2.0 :\n~Curve\n ") + c.index_def + " :\n GR.GAPI :\n~A\n" +
                              c.rows),
                  std::string("parse error: LAS: ") + c.error);
    }
    // LAS 3.0 the same way; a single sample is a depth; a depth curve is not a time.
    EXPECT_EQ(parse_error("~Version\n VERS. 3.0 :\n~Log_Definition\n TIME.S :\n DEPT.FT :\n~Log_Data\n0 100\n1 101\n"),
              "parse error: LAS 3.0: index curve 'TIME' is indexed by time (unit 'S'), not depth");
    // All numbers of a one-row index are equal too, so the rule about advancing must apply only
    // from two numbers on.
    EXPECT_TRUE(same_values(las::parse("~Curve\n DEPT.M :\n GR.GAPI :\n~A\n100 1\n").index, {100}));
    EXPECT_TRUE(same_values(las::parse("~Curve\n DEPT.F :\n GR.GAPI :\n~A\n100 1\n101 2\n").index, {100, 101}));
}

TEST(Las, DecimalCommas) {
    // Data without any decimal point writes its decimals with a comma: read so.
    LogData d = las::parse(las2("", "1670 123,420 2550 -1,5e2\n1671 7 8,25 9\n"));
    // The data has no decimal point anywhere, so "123,420" is read as 123.42, and an exponent may
    // follow the comma: "-1,5e2" is -150. Whole numbers such as 2550 do not stand in the way of
    // this reading.
    EXPECT_TRUE(same_values(d.curves.at(0).values, {123.42, 7}));
    EXPECT_TRUE(same_values(d.curves.at(1).values, {2550, 8.25}));
    EXPECT_TRUE(same_values(d.curves.at(2).values, {-150, 9}));
    EXPECT_TRUE(d.warnings.empty());
    // Among decimal points a comma value is missing, with a warning naming its line.
    d = las::parse(las2("", "1670.0 123.45 2550 1\n1671.0 123,420 2550 2\n1672.0 1,5 2 3\n"));
    EXPECT_TRUE(same_values(d.curves.at(0).values, {123.45, NaN, NaN}));
    EXPECT_EQ(d.warnings, std::vector<std::string>{
                              "2 value(s) written with a decimal comma read as missing, the first '123,420' on "
                              "line 12 (a decimal comma is read only in the curves of a file that writes no "
                              "decimal point)"});
    // A file that writes its depths with a decimal comma, or separates values by
    // commas, is refused for what it is.
    EXPECT_EQ(parse_error(las2("", "1670,000 123,420 2550,000 0,450\n1670,125 123,450 2550,000 0,450\n")),
              "parse error: LAS: the depths of index curve 'D' are written with a decimal comma (line 11: "
              "'1670,000'); depths are read with a decimal point only");
    // Split at blanks, this row is a single piece with several commas, which cannot be one decimal
    // number. The refusal says that the separator is the trouble, and not just that the index has
    // no numeric depth.
    EXPECT_EQ(parse_error(las2("", "1670.0,123.4,2550,0.45\n1670.5,123.5,2551,0.46\n")),
              "parse error: LAS: the data rows are separated by commas, not blanks (line 11: "
              "'1670.0,123.4,2550,0.45')");
    // With no decimal point in the data, commas could be taken for decimal signs, but three of
    // them in one piece still mean separated values, so this is not reported as a depth with a
    // decimal comma.
    EXPECT_EQ(parse_error(las2("", "1670,123,2550,1\n")),
              "parse error: LAS: the data rows are separated by commas, not blanks (line 11: '1670,123,2550,1')");
}
