/*
 * Pins down how a coordinate-system label is picked out of small CrsMeta XML snippets, and which
 * error appears when none can be found. The first two tests write every snippet to a temporary
 * file and go through load_label, so reading, decoding and lookup are covered together; the last
 * one calls tag_value and attr_value directly on strings. Together the cases fix the search order:
 * label element, crs element, label attribute, name attribute.
 */
#include "io/crs_xml.hpp"

#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "testing/files.hpp"

using namespace revazuv;

TEST(CrsXml, LabelOrderTrimAndEntities) {
    struct Case {
        const char* name;
        std::string xml;
        std::string want;  // label, or the error text after the path
    } cases[] = {
        {"label element", "<?xml?><CrsMeta><Label>  ED50 / UTM zone 31N \n</Label></CrsMeta>", "ED50 / UTM zone 31N"},
        {"label before crs", "<crs>B</crs><LABEL>A</LABEL>", "A"},
        {"crs element", "<CrsMeta><CRS>EPSG:23031</CRS></CrsMeta>", "EPSG:23031"},
        {"element before attributes", "<CrsMeta label=\"attr\"><crs>elem</crs></CrsMeta>", "elem"},
        {"attributes only", "<CrsMeta Label=\"L\" name=\"N\"/>", "L"},
        {"name attribute", "<CrsMeta name=\"N\"/>", "N"},
        {"single quotes", "<CrsMeta label='single'/>", "single"},
        {"empty double quotes fall to single", "<CrsMeta label=\"\" x='1' label='s'/>", "s"},
        {"name ends a longer attribute", "<CrsMeta displayname=\"D\" name=\"N\"/>", "D"},
        {"opening tag with attributes is not the tag", "<label id=\"1\">x</label><crs>C</crs>", "C"},
        {"entities once, left to right",
         "<label>A &amp; B &lt;x&gt; &quot;q&quot; &apos;a&apos; &amp;lt; &bogus;</label>",
         "A & B <x> \"q\" 'a' &lt; &bogus;"},
        {"latin-1 leaves as UTF-8", "<label>Bras\xEDlia</label>", "Bras\xC3\xADlia"},
    };
    test_support::TempDir dir;
    for (const auto& c : cases) {
        auto path = dir.write("crs.xml", c.xml);
        EXPECT_EQ(crsmeta::load_label(path), c.want) << c.name;
    }
}

TEST(CrsXml, NothingFound) {
    test_support::TempDir dir;
    // An empty or blank label element ends the search. The first input has a usable crs element
    // right after it, yet the expected outcome is still the error.
    for (const char* xml : {"<label></label><crs>later</crs>", "<CrsMeta><Label>  \t </Label></CrsMeta>",
                            "<label>unclosed", "<CrsMeta label=\"\"/>", ""}) {
        auto path = dir.write("crs.xml", xml);
        try {
            crsmeta::load_label(path);
            // Reached only when load_label returns a label instead of throwing.
            ADD_FAILURE() << xml;
        } catch (const GeoError& e) {
            EXPECT_EQ(e.kind(), GeoKind::Parse);
            EXPECT_EQ(e.text(), "parse error: crsmeta '" + path + "': no CRS label found") << xml;
        }
    }
    EXPECT_THROW(crsmeta::load_label(dir.path("missing.xml")), GeoError);
}

TEST(CrsXml, Lookups) {
    EXPECT_EQ(crsmeta::tag_value("<A><Label>x</LABEL></A>", "label"), "x");
    // The only closing tag stands before the opening one, so no value is enclosed and the result
    // is nullopt, not an empty string.
    EXPECT_EQ(crsmeta::tag_value("</label>x<label>", "label"), std::nullopt);
    EXPECT_EQ(crsmeta::attr_value("<a label = \"x\" label='y'/>", "label"), "y");  // no blanks around '='
    EXPECT_EQ(crsmeta::attr_value("<a label=\"unclosed/>", "label"), std::nullopt);
    EXPECT_EQ(crsmeta::attr_value("<a NAME=\"Mixed Case\"/>", "name"), "Mixed Case");
}
