/*
 * Pins down how a project and its named wells, point sets and polygon sets behave: checks on the
 * display name and CRS, inserts that keep the first dataset, renames, deletes and listings. Each
 * test builds its own GeoData, so nothing carries over between tests, but steps inside one test
 * often build on the steps before. Element tags are stored by name alone, apart from the datasets,
 * so several tests follow them through a rename or delete. Refusals are compared by their full
 * text, which makes the wording part of what is tested.
 */
#include "manager/project.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;
using ::testing::ElementsAre;

// Returns the keys in iteration order, so the comparisons below check the order of a map as well
// as its contents.
template <class Map>
std::vector<std::string> keys(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map) out.push_back(k);
    return out;
}

// The z value marks the set: reading it back tells which of several inserted sets is the one
// stored.
PointSet points_with_z(double z) { return PointSet::from_coords({Point3{0, 0, z}}); }

// The unit is the one thing a new project is given. The optional fields must be absent, not empty
// strings, because an empty display name or CRS is refused by the setters.
TEST(ProjectRecord, NewProjectIsEmpty) {
    GeoData p(Unit::Feet);
    EXPECT_EQ(p.unit(), Unit::Feet);
    EXPECT_FALSE(p.created());
    EXPECT_FALSE(p.display_name());
    EXPECT_FALSE(p.crs());
    EXPECT_FALSE(p.owner());
    EXPECT_FALSE(p.curve_aliases());
    EXPECT_TRUE(p.tags().empty());
    EXPECT_TRUE(p.well_map().empty());
    EXPECT_TRUE(p.point_map().empty());
    EXPECT_TRUE(p.polygon_map().empty());
    EXPECT_TRUE(p.strat_order().empty());
    EXPECT_TRUE(p.strat_hints().empty());
    EXPECT_TRUE(p.element_tags().empty());
    EXPECT_TRUE(p.model_sections().empty());
    EXPECT_TRUE(p.assets().empty());
    EXPECT_TRUE(p.wells().empty());
}

TEST(ProjectRecord, DisplayNameAndCrsMustBeTrimmed) {
    GeoData p(Unit::Metres);
    p.set_display_name("Field A");
    p.set_crs("ED50 / UTM 31N");
    struct Case {
        std::optional<std::string> value;
        bool ok;
    };
    // Refused values are the empty string and those with white space at either end, including two
    // UTF-8 encoded spaces that an ASCII-only check would let through. White space inside, as in
    // "a b", is allowed, and nullopt clears the field.
    const std::vector<Case> cases = {
        {std::nullopt, true},     {"x", true},          {"a b", true}, {"", false}, {" x", false},
        {"x\t", false},           {"x\xc2\xa0", false},  // U+00A0 is white space too
        {"\xe2\x80\x83x", false},                        // U+2003 EM SPACE
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<none>"));
        // Both fields start as "old" in a fresh project, so a refused call that had already
        // changed its field would show up in the last two checks.
        GeoData q(Unit::Metres);
        q.set_display_name("old");
        q.set_crs("old");
        if (c.ok) {
            q.set_display_name(c.value);
            q.set_crs(c.value);
            EXPECT_EQ(q.display_name(), c.value);
            EXPECT_EQ(q.crs(), c.value);
            continue;
        }
        EXPECT_EQ(catch_geo([&] { q.set_display_name(c.value); }).text(),
                  "parse error: project display name must be null or a non-empty, trimmed string");
        EXPECT_EQ(catch_geo([&] { q.set_crs(c.value); }).text(),
                  "parse error: project CRS must be null or a non-empty, trimmed string");
        EXPECT_EQ(q.display_name(), "old");
        EXPECT_EQ(q.crs(), "old");
    }
}

TEST(ProjectCatalogue, LoadersKeepAnExistingDataset) {
    GeoData p(Unit::Metres);
    const PointSet& first = p.insert_points("A", points_with_z(1));
    // The second insert returns a reference to the set already stored, and its own points are
    // discarded: z stays 1, not 2.
    const PointSet& again = p.insert_points("A", points_with_z(2));
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(p.points("A")->points[0].z, 1);
    const Well& w = p.insert_well("W", Well("W", {1, 2}, 30));
    // The same rule for wells: the address is that of the first well, so the name, head and KB
    // passed here have no effect.
    EXPECT_EQ(&p.insert_well("W", Well("other", {}, 0)), &w);
    EXPECT_EQ(p.well("W")->name(), "W");
    EXPECT_EQ(p.well("w"), nullptr);  // names are case-sensitive
    EXPECT_EQ(p.well(" W"), nullptr);
}

TEST(ProjectCatalogue, RenameWithinFamily) {
    GeoData p(Unit::Metres);
    p.insert_points("A", points_with_z(1));
    p.insert_points("C", points_with_z(3));
    p.set_element_tags("A", {"t1"});
    // The renamed set moves to the end: A, C becomes C, B. Its points and its tags go with it to
    // the new name.
    p.rename_points("A", "B");
    EXPECT_EQ(keys(p.point_map()), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(p.points("B")->points[0].z, 1);
    EXPECT_EQ(keys(p.element_tags()), std::vector<std::string>{"B"});

    struct Case {
        std::function<void()> call;
        std::string text;
    };
    p.insert_well("W1", Well("W1", {}, 0));
    p.insert_polygons("P", PolygonSet{});
    // The cases share p and run in this order, so they can't be shuffled freely. In the third, W1
    // becomes W1x, renaming W1x to itself passes although the destination exists, and the last
    // call fails. The fourth then needs W1x to be there to collide with. Where calls are joined by
    // commas, the earlier ones must succeed, or the text caught would be a different one.
    const std::vector<Case> errors = {
        {[&] { p.rename_points("B", "C"); }, "parse error: rename_point set: destination 'C' already exists"},
        {[&] { p.rename_points("X", "Y"); }, "not found: point set 'X'"},
        {[&] { p.rename_well("W1", "W1x"), p.rename_well("W1x", "W1x"), p.rename_well("nope", "W9"); },
         "not found: well 'nope'"},
        {[&] { p.insert_well("W2", Well("W2", {}, 0)), p.rename_well("W2", "W1x"); },
         "parse error: rename_well: destination 'W1x' already exists"},
        {[&] { p.rename_polygons("Q", "R"); }, "not found: polygon set 'Q'"},
        {[&] { p.insert_polygons("R", PolygonSet{}), p.rename_polygons("P", "R"); },
         "parse error: rename_polygon set: destination 'R' already exists"},
    };
    for (const auto& e : errors) EXPECT_EQ(catch_geo(e.call).text(), e.text);

    // Renaming to itself succeeds even when nothing has the name.
    EXPECT_NO_THROW(p.rename_points("ghost", "ghost"));
    // The well's own name follows the rename.
    EXPECT_EQ(p.well("W1x")->name(), "W1x");
}

TEST(ProjectCatalogue, AStoredWellCarriesItsKey) {
    GeoData p(Unit::Metres);
    // The key given to insert_well replaces the name the well was built with.
    EXPECT_EQ(p.insert_well("W", Well("other", {}, 0)).name(), "W");

    // A file saved before renames moved the stored name: its record says "Old" under
    // the section name "New". Opened, the well carries the name it is found by.
    test_support::TempDir dir;
    const std::string path = dir.path("renamed.oproj");
    // to_section writes the record with the name "Old"; changing just the section's name
    // afterwards makes the two disagree.
    format::Section section = Well("Old", {}, 0).to_section();
    section.name = "New";
    format::write(path, R"({"unit":"Metres"})", project::kAppVersion, {section});
    const GeoData opened = GeoData::open(path);
    EXPECT_EQ(opened.well("New")->name(), "New");
}

TEST(ProjectCatalogue, FamiliesAreSeparateButTagsAreShared) {
    GeoData p(Unit::Metres);
    p.insert_points("A", points_with_z(1));
    p.insert_well("W", Well("W", {}, 0));
    p.set_element_tags("A", {"points-tag"});
    p.set_element_tags("W", {"well-tag"});
    // Tags have one entry per name, so the well's tags overwrite those of the point set: A held
    // "points-tag" and now holds "well-tag".
    p.rename_well("W", "A");  // a point set is called A too: allowed
    EXPECT_NE(p.well("A"), nullptr);
    EXPECT_NE(p.points("A"), nullptr);
    EXPECT_THAT(keys(p.element_tags()), ElementsAre("A"));
    EXPECT_THAT(p.element_tags().at("A"), ElementsAre("well-tag"));

    // Deleting the well removes the tags of the point set that shares its name.
    EXPECT_TRUE(p.delete_well("A"));
    EXPECT_TRUE(p.element_tags().empty());
    // With the well gone a second delete returns false, and it doesn't fall through to the point
    // set of the same name.
    EXPECT_FALSE(p.delete_well("A"));
    EXPECT_NE(p.points("A"), nullptr);
}

TEST(ProjectCatalogue, ElementTagsFollowRenames) {
    ElementTags tags;
    tags.insert({"a", {"1"}});
    tags.insert({"b", {"2"}});
    tags.insert({"c", {"3"}});
    // The entry for c takes the tags of a, and a disappears, so three entries become two.
    rename_element_tags(tags, "a", "c");  // replaces c in place
    EXPECT_THAT(keys(tags), ElementsAre("b", "c"));
    EXPECT_THAT(tags.at("c"), ElementsAre("1"));
    rename_element_tags(tags, "zz", "b");  // no entry for the old name: b stays
    EXPECT_THAT(tags.at("b"), ElementsAre("2"));
    rename_element_tags(tags, "b", "d");
    EXPECT_THAT(keys(tags), ElementsAre("c", "d"));

    GeoData p(Unit::Metres);
    // Tags can be set for names that no dataset has. Setting them again replaces the whole list,
    // here an empty one, and a repeated tag is kept twice.
    p.set_element_tags("nothing-here", {});
    p.set_element_tags("x", {"a"});
    p.set_element_tags("nothing-here", {"b", "b"});
    EXPECT_THAT(keys(p.element_tags()), ElementsAre("nothing-here", "x"));
    EXPECT_THAT(p.element_tags().at("nothing-here"), ElementsAre("b", "b"));
}

TEST(ProjectCatalogue, DeleteKeepsOrderOfOthers) {
    GeoData p(Unit::Metres);
    for (const char* n : {"a", "b", "c"}) p.insert_polygons(n, PolygonSet{});
    p.set_element_tags("b", {"t"});
    EXPECT_TRUE(p.delete_polygons("b"));
    EXPECT_THAT(keys(p.polygon_map()), ElementsAre("a", "c"));
    EXPECT_TRUE(p.element_tags().empty());
    // "a" is still present, but as a polygon set, so deleting a point set of that name finds
    // nothing.
    EXPECT_FALSE(p.delete_points("a"));
}

TEST(ProjectCatalogue, WellsViewsAndListings) {
    GeoData p(Unit::Metres);
    p.insert_well("W1", Well("W1", {}, 0));
    p.insert_well("W2", Well("W2", {}, 0));
    // The view follows the ids asked for: the unknown X is left out and W2 appears twice, giving
    // two pointers to the same stored well.
    const std::vector<std::string> ids = {"W2", "X", "W2"};
    auto view = p.wells_by_ids(ids).iter();
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view[0], p.well("W2"));
    EXPECT_EQ(view[1], p.well("W2"));
    auto all = p.wells().iter();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->name(), "W1");
    // The map lists the wells by key in insertion order.
    std::vector<std::pair<std::string, const Well*>> named;
    // Binding by reference matters here: the address taken must be that of the stored well for the
    // comparison with p.well to hold.
    for (const auto& [key, well] : p.well_map()) named.emplace_back(key, &well);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[1].first, "W2");
    EXPECT_EQ(named[1].second, p.well("W2"));
}

}  // namespace
}  // namespace revazuv
