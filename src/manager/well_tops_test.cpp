/*
 * Checks the project-level tops by writing small Petrel files to a temporary directory, loading
 * them and reading back wells, bores, contacts and the stratigraphic order. One fixture supplies a
 * file whose picks cover the routing cases, while the other builds a project in memory for
 * listing, deleting and replacing a top. Free tests cover the hints, whose failures must leave the
 * project as it was. Failing calls go through a helper that hands back the error, so that its text
 * or kind can be compared.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manager/project.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;
using ::testing::ElementsAre;

// One row of the generated file. Tests fill it by position: well, kind, name, then MD.
struct Pick {
    std::string well, kind, name;
    double md;
};

// A Petrel well-tops export: MD is the 7th token, then kind, name and well.
std::string petrel_text(const std::vector<Pick>& picks) {
    std::string s =
        "# Petrel well tops\nVERSION 2\nBEGIN HEADER\nX\nY\nZ\nTWT\nTWT auto\nZ auto\nMD\nZone\nType\n"
        "Surface\nWell\nEND HEADER\n";
    // Only MD, kind, name and well vary; the other columns are constants. Name and well are quoted
    // because they may hold spaces, as in "A-7 ST2".
    for (const auto& p : picks)
        s += fmt::format("456000 6780000 -1500 0 0 0 {} 0 {} \"{}\" \"{}\"\n", p.md, p.kind, p.name, p.well);
    return s;
}

// A vertical well below (100, 200) with KB 10, positioned from MD 0 to 2000.
Well vertical_well(const std::string& name) {
    // With KB 10 the elevation is 10 minus MD, so MD 500 lies at z -490.
    Well w(name, WellHead{100, 200}, 10);
    w.main_mut().add_trajectory(TrajectoryInput::survey({{0, 0, 0}, {2000, 0, 0}}));
    return w;
}

// Returns a copy. The well and bore must exist, since both lookups are dereferenced unchecked; an
// empty bore label means the main bore.
std::vector<Top> tops_of(const GeoData& p, const std::string& well, const std::string& bore) {
    return p.well(well)->sidetrack(bore)->tops();
}

// The picks mix a loaded well, an unloaded one, a sidetrack name, a well name that merely starts
// alike, three spellings of the horizon kind, a contact and a fault.
class WellTopsFile : public ::testing::Test {
protected:
    // Must be declared before the path, as must the picks: members are initialised in declaration
    // order and the path is built from both.
    test_support::TempDir tmp;
    // For a project with A-7 but not B-2, four horizon picks can land: Top A, Top B and Top C of
    // A-7, and Top A of A-7 ST2.
    const std::vector<Pick> picks = {
        {"A-7", "Horizon", "Top A", 1000},     {"A-7", "Horizon", "Top B", 1100}, {"B-2", "Horizon", "Top A", 2000},
        {"B-2", "Horizon", "Top X", 2050},     {"B-2", "horizon", "Top B", 2100}, {"A-7", "HORIZON", "Top C", 1200},
        {"A-7 ST2", "Horizon", "Top A", 1010}, {"A-72", "Horizon", "Top A", 900}, {"A-7", "Other", "OWC", 1150},
        {"A-7", "Fault", "F1", 1120},
    };
    std::string path = tmp.write("tops.txt", petrel_text(picks));
};

TEST_F(WellTopsFile, RoutesPicksToLoadedWellsAndBores) {
    GeoData p(Unit::Metres);
    Well a7 = vertical_well("A-7");
    // Creates the bore without a trajectory, which is enough for the suffix "ST2" to find it.
    a7.sidetrack_mut("ST2");
    p.insert_well("A-7", std::move(a7));
    p.insert_well("C-1", vertical_well("C-1"));

    // Three picks on the main bore and one on ST2. The contact is stored but not counted, and the
    // fault is ignored.
    EXPECT_EQ(p.load_well_tops(path), 4u);  // B-2 is not loaded; A-72 is another well
    EXPECT_THAT(tops_of(p, "A-7", ""), ElementsAre(Top{"Top A", 1000}, Top{"Top B", 1100}, Top{"Top C", 1200}));
    EXPECT_THAT(tops_of(p, "A-7", "ST2"), ElementsAre(Top{"Top A", 1010}));
    EXPECT_THAT(p.well("A-7")->main().contacts(), ElementsAre(FluidContact{"OWC", 1150}));
    EXPECT_TRUE(tops_of(p, "C-1", "").empty());

    // The order is merged from every well of the file, B-2 included.
    const std::vector<std::string> order = {"Top A", "Top X", "Top B", "Top C"};
    // A-7 gives A, B, C and B-2 gives A, X, B, so X falls between A and B.
    EXPECT_EQ(p.strat_order(), order);
    EXPECT_EQ(p.well("A-7")->sidetrack("ST2")->strat_order(), order);
    // C-1 received no picks, yet it carries the project's order.
    EXPECT_EQ(p.well("C-1")->main().strat_order(), order);

    // A second load adds every pick again.
    EXPECT_EQ(p.load_well_tops(path), 4u);
    EXPECT_EQ(tops_of(p, "A-7", "").size(), 6u);
    EXPECT_EQ(p.well("A-7")->main().contacts().size(), 2u);
}

// The A-7 ST2 pick at 1010 joins the main bore and sorts between 1000 and 1100. The count stays at
// four because falling back still assigns the pick.
TEST_F(WellTopsFile, MissingBoreFallsBackToMainBore) {
    GeoData p(Unit::Metres);
    p.insert_well("A-7", vertical_well("A-7"));
    EXPECT_EQ(p.load_well_tops(path), 4u);
    EXPECT_THAT(tops_of(p, "A-7", ""),
                ElementsAre(Top{"Top A", 1000}, Top{"Top A", 1010}, Top{"Top B", 1100}, Top{"Top C", 1200}));
}

// Insertion order decides, not the closest match: "A_1" reads as well A with suffix "1" before the
// key "A_1" is tried.
TEST(WellTops, FirstMatchingWellWins) {
    test_support::TempDir tmp;
    std::string path = tmp.write("t.txt", petrel_text({{"A_1", "Horizon", "T", 5}}));
    GeoData p(Unit::Metres);
    p.insert_well("A", Well("A", {}, 0));
    p.insert_well("A_1", Well("A_1", {}, 0));
    EXPECT_EQ(p.load_well_tops(path), 1u);
    // Well A matches first; it has no bore "1", so the pick lands on its main bore.
    EXPECT_THAT(tops_of(p, "A", ""), ElementsAre(Top{"T", 5}));
    EXPECT_TRUE(tops_of(p, "A_1", "").empty());
}

// Upper Sand top on W1, Base Shale top on W2: no well holds both names, so without a
// hint they keep their first appearance.
std::string unordered_tops(const test_support::TempDir& tmp) {
    return tmp.write("t.txt",
                     petrel_text({{"W1", "Horizon", "Upper Sand top", 10}, {"W2", "Horizon", "Base Shale top", 10}}));
}

TEST(WellTops, HintsSteerTheOrderAndFailWithoutChange) {
    test_support::TempDir tmp;
    const std::string path = unordered_tops(tmp);
    GeoData p(Unit::Metres);
    p.insert_well("W1", vertical_well("W1"));
    // "<" puts its left side above its right. Both sides are partial names, and "sand" finds
    // "Upper Sand top" despite its case. Without the hint, Upper Sand would come first.
    p.strat_hint("Base Shale < sand");
    // W2 is not loaded, so one pick is assigned, but its Base Shale top still appears in the
    // order.
    EXPECT_EQ(p.load_well_tops(path), 1u);
    EXPECT_THAT(p.strat_order(), ElementsAre("Base Shale top", "Upper Sand top"));
    EXPECT_THAT(p.strat_hints(), ElementsAre(StratHintPair{"Base Shale", "sand"}));  // hints are kept

    GeoData q(Unit::Metres);
    q.insert_well("W1", vertical_well("W1"));
    // Both names in the file contain "top", so this side cannot be resolved to one of them.
    q.add_strat_hint("top", "Base Shale");
    auto e = catch_geo([&] { q.load_well_tops(path); });
    EXPECT_EQ(e.text(),
              "parse error: strat hint entry 'top' is ambiguous \u2014 matches Upper Sand top, Base Shale top "
              "(disambiguate the IngestSpec strat_hints / strat_hint entry)");
    // W1's pick had a valid route, but the hint failed before any pick was added.
    EXPECT_TRUE(tops_of(q, "W1", "").empty());
    EXPECT_TRUE(q.strat_order().empty());

    EXPECT_EQ(catch_geo([&] { q.strat_hint("A B"); }).text(),
              "parse error: strat hint 'A B' must contain '<' (above) or '>' (below)");
    // Still just the hint added earlier; the malformed spec left nothing behind.
    EXPECT_EQ(q.strat_hints().size(), 1u);
    // These names match no top, but adding does not resolve them: 1 + 2 = 3 hints.
    q.add_strat_hints(StratHints({{"x", "y"}, {"y", "z"}}));
    EXPECT_EQ(q.strat_hints().size(), 3u);
}

// Wraps a single pair as the hints offered with one load.
StratHints one_hint(std::string above, std::string below) {
    return StratHints(std::vector<StratHints::Pair>{{std::move(above), std::move(below)}});
}

// The two failures come from different stages, hint resolution and reading the file, and neither
// may leave the offered hint in the project.
TEST(WellTops, OfferedHintsAreKeptOnlyWhenTheLoadSucceeds) {
    test_support::TempDir tmp;
    const std::string path = unordered_tops(tmp);
    GeoData p(Unit::Metres);
    p.insert_well("W1", vertical_well("W1"));
    p.add_strat_hint("Base Shale", "Upper Sand");

    // An offered hint that resolves to nothing fails the load, and the project keeps
    // neither it nor anything else of the load.
    EXPECT_EQ(catch_geo([&] { p.load_well_tops(path, one_hint("Upper Sand", "Nowhere")); }).text(),
              "parse error: strat hint entry 'Nowhere': no loaded well top matches it (from the IngestSpec "
              "strat_hints / strat_hint hints)");
    // Reading precedes resolution, so the error is of kind Io although "a" and "b" would not
    // resolve either.
    EXPECT_EQ(catch_geo([&] { p.load_well_tops(tmp.path("missing.txt"), one_hint("a", "b")); }).kind(), GeoKind::Io);
    EXPECT_THAT(p.strat_hints(), ElementsAre(StratHintPair{"Base Shale", "Upper Sand"}));
    EXPECT_TRUE(tops_of(p, "W1", "").empty());
    EXPECT_TRUE(p.strat_order().empty());

    // Offered hints join the stored ones on success.
    EXPECT_EQ(p.load_well_tops(path, one_hint("shale", "sand")), 1u);
    // Both pairs resolve to the same two tops, yet both are kept, in the order stored and then
    // offered.
    EXPECT_THAT(p.strat_hints(),
                ElementsAre(StratHintPair{"Base Shale", "Upper Sand"}, StratHintPair{"shale", "sand"}));
    EXPECT_THAT(p.strat_order(), ElementsAre("Base Shale top", "Upper Sand top"));

    // ... and steer the load on their own (without hints the file order holds).
    GeoData q(Unit::Metres);
    q.insert_well("W1", vertical_well("W1"));
    // Nothing is stored in this project, so the reversed order can come only from the offered
    // hint.
    q.load_well_tops(path, one_hint("Base Shale", "Upper Sand"));
    EXPECT_THAT(q.strat_order(), ElementsAre("Base Shale top", "Upper Sand top"));
}

// A file with contacts alone still counts as a successful load, but it assigns no horizon picks
// and leaves an empty order.
TEST(WellTops, NoHorizonPicks) {
    test_support::TempDir tmp;
    std::string path = tmp.write("t.txt", petrel_text({{"W1", "Other", "GOC", 10}}));
    GeoData p(Unit::Metres);
    p.insert_well("W1", vertical_well("W1"));
    // Gives the load an existing order to replace, so that the empty result below is a real
    // change.
    p.set_strat_order({"old"});
    EXPECT_EQ(p.load_well_tops(path), 0u);
    EXPECT_TRUE(p.strat_order().empty());
    EXPECT_THAT(p.well("W1")->main().contacts(), ElementsAre(FluidContact{"GOC", 10}));

    // Without horizon picks there are no names to match, so any stored hint makes the load fail.
    p.add_strat_hint("A", "B");
    EXPECT_EQ(catch_geo([&] { p.load_well_tops(path); }).text(),
              "parse error: strat hint entry 'A': no loaded well top matches it (from the IngestSpec strat_hints / "
              "strat_hint hints)");
    // The failed load did not add the contact a second time.
    EXPECT_EQ(p.well("W1")->main().contacts().size(), 1u);
    EXPECT_EQ(catch_geo([&] { p.load_well_tops(tmp.path("none.txt")); }).kind(), GeoKind::Io);
}

// "Top A" occurs four times in mixed case: W1 main at 500 and 2500, ST1 at 75 and W2 at 2. Only
// the first and the ST1 one have a position.
class ProjectTops : public ::testing::Test {
protected:
    void SetUp() override {
        Well w1 = vertical_well("W1");
        // Given out of MD order, as adding sorts them. MD 2500 lies past the trajectory's end at
        // 2000.
        w1.main_mut().add_tops({{"Top A", 500}, {"top a", 2500}, {"Top B", 700}});
        // The reference belongs to the local well, so it must not be used after the well is moved
        // into the project.
        Sidetrack& st = w1.sidetrack_mut("ST1");
        // A path of bare points (no tangents): positions between nodes are linear.
        st.add_trajectory(TrajectoryInput::points({{0, 0, 0}, {30, 40, 0}, {30, 40, 100}}));
        // The first leg is 50 long (30 across, 40 up the other axis), so MD 75 lies 25 down the
        // vertical leg.
        st.add_tops({{"TOP A", 75}});
        p.insert_well("W1", std::move(w1));
        Well w2("W2", {}, 0);  // no trajectory
        w2.main_mut().add_tops({{"Top C", 1}, {"Top A", 2}});
        p.insert_well("W2", std::move(w2));
    }
    GeoData p{Unit::Metres};
};

TEST_F(ProjectTops, NamesAndSets) {
    // The spellings "top a" and "TOP A" fold into the first one met.
    EXPECT_THAT(p.well_top_names(), ElementsAre("Top A", "Top B", "Top C"));
    auto rows = p.well_top_set("top a");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (WellTopRow{"W1", "", 500, Point3{100, 200, -490}}));  // z up: minus the subsea depth
    EXPECT_EQ(rows[1], (WellTopRow{"W1", "", 2500, std::nullopt}));           // beyond the last node
    EXPECT_EQ(rows[2], (WellTopRow{"W1", "ST1", 75, Point3{30, 40, -25}}));   // on the vertical leg
    EXPECT_EQ(rows[3], (WellTopRow{"W2", "", 2, std::nullopt}));              // no trajectory
    EXPECT_TRUE(p.well_top_set(" top a").empty());                            // names are not trimmed

    // A rename changes the key that rows report.
    p.rename_well("W2", "W2b");
    // The rows take the well's name from the project's key, not from a copy made when the tops
    // were added.
    EXPECT_EQ(p.well_top_set("Top C")[0].well, "W2b");
}

TEST_F(ProjectTops, DeleteEverywhere) {
    // Two tops on W1's main bore, one on ST1 and one on W2; a second call finds nothing left.
    EXPECT_EQ(p.delete_well_top("TOP a"), 4u);
    EXPECT_THAT(p.well_top_names(), ElementsAre("Top B", "Top C"));
    EXPECT_EQ(p.delete_well_top("TOP a"), 0u);
}

// Builds a hit that lies exactly on the bore's path, so it passes the bore's own check. The bore
// needs an active trajectory that covers the MD, since the position is dereferenced unchecked.
SurfaceIntersection hit_on(const GeoData& p, const std::string& well, const std::string& bore, double md) {
    Point3 xyz = *p.well(well)->sidetrack(bore)->active()->xyz(md);
    return SurfaceIntersection{well, bore, "surf", md, xyz};
}

// Each case breaks one rule, and the project must look the same after every call.
TEST_F(ProjectTops, ReplaceChecksEveryHitFirst) {
    const SurfaceIntersection good = hit_on(p, "W1", "", 900);
    // Each copy of the good hit is then spoiled in a single respect, so only one check can refuse
    // it.
    SurfaceIntersection no_well = good, no_bore = good, far = good;
    SurfaceIntersection off = hit_on(p, "W1", "ST1", 60);
    no_well.well.reset();
    no_bore.bore.reset();
    // Shifts the point one unit off the path while its MD still fits, which gives a geometry
    // mismatch rather than a range error.
    off.xyz.z += 1;
    far.md = 5000;
    SurfaceIntersection ghost = good, ghost_bore = good;
    ghost.well = "W9";
    ghost_bore.bore = "ST9";
    struct Case {
        std::vector<SurfaceIntersection> hits;
        std::string name;
        std::string text;
    };
    // Where a good hit precedes the bad one, the case also shows that the good hit is not applied
    // on its own.
    const std::vector<Case> cases = {
        {{good}, " \t", "parse error: well-top name cannot be empty"},
        {{good, no_well}, "Top A", "parse error: project well-top assignment needs hit.well identity"},
        {{no_bore}, "Top A", "parse error: project well-top assignment needs hit.bore identity"},
        {{good, good},
         "Top A",
         "parse error: well-top assignment has multiple hits for W1/; select one crossing per bore"},
        {{ghost}, "Top A", "not found: intersection well 'W9' in this project"},
        {{ghost_bore}, "Top A", "not found: intersection bore 'ST9' on well 'W1'"},
        {{good, off}, "Top A", ""},  // filled below: the bore's own check
        {{far}, "Top A", "out of range: intersection MD 5000 is outside bore ''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = catch_geo([&] { p.replace_well_top_set(c.name, c.hits); });
        if (!c.text.empty()) {
            EXPECT_EQ(e.text(), c.text);
        } else {
            EXPECT_EQ(e.kind(), GeoKind::GeometryMismatch);
        }
        // Deletion comes after all checks, so the four original tops survive each failure.
        EXPECT_EQ(p.well_top_set("Top A").size(), 4u);  // nothing changed
    }
}

TEST_F(ProjectTops, ReplaceEverywhere) {
    // Listed sidetrack first, unlike the project's bore order: each MD must reach the bore named
    // in its own hit.
    std::vector<SurfaceIntersection> hits = {hit_on(p, "W1", "ST1", 60), hit_on(p, "W1", "", 650)};
    // The padded name is trimmed before it is matched and stored. W2 has no hit and so loses its
    // Top A.
    p.replace_well_top_set("  Top A ", hits);
    EXPECT_THAT(tops_of(p, "W1", ""), ElementsAre(Top{"Top A", 650}, Top{"Top B", 700}));
    EXPECT_THAT(tops_of(p, "W1", "ST1"), ElementsAre(Top{"Top A", 60}));
    EXPECT_THAT(tops_of(p, "W2", ""), ElementsAre(Top{"Top C", 1}));

    p.replace_well_top_set("Top A", {});  // no hits: removed everywhere
    EXPECT_THAT(p.well_top_names(), ElementsAre("Top B", "Top C"));
}

}  // namespace
}  // namespace revazuv
