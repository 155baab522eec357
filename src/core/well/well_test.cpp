/*
 * Exercises Well and Sidetrack in memory, without any encoding. The Well tests settle which bore
 * answers a call made on the well, depending on which bores have a trajectory and whether a
 * default is set. The Sidetrack tests cover the order of tops, the zones cut between them, and
 * lookups by name. The TopEditing tests add, replace and remove tops by depth or from a Crossing,
 * and require that a refused edit changes nothing. error_of turns a thrown GeoError into a kind
 * and text that can be compared.
 */
#include "core/well/well.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "foundation/error.hpp"

using namespace revazuv;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Zero inclination and azimuth at both stations give a straight path down, so along it depth grows
// exactly as md does.
TrajectoryInput vertical(double md0, double md1) { return TrajectoryInput::stations({{md0, 0, 0}, {md1, 0, 0}}); }

// Keeps the stored order, so comparing the names checks the sorting as well.
std::vector<std::string> top_names(const std::vector<Top>& tops) {
    std::vector<std::string> out;
    for (const auto& t : tops) out.push_back(t.name);
    return out;
}

// Runs f and returns the thrown GeoError's kind and display text.
std::pair<GeoKind, std::string> error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const GeoError& e) {
        return {e.kind(), e.what()};
    }
    // Nothing was thrown. Callers recognise this by the text, since Io is only a filler kind.
    return {GeoKind::Io, "no error"};
}

}  // namespace

TEST(Well, NewWellHasOnlyTheMainBore) {
    Well w("W", {10, 20}, 30);
    ASSERT_EQ(w.bores().size(), 1u);
    EXPECT_EQ(w.bores().begin()->first, "");
    // The empty label names the main bore, and both accessors must return the same object, not a
    // copy.
    EXPECT_EQ(&w.main(), w.sidetrack(""));
    // bore_list leaves out the main bore, although bores() counts it.
    EXPECT_TRUE(w.bore_list().empty());
    EXPECT_FALSE(w.is_multibore());

    // Asking for an unknown label creates the bore, which takes over the well's head and kb.
    Sidetrack& st = w.sidetrack_mut("ST1");
    EXPECT_EQ(st.name(), "ST1");
    EXPECT_EQ(st.head(), (WellHead{10, 20}));
    EXPECT_EQ(st.kb(), 30);
    // The second call must find the existing bore; comparing addresses shows that no new one
    // replaced it.
    EXPECT_EQ(&w.sidetrack_mut("ST1"), &st);
    EXPECT_EQ(w.bores().size(), 2u);
    EXPECT_EQ(w.bore_list(), std::vector<std::string>{"ST1"});
    EXPECT_FALSE(w.sidetrack("st1"));  // labels are exact
}

TEST(Well, AccessorRuleFollowsPositionedBoresAndDefault) {
    Well w("W", {0, 0}, 0);
    // The value tells which bore answered: 1 for the main bore, 2 for ST1.
    auto gr = [](double v) { return Log::create("GR", "", {0, 1}, {v, v}); };
    w.main_mut().add_log(gr(1));
    Sidetrack& st = w.sidetrack_mut("ST1");
    st.add_log(gr(2));
    st.add_trajectory(vertical(0, 1000));

    // Only the sidetrack is positioned: well-level access uses it.
    EXPECT_EQ(w.log("gr")->values[0], 2);
    // One positioned bore is not ambiguous, so no default is needed.
    EXPECT_EQ(&w.require_resolved(), w.sidetrack("ST1"));
    EXPECT_EQ(w.tvd(100), 100.0);

    // Both positioned, no default: the main bore, and require_resolved refuses.
    w.main_mut().add_trajectory(vertical(0, 500));
    EXPECT_TRUE(w.is_multibore());
    EXPECT_EQ(w.log("GR")->values[0], 1);
    EXPECT_EQ(error_of([&] { w.require_resolved(); }),
              std::make_pair(GeoKind::Unsupported,
                             std::string("unsupported: well 'W' has multiple bores; select one with sidetrack(...) or "
                                         "set_default_bore(...) before this operation")));
    // ST1 reaches 1000 and could answer md 800. The empty result shows that the well does not try
    // other bores once it has chosen one.
    EXPECT_FALSE(w.xyz(800));  // main bore ends at 500

    // A default settles the ambiguity, so the calls refused or empty above now work on ST1.
    w.set_default_bore("ST1");
    EXPECT_EQ(w.log("GR")->values[0], 2);
    EXPECT_EQ(&w.require_resolved(), w.sidetrack("ST1"));
    // z is reported upwards: with kb 0, md 800 lies at -800.
    EXPECT_EQ(w.xyz(800), (Point3{0, 0, -800}));
    EXPECT_EQ(w.md_at_tvd(750), 750.0);
}

TEST(Well, SetDefaultBoreNamesTheBores) {
    Well w("W", {0, 0}, 0);
    w.sidetrack_mut("ST1");
    w.sidetrack_mut("ST2");
    EXPECT_EQ(
        error_of([&] { w.set_default_bore("st1"); }),
        std::make_pair(GeoKind::NotFound, std::string("not found: well 'W' has no bore 'st1' (bores: ST1, ST2)")));
    // The refused call has not set a default.
    EXPECT_FALSE(w.default_bore());
    // The empty string is a real choice, the main bore, and differs from having no default.
    w.set_default_bore("");
    EXPECT_EQ(w.default_bore(), std::optional<std::string>(""));
    Well lone("L", {0, 0}, 0);
    // The list in the message is empty because the main bore is not named there.
    EXPECT_EQ(error_of([&] { lone.set_default_bore("x"); }).second, "not found: well 'L' has no bore 'x' (bores: )");
}

TEST(Sidetrack, TopOrder) {
    Sidetrack b("", {0, 0}, 0);
    b.add_tops({{"B", 1200}, {"A", 1200}, {"Z", 900}});
    EXPECT_EQ(top_names(b.tops()), (std::vector<std::string>{"Z", "B", "A"}));  // equal mds keep their order
    b.add_tops({{"C", 1200}});
    // The strat order only breaks ties between equal mds. Z stays first at 900 although it is not
    // listed; at 1200 A ranks 0, B ranks 1 and the unlisted C follows.
    b.set_strat_order({"A", "B"});
    EXPECT_EQ(top_names(b.tops()), (std::vector<std::string>{"Z", "A", "B", "C"}));  // unlisted after listed
    // A name listed twice ranks at its later index.
    b.set_strat_order({"C", "A", "B", "C"});
    // C is listed at 0 and 3 and takes 3, behind A (1) and B (2). Using the first index would put
    // C ahead of A.
    EXPECT_EQ(top_names(b.tops()), (std::vector<std::string>{"Z", "A", "B", "C"}));
    // Total order on md: -0 before +0, NaN last.
    Sidetrack n("", {0, 0}, 0);
    // Added out of order on purpose. With a plain less-than, -0 and +0 would tie and NaN would
    // compare false with everything, which is no valid order for a sort.
    n.add_tops({{"nan", kNaN}, {"pos", 0.0}, {"neg", -0.0}, {"inf", INFINITY}});
    EXPECT_EQ(top_names(n.tops()), (std::vector<std::string>{"neg", "pos", "inf", "nan"}));
}

TEST(Sidetrack, ZonesCloseAtTheTrajectoryEnd) {
    Sidetrack b("", {0, 0}, 0);
    std::vector<double> md, v;
    for (int k = 0; k <= 30; ++k) {
        // Sample k lies at md 950 + 20k and has the value k, so a zone's statistics show which
        // samples it took.
        md.push_back(950 + 20 * k);
        v.push_back(k);
    }
    b.add_log(Log::create("GR", "", md, v));
    b.add_tops({{"A", 1000}, {"B", 1100}});

    // Without a trajectory the last zone has no base.
    auto open = b.zones();
    ASSERT_EQ(open.size(), 2u);
    // A zone ends where the next top begins.
    EXPECT_EQ(open[0].base_md, 1100);
    EXPECT_TRUE(std::isnan(open[1].base_md));
    // An unknown base gives an empty log slice, not a missing one.
    EXPECT_TRUE(open[1].log("GR")->empty());

    b.add_trajectory(vertical(0, 1500));
    auto zones = b.zones();
    EXPECT_EQ(zones[0].name, "A");
    EXPECT_EQ(zones[0].top_md, 1000);
    EXPECT_EQ(zones[0].base_md, 1100);
    EXPECT_EQ(zones[1].base_md, 1500);
    // Lookup of a single top ignores case and gives the same base as the full zone list.
    EXPECT_EQ(b.top("b")->base_md, 1500);
    EXPECT_FALSE(b.top("C"));

    // A strat order reorders the zones without recomputing their bases.
    b.set_strat_order({"B", "A"});
    zones = b.zones();
    EXPECT_EQ(zones[0].name, "B");
    EXPECT_EQ(zones[0].base_md, 1500);
    EXPECT_EQ(zones[1].name, "A");
    EXPECT_EQ(zones[1].base_md, 1100);

    auto stats = b.zone_stats("gr");
    // The statistics come in the order of the zones, so B is first here.
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].first, "B");
    // Samples 8 (md 1110) to 27 (md 1490) fall in B.
    EXPECT_EQ(stats[0].second.count, 20u);  // 1100 <= md < 1500
    // Samples 3 (md 1010) to 7 (md 1090) fall in A, hence the minimum of 3 below.
    EXPECT_EQ(stats[1].second.count, 5u);   // 1000 <= md < 1100
    EXPECT_EQ(stats[1].second.min, 3);
    // An unknown log gives no statistics rather than an error.
    EXPECT_TRUE(b.zone_stats("RHOB").empty());
}

TEST(Sidetrack, AddTrajectoryFailureChangesNothing) {
    Sidetrack b("", {5, 6}, 10);
    EXPECT_FALSE(b.active());
    EXPECT_EQ(error_of([&] { b.add_trajectory(TrajectoryInput::stations({})); }).second,
              "out of range: trajectory needs at least one station");
    EXPECT_TRUE(b.trajectories().empty());
    // The index is 0 while there are no trajectories too, so active() returning null is what tells
    // an empty bore apart.
    EXPECT_EQ(b.active_index(), 0u);
    b.add_trajectory(vertical(0, 100));
    b.add_trajectory(vertical(10, 50));
    // The trajectory added last becomes active.
    EXPECT_EQ(b.active_index(), 1u);
    EXPECT_EQ(b.active(), &b.trajectories()[1]);
    // With kb 10, md 10 is at height 0, directly below the head at (5, 6).
    EXPECT_EQ(b.xyz(10), (Point3{5, 6, 0}));  // z = md - kb, reported up
    // Two stations at the same md are refused, and the active index must not move to a trajectory
    // that was never stored.
    EXPECT_EQ(error_of([&] { b.add_trajectory(vertical(5, 5)); }).second,
              "out of range: station measured depth must strictly increase");
    EXPECT_EQ(b.active_index(), 1u);
}

TEST(Sidetrack, LogsAndContacts) {
    Sidetrack b("", {0, 0}, 0);
    b.add_log(Log::create("GR", "", {1}, {1}));
    b.add_log(Log::create("RHOB", "", {1}, {2}));
    b.add_log(Log::create("gr", "", {1}, {3}));
    // Both GR and gr match, ignoring case; the one added first wins.
    EXPECT_EQ(b.log("Gr")->values[0], 1);
    EXPECT_EQ(b.log("GR")->history.entries(), std::vector<std::string>{"log.new"});
    // Removes every log with this name in any letter case, so both GR and gr go and only RHOB
    // stays.
    b.retain_logs_except("GR");
    ASSERT_EQ(b.logs().size(), 1u);
    EXPECT_EQ(b.logs()[0].mnemonic(), "RHOB");
    b.add_contacts({{"OWC", 1500}, {"GOC", 1400}, {"owc", 1600}});
    EXPECT_EQ(b.contacts()[0].name, "OWC");  // unsorted
    // OWC and owc both match, and the first one added is returned.
    EXPECT_EQ(b.contact("Owc")->md, 1500);
    EXPECT_FALSE(b.contact("FWL"));
}

namespace {

// A well whose main bore runs vertically from md 1000 to 3000 at the given easting,
// with tops A (1200) and B (1500).
Well edited_well(double easting = 0) {
    Well w("W", {easting, 0}, 0);
    w.main_mut().add_trajectory(vertical(1000, 3000));
    w.main_mut().add_tops({{"A", 1200}, {"B", 1500}});
    return w;
}

// The crossing of the main bore of edited_well at md, offset along z (up).
Crossing on_bore(double md, double easting = 0, double dz = 0) {
    // Without well and bore labels only the md and the position are checked. The main bore has kb
    // 0, so its z at md is -md, and dz moves the point off the path by a known distance.
    return Crossing{std::nullopt, std::nullopt, md, Point3{easting, 0, -md + dz}};
}

}  // namespace

TEST(TopEditing, RefusalsLeaveTheBoreUnchanged) {
    using Op = std::function<void(Well&)>;
    // Rows with two faults fix the order of the checks: a tab as name with a NaN md reports the
    // name. Others fix the trimming: add_top turns " a " into "a" before looking for duplicates,
    // while remove_top takes "A " as given and finds nothing.
    struct Case {
        const char* what;
        Op op;
        GeoKind kind;
        const char* want;
    } cases[] = {
        {"blank name", [](Well& w) { w.add_top("   ", 1300); }, GeoKind::Parse,
         "parse error: top name cannot be empty"},
        {"name before md", [](Well& w) { w.add_top("\t", kNaN); }, GeoKind::Parse,
         "parse error: top name cannot be empty"},
        {"NaN md", [](Well& w) { w.add_top("C", kNaN); }, GeoKind::OutOfRange,
         "out of range: top measured depth must be finite"},
        {"infinite md", [](Well& w) { w.replace_top("A", -INFINITY); }, GeoKind::OutOfRange,
         "out of range: top measured depth must be finite"},
        {"above the path", [](Well& w) { w.add_top("C", 500); }, GeoKind::OutOfRange,
         "out of range: top MD 500 outside active trajectory range 1000..3000"},
        {"below the path", [](Well& w) { w.replace_top("A", 3000.5); }, GeoKind::OutOfRange,
         "out of range: top MD 3000.5 outside active trajectory range 1000..3000"},
        {"exists in other case", [](Well& w) { w.add_top(" a ", 1300); }, GeoKind::Parse,
         "parse error: top 'a' already exists on bore ''"},
        {"replace missing", [](Well& w) { w.replace_top("Q", 1300); }, GeoKind::NotFound,
         "not found: top 'Q' on bore ''"},
        {"remove untrimmed", [](Well& w) { w.remove_top("A "); }, GeoKind::NotFound, "not found: top 'A ' on bore ''"},
        {"crossing of another well",
         [](Well& w) {
             // The md and position fit the bore, so only the well label can cause the refusal.
             w.add_top_from_intersection("C", {"V", "", 1300, {0, 0, -1300}});
         },
         GeoKind::GeometryMismatch, "geometry mismatch: intersection belongs to well 'V', not 'W'"},
        // The bore label is judged before the md is looked at.
        {"crossing of another bore",
         [](Well& w) {
             w.add_top_from_intersection("C", {"W", "ST1", 9999, {0, 0, 0}});
         },
         GeoKind::GeometryMismatch, "geometry mismatch: intersection belongs to bore 'ST1', not ''"},
        {"crossing below the bore", [](Well& w) { w.add_top_from_intersection("C", on_bore(5000)); },
         GeoKind::OutOfRange, "out of range: intersection MD 5000 is outside bore ''"},
        {"crossing off the bore", [](Well& w) { w.replace_top_from_intersection("A", on_bore(1300, 0, 0.5)); },
         GeoKind::GeometryMismatch,
         "geometry mismatch: intersection XYZ does not match bore '' at MD 1300 (difference 0.5)"},
        // A NaN distance is a mismatch, not a pass.
        {"crossing with NaN position",
         [](Well& w) {
             // Comparisons with NaN are false, so a check written as "distance greater than
             // tolerance" would accept this point.
             w.add_top_from_intersection("C", {std::nullopt, std::nullopt, 1300, {0, kNaN, -1300}});
         },
         GeoKind::GeometryMismatch,
         "geometry mismatch: intersection XYZ does not match bore '' at MD 1300 (difference NaN)"},
        {"crossing duplicates a top", [](Well& w) { w.add_top_from_intersection("b", on_bore(1300)); }, GeoKind::Parse,
         "parse error: top 'b' already exists on bore ''"},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh well, so one that wrongly changed something cannot affect the
        // next.
        Well w = edited_well();
        const Well before = w;
        EXPECT_EQ(error_of([&] { c.op(w); }), std::make_pair(c.kind, std::string(c.want))) << c.what;
        // The whole well is compared, which would also show a half-done edit, such as a top
        // removed but not put back.
        EXPECT_TRUE(w == before) << c.what;
    }
}

TEST(TopEditing, AddReplaceRemove) {
    Well w = edited_well();
    w.add_top("  C  ", 1300);
    // The spaces around C are gone and it is sorted by md between A (1200) and B (1500).
    EXPECT_EQ(top_names(w.tops()), (std::vector<std::string>{"A", "C", "B"}));
    // Replacing takes the new letter case and md, then re-sorts.
    w.replace_top("c", 1100);
    EXPECT_EQ(top_names(w.tops()), (std::vector<std::string>{"c", "A", "B"}));
    EXPECT_EQ(w.tops()[0].md, 1100);
    Top removed = w.remove_top("a");
    // The removed top is returned as stored, "A", not as it was asked for, "a".
    EXPECT_EQ(removed, (Top{"A", 1200}));
    EXPECT_EQ(top_names(w.tops()), (std::vector<std::string>{"c", "B"}));

    // From crossings: the top lands at the crossing's md.
    w.add_top_from_intersection("D", Crossing{"W", "", 2000, {0, 0, -2000}});
    EXPECT_EQ(w.top("d")->top_md, 2000);
    w.replace_top_from_intersection("D", on_bore(2500));
    EXPECT_EQ(w.top("D")->top_md, 2500);

    // Without a trajectory any finite md is accepted.
    Sidetrack bare("", {0, 0}, 0);
    bare.add_top("X", -1e9);
    EXPECT_EQ(bare.tops().size(), 1u);
}

TEST(TopEditing, LegacyDuplicatesAreNotGuessed) {
    Sidetrack b("S", {0, 0}, 0);
    // add_tops does not look for duplicates, unlike add_top, so a bore can hold names that differ
    // only in case.
    b.add_tops({{"Top", 100}, {"TOP", 200}, {"Other", 300}});
    const Sidetrack before = b;
    EXPECT_EQ(error_of([&] { b.replace_top("top", 150); }),
              std::make_pair(GeoKind::Parse,
                             std::string("parse error: top 'top' is duplicated on bore 'S'; remove the legacy "
                                         "duplicates explicitly")));
    // An exact match in case does not help: "Top" and "TOP" still count as the same name.
    EXPECT_EQ(error_of([&] { b.remove_top("Top"); }),
              std::make_pair(GeoKind::Parse,
                             std::string("parse error: top 'Top' is duplicated on bore 'S'; cannot choose one to "
                                         "remove")));
    EXPECT_TRUE(b == before);
    // Removing all tops of that name is the way out, since it needs no choice between them.
    b.retain_tops_except("tOp");
    EXPECT_EQ(top_names(b.tops()), std::vector<std::string>{"Other"});
}

TEST(TopEditing, CrossingTolerance) {
    // Each pair of rows brackets the limit, which grows with the coordinates: 6,000,000 times 1e-9
    // is 0.006.
    struct Case {
        double easting, dz;
        bool accepted;
    } cases[] = {
        {0, 5e-7, true},  // near the origin the floor 1e-6 holds
        {0, 2e-6, false},
        {6e6, 0.005, true},  // at 6,000,000 the tolerance is 0.006
        {6e6, 0.007, false},
    };
    for (const auto& c : cases) {
        Well w = edited_well(c.easting);
        auto [kind, text] = error_of([&] { w.main().validate_intersection(on_bore(1300, c.easting, c.dz)); });
        EXPECT_EQ(text == "no error", c.accepted) << c.easting << " " << c.dz << ": " << text;
    }
    Sidetrack bare("", {0, 0}, 0);
    // Without a trajectory no crossing can be placed, whereas add_top on such a bore accepts any
    // finite md.
    EXPECT_EQ(error_of([&] { bare.validate_intersection(on_bore(1300)); }).second,
              "out of range: intersection MD 1300 is outside bore ''");
}

TEST(TopEditing, MultiBoreGuard) {
    Well w = edited_well();
    // A second bore with a trajectory makes the target of an edit unclear.
    w.sidetrack_mut("ST1").add_trajectory(vertical(1000, 2000));
    // Paired by index with ops: the message names the operation that was refused.
    const char* texts[] = {"add_top", "replace_top", "remove_top"};
    std::function<void()> ops[] = {[&] { w.add_top("C", 1300); }, [&] { w.replace_top("A", 1300); },
                                   [&] { w.remove_top("A"); }};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(error_of(ops[k]),
                  std::make_pair(GeoKind::Unsupported,
                                 "unsupported: well 'W' has multiple bores; select a default bore before " +
                                     std::string(texts[k])));
    // The crossing variants report the plain operation name, not their own.
    EXPECT_EQ(error_of([&] { w.add_top_from_intersection("C", on_bore(1300)); }).second,
              "unsupported: well 'W' has multiple bores; select a default bore before add_top");
    EXPECT_EQ(error_of([&] { w.replace_top_from_intersection("A", on_bore(1300)); }).second,
              "unsupported: well 'W' has multiple bores; select a default bore before replace_top");
    // The well label is checked before the guard.
    EXPECT_EQ(error_of([&] {
                  // The bore is unclear here as well, so the message about the well shows which
                  // check runs first.
                  w.add_top_from_intersection("C", {"V", {}, 1300, {}});
              }).second,
              "geometry mismatch: intersection belongs to well 'V', not 'W'");

    w.set_default_bore("ST1");
    w.add_top("C", 1300);
    // The edit went to the default bore, and the main bore keeps its two tops.
    EXPECT_EQ(top_names(w.sidetrack("ST1")->tops()), std::vector<std::string>{"C"});
    EXPECT_EQ(w.main().tops().size(), 2u);
    EXPECT_EQ(error_of([&] {
                  // An empty bore label explicitly means the main bore and so conflicts with ST1;
                  // only a missing label skips the check. The md and position fit both bores, so
                  // nothing else can fail.
                  w.add_top_from_intersection("D", Crossing{"W", "", 1300, {0, 0, -1300}});
              }).second,
              "geometry mismatch: intersection belongs to bore '', not 'ST1'");
}

TEST(Well, StratOrderReachesEveryBore) {
    Well w("W", {0, 0}, 0);
    // B and A share one md in each bore, so only the strat order can put A first.
    w.main_mut().add_tops({{"B", 10}, {"A", 10}});
    w.sidetrack_mut("ST1").add_tops({{"B", 5}, {"A", 5}});
    w.set_strat_order({"A", "B"});
    for (const auto& [label, bore] : w.bores()) {
        EXPECT_EQ(bore.strat_order(), (std::vector<std::string>{"A", "B"})) << label;
        EXPECT_EQ(top_names(bore.tops()), (std::vector<std::string>{"A", "B"})) << label;
    }
}
