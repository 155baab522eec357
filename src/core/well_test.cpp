/*
 * Tests Well and Sidetrack through their public calls, with small hand-made logs, tops and
 * trajectories whose answers can be worked out by eye. The Well tests cover how bores are created,
 * and which bore answers a well-level read such as log or xyz. The Sidetrack tests cover one
 * bore's own data: top order, zone limits, the active trajectory, and lookups by name. Failures
 * are checked through error_of, which turns a thrown GeoError into a comparable pair.
 */
#include "core/well.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "foundation/error.hpp"

using namespace revazuv;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// With a head at (0, 0) and kb 0, tvd equals md along this path, so md 800 lies at z -800. md0
// must be below md1, or adding the trajectory fails.
TrajectoryInput vertical(double md0, double md1) { return TrajectoryInput::stations({{md0, 0, 0}, {md1, 0, 0}}); }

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
    // Reached when f throws nothing; the text matches no expected message, so a missing error
    // fails the comparison. Exceptions other than GeoError pass through to the test framework.
    return {GeoKind::Io, "no error"};
}

}  // namespace

TEST(Well, NewWellHasOnlyTheMainBore) {
    Well w("W", {10, 20}, 30);
    ASSERT_EQ(w.bores().size(), 1u);
    EXPECT_EQ(w.bores().begin()->first, "");
    EXPECT_EQ(&w.main(), w.sidetrack(""));
    EXPECT_TRUE(w.bore_list().empty());
    EXPECT_FALSE(w.is_multibore());

    // The first call for a label creates the bore with the well's head and kb; a repeated call
    // returns the same object.
    Sidetrack& st = w.sidetrack_mut("ST1");
    EXPECT_EQ(st.name(), "ST1");
    EXPECT_EQ(st.head(), (WellHead{10, 20}));
    EXPECT_EQ(st.kb(), 30);
    EXPECT_EQ(&w.sidetrack_mut("ST1"), &st);
    EXPECT_EQ(w.bores().size(), 2u);
    // bore_list leaves out the main bore, while bores() counts it.
    EXPECT_EQ(w.bore_list(), std::vector<std::string>{"ST1"});
    EXPECT_FALSE(w.sidetrack("st1"));  // labels are exact
}

TEST(Well, AccessorRuleFollowsPositionedBoresAndDefault) {
    Well w("W", {0, 0}, 0);
    // A constant curve whose value tells which bore answered: 1 for the main bore, 2 for ST1.
    auto gr = [](double v) { return Log::create("GR", "", {0, 1}, {v, v}); };
    w.main_mut().add_log(gr(1));
    Sidetrack& st = w.sidetrack_mut("ST1");
    st.add_log(gr(2));
    st.add_trajectory(vertical(0, 1000));

    // Only the sidetrack is positioned: well-level access uses it.
    EXPECT_EQ(w.log("gr")->values[0], 2);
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
    EXPECT_FALSE(w.xyz(800));  // main bore ends at 500

    // An explicit default settles the choice for reads and for require_resolved alike. Depth 800
    // now resolves because ST1 reaches 1000.
    w.set_default_bore("ST1");
    EXPECT_EQ(w.log("GR")->values[0], 2);
    EXPECT_EQ(&w.require_resolved(), w.sidetrack("ST1"));
    EXPECT_EQ(w.xyz(800), (Point3{0, 0, -800}));
    EXPECT_EQ(w.md_at_tvd(750), 750.0);
}

TEST(Well, SetDefaultBoreNamesTheBores) {
    Well w("W", {0, 0}, 0);
    w.sidetrack_mut("ST1");
    w.sidetrack_mut("ST2");
    EXPECT_EQ(error_of([&] { w.set_default_bore("st1"); }),
              std::make_pair(GeoKind::NotFound, std::string("not found: well 'W' has no bore 'st1' (bores: ST1, ST2)")));
    // The failed call leaves the default unset. Choosing the main bore below gives an engaged
    // optional, which differs from having no default.
    EXPECT_FALSE(w.default_bore());
    w.set_default_bore("");
    EXPECT_EQ(w.default_bore(), std::optional<std::string>(""));
    Well lone("L", {0, 0}, 0);
    EXPECT_EQ(error_of([&] { lone.set_default_bore("x"); }).second, "not found: well 'L' has no bore 'x' (bores: )");
}

TEST(Sidetrack, TopOrder) {
    Sidetrack b("", {0, 0}, 0);
    b.add_tops({{"B", 1200}, {"A", 1200}, {"Z", 900}});
    EXPECT_EQ(top_names(b.tops()), (std::vector<std::string>{"Z", "B", "A"}));  // equal mds keep their order
    b.add_tops({{"C", 1200}});
    b.set_strat_order({"A", "B"});
    // Depth sorts first, so unlisted Z at 900 still leads; the strat order only settles the tie at
    // 1200.
    EXPECT_EQ(top_names(b.tops()), (std::vector<std::string>{"Z", "A", "B", "C"}));  // unlisted after listed
    // A name listed twice ranks at its later index.
    b.set_strat_order({"C", "A", "B", "C"});
    // The ranks are A 1, B 2 and C 3. If C kept its first index, 0, it would come before A.
    EXPECT_EQ(top_names(b.tops()), (std::vector<std::string>{"Z", "A", "B", "C"}));
    // Total order on md: -0 before +0, NaN last.
    Sidetrack n("", {0, 0}, 0);
    // Plain < finds the two zeros equal, which would leave pos ahead of neg in insertion order.
    n.add_tops({{"nan", kNaN}, {"pos", 0.0}, {"neg", -0.0}, {"inf", INFINITY}});
    EXPECT_EQ(top_names(n.tops()), (std::vector<std::string>{"neg", "pos", "inf", "nan"}));
}

TEST(Sidetrack, ZonesCloseAtTheTrajectoryEnd) {
    Sidetrack b("", {0, 0}, 0);
    std::vector<double> md, v;
    // Samples lie at 950, 970 and so on to 1550, each holding its own index, so a zone's min shows
    // where its samples start.
    for (int k = 0; k <= 30; ++k) {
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
    EXPECT_TRUE(open[1].log("GR")->empty());

    b.add_trajectory(vertical(0, 1500));
    auto zones = b.zones();
    EXPECT_EQ(zones[0].name, "A");
    EXPECT_EQ(zones[0].top_md, 1000);
    EXPECT_EQ(zones[0].base_md, 1100);
    // The last base is the trajectory's end at 1500, not the last log sample at 1550.
    EXPECT_EQ(zones[1].base_md, 1500);
    EXPECT_EQ(b.top("b")->base_md, 1500);
    EXPECT_FALSE(b.top("C"));

    // A strat order reorders the zones without recomputing their bases.
    b.set_strat_order({"B", "A"});
    zones = b.zones();
    EXPECT_EQ(zones[0].name, "B");
    // Recomputing in the new order would end B at A's top, 1000, above B's own top of 1100.
    EXPECT_EQ(zones[0].base_md, 1500);
    EXPECT_EQ(zones[1].name, "A");
    EXPECT_EQ(zones[1].base_md, 1100);

    auto stats = b.zone_stats("gr");
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].first, "B");
    EXPECT_EQ(stats[0].second.count, 20u);  // 1100 <= md < 1500
    EXPECT_EQ(stats[1].second.count, 5u);   // 1000 <= md < 1100
    // Zone A holds 1010 to 1090, which are samples 3 to 7.
    EXPECT_EQ(stats[1].second.min, 3);
    EXPECT_TRUE(b.zone_stats("RHOB").empty());
}

TEST(Sidetrack, AddTrajectoryFailureChangesNothing) {
    Sidetrack b("", {5, 6}, 10);
    EXPECT_FALSE(b.active());
    EXPECT_EQ(error_of([&] { b.add_trajectory(TrajectoryInput::stations({})); }).second,
              "out of range: trajectory needs at least one station");
    EXPECT_TRUE(b.trajectories().empty());
    // The index is 0 even with no trajectory, so only a null active() tells the empty state.
    EXPECT_EQ(b.active_index(), 0u);
    b.add_trajectory(vertical(0, 100));
    b.add_trajectory(vertical(10, 50));
    // The newest trajectory becomes the active one.
    EXPECT_EQ(b.active_index(), 1u);
    EXPECT_EQ(b.active(), &b.trajectories()[1]);
    EXPECT_EQ(b.xyz(10), (Point3{5, 6, 0}));  // z = md - kb, reported up
    EXPECT_EQ(error_of([&] { b.add_trajectory(vertical(5, 5)); }).second,
              "out of range: station measured depth must strictly increase");
    EXPECT_EQ(b.active_index(), 1u);
}

TEST(Sidetrack, LogsAndContacts) {
    Sidetrack b("", {0, 0}, 0);
    b.add_log(Log::create("GR", "", {1}, {1}));
    b.add_log(Log::create("RHOB", "", {1}, {2}));
    b.add_log(Log::create("gr", "", {1}, {3}));
    // Lookup ignores case and returns the first match, so the later "gr" with value 3 stays
    // hidden.
    EXPECT_EQ(b.log("Gr")->values[0], 1);
    EXPECT_EQ(b.log("GR")->history.entries(), std::vector<std::string>{"log.new"});
    b.retain_logs_except("GR");
    // Both GR and gr are gone, since removal ignores case too.
    ASSERT_EQ(b.logs().size(), 1u);
    EXPECT_EQ(b.logs()[0].mnemonic(), "RHOB");
    b.add_contacts({{"OWC", 1500}, {"GOC", 1400}, {"owc", 1600}});
    EXPECT_EQ(b.contacts()[0].name, "OWC");  // unsorted
    // The first match wins again: 1500, not the 1600 of "owc".
    EXPECT_EQ(b.contact("Owc")->md, 1500);
    EXPECT_FALSE(b.contact("FWL"));
}
