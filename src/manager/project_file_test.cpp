/*
 * Tests how a GeoData project travels through its file: saved, opened, inspected, split, exported
 * and, for version checks, merged. Most tests write a file in a TempDir, either with GeoData::save
 * or by handing sections straight to the container with write_file, which can hold what save would
 * refuse. They then look at the result from two sides, as a project through GeoData and as raw
 * entries and stored bytes through format::Reader. Error cases compare the full message, so a
 * reworded text in the library breaks them. The last part rebuilds a saved file byte by byte
 * without the container's writer and compares it with the one on disk.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "manager/project_file.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/surface/surface_convert.hpp"
#include "foundation/text.hpp"
#include "manager/project.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"
#include "toolkit/container/frame.hpp"
#include "toolkit/container/header.hpp"
#include "testing/shared_data.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;
using test_support::read_all;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Whether a write left no temporary file in the directory.
bool no_temporary_files(const std::string& dir) {
    // The scan covers the directory itself and not its subdirectories. The extension is the part
    // from the last dot on, so keep.oproj.tmp counts as temporary and keep.tmp.oproj does not.
    for (const auto& f : fs::directory_iterator(dir))
        if (f.path().extension() == ".tmp") return false;
    return true;
}

// Compact and with its keys in alphabetical order. The tests compare the envelope read back with
// this exact text, so a change in spacing or key order here has to match what the library returns.
const char* const kEnvelope = R"({"asset_type":"grid","codec":"raw","provider":"acme","schema_version":1})";
// The smallest manifest that open accepts: the unit is the one member it cannot do without, as the
// rows of ManifestReading show.
const char* const kMetresManifest = R"({"unit":"Metres"})";

// The names come out in the map's own iteration order, so comparing the keys of two maps compares
// their order as well as their content.
template <class Map>
std::vector<std::string> keys(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map) out.push_back(k);
    return out;
}

// (kind, name) of every section of a file, in file order.
Pairs sections_of(const std::string& path) {
    // Reads the header's entry list and decodes no payload. The result is a list of pairs rather
    // than a map, so two sections of one name both show up, each at its own place.
    Pairs out;
    const format::Reader r = format::open(path);
    for (const auto& e : r.header().sections) out.emplace_back(e.kind, e.name);
    return out;
}

// A hand-made project file.
void write_file(const std::string& path, const std::string& manifest, std::vector<format::Section> sections = {},
                std::uint32_t app_version = project::kAppVersion) {
    // Goes past GeoData::save and its checks. That is how the tests get repeated names, junk
    // payloads, unknown kinds and application versions other than the current one into a file.
    format::write(path, manifest, app_version, sections);
}

// The point set's record supplies the kind, version and payload; the name and tags belong to the
// section and are set here. The NaN in the second point puts an undefined value into the payload
// of the tests that use it.
format::Section points_section(const std::string& name, std::vector<std::string> tags = {}) {
    format::Section s = PointSet::from_coords({Point3{1, 2, 3}, Point3{4, 5, std::nan("")}}).to_section();
    s.name = name;
    s.tags = std::move(tags);
    return s;
}

// A 3 x 2 EarthVision grid export, node (1, 1) null.
const char* const kEarthVision =
    "# Type: scattered data\n# Version: 6\n# Format: free\n"
    "# Field: 1 x\n# Field: 2 y\n# Field: 3 z meters\n# Field: 4 column\n# Field: 5 row\n"
    "# Null_value: 1e30\n# Grid_size: 3 x 2\n# End:\n"
    "1000 2000 1 1 1\n1050 2000 2 2 1\n1100 2000 3 3 1\n"
    "1000 2025 4 1 2\n1050 2025 1e30 2 2\n1100 2025 6 3 2\n";

// The real files the whole-project tests load, and how they load them: all three
// surface kinds, wells from LAS files (their -999.25 nulls become NaN samples),
// points, polygons, model sections and an asset, in this order.
struct RealFiles {
    // These are file paths, not contents. All but the last point to shared data; the last is the
    // path of the EarthVision text that find_real_files writes out.
    std::string las_a, las_b, poi, csv, pol, fault, fgr, ev;
};

// The shared real files, with the EarthVision mesh written into dir; none when a
// shared file is absent.
std::optional<RealFiles> find_real_files(test_support::TempDir& dir) {
    RealFiles f;
    // Only the first item spells out std::pair, because the list's element type is deduced from it
    // and the bare braces after it are converted to that type. The deduced pair holds a plain
    // character pointer, so paths of different lengths fit. Each item ties the member to fill to
    // its path below the shared data.
    for (auto [field, rel] : {std::pair{&f.las_a, "las/1.2_sample.las"},
                              {&f.las_b, "las/6038187_v1.2_short.las"},
                              {&f.poi, "points/pointset2.poi"},
                              {&f.csv, "points/poi_attr.csv"},
                              {&f.pol, "polygons/mypoly.pol"},
                              {&f.fault, "polygons/top_upper_reek_faultpoly.pol"},
                              {&f.fgr, "irap/topreek_rota.fgr"}}) {
        *field = test_support::shared_data(rel);
        // An empty path stands for an absent file, and a single one gives up the whole set. This
        // happens before the mesh is written, so the caller's directory then stays as it was.
        if (field->empty()) return std::nullopt;
    }
    f.ev = dir.write("mesh.grd", kEarthVision);
    return f;
}

// The order of the calls is part of the test data: the round-trip test lists the sections in
// exactly this order. W2 goes in before W1, poi before attr and grid/model before empty, so a save
// that sorted names would be noticed. Mesh must come before Tin, which is made from it, and
// TopReek before Lifted.
void load_real_files(GeoData& p, const RealFiles& f) {
    p.load_structured_surface("Mesh", f.ev);
    const Surface& top = p.load_surface("TopReek", f.fgr);
    p.insert_tri_surface("Tin", p.structured_surface("Mesh")->to_tri_surface());
    p.insert_structured_surface("Lifted", to_structured_mesh(top));
    p.load_well("W2", f.las_b, WellHead{10, 20}, 25);
    p.load_well("W1", f.las_a, WellHead{461000, 5930000}, 30);
    p.load_points("poi", f.poi);
    p.insert_points("attr", PointSet::load_csv(f.csv, "X_UTME", "Y_UTMN", "Z_TVDSS"));
    p.load_polygons("faults", f.fault);
    p.load_polygons("outline", f.pol);
    // The payload has zero bytes inside it and ends in 255, so handling it as text would damage
    // it. The next section covers the other end: no tags, version 0 and no bytes at all.
    p.put_model_section("grid/model", {"m"}, 7, Bytes{0, 1, 2, 0, 255});
    p.put_model_section("empty", {}, 0, Bytes{});
    p.add_asset("@asset/grids/one", "grid", kEnvelope, {"a"}, 1, Bytes{9, 8, 7});
}

// ---- the main road: a full project saved and opened back ---------------------------

TEST(ProjectFile, FullProjectRoundTripsWithRealFiles) {
    test_support::TempDir dir;
    const std::optional<RealFiles> files = find_real_files(dir);
    // The macro has to end the test here, since the steps below dereference files.
    if (!files) REVAZUV_SHARED_DATA_ABSENT() << "shared data files absent";

    GeoData p(Unit::Feet);
    p.set_display_name("Reek field");
    p.set_crs("ED50 / UTM zone 31N");
    // The blanks around the owner are deliberate. The owner is kept as it is given, while open
    // trims the display name and the CRS, so the check after opening expects the blanks to be
    // there still.
    p.set_owner(" geo team ");
    p.set_tags({"study", "2024"});
    p.set_strat_order({"TopA", "TopB"});
    p.add_strat_hint("TopA", "TopB");
    // A default-built alias map does not come back as a map: the opened project is expected to
    // report no aliases at all.
    p.set_curve_aliases(NameMap{});
    // Surfaces of all three kinds, the save order interleaving them.
    load_real_files(p, *files);
    // The real grid has undefined (NaN) nodes: they must survive the round trip.
    const Surface& top = *p.surface("TopReek");
    // Without a NaN in the grid the round trip would prove nothing about undefined nodes. NaN is
    // also unequal to itself, which is why the checks after opening compare encoded payloads and
    // not the values.
    ASSERT_TRUE(std::any_of(top.values.begin(), top.values.end(), [](double v) { return std::isnan(v); }));
    p.set_element_tags("TopReek", {"deliver", "top"});
    p.set_element_tags("W1", {"deliver"});
    p.set_element_tags("poi", {});  // an empty list is not written

    const std::string path = dir.path("survey.oproj");
    // The two clock readings enclose the save, and the created time must lie between them, ends
    // included. Times are whole seconds, so a quick save gives the same number three times, and a
    // strict comparison would fail.
    const std::uint64_t before = project::now_secs();
    p.save(path);
    const std::uint64_t after = project::now_secs();
    EXPECT_TRUE(no_temporary_files(dir.path("")));
    EXPECT_FALSE(p.created());  // save changes nothing in the project

    EXPECT_EQ(sections_of(path), (Pairs{{"structured_mesh", "Mesh"},
                                        {"surface", "TopReek"},
                                        {"tri_surface", "Tin"},
                                        {"structured_mesh", "Lifted"},
                                        {"well", "W2"},
                                        {"well", "W1"},
                                        {"points", "poi"},
                                        {"points", "attr"},
                                        {"polygons", "faults"},
                                        {"polygons", "outline"},
                                        {"model", "grid/model"},
                                        {"model", "empty"},
                                        {"asset", "@asset/grids/one"}}));
    {
        format::Reader r = format::open(path);
        EXPECT_EQ(r.app_version(), 2u);
        for (const auto& e : r.header().sections) {
            // The version depends on who sets it. Model sections and the asset carry the number
            // passed when they were added (7 for grid/model, 0 for empty, 1 for the asset), while
            // datasets get the library's own element version, 2.
            const std::uint32_t want = e.kind == "model" ? (e.name == "empty" ? 0u : 7u) : e.kind == "asset" ? 1u : 2u;
            EXPECT_EQ(e.version, want) << e.name;
        }
        // The positions come from the list checked above, counted from 0: 1 is TopReek, 10 is
        // grid/model and 6 is poi. Adding or moving an element in load_real_files shifts them.
        EXPECT_THAT(r.header().sections[1].tags, ElementsAre("deliver", "top"));
        EXPECT_THAT(r.header().sections[10].tags, ElementsAre("m"));
        EXPECT_THAT(r.header().sections[6].tags, IsEmpty());
    }

    const GeoData q = GeoData::open(path);
    EXPECT_EQ(q.unit(), Unit::Feet);
    EXPECT_EQ(q.display_name(), "Reek field");
    EXPECT_EQ(q.crs(), "ED50 / UTM zone 31N");
    EXPECT_EQ(q.owner(), " geo team ");
    EXPECT_THAT(q.tags(), ElementsAre("study", "2024"));
    EXPECT_THAT(q.strat_order(), ElementsAre("TopA", "TopB"));
    EXPECT_EQ(q.strat_hints(), (std::vector<StratHintPair>{{"TopA", "TopB"}}));
    EXPECT_FALSE(q.curve_aliases());
    ASSERT_TRUE(q.created());
    EXPECT_GE(*q.created(), before);
    EXPECT_LE(*q.created(), after);

    // The order across the three surface kinds is compared by itself, because each map below holds
    // just one kind and cannot show how the kinds were interleaved.
    EXPECT_EQ(q.surface_order(), p.surface_order());
    EXPECT_EQ(keys(q.surface_map()), keys(p.surface_map()));
    EXPECT_EQ(keys(q.structured_surface_map()), keys(p.structured_surface_map()));
    EXPECT_EQ(keys(q.tri_surface_map()), keys(p.tri_surface_map()));
    EXPECT_EQ(keys(q.well_map()), keys(p.well_map()));
    EXPECT_EQ(keys(q.point_map()), keys(p.point_map()));
    EXPECT_EQ(keys(q.polygon_map()), keys(p.polygon_map()));
    // Every dataset encodes to the same bytes: values bit for bit, NaN included.
    for (const auto& [name, s] : p.surface_map()) EXPECT_EQ(q.surface(name)->to_section().data, s.to_section().data);
    for (const auto& [name, s] : p.structured_surface_map())
        EXPECT_EQ(q.structured_surface(name)->to_section().data, s.to_section().data);
    for (const auto& [name, s] : p.tri_surface_map())
        EXPECT_EQ(q.tri_surface(name)->to_section().data, s.to_section().data);
    for (const auto& [name, w] : p.well_map()) EXPECT_EQ(q.well(name)->to_section().data, w.to_section().data);
    for (const auto& [name, s] : p.point_map()) EXPECT_EQ(q.points(name)->to_section().data, s.to_section().data);
    for (const auto& [name, s] : p.polygon_map()) EXPECT_EQ(q.polygons(name)->to_section().data, s.to_section().data);
    EXPECT_EQ(q.surface("TopReek")->geom, top.geom);
    EXPECT_EQ(q.well("W1")->bores().begin()->second.logs().size(), p.well("W1")->bores().begin()->second.logs().size());

    EXPECT_EQ(q.model_sections(), p.model_sections());
    ASSERT_EQ(q.asset_names(), std::vector<std::string>{"@asset/grids/one"});
    const ProjectAsset a = *q.asset("@asset/grids/one");
    EXPECT_EQ(a.kind, "grid");
    EXPECT_EQ(a.envelope, kEnvelope);
    EXPECT_EQ(a.data, (Bytes{9, 8, 7}));
    EXPECT_THAT(a.tags, ElementsAre("a"));
    // The opened asset also keeps its payload as the section held it, envelope and data in one
    // frame. A later save can then write it back unchanged, which the legacy asset test relies on
    // for payloads that have no such frame.
    EXPECT_EQ(a.stored_payload, project::encode_asset_payload(kEnvelope, Bytes{9, 8, 7}));

    // Element tags come back for the datasets with non-empty lists, in file order.
    EXPECT_EQ(keys(q.element_tags()), (std::vector<std::string>{"TopReek", "W1"}));
    EXPECT_THAT(q.element_tags().at("TopReek"), ElementsAre("deliver", "top"));

    const ProjectSummary sum = GeoData::inspect(path);
    EXPECT_EQ(sum.created, q.created());
    EXPECT_EQ(sum.modified, q.created());  // one clock reading per save
    EXPECT_EQ(sum.unit, "Feet");
    EXPECT_EQ(sum.display_name, "Reek field");
    EXPECT_EQ(sum.crs, "ED50 / UTM zone 31N");
    EXPECT_EQ(sum.owner, " geo team ");
    EXPECT_THAT(sum.tags, ElementsAre("study", "2024"));
    EXPECT_EQ(sum.elements, sections_of(path));

    // Saved again, the opened project writes the same sections, byte for byte.
    const std::string again = dir.path("again.oproj");
    q.save(again);
    // Only the sections are compared, entry by entry and in their stored form. The manifests may
    // differ, since the second save renews the modified time and the clock may have moved on a
    // second.
    format::Reader r1 = format::open(path), r2 = format::open(again);
    ASSERT_EQ(r1.header().sections.size(), r2.header().sections.size());
    for (std::size_t k = 0; k < r1.header().sections.size(); ++k) {
        EXPECT_EQ(r1.header().sections[k], r2.header().sections[k]);
        EXPECT_EQ(r1.raw_at(k), r2.raw_at(k));
    }
}

TEST(ProjectFile, ManifestMembersAreWrittenInKeyOrder) {
    test_support::TempDir dir;
    GeoData p(Unit::Metres);
    p.add_strat_hint("A", "B");
    const std::string path = dir.path("m.oproj");
    p.save(path);
    const std::string app = format::open(path).header().app;
    const ProjectSummary sum = GeoData::inspect(path);
    ASSERT_TRUE(sum.created && sum.modified);
    // Placeholder 0 stands for both created and modified, so the text also demands that a first
    // save gives them the same time. Doubled braces are literal ones for fmt. Values that were not
    // set are written as null or as an empty list and not left out, while the curve aliases, unset
    // here, add no key.
    EXPECT_EQ(app, fmt::format(R"({{"created":{0},"crs":null,"display_name":null,"modified":{0},"owner":null,)"
                               R"("revazuv_version":"{1}","strat_hints":[["A","B"]],"strat_order":[],"tags":[],)"
                               R"("unit":"Metres"}})",
                               *sum.created, project::kLibraryVersion));
    EXPECT_TRUE(sum.elements.empty());
}

TEST(ProjectFile, CreatedIsKeptFromTheFileAndModifiedRenewed) {
    test_support::TempDir dir;
    const std::string path = dir.path("old.oproj");
    // 100 seconds after the epoch lies far below any present clock reading, so a created time that
    // was kept and a modified time that was renewed cannot be mistaken for each other.
    write_file(path, R"({"unit":"Metres","created":100,"modified":100})");
    const GeoData p = GeoData::open(path);
    EXPECT_EQ(p.created(), 100u);
    const std::uint64_t before = project::now_secs();
    // Saves over the very file the project was opened from, so the created time must come from the
    // project in memory.
    p.save(path);
    const ProjectSummary sum = GeoData::inspect(path);
    EXPECT_EQ(sum.created, 100u);
    ASSERT_TRUE(sum.modified);
    EXPECT_GE(*sum.modified, before);
}

// ---- the manifest as open and inspect read it ---------------------------------------

TEST(ProjectFile, ManifestReading) {
    test_support::TempDir dir;
    // Each row states what both readers make of one manifest, because they differ: open needs a
    // known unit, while inspect only reports what it finds. An empty error text means success, and
    // a null function means that nothing beyond success is checked.
    struct Case {
        std::string manifest;
        std::string open_error;     // "" when open succeeds
        std::string inspect_error;  // "" when inspect succeeds
        std::function<void(const GeoData&)> check_open;
        std::function<void(const ProjectSummary&)> check_inspect;
    };
    const std::string missing_unit = "parse error: .oproj manifest missing/invalid unit";
    // The unit rows show where trimming ends and checking starts. Both readers trim, and the
    // no-break space after Feet goes too, so trimming is not limited to ASCII blanks. After that
    // open wants the exact name: "metres" in lower case is refused, while inspect passes it on as
    // it stands. A unit that is not a string, or is blank, is an error for both, but null counts
    // as missing.
    const std::vector<Case> cases = {
        {R"({})", missing_unit, "", nullptr, [](const ProjectSummary& s) { EXPECT_FALSE(s.unit); }},
        {R"(null)", missing_unit, "", nullptr, [](const ProjectSummary& s) { EXPECT_FALSE(s.unit); }},
        {R"([1,2])", missing_unit, "", nullptr, nullptr},
        {R"({"unit":null})", missing_unit, "", nullptr, nullptr},
        {R"({"unit":" Metres "})", "", "", [](const GeoData& p) { EXPECT_EQ(p.unit(), Unit::Metres); },
         [](const ProjectSummary& s) { EXPECT_EQ(s.unit, "Metres"); }},
        {R"({"unit":"metres"})", missing_unit, "", nullptr,
         [](const ProjectSummary& s) { EXPECT_EQ(s.unit, "metres"); }},
        {R"({"unit":"Feet\u00a0"})", "", "", [](const GeoData& p) { EXPECT_EQ(p.unit(), Unit::Feet); }, nullptr},
        {R"({"unit":5})", "parse error: .oproj manifest unit must be a string",
         "parse error: .oproj manifest unit must be a string", nullptr, nullptr},
        {R"({"unit":" \t"})", "parse error: .oproj manifest unit must be a non-empty, trimmed string",
         "parse error: .oproj manifest unit must be a non-empty, trimmed string", nullptr, nullptr},
        {R"({"unit":"Metres","tags":"x","strat_order":["a",1],"strat_hints":[["a","b"],["c"]]})", "", "",
         [](const GeoData& p) {
             // A list of the wrong shape reads as empty, without an error, and is not kept up to
             // the bad item: ["a",1] gives no order at all rather than "a", and the hint ["c"],
             // which has no partner, also costs the good pair before it.
             EXPECT_TRUE(p.tags().empty());
             EXPECT_TRUE(p.strat_order().empty());
             EXPECT_TRUE(p.strat_hints().empty());
         },
         [](const ProjectSummary& s) { EXPECT_TRUE(s.tags.empty()); }},
        {R"({"unit":"Metres","tags":["a",1]})", "", "", [](const GeoData& p) { EXPECT_TRUE(p.tags().empty()); },
         nullptr},
        {R"({"unit":"Metres","created":-5,"modified":1.5})", "", "",
         [](const GeoData& p) { EXPECT_FALSE(p.created()); },
         [](const ProjectSummary& s) {
             // Times have to be non-negative whole numbers. Both -5 and 1.5 read as no time,
             // without an error.
             EXPECT_FALSE(s.created);
             EXPECT_FALSE(s.modified);
         }},
        {R"({"unit":"Metres","created":1.5})", "", "", [](const GeoData& p) { EXPECT_FALSE(p.created()); }, nullptr},
        {R"({"unit":"Metres","display_name":"   "})",
         "parse error: project display name must be null or a non-empty, trimmed string",
         "parse error: project display name must be null or a non-empty, trimmed string", nullptr, nullptr},
        {R"({"unit":"Metres","display_name":7})", "parse error: .oproj manifest display name must be a string or null",
         "parse error: .oproj manifest display name must be a string or null", nullptr, nullptr},
        {R"({"unit":"Metres","crs":""})", "parse error: project CRS must be null or a non-empty, trimmed string",
         "parse error: project CRS must be null or a non-empty, trimmed string", nullptr, nullptr},
        {R"({"unit":"Metres","crs":{"a":1}})", "parse error: .oproj manifest CRS must be a string or null",
         "parse error: .oproj manifest CRS must be a string or null", nullptr, nullptr},
        // Open reads the unit first; inspect reads it last.
        {R"({"display_name":7})", missing_unit, "parse error: .oproj manifest display name must be a string or null",
         nullptr, nullptr},
        {R"({"unit":"Metres","display_name":" North ","crs":"\tEPSG:23031","owner":" me ","tags":["x"],)"
         R"("strat_hints":[["a","b"]],"strat_order":["a","b"],"modified":9,"created":8,"extra":true})",
         "", "",
         [](const GeoData& p) {
             // Display name and CRS lose the white space around them, the tab included, while the
             // owner keeps its blanks. The unknown member "extra" disturbs neither reader.
             EXPECT_EQ(p.display_name(), "North");
             EXPECT_EQ(p.crs(), "EPSG:23031");
             EXPECT_EQ(p.owner(), " me ");
             EXPECT_THAT(p.tags(), ElementsAre("x"));
             EXPECT_EQ(p.strat_hints(), (std::vector<StratHintPair>{{"a", "b"}}));
             EXPECT_THAT(p.strat_order(), ElementsAre("a", "b"));
             EXPECT_EQ(p.created(), 8u);
         },
         [](const ProjectSummary& s) {
             EXPECT_EQ(s.display_name, "North");
             EXPECT_EQ(s.crs, "EPSG:23031");
             EXPECT_EQ(s.owner, " me ");
             EXPECT_EQ(s.created, 8u);
             EXPECT_EQ(s.modified, 9u);
         }},
        {R"({"unit":"Metres","owner":5})", "", "", [](const GeoData& p) { EXPECT_FALSE(p.owner()); },
         [](const ProjectSummary& s) { EXPECT_FALSE(s.owner); }},
    };
    const std::string path = dir.path("m.oproj");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        // The one section is sound, so when open fails in this loop the manifest is the cause, and
        // when it succeeds the point set P proves that the sections were read too.
        write_file(path, c.manifest, {points_section("P")});
        if (c.open_error.empty()) {
            const GeoData p = GeoData::open(path);
            EXPECT_EQ(keys(p.point_map()), std::vector<std::string>{"P"});
            // The test for a null function is needed: calling an empty std::function throws.
            if (c.check_open) c.check_open(p);
        } else {
            EXPECT_EQ(catch_geo([&] { GeoData::open(path); }).text(), c.open_error);
        }
        if (c.inspect_error.empty()) {
            const ProjectSummary s = GeoData::inspect(path);
            EXPECT_EQ(s.elements, (Pairs{{"points", "P"}}));
            if (c.check_inspect) c.check_inspect(s);
        } else {
            EXPECT_EQ(catch_geo([&] { GeoData::inspect(path); }).text(), c.inspect_error);
        }
    }
}

TEST(ProjectFile, ApplicationVersionGate) {
    test_support::TempDir dir;
    const std::string path = dir.path("v.oproj");
    struct Case {
        std::uint32_t version;
        std::string error;
    };
    // The rows take both accepted versions and their neighbours 0 and 3. The last is the largest
    // 32-bit value, which would turn up as -1 if the version passed through a signed type on its
    // way to the comparison or the message.
    const std::vector<Case> cases = {
        {0, "parse error: .oproj element schema v0 is unsupported (reads v1 and v2)"},
        {1, ""},
        {2, ""},
        {3,
         "parse error: .oproj element schema v3 is newer than this revazUV (reads \u2264 v2) \u2014 upgrade revazUV"},
        {4294967295u,
         "parse error: .oproj element schema v4294967295 is newer than this revazUV (reads \u2264 v2) \u2014 upgrade "
         "revazUV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        write_file(path, kMetresManifest, {points_section("P", {"t"})}, c.version);
        if (c.error.empty())
            EXPECT_NE(GeoData::open(path).points("P"), nullptr);
        else
            EXPECT_EQ(catch_geo([&] { GeoData::open(path); }).text(), c.error);
        // Inspect reads the list of a file of any version. Split, export and merge copy
        // sections unread: they refuse a newer file as open does, and pass older ones on
        // with their own version.
        EXPECT_EQ(GeoData::inspect(path).elements, (Pairs{{"points", "P"}}));
        // The same list serves split as section names and export as tags. P is the name of the
        // section, whose tag is t, so the exported file ends up without sections; what counts here
        // is the version it carries.
        const std::vector<std::string> names{"P"};
        const std::string other = dir.path("other.oproj");
        write_file(other, kMetresManifest, {points_section("Q")});
        if (c.version > project::kAppVersion) {
            EXPECT_EQ(catch_geo([&] { GeoData::split(path, dir.path("s.oproj"), names); }).text(), c.error);
            EXPECT_EQ(catch_geo([&] { GeoData::export_(path, dir.path("e.oproj"), names); }).text(), c.error);
            // The newer file is given once as the first and once as the second input, since merge
            // has to check both before it writes.
            EXPECT_EQ(catch_geo([&] { GeoData::merge(path, other, dir.path("m.oproj")); }).text(), c.error);
            EXPECT_EQ(catch_geo([&] { GeoData::merge(other, path, dir.path("m.oproj")); }).text(), c.error);
            for (const char* out : {"s.oproj", "e.oproj", "m.oproj"})
                EXPECT_FALSE(std::filesystem::exists(dir.path(out)));
            continue;
        }
        GeoData::split(path, dir.path("s.oproj"), names);
        GeoData::export_(path, dir.path("e.oproj"), names);
        GeoData::merge(path, other, dir.path("m.oproj"));
        EXPECT_EQ(format::open(dir.path("s.oproj")).app_version(), c.version);
        EXPECT_EQ(format::open(dir.path("e.oproj")).app_version(), c.version);
        // The other input has version 2, so for a first input of version 1 the merged file is
        // expected to say 1, and for version 0 to say 0: it is not raised to the current version.
        EXPECT_EQ(format::open(dir.path("m.oproj")).app_version(), c.version);
        // Clears the outputs for the next row. The rows with newer versions come later and check
        // that none of these files exists, which leftovers from this row would spoil.
        for (const char* out : {"s.oproj", "e.oproj", "m.oproj"}) std::filesystem::remove(dir.path(out));
    }
}

TEST(ProjectFile, ALargeConstantSurfaceOpensWithinTheFilesBudget) {
    // 4096 x 4096 nodes of one value: 128 MiB of payload stored in some 130 KB, within
    // the budget of the whole file (1024 times its length).
    test_support::TempDir dir;
    const std::string path = dir.path("constant.oproj");
    {
        GeoData p(Unit::Metres);
        p.insert_surface("flat", Surface::constant(Lattice{0, 0, 25, 25, 4096, 4096, 0, false}, 1500.0));
        p.save(path);
    }
    // The bound is 256 x 1024 = 262144 bytes, against 4096 x 4096 x 8 = 134217728 bytes of values.
    // The file must therefore be more than 512 times smaller than its payload; without that ratio,
    // opening it would not put the budget to the test.
    EXPECT_LT(std::filesystem::file_size(path), std::uintmax_t{256} << 10);
    const GeoData opened = GeoData::open(path);
    ASSERT_NE(opened.surface("flat"), nullptr);
    // Looks at the last node in both directions, counted from 0, so a payload that was decoded
    // only in part would show.
    EXPECT_EQ(opened.surface("flat")->values(4095, 4095), 1500.0);
}

TEST(ProjectFile, ManifestKeysOfANewerWriterAreWrittenBack) {
    test_support::TempDir dir;
    const std::string path = dir.path("future.oproj");
    // One unknown key sorts before all the known ones and one after them, and one holds a nested
    // object, so neither place nor depth may matter for what is kept.
    write_file(path, R"({"unit":"Metres","display_name":"F","zz_future":{"layers":[1,2]},"a_note":"kept"})",
               {points_section("P")});
    GeoData p = GeoData::open(path);
    p.set_display_name("G");
    p.save(dir.path("again.oproj"));
    const nlohmann::json m = nlohmann::json::parse(format::open(dir.path("again.oproj")).header().app);
    EXPECT_EQ(m.at("zz_future"), nlohmann::json::parse(R"({"layers":[1,2]})"));
    EXPECT_EQ(m.at("a_note"), "kept");
    EXPECT_EQ(m.at("display_name"), "G");  // known keys are this project's
    // A project opened again keeps them again; a new project has none.
    GeoData::open(dir.path("again.oproj")).save(dir.path("third.oproj"));
    EXPECT_EQ(nlohmann::json::parse(format::open(dir.path("third.oproj")).header().app).at("a_note"), "kept");
    GeoData(Unit::Metres).save(dir.path("new.oproj"));
    // The kept keys belong to the project that was opened and must not leak into one made afresh
    // in the same process.
    EXPECT_FALSE(nlohmann::json::parse(format::open(dir.path("new.oproj")).header().app).contains("a_note"));
}

// ---- sections as open reads them ----------------------------------------------------

TEST(ProjectFile, RepeatedSectionNameIsRefusedBeforeAnythingIsDecoded) {
    test_support::TempDir dir;
    const std::string path = dir.path("dup.oproj");
    // The well section is junk: the name check comes first all the same.
    write_file(path, kMetresManifest,
               {points_section("A"), format::Section{"well", "X", {}, Bytes{1, 2, 3}, 2}, points_section("X")});
    EXPECT_EQ(catch_geo([&] { GeoData::open(path); }).text(),
              "parse error: .oproj contains duplicate physical section name 'X'");
    // Inspect lists them; split copies each entry with its own bytes.
    EXPECT_EQ(GeoData::inspect(path).elements, (Pairs{{"points", "A"}, {"well", "X"}, {"points", "X"}}));
    const std::vector<std::string> names{"X"};
    const std::string out = dir.path("x.oproj");
    GeoData::split(path, out, names);
    format::Reader src = format::open(path), dst = format::open(out);
    ASSERT_EQ(dst.header().sections.size(), 2u);
    // Sections are fetched by position because a name cannot tell the two X entries apart. The
    // source holds A, X, X, so its entries 1 and 2 become 0 and 1 in the copy.
    EXPECT_EQ(dst.raw_at(0), src.raw_at(1));
    EXPECT_EQ(dst.raw_at(1), src.raw_at(2));
}

TEST(ProjectFile, UnknownSectionKindIsKeptAndSavedBackUnchanged) {
    test_support::TempDir dir;
    const std::string path = dir.path("u.oproj");
    write_file(path, kMetresManifest,
               {format::Section{"future_kind", "F", {"t"}, Bytes{1, 2}, 1}, points_section("P", {"t"})});
    // This is the section in its stored form, as the container wrote it, and not the two payload
    // bytes given above. An opaque section keeps that form, so it can be saved again without being
    // decoded.
    const Bytes stored = format::open(path).raw("F");
    const GeoData p = GeoData::open(path);
    EXPECT_EQ(keys(p.point_map()), std::vector<std::string>{"P"});
    // F has a tag as well, but the map of element tags names only P; the tag of F is kept with its
    // opaque section.
    EXPECT_EQ(keys(p.element_tags()), std::vector<std::string>{"P"});
    ASSERT_EQ(keys(p.opaque_sections()), std::vector<std::string>{"F"});
    EXPECT_EQ(p.opaque_sections().at("F"), (OpaqueSection{"future_kind", {"t"}, 1, stored}));
    const std::string again = dir.path("v.oproj");
    p.save(again);
    // Kept after the sections this library writes, its stored bytes unchanged.
    EXPECT_EQ(sections_of(again), (Pairs{{"points", "P"}, {"future_kind", "F"}}));
    format::Reader r = format::open(again);
    EXPECT_EQ(r.raw("F"), stored);
    EXPECT_EQ(r.header().sections[1].tags, std::vector<std::string>{"t"});
    EXPECT_EQ(r.header().sections[1].version, 1u);
    EXPECT_EQ(GeoData::inspect(again).elements, (Pairs{{"points", "P"}, {"future_kind", "F"}}));
}

TEST(ProjectFile, LegacyAssetIsSavedBackByteForByte) {
    test_support::TempDir dir;
    const std::string path = dir.path("a.oproj");
    // These bytes are no asset frame. Under version 0 they are taken as they are, whereas in the
    // bad-section test below unframed bytes under version 1 fail to open.
    const Bytes legacy{'o', 'l', 'd', 0, 0xff};
    write_file(path, kMetresManifest, {format::Section{"asset", "@asset/wells/logs/x", {"keep"}, legacy, 0}});
    const GeoData p = GeoData::open(path);
    const ProjectAsset a = *p.asset("@asset/wells/logs/x");
    // The kind here matches the first part of the name after the prefix: "@asset/wells/logs/x"
    // gives "wells". The payload has no envelope that could state it.
    EXPECT_EQ(a.kind, "wells");
    EXPECT_EQ(a.version, 0u);
    EXPECT_EQ(a.stored_payload, legacy);
    const std::string again = dir.path("b.oproj");
    p.save(again);
    format::Reader r = format::open(again);
    ASSERT_EQ(r.header().sections.size(), 1u);
    const format::Section s = r.read_at(0);
    EXPECT_EQ(s.kind, "asset");
    EXPECT_EQ(s.version, 0u);
    EXPECT_THAT(s.tags, ElementsAre("keep"));
    EXPECT_EQ(s.data, legacy);
}

TEST(ProjectFile, AnyBadSectionFailsTheWholeOpen) {
    test_support::TempDir dir;
    const std::string path = dir.path("bad.oproj");
    // A well-formed payload for the row with the bad asset name, so that the name alone is what
    // makes open fail there.
    const Bytes frame = project::encode_asset_payload(kEnvelope, Bytes{1});
    struct Case {
        format::Section bad;
        std::string error;
    };
    // Rows with an empty text check only that the error is a parse error. The second row has a
    // valid, empty point set under version 9, so its version is the only thing to object to. The
    // name @asset/x is refused because a single segment follows the prefix, while @asset/c/n has a
    // good name and a broken frame.
    const std::vector<Case> cases = {
        {format::Section{"points", "Q", {}, Bytes{1, 2}, 2}, ""},  // the record's own error
        {format::Section{"points", "Q", {}, PointSet::from_coords({}).to_section().data, 9}, ""},
        {format::Section{"surface", "S", {}, Bytes{}, 2}, ""},
        {format::Section{"asset", "@asset/x", {}, frame, 1},
         "parse error: invalid asset name '@asset/x': empty and traversal path segments are forbidden"},
        {format::Section{"asset", "@asset/c/n", {}, Bytes{1, 2, 3}, 1},
         "parse error: invalid asset frame magic/length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad.name);
        // A sound section stands before the bad one, so a reader that kept what it had decoded so
        // far would return a project instead of failing.
        write_file(path, kMetresManifest, {points_section("P"), c.bad});
        const GeoError e = catch_geo([&] { GeoData::open(path); });
        EXPECT_EQ(e.kind(), GeoKind::Parse);
        if (!c.error.empty()) {
            EXPECT_EQ(e.text(), c.error);
        }
        EXPECT_EQ(GeoData::inspect(path).elements.size(), 2u);  // inspect reads no section
    }
}

TEST(ProjectFile, ContainerErrorsPassThrough) {
    test_support::TempDir dir;
    EXPECT_EQ(catch_geo([&] { GeoData::open(dir.path("absent.oproj")); }).text(),
              "I/O error: No such file or directory (os error 2): '" + dir.path("absent.oproj") + "'");
    const std::string junk = dir.write("junk.oproj", "PK\x03\x04 not a project");
    EXPECT_EQ(catch_geo([&] { GeoData::open(junk); }).text(),
              "parse error: not a .oproj file (bad magic): '" + junk + "'");
    EXPECT_EQ(catch_geo([&] { GeoData::inspect(junk); }).text(),
              "parse error: not a .oproj file (bad magic): '" + junk + "'");
    const std::vector<std::string> none;
    EXPECT_EQ(catch_geo([&] { GeoData::split(junk, dir.path("o.oproj"), none); }).text(),
              "parse error: not a .oproj file (bad magic): '" + junk + "'");
    EXPECT_FALSE(fs::exists(dir.path("o.oproj")));

    // A section cut short: inspect still reads the header, open fails on the section.
    const std::string path = dir.path("cut.oproj");
    write_file(path, kMetresManifest, {points_section("P")});
    // The payloads lie behind the header, so losing the last three bytes damages the stored bytes
    // of P and leaves the entry list whole.
    fs::resize_file(path, fs::file_size(path) - 3);
    EXPECT_EQ(GeoData::inspect(path).elements, (Pairs{{"points", "P"}}));
    EXPECT_EQ(catch_geo([&] { GeoData::open(path); }).text(), "parse error: section 'P' truncated");
}

// ---- save refusals: nothing is written, the old file stays --------------------------

TEST(ProjectFile, FailedSaveLeavesTheOldFileIntact) {
    test_support::TempDir dir;
    const std::string path = dir.path("keep.oproj");
    GeoData good(Unit::Metres);
    good.insert_points("P", PointSet::from_coords({Point3{1, 2, 3}}));
    good.save(path);
    // The reference for the whole test: after each refused save the file must still hold exactly
    // these bytes.
    const std::string old_bytes = read_all(path);

    struct Case {
        std::string what;
        std::function<void(GeoData&)> setup;
        std::string error;
    };
    const auto pts = [] { return PointSet::from_coords({Point3{0, 0, 0}}); };
    const std::vector<Case> cases = {
        {"reserved prefix", [&](GeoData& p) { p.insert_points("@asset/pts", pts()); },
         "parse error: project element name '@asset/pts' uses reserved prefix '@asset/'"},
        {"reserved prefix on a model section", [](GeoData& p) { p.put_model_section("@asset/m/x", {}, 1, {}); },
         "parse error: project element name '@asset/m/x' uses reserved prefix '@asset/'"},
        {"well and point set of one name",
         [&](GeoData& p) {
             p.insert_well("X", Well("X", WellHead{}, 0));
             p.insert_points("X", pts());
         },
         "parse error: project element name 'X' is used by both a well and a point set; a project file needs unique "
         "names, rename one before saving"},
        {"surface and model section of one name",
         [](GeoData& p) {
             p.insert_surface("S", Surface::from_surface_data(
                                       SurfaceData::make(Lattice{0, 0, 1, 1, 2, 2, 0, false}, Array2D<double>(2, 2))));
             p.put_model_section("S", {}, 1, {});
         },
         "parse error: project element name 'S' is used by both a surface and a model section; a project file needs "
         "unique names, rename one before saving"},
        {"surface order naming no surface",
         [](GeoData& p) {
             p.insert_surface("S", Surface::from_surface_data(
                                       SurfaceData::make(Lattice{0, 0, 1, 1, 2, 2, 0, false}, Array2D<double>(2, 2))));
             // Takes the surface's value away but leaves its name in the surface order. That is
             // the mismatch save has to notice before it writes.
             p.remove_surface_value("S");
         },
         "not found: surface order references missing surface 'S'"},
        {"a manifest text that is not UTF-8",
         [](GeoData& p) {
             // The byte 0xFF cannot occur in UTF-8. It sits in the second tag, yet the message
             // gives index 0, because the index counts within the string at fault.
             p.set_tags({"ok", "\xff"});
         },
         "parse error: project manifest cannot be written: invalid UTF-8 byte at index 0: 0xFF"},
        {"an element name that is not UTF-8", [&](GeoData& p) { p.insert_points("\xff", pts()); },
         "parse error: invalid UTF-8 byte at index 0: 0xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a new project, so a broken state set up by one row cannot cause the
        // error expected of the next.
        GeoData p(Unit::Metres);
        c.setup(p);
        const GeoError e = catch_geo([&] { p.save(path); });
        if (!c.error.empty()) {
            EXPECT_EQ(e.text(), c.error);
        }
        EXPECT_EQ(read_all(path), old_bytes);
        EXPECT_TRUE(no_temporary_files(dir.path("")));
    }

    // The writer itself failing part way (a file-size limit, in a child process) leaves
    // the target as it was too.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in a child because it would otherwise hold for the rest of the test
    // process. SIGXFSZ is ignored so that a write past the limit returns an error to the writer
    // instead of killing the process. The child leaves through _exit, which runs no exit handlers
    // and flushes no buffers copied from the parent; its status 0 means that save failed with the
    // Tools kind.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The first value is the soft limit and the second the hard one, both 16 bytes. Even an
        // empty project exceeds that: its preamble alone takes 12 bytes and the header follows.
        const rlimit lim{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        GeoData p(Unit::Feet);
        ::_exit(catch_geo([&] { p.save(path); }).kind() == GeoKind::Tools ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself, so a child killed by a
    // signal counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_all(path), old_bytes);
    EXPECT_TRUE(no_temporary_files(dir.path("")));
}

TEST(ProjectFile, TheSameNameInTwoFamiliesIsFineOnceRenamed) {
    test_support::TempDir dir;
    GeoData p(Unit::Metres);
    p.insert_well("X", Well("X", WellHead{}, 0));
    p.insert_points("X", PointSet::from_coords({Point3{1, 1, 1}}));
    const std::string path = dir.path("r.oproj");
    EXPECT_EQ(catch_geo([&] { p.save(path); }).kind(), GeoKind::Parse);
    EXPECT_FALSE(fs::exists(path));
    // The same project object is used after the refused save, so a refusal must leave it in a
    // state that can be corrected and saved.
    p.rename_points("X", "X points");
    p.save(path);
    const GeoData q = GeoData::open(path);
    EXPECT_NE(q.well("X"), nullptr);
    EXPECT_NE(q.points("X points"), nullptr);
}

// ---- split and export ---------------------------------------------------------------

class SplitExport : public ::testing::Test {
protected:
    // The point set grids/one and the asset @asset/grids/one differ only by the prefix, which lets
    // the split test ask for both with one name. Top and Outline get their tags through
    // set_element_tags, the model section and the asset when they are added; export has to find
    // both sorts.
    void SetUp() override {
        GeoData p(Unit::Metres);
        p.set_display_name("Source");
        p.insert_points("Top", PointSet::from_coords({Point3{1, 2, std::nan("")}}));
        p.insert_points("grids/one", PointSet::from_coords({Point3{3, 4, 5}}));
        p.insert_polygons("Outline", PolygonSet::from_rings({{{0, 0}, {1, 0}, {1, 1}}}));
        p.put_model_section("Model", {"deliver"}, 3, Bytes{1, 2, 3});
        p.add_asset("@asset/grids/one", "grid", kEnvelope, {"deliver", "raw"}, 1, Bytes{7});
        p.set_element_tags("Top", {"deliver"});
        p.set_element_tags("Outline", {"other"});
        p.save(src);
    }

    // The kept sections carry the source's entry and stored bytes unchanged.
    void expect_copied(const std::string& out, const Pairs& want) {
        format::Reader s = format::open(src), d = format::open(out);
        // The manifest must match as text, so a copy that renewed the modified time or wrote the
        // keys in another form would fail.
        EXPECT_EQ(d.header().app, s.header().app);
        EXPECT_EQ(d.app_version(), s.app_version());
        EXPECT_EQ(sections_of(out), want);
        for (std::size_t k = 0; k < d.header().sections.size(); ++k) {
            const format::Entry& e = d.header().sections[k];
            // The source is searched by kind and name because positions shift in the copy: a split
            // that keeps only Model moves it from place 3 to place 0. The comparison with want
            // above has already made sure that the copy holds the expected sections and no others.
            for (std::size_t j = 0; j < s.header().sections.size(); ++j) {
                const format::Entry& f = s.header().sections[j];
                if (f.name != e.name || f.kind != e.kind) continue;
                EXPECT_EQ(e.tags, f.tags);
                EXPECT_EQ(e.version, f.version);
                EXPECT_EQ(d.raw_at(k), s.raw_at(j));
            }
        }
    }

    // Must stay declared before the two paths: members are initialised in the order of their
    // declaration, and both paths are made from this directory.
    test_support::TempDir dir;
    std::string src = dir.path("src.oproj");
    std::string out = dir.path("out.oproj");
};

TEST_F(SplitExport, SplitKeepsNamedSectionsAndAssetsWithOrWithoutPrefix) {
    struct Case {
        std::vector<std::string> names;
        Pairs want;
    };
    // The result follows the order of the source and not of the request: asking for Outline and
    // Top gives Top first. Names that match nothing, such as "top" in lower case or "@asset/Top",
    // are passed over without an error, and an empty list keeps no section.
    const std::vector<Case> cases = {
        {{"Outline", "Top"}, {{"points", "Top"}, {"polygons", "Outline"}}},
        // "grids/one" names the point set exactly and the asset without its prefix.
        {{"grids/one"}, {{"points", "grids/one"}, {"asset", "@asset/grids/one"}}},
        {{"@asset/grids/one"}, {{"asset", "@asset/grids/one"}}},
        {{"@asset/Top", "top", "Model"}, {{"model", "Model"}}},  // datasets only by their exact name
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.names, ",")));
        GeoData::split(src, out, c.names);
        expect_copied(out, c.want);
    }
    // The copy opens as a project with the source's manifest.
    const std::vector<std::string> names{"Top", "grids/one"};
    GeoData::split(src, out, names);
    const GeoData q = GeoData::open(out);
    EXPECT_EQ(q.display_name(), "Source");
    EXPECT_EQ(keys(q.point_map()), (std::vector<std::string>{"Top", "grids/one"}));
    EXPECT_EQ(q.asset_names(), std::vector<std::string>{"@asset/grids/one"});
    EXPECT_THAT(q.element_tags().at("Top"), ElementsAre("deliver"));
}

TEST_F(SplitExport, ExportKeepsSectionsCarryingAnyTag) {
    struct Case {
        std::vector<std::string> tags;
        Pairs want;
    };
    // One shared tag is enough: with raw and other, the outline is kept for the second and the
    // asset for the first. Tags are compared with their case, so Deliver finds nothing, and an
    // empty list selects nothing rather than everything.
    const std::vector<Case> cases = {
        {{"deliver"}, {{"points", "Top"}, {"model", "Model"}, {"asset", "@asset/grids/one"}}},
        {{"raw", "other"}, {{"polygons", "Outline"}, {"asset", "@asset/grids/one"}}},
        {{"Deliver"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.tags, ",")));
        GeoData::export_(src, out, c.tags);
        expect_copied(out, c.want);
    }
    // A file without sections is still a project: it carries the source's manifest.
    const std::vector<std::string> none{"nothing"};
    GeoData::export_(src, out, none);
    const ProjectSummary s = GeoData::inspect(out);
    EXPECT_TRUE(s.elements.empty());
    EXPECT_EQ(s.display_name, "Source");
    EXPECT_EQ(s.modified, GeoData::inspect(src).modified);  // not updated by the copy
    EXPECT_EQ(GeoData::open(out).unit(), Unit::Metres);
}

}  // namespace
}  // namespace revazuv

namespace revazuv {
namespace {

// The stored form of a payload: the frame the container's encoder makes of it alone.
Bytes one_frame(std::span<const std::uint8_t> data) {
    Bytes out;
    // The callback appends, so the result is the same whether the encoder hands over its output in
    // one piece or in several.
    format::frame::Encoder().encode(data,
                                    [&](const std::uint8_t* b, std::size_t n) { out.insert(out.end(), b, b + n); });
    return out;
}

// What the file of a saved project must hold, assembled without the container: the
// entries the file lists (their kinds, names, tags and versions are the save's, checked
// by the tests above; a dataset's kind and version are also those its record encodes
// under), each carrying the bytes the project itself encodes for that element,
// compressed on its own (kept sections as they are stored), laid back to back behind
// the preamble and the compact header.
std::string expected_file(const GeoData& p, const std::string& path) {
    using json = nlohmann::json;
    const format::Reader r = format::open(path);
    // Parsing the manifest and dumping it again gives the compact form with sorted keys. A file
    // that stored it with other spacing or another key order would differ from this text.
    std::string header = R"({"format_version":2,"app":)" + json::parse(r.header().app).dump() + R"(,"sections":[)";
    std::string data;
    for (std::size_t k = 0; k < r.header().sections.size(); ++k) {
        const format::Entry& e = r.header().sections[k];
        std::optional<format::Section> dataset;
        if (e.kind == "surface")
            dataset = p.surface(e.name)->to_section();
        else if (e.kind == "structured_mesh")
            dataset = p.structured_surface(e.name)->to_section();
        else if (e.kind == "tri_surface")
            dataset = p.tri_surface(e.name)->to_section();
        else if (e.kind == "well")
            dataset = p.well(e.name)->to_section();
        else if (e.kind == "points")
            dataset = p.points(e.name)->to_section();
        else if (e.kind == "polygons")
            dataset = p.polygons(e.name)->to_section();
        Bytes stored;
        if (dataset) {
            EXPECT_EQ(dataset->kind, e.kind) << e.name;
            EXPECT_EQ(dataset->version, e.version) << e.name;
            stored = one_frame(dataset->data);
        } else if (e.kind == "model") {
            stored = one_frame(p.model_sections().at(e.name).bytes);
        } else if (e.kind == "asset") {
            // Asks for the payload the asset's section has to carry, which is then compressed like
            // any other.
            stored = one_frame(project::asset_section_payload(*p.asset(e.name)));
        } else {
            // Opaque bytes are already in their stored form, so they are used as they are; running
            // them through one_frame would compress them a second time.
            stored = p.opaque_sections().at(e.name).stored;
        }
        // The offset is the length of the data gathered so far, counted from the first payload
        // byte and not from the start of the file. If the first section takes 40 stored bytes, the
        // entries say 0 and 40. The entry therefore has to be written before its bytes are
        // appended.
        header += (k ? "," : "") + std::string(R"({"kind":)") + json(e.kind).dump() + R"(,"name":)" +
                  json(e.name).dump() + R"(,"tags":)" + json(e.tags).dump() + R"(,"version":)" +
                  std::to_string(e.version) + R"(,"offset":)" + std::to_string(data.size()) + R"(,"size":)" +
                  std::to_string(stored.size()) + "}";
        data.append(stored.begin(), stored.end());
    }
    // The checksum is taken over the header closed at this point. The next step then drops the
    // final brace, adds the checksum as the last member and closes the object again. It is written
    // as eight lower-case hex digits with leading zeros, so 0x1a2b becomes 00001a2b.
    header += "]}";
    // The header's checksum of itself closes it.
    header = fmt::format(R"({},"header_crc32":"{:08x}"}})", header.substr(0, header.size() - 1), format::crc32(header));
    std::string out = "OIO\x01";
    // Two 32-bit numbers follow the four leading bytes, lowest byte first: a header length of 300,
    // which is 0x12C, is written as 2C 01 00 00. The length includes the checksum member, since it
    // is taken after that was added.
    for (const std::uint32_t v : {r.app_version(), static_cast<std::uint32_t>(header.size())})
        for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
    return out + header + data;
}

TEST(ProjectFile, SavedFileHoldsExactlyTheSectionsWrittenFromMemory) {
    // A table of projects, the real files among them: each saved file is, byte for
    // byte, its sections compressed whole and laid out behind an exact header.
    REVAZUV_SHARED_OR_SKIP(las_c, "las/2.0_sample_2.0.las");
    REVAZUV_SHARED_OR_SKIP(las_d, "las/1001178549.las");
    test_support::TempDir dir;
    const std::optional<RealFiles> files = find_real_files(dir);
    if (!files) REVAZUV_SHARED_DATA_ABSENT() << "shared data files absent";
    const std::string kept = dir.path("kept.oproj");
    // The round brackets ask for 5000 bytes of value 7, where braces would list single bytes.
    // Opened again, this section is of an unknown kind and so travels in its stored form.
    write_file(kept, kMetresManifest, {format::Section{"future_kind", "F", {"t"}, Bytes(5000, 7), 3}});

    struct Case {
        const char* what;
        std::function<GeoData()> make;
    };
    // Each project is built by a function, when its row comes up, so only one of them is in memory
    // at a time.
    const std::vector<Case> cases = {
        {"empty", [] { return GeoData(Unit::Metres); }},
        {"real files",
         [&] {
             GeoData p(Unit::Feet);
             // The quotes inside the name have to be escaped in the manifest, which puts the
             // escaping into the byte comparison.
             p.set_display_name("Reek \"field\"");
             p.set_tags({"study"});
             load_real_files(p, *files);
             p.load_well("W3", las_c, WellHead{5, 5}, 0);
             p.load_well("W4", las_d, WellHead{0, 0}, 12);
             p.set_element_tags("TopReek", {"deliver", "top"});
             return p;
         }},
        {"kept section among many wells, offsets of every width",
         [&] {
             GeoData p = GeoData::open(kept);
             // Offsets are written in decimal, so they take more digits as the data grows, and the
             // header's length changes with them. The many wells push them through several widths,
             // and the kept section, which is saved last, gets a large one. Two LAS files take
             // turns so that neighbouring sections differ.
             for (int k = 0; k < 120; ++k)
                 p.load_well("well " + std::to_string(k), k % 2 ? files->las_a : las_c, WellHead{0, 0}, k);
             p.load_surface("TopReek", files->fgr);
             return p;
         }},
    };
    for (const Case& c : cases) {
        const GeoData p = c.make();
        const std::string path = dir.path("saved.oproj");
        p.save(path);
        const std::string got = read_all(path), want = expected_file(p, path);
        // Counts the leading bytes that agree. When one text is only the start of the other, this
        // ends at the shorter length.
        std::size_t at = 0;
        while (at < std::min(got.size(), want.size()) && got[at] == want[at]) ++at;
        // Compares inside EXPECT_TRUE and reports the sizes and the place of the first difference,
        // since EXPECT_EQ would print both binary files on a mismatch.
        EXPECT_TRUE(got == want) << c.what << ": " << got.size() << " bytes, expected " << want.size()
                                 << ", first difference at " << at;
        EXPECT_TRUE(no_temporary_files(dir.path(""))) << c.what;
    }
}

}  // namespace
}  // namespace revazuv
