/*
 * Builds small well folders on disk, reads them as wells and checks the bores, paths, logs, tops,
 * CRS and messages that result. WellFolder supplies the scratch folder, wellpath_text the survey
 * files and the shared LAS links larger log files. The tests then call assemble_well, which
 * returns the well with its skipped files and notes and stores nothing, or load_well, which keeps
 * the well in the project under its id and returns a reference to it. File names decide which
 * files belong to a well and which bore they go to, so renaming a file in a test can change its
 * outcome.
 */
#include <sys/stat.h>

#include <array>
#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manager/loaders.hpp"
#include "manager/project.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A well-path export: header lines, column names, then rows of eleven numbers of
// which the reader takes md, x, y, tvd, inclination (9th) and azimuth (11th).
struct SurveyRow {
    // The initialisers in the tests are positional, so the order here matters: {1500, 510, 620,
    // 1490, 10, 45} is inclination 10 and azimuth 45, although the file text puts azimuth first.
    double md, x, y, tvd, incl, azim;
};
// Rows are written in the order given and without checks, so a test can also produce a survey
// whose depths do not increase. A null crs leaves the CRS line out of the header altogether.
std::string wellpath_text(double hx, double hy, double kb, const char* crs, const std::vector<SurveyRow>& rows) {
    std::string s = "# WELL TRACE\n";
    s += fmt::format("# WELL HEAD X: {} m\n# WELL HEAD Y: {} m\n# KB DATUM: {}\n", hx, hy, kb);
    if (crs) s += fmt::format("# CRS: {}\n", crs);
    s += "MD X Y Z TVD DX DY AZIM INCL DLS AZIM2\n";
    // Z is an elevation, so it is the KB less the TVD. With KB 25 the row {1500, 510, 620, 1490,
    // 10, 45} becomes "1500 510 620 -1465 1490 0 0 45 10 0 45"; azimuth is written twice, as the
    // 8th and the 11th number.
    for (const auto& r : rows)
        s += fmt::format("{} {} {} {} {} 0 0 {} {} 0 {}\n", r.md, r.x, r.y, kb - r.tvd, r.tvd, r.azim, r.incl, r.azim);
    return s;
}

// Holds the label the tests expect from Well::crs() when no survey names a CRS of its own.
const char* const kCrsXml = "<?xml version=\"1.0\"?>\n<CrsMeta><Label>ED50 / UTM zone 31N</Label></CrsMeta>\n";
// Stops after the version section, so it has neither curve definitions nor data to read.
const char* const kBrokenLas = "~VERSION INFORMATION\n VERS. 2.0 : broken\n";

// A scratch well folder with links to the shared LAS files.
class WellFolder : public test_support::TempDir {
public:
    // Puts a shared file into the folder under a name the test picks, since the name is what ties
    // a file to a well and a bore. Parent folders are created first, as a link cannot be made in a
    // folder that does not exist. Returns the path of the link, not of its target.
    std::string link(const std::string& shared_rel, const std::string& name) {
        fs::path target = test_support::shared_data(shared_rel);
        fs::path at = path(name);
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
        return at.string();
    }
    // FailuresStoreNothing puts path("") in place of "{dir}/", so it relies on this form ending in
    // a separator.
    std::string root() const { return path(""); }
};

// Takes one file as the sign that the shared LAS set is there; an empty path from shared_data
// means it was not found.
bool shared_las_present() { return !test_support::shared_data("las/6038187_v1.2_short.las").empty(); }

// Keeps the order of bore.logs(), so an ElementsAre on the result checks the order in which files
// were read as well as the names.
std::vector<std::string> mnemonics(const Sidetrack& bore) {
    std::vector<std::string> out;
    for (const auto& log : bore.logs()) out.push_back(log.mnemonic());
    return out;
}

// Lists labels in the order w.bores() yields them. The main bore has the empty label, so a well
// with nothing else gives one empty string, not an empty list.
std::vector<std::string> bore_labels(const Well& w) {
    std::vector<std::string> out;
    for (const auto& [label, bore] : w.bores()) out.push_back(label);
    return out;
}

// With no survey in the folder, the head and KB passed by the caller stand, the CRS comes from the
// XML label, and a path is made up from the depths the logs cover.
TEST(WellAssembly, LogsTopsAndCrsWithoutWellPath) {
    if (!shared_las_present()) REVAZUV_SHARED_DATA_ABSENT() << "shared LAS files absent";
    WellFolder dir;
    dir.link("las/6038187_v1.2_short.las", "A1.las");       // 12.0 .. 18.0 m, 8 curves
    dir.link("las/1001178549.las", "A1_core.las");          // 1783.5 .. 1784.5
    dir.link("las/2.0_sample_2.0.las", "sub/A1_more.las");  // 1670 .. 1669.75, 7 curves
    dir.link("las/2.0_sample_2.0.las", "B7.las");           // another well: dropped
    dir.write("A1_broken.las", kBrokenLas);                 // skipped (and reported)
    dir.write("A1_tops.csv", "name,md\nTop A,15.5\nTop B,13\n");
    dir.write("crs.xml", kCrsXml);  // kept whatever its name

    GeoData p(Unit::Metres);
    // The name test ignores folders: sub/A1_more.las belongs to A1 by its own file name, while
    // B7.las beside the others does not.
    const Well& w = p.load_well("A1", dir.root(), WellHead{1, 2}, 30);
    EXPECT_EQ(&w, p.well("A1"));
    EXPECT_EQ(w.name(), "A1");
    EXPECT_EQ(w.head(), (WellHead{1, 2}));
    EXPECT_EQ(w.kb(), 30);
    EXPECT_EQ(w.crs(), "ED50 / UTM zone 31N");
    EXPECT_FALSE(w.default_bore());
    ASSERT_THAT(bore_labels(w), ElementsAre(""));

    const Sidetrack& main = w.main();
    // A vertical two-station path over the logs' whole depth span, below the head.
    ASSERT_EQ(main.trajectories().size(), 1u);
    const auto& nodes = main.active()->nodes();
    ASSERT_EQ(nodes.size(), 2u);
    // The span is taken over the three log files together: the least depth, 12, comes from A1.las
    // and the greatest, 1784.5, from A1_core.las.
    EXPECT_EQ(nodes[0].md, 12.0);
    EXPECT_EQ(nodes[1].md, 1784.5);
    // Positions count depth downward from the datum, so a vertical station lies at z = md - kb: 12
    // - 30 = -18 at the top and 1784.5 - 30 = 1754.5 at the bottom.
    EXPECT_EQ(nodes[0].position, (Point3{1, 2, 12.0 - 30}));
    EXPECT_EQ(nodes[1].position, (Point3{1, 2, 1784.5 - 30}));

    // Logs in sorted path order: A1.las, A1_core.las, then sub/A1_more.las.
    const auto core_count = loaders::load_tagged_logs(dir.path("A1_core.las")).size();
    const auto& logs = main.logs();
    // The core file's curve count is read through the loader instead of being written down; the
    // other two files give 8 and 7.
    ASSERT_EQ(logs.size(), 8 + core_count + 7);
    EXPECT_EQ(logs[0].mnemonic(), "CALI");
    EXPECT_EQ(logs[0].origin(), LogOrigin::Standard);
    // Indices 0 to 7 are A1.las, so 8 and 8 + core_count - 1 are the two ends of the core file's
    // block.
    EXPECT_EQ(logs[8].origin(), LogOrigin::Core);
    EXPECT_EQ(logs[8 + core_count - 1].origin(), LogOrigin::Core);
    EXPECT_EQ(logs.back().mnemonic(), "ILD");  // no alias map: names as found
    EXPECT_EQ(logs.back().origin(), LogOrigin::Standard);

    ASSERT_EQ(main.tops().size(), 2u);
    // Tops come out ordered by depth, not as the file lists them: Top B at 13 precedes Top A at
    // 15.5.
    EXPECT_EQ(main.tops()[0], (Top{"Top B", 13}));
    EXPECT_EQ(main.tops()[1], (Top{"Top A", 15.5}));
}

// Path stations must strictly increase in depth, so a log that runs upward has to give its least
// and greatest depth and not its first and last sample.
TEST(WellAssembly, BottomUpLogGivesItsSpan) {
    if (!shared_las_present()) REVAZUV_SHARED_DATA_ABSENT() << "shared LAS files absent";
    WellFolder dir;
    dir.link("las/2.0_sample_2.0.las", "W.las");  // STEP -0.125: 1670 down to 1669.75
    GeoData p(Unit::Metres);
    const Well& w = p.load_well("W", dir.root(), WellHead{}, 0);
    ASSERT_EQ(w.main().trajectories().size(), 1u);
    EXPECT_EQ(w.main().active()->nodes().front().md, 1669.75);
    EXPECT_EQ(w.main().active()->nodes().back().md, 1670);
    EXPECT_EQ(w.main().logs().size(), 7u);
}

TEST(WellAssembly, SkippedFilesAreReportedAndTheGoodFilesStillLoad) {
    WellFolder dir;
    // Two samples under one curve besides depth, so a well that loads this file holds exactly one
    // log, GR.
    const char* good = "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n~A\n100 10\n101 11\n";
    dir.write("W1.las", "~Version\n VERS. 2.0 :\n~Curve\n# no definitions\n~A\n1 2\n");
    dir.write("W1_good.las", good);
    fs::create_directories(dir.path("sub"));
    dir.write("sub/W1_v3.las", "~Version\n VERS. 3.0 :\n WRAP. YES :\n~C\n D.m :\n~A\n1\n");
    dir.write("a_crs.xml", "<?xml version=\"1.0\"?>\n<CrsMeta></CrsMeta>\n");  // no label: skipped
    dir.write("b_crs.xml", kCrsXml);                                           // the label
    dir.write("c_crs.xml", "<?xml version=\"1.0\"?>\n<CrsMeta></CrsMeta>\n");  // never tried

    GeoData p(Unit::Metres);
    // The last argument is the alias map; a null pointer means curve names stay as found in the
    // files.
    AssembledWell built = p.assemble_well("W1", dir.root(), {}, 0, nullptr);
    EXPECT_TRUE(p.well_map().empty());  // assembling stores nothing
    // The list follows the order of the reading steps, not plain path order: bytewise "W1.las"
    // sorts before "a_crs.xml", yet the XML comes first because CRS files are tried before the LAS
    // files. Names are relative to the folder, while the loader's own message may hold the full
    // path.
    EXPECT_THAT(built.skipped,
                ElementsAre(SkippedFile{"a_crs.xml", "crsmeta '" + dir.path("a_crs.xml") + "': no CRS label found"},
                            SkippedFile{"W1.las", "LAS: no md/depth curve"},
                            SkippedFile{"sub/W1_v3.las", "LAS 3.0: wrapped data (WRAP YES) is not supported"}));
    EXPECT_EQ(built.well.crs(), "ED50 / UTM zone 31N");
    EXPECT_THAT(mnemonics(built.well.main()), ElementsAre("GR"));

    // load_well stores the same well; a single refused file is named as given.
    const Well& w = p.load_well("W1", dir.root(), {}, 0);
    EXPECT_THAT(mnemonics(w.main()), ElementsAre("GR"));
    const std::string lone = dir.path("W1.las");
    // The id X does not match W1.las, but a file passed directly is tried whatever its name.
    EXPECT_THAT(p.assemble_well("X", lone, {}, 0, nullptr).skipped,
                ElementsAre(SkippedFile{lone, "LAS: no md/depth curve"}));

    // Files routed to bores by a well path are reported the same way.
    dir.write("W1.wellpath", wellpath_text(1, 2, 10, nullptr, {{0, 1, 2, 0, 0, 0}, {500, 1, 2, 500, 0, 0}}));
    EXPECT_EQ(p.assemble_well("W1", dir.root(), {}, 0, nullptr).skipped.size(), 3u);
}

// A file that bears the well's name but yields nothing is reported with a reason, while a grid
// with another name in the same folder is passed over without a word.
TEST(WellAssembly, OtherTablesAndFilesNoWellReaderTakesAreReported) {
    WellFolder dir;
    dir.write("W1.las", "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n~A\n100 10\n101 11\n");
    dir.write("W1_gr.csv", "DEPTH,GR\n100,10\n");  // a curve export: no name/md columns
    dir.write("W1_tops.csv", "name,md\nTop A,100.5\n");
    dir.write("W1.dev", "MD X Y Z\n0 0 0 0\n100 0 0 -100\n");  // a path layout no reader knows
    dir.write("W1_grid.gri", "-996 1 5 5\n0 5 0 0\n2 0 0 0\n0 0 0 0 0 0 0\n1 2\n");
    dir.write("other.gri", "-996 1 5 5\n0 5 0 0\n2 0 0 0\n0 0 0 0 0 0 0\n1 2\n");  // not the well's: silent

    GeoData p(Unit::Metres);
    AssembledWell built = p.assemble_well("W1", dir.root(), {}, 0, nullptr);
    // Files in a format no well reader takes are listed ahead of the refused table. By path alone
    // W1_gr.csv would come before W1_grid.gri, as '.' sorts before 'i'.
    EXPECT_THAT(built.skipped, ElementsAre(SkippedFile{"W1.dev", "not a well file (format not recognised)"},
                                           SkippedFile{"W1_grid.gri", "not a well file (IRAP classic grid)"},
                                           SkippedFile{"W1_gr.csv", "not a tops file (no 'name'/'md' columns)"}));
    // The refused W1_gr.csv does not stop W1_tops.csv from being read.
    ASSERT_EQ(built.well.main().tops().size(), 1u);
    EXPECT_THAT(mnemonics(built.well.main()), ElementsAre("GR"));
    EXPECT_THAT(built.notes, ElementsAre("well 'W1': no well-path file; the main bore has a vertical path below the "
                                         "head (0, 0) from MD 100 to MD 101, the depth span of its logs"));

    // A file given by name that no well reader takes.
    const std::string grid = dir.path("other.gri");
    // The same file was passed over in the folder; asked for by name, it has to be accounted for.
    EXPECT_THAT(p.assemble_well("G", grid, {}, 0, nullptr).skipped,
                ElementsAre(SkippedFile{grid, "not a well file (IRAP classic grid)"}));
}

// The three files state depth in FT, m and S. Each project notes the length unit that is not its
// own, and the S of W1_t.las draws no note in either.
TEST(WellAssembly, DepthUnitUnlikeTheProjectsIsNoted) {
    WellFolder dir;
    dir.write("W1.las", "~Version\n VERS. 2.0 :\n~Curve\n DEPT.FT :\n GR.GAPI :\n~A\n100 10\n101 11\n");
    dir.write("W1_m.las", "~Version\n VERS. 2.0 :\n~Curve\n DEPT.m :\n RHOB.G/C3 :\n~A\n100 2.1\n");
    dir.write("W1_t.las", "~Version\n VERS. 2.0 :\n~Curve\n DEPT.S :\n CAL.IN :\n~A\n100 8\n");
    // The placeholders are file name, unit as the file writes it, and project unit. As a
    // std::string is not a compile-time constant, the calls below must wrap it in fmt::runtime.
    const std::string note =
        "'{}': depth unit '{}' is not the project unit '{}'; depths are read as they stand, "
        "unconverted";
    // Expected unchanged from both projects: the span is built from the raw numbers 100 and 101,
    // whatever unit each file states.
    const std::string path_note =
        "well 'W1': no well-path file; the main bore has a vertical path below the head (0, 0) from MD 100 to MD "
        "101, the depth span of its logs";
    GeoData metres(Unit::Metres);
    EXPECT_THAT(metres.assemble_well("W1", dir.root(), {}, 0, nullptr).notes,
                ElementsAre(fmt::format(fmt::runtime(note), "W1.las", "FT", "m"), path_note));
    GeoData feet(Unit::Feet);
    AssembledWell built = feet.assemble_well("W1", dir.root(), {}, 0, nullptr);
    // W1.las is not noted here although it writes FT and the project unit reads ft, so the
    // comparison ignores case.
    EXPECT_THAT(built.notes, ElementsAre(fmt::format(fmt::runtime(note), "W1_m.las", "m", "ft"), path_note));
    EXPECT_EQ(built.well.main().log("GR")->md[0], 100);  // never converted
}

TEST(WellAssembly, RepeatedCurveNamesAcrossFilesOfABoreAreNumbered) {
    if (!shared_las_present()) REVAZUV_SHARED_DATA_ABSENT() << "shared LAS files absent";
    // Two logging runs of one well holding the same seven curves.
    WellFolder dir;
    dir.link("las/1.2_sample.las", "W_run1.las");      // DT RHOB NPHI SFLU SFLA ILM ILD
    dir.link("las/2.0_sample_2.0.las", "W_run2.las");  // the same names
    GeoData p(Unit::Metres);
    AssembledWell built = p.assemble_well("W", dir.root(), {}, 0, nullptr);
    const Sidetrack& main = built.well.main();
    // The second file's curves keep their order and follow the first file's seven, so each renamed
    // curve sits seven places after its namesake.
    EXPECT_THAT(mnemonics(main), ElementsAre("DT", "RHOB", "NPHI", "SFLU", "SFLA", "ILM", "ILD", "DT:2", "RHOB:2",
                                             "NPHI:2", "SFLU:2", "SFLA:2", "ILM:2", "ILD:2"));
    // Each run is reachable by its own name, and a lookup by the first name finds the
    // first run's log.
    EXPECT_EQ(main.log("ild")->md.size(), main.logs()[6].md().size());
    ASSERT_TRUE(main.log("ILD:2"));
    // Comparing addresses and not values proves that the lookup points into the stored log: ILD:2
    // is at 7 + 6 = 13, and a copy would fail here even with equal numbers.
    EXPECT_EQ(&main.log("ILD:2")->values[0], &main.logs()[13].values()[0]);
    ASSERT_EQ(built.notes.size(), 2u);  // the made-up path, then the renames
    EXPECT_EQ(built.notes[1],
              "well 'W': curves whose names an earlier file of the same bore holds were renamed: 'DT' of "
              "'W_run2.las' is 'DT:2', 'RHOB' of 'W_run2.las' is 'RHOB:2', 'NPHI' of 'W_run2.las' is 'NPHI:2', "
              "'SFLU' of 'W_run2.las' is 'SFLU:2', 'SFLA' of 'W_run2.las' is 'SFLA:2', 'ILM' of 'W_run2.las' is "
              "'ILM:2', 'ILD' of 'W_run2.las' is 'ILD:2'");
}

// Numbering is kept per bore and takes the first free number: bore A already holds GR and GR:2
// when W_A_2.las arrives, so its gr becomes gr:3, while the same text on bore B keeps its name.
TEST(WellAssembly, RepeatedNamesFollowReadOrderPerBore) {
    WellFolder dir;
    dir.write("W_A.wellpath", wellpath_text(0, 0, 0, nullptr, {{0, 0, 0, 0, 0, 0}, {500, 0, 0, 500, 0, 0}}));
    dir.write("W_B.wellpath", wellpath_text(0, 0, 0, nullptr, {{0, 0, 0, 0, 0, 0}, {500, 0, 0, 500, 0, 0}}));
    const char* two_gr = "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n GR.GAPI :\n~A\n100 1 2\n";
    const char* one_gr = "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n gr.GAPI :\n RHOB.G/C3 :\n~A\n100 3 2.3\n";
    dir.write("W_A_1.las", two_gr);  // GR and GR:2 by the reader's own rule
    dir.write("W_A_2.las", one_gr);  // gr is taken (case ignored): gr:3
    dir.write("W_B_1.las", one_gr);  // another bore: nothing to rename
    GeoData p(Unit::Metres);
    AssembledWell built = p.assemble_well("W", dir.root(), {}, 0, nullptr);
    EXPECT_THAT(mnemonics(*built.well.sidetrack("A")), ElementsAre("GR", "GR:2", "gr:3", "RHOB"));
    EXPECT_THAT(mnemonics(*built.well.sidetrack("B")), ElementsAre("gr", "RHOB"));
    EXPECT_EQ(built.well.sidetrack("A")->log("GR:3")->values[0], 3);
    // GR:2 of W_A_1.las is not mentioned, because it repeats a name within one file; the note
    // covers clashes with an earlier file of the bore.
    EXPECT_THAT(built.notes,
                ElementsAre("well 'W': curves whose names an earlier file of the same bore holds were renamed: 'gr' "
                            "of 'W_A_2.las' (bore 'A') is 'gr:3'"));

    // An alias map that gives two files' curves one canonical name renames the later.
    dir.write("W_B_2.las", "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GAMMA.GAPI :\n~A\n100 4\n");
    // Both names map to GR. On bore B the first file's gr becomes GR and the second file's GAMMA
    // also becomes GR, which is then taken, so it ends as GR:2: aliases are applied before repeats
    // are numbered.
    const NameMap aliases = NameMap::from_pairs({{"gamma", "GR"}, {"gr", "GR"}});
    AssembledWell mapped = p.assemble_well("W", dir.root(), {}, 0, &aliases);
    EXPECT_THAT(mnemonics(*mapped.well.sidetrack("B")), ElementsAre("GR", "RHOB", "GR:2"));
}

TEST(WellAssembly, WhatAWellLacksIsNoted) {
    // In note, "{dir}" marks where the scratch folder's path goes, as that is known only once the
    // folder exists.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string note;
    };
    const std::vector<Case> cases = {
        {"an empty folder",
         {},
         "well 'W': nothing was loaded from '{dir}' (no well-path, LAS or tops file was read); "
         "the well has no path, no logs and no tops, its head (5, 6) and KB 7 as given"},
        {"a folder of files no reader takes",
         {{"W.w", "RMS well\n1.0\nW 5 6 7\n"}},
         "well 'W': nothing was loaded from '{dir}' (no well-path, LAS or tops file was read); the well has no path, "
         "no logs and no tops, its head (5, 6) and KB 7 as given"},
        {"logs without a path",
         {{"W.las", "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n~A\n1000 1\n1000.5 2\n"}},
         "well 'W': no well-path file; the main bore has a vertical path below the head (5, 6) from MD 1000 to MD "
         "1000.5, the depth span of its logs"},
        {"tops alone",
         {{"W_tops.csv", "name,md\nTop A,12.5\n"}},
         "well 'W': no well-path file and no depth span in its logs; the well has no path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WellFolder dir;
        // The first case writes no file, so the folder itself has to be there for the call to read
        // an empty folder and not fail on a path that does not exist.
        fs::create_directories(dir.root());
        for (const auto& [name, text] : c.files) dir.write(name, text);
        GeoData p(Unit::Metres);
        AssembledWell built = p.assemble_well("W", dir.root(), WellHead{5, 6}, 7, nullptr);
        std::string want = c.note;
        // 5 is the length of "{dir}"; notes without the marker are compared as they are.
        if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir.root());
        // ElementsAre with one element also demands that nothing else is noted, so an empty folder
        // does not add a second note about its absent path.
        EXPECT_THAT(built.notes, ElementsAre(want));
        // The outcome is the one it was: the well as built, at the head given.
        EXPECT_EQ(built.well.head(), (WellHead{5, 6}));
        EXPECT_EQ(built.well.kb(), 7);
    }
    // A well path gives the well what it needs: nothing to say.
    WellFolder dir;
    dir.write("W.wellpath", wellpath_text(1, 2, 3, nullptr, {{0, 1, 2, 0, 0, 0}, {100, 1, 2, 100, 0, 0}}));
    GeoData p(Unit::Metres);
    EXPECT_TRUE(p.assemble_well("W", dir.root(), {}, 0, nullptr).notes.empty());
}

// Names are compared after folding: the id "15/9-19 A" becomes 15_9_19_a, and so does
// 15_9-19_A.wellpath without its extension. 15_9-19A_logs.las folds to 15_9_19a_logs, which lacks
// the separator before the a and so does not match.
TEST(WellAssembly, WellFilesSkippedForTheirNamesAreReported) {
    WellFolder dir;
    dir.write("15_9-19_A.wellpath", wellpath_text(0, 0, 0, nullptr, {{0, 0, 0, 0, 0, 0}, {100, 0, 0, 100, 0, 0}}));
    dir.write("15_9-19A_logs.las", "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n~A\n10 1\n");
    dir.write("15_9-19A_tops.csv", "name,md\nTop,50\n");
    dir.write("15_9-19_B.wellpath", wellpath_text(0, 0, 0, nullptr, {{0, 0, 0, 0, 0, 0}, {100, 0, 0, 100, 0, 0}}));
    dir.write("other.gri", "-996 1 5 5\n0 5 0 0\n2 0 0 0\n0 0 0 0 0 0 0\n1 2\n");  // not a well file: silent
    dir.write("readme.txt", "notes\n");                                            // silent
    GeoData p(Unit::Metres);
    AssembledWell built = p.assemble_well("15/9-19 A", dir.root(), {}, 0, nullptr);
    const std::string why =
        "not named for well '15/9-19 A' (the well's files are named '15_9_19_a' or '15_9_19_a_...', case ignored "
        "and ' ', '-', '/' read as '_')";
    EXPECT_THAT(built.skipped, ElementsAre(SkippedFile{"15_9-19A_logs.las", why}, SkippedFile{"15_9-19A_tops.csv", why},
                                           SkippedFile{"15_9-19_B.wellpath", why}));
    // One file does match the id, so the rule of using the whole folder when nothing matches does
    // not apply, and the log file stays out.
    EXPECT_TRUE(built.well.main().logs().empty());
    // The path comes from 15_9-19_A.wellpath, the sole survey taken, which therefore lands on the
    // main bore.
    EXPECT_TRUE(built.well.main().is_positioned());
}

// With two surveys the paths go to bores named after the files. W3_MAIN.wellpath makes a bore
// labelled MAIN, which is distinct from the main bore with the empty label, so files naming
// neither bore land where there is no path.
TEST(WellAssembly, FilesForNoBoreOnAPathlessMainBoreAreNoted) {
    WellFolder dir;
    dir.write("W3_MAIN.wellpath", wellpath_text(0, 0, 0, nullptr, {{0, 0, 0, 0, 0, 0}, {900, 0, 0, 900, 0, 0}}));
    dir.write("W3_ST1.wellpath", wellpath_text(0, 0, 0, nullptr, {{0, 0, 0, 0, 0, 0}, {800, 0, 0, 800, 0, 0}}));
    dir.write("W3_ST1_gr.las", "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n~A\n100 1\n200 2\n");
    dir.write("W3_tops.csv", "name,md\nTop,150\nBase,190\n");
    GeoData p(Unit::Metres);
    AssembledWell built = p.assemble_well("W3", dir.root(), {}, 0, nullptr);
    // Where the files go is unchanged: the tops on the main bore.
    EXPECT_THAT(bore_labels(built.well), ElementsAre("", "MAIN", "ST1"));
    EXPECT_EQ(built.well.main().tops().size(), 2u);
    EXPECT_THAT(mnemonics(*built.well.sidetrack("ST1")), ElementsAre("GR"));
    EXPECT_THAT(built.notes, ElementsAre("well 'W3': 'W3_tops.csv' named for no bore went to the main bore '', which "
                                         "has no path; the paths are on bores 'MAIN', 'ST1'"));

    // A LAS file named for no bore is listed too; with the main bore positioned there
    // is nothing to say.
    dir.write("W3_logs.las", "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n RHOB.G/C3 :\n~A\n100 2.3\n");
    EXPECT_THAT(p.assemble_well("W3", dir.root(), {}, 0, nullptr).notes,
                ElementsAre("well 'W3': 'W3_logs.las', 'W3_tops.csv' named for no bore went to the main bore '', "
                            "which has no path; the paths are on bores 'MAIN', 'ST1'"));
    // One survey is left, and a single survey goes on the main bore whatever label its name
    // carries, so W3_logs.las and W3_tops.csv now have a path.
    fs::remove(dir.path("W3_ST1.wellpath"));
    EXPECT_TRUE(p.assemble_well("W3", dir.root(), {}, 0, nullptr).notes.empty());
}

// The well takes its head, KB and CRS from the first survey in path order, while each bore keeps
// the head and KB of its own file.
TEST(WellAssembly, TwoWellPathsMakeBoresAndRouteLogs) {
    if (!shared_las_present()) REVAZUV_SHARED_DATA_ABSENT() << "shared LAS files absent";
    WellFolder dir;
    // Sorted bytewise, A1_ST2 comes before A1_main: it is the first survey.
    dir.write("A1_ST2.wellpath",
              wellpath_text(500, 600, 25, "ED50 / UTM 31N", {{0, 500, 600, 0, 0, 0}, {1500, 510, 620, 1490, 10, 45}}));
    dir.write("A1_main.wellpath",
              wellpath_text(501, 601, 20, nullptr, {{0, 501, 601, 0, 0, 0}, {1200, 501, 601, 1200, 0, 0}}));
    dir.link("las/6038187_v1.2_short.las", "A1_st2_logs.las");
    dir.link("las/2.0_sample_2.0.las", "A1.las");
    dir.write("meta.xml", kCrsXml);

    GeoData p(Unit::Metres);
    const Well& w = p.load_well("A1", dir.root(), WellHead{1, 2}, 30);
    // Byte order puts 'S' before 'm', so these are the values of A1_ST2.wellpath, not the 501, 601
    // and 20 of A1_main.wellpath.
    EXPECT_EQ(w.head(), (WellHead{500, 600}));
    EXPECT_EQ(w.kb(), 25);
    EXPECT_EQ(w.crs(), "CRS: ED50 / UTM 31N");  // the survey's CRS text wins over the XML label
    ASSERT_THAT(bore_labels(w), ElementsAre("", "ST2", "main"));

    const Sidetrack& main = *w.sidetrack("");
    EXPECT_EQ(main.head(), (WellHead{1, 2}));  // the caller's head and KB stay on the main bore
    EXPECT_EQ(main.kb(), 30);
    EXPECT_FALSE(main.is_positioned());
    EXPECT_EQ(mnemonics(main).size(), 7u);  // A1.las

    const Sidetrack& st2 = *w.sidetrack("ST2");
    EXPECT_EQ(st2.head(), (WellHead{500, 600}));
    EXPECT_EQ(st2.kb(), 25);
    ASSERT_EQ(st2.trajectories().size(), 1u);
    const auto& n = st2.active()->nodes();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[1].md, 1500);
    EXPECT_EQ(n[1].position, (Point3{510, 620, 1490 - 25}));  // TVD less the file's own KB
    EXPECT_EQ(mnemonics(st2).size(), 8u);                     // A1_st2_logs.las, case ignored

    const Sidetrack& other = *w.sidetrack("main");
    // Each survey is reduced by its own KB: 1200 - 20 = 1180 here, against 1490 - 25 = 1465 on
    // ST2.
    EXPECT_EQ(other.active()->nodes()[1].position, (Point3{501, 601, 1200 - 20}));
    // A1.las names no bore, so its logs are on the bore with the empty label and not on the one
    // called main.
    EXPECT_TRUE(other.logs().empty());
}

TEST(WellAssembly, SingleWellPathOnMainBore) {
    WellFolder dir;
    dir.write("crs.xml", kCrsXml);
    dir.write("W-3.wellpath", wellpath_text(10, 20, 5, nullptr, {{0, 10, 20, 0, 0, 0}, {100, 10, 20, 100, 0, 0}}));
    // The columns are found by their header names, so md may come before name.
    dir.write("W-3_picks.csv", "md,name\n50,Base\n");
    GeoData p(Unit::Feet);
    // The id "w 3" and the file stem "W-3" both fold to w_3, which is how the two files are
    // matched.
    const Well& w = p.load_well("w 3", dir.root(), WellHead{}, 0);
    ASSERT_THAT(bore_labels(w), ElementsAre(""));
    EXPECT_EQ(w.head(), (WellHead{10, 20}));
    EXPECT_EQ(w.kb(), 5);
    EXPECT_EQ(w.crs(), "ED50 / UTM zone 31N");  // no CRS in the survey: the XML label stays
    // The survey's head is taken over by the well, while the main bore keeps what the caller
    // passed, here the default.
    EXPECT_EQ(w.main().head(), (WellHead{}));
    ASSERT_TRUE(w.main().is_positioned());
    // TVD 100 less the survey's KB of 5 gives 95; the KB of 0 passed by the caller plays no part
    // in the path.
    EXPECT_EQ(w.main().active()->nodes()[1].position, (Point3{10, 20, 95}));
    EXPECT_THAT(w.main().tops(), ElementsAre(Top{"Base", 50}));
    EXPECT_EQ(w.name(), "w 3");  // the id exactly as given
}

TEST(WellAssembly, AliasMapsApplyPerCall) {
    if (!shared_las_present()) REVAZUV_SHARED_DATA_ABSENT() << "shared LAS files absent";
    WellFolder dir;
    // The name matches none of the ids A, B and C, so each of those loads falls back to the whole
    // folder and reads this one file.
    dir.link("las/2.0_sample_2.0.las", "W.las");  // DT RHOB NPHI SFLU SFLA ILM ILD
    GeoData p(Unit::Metres);
    const Well& a = p.load_well_with("A", dir.root(), {}, 0, NameMap::from_pairs({{"sflu", "RXO"}}));
    // ILD comes out as RT although the pairs name SFLU alone, so giving a map brings in names
    // beyond its own pairs. Without a map, as for B below, ILD stays ILD.
    EXPECT_THAT(mnemonics(a.main()), ElementsAre("DT", "RHOB", "NPHI", "RXO", "SFLA", "ILM", "RT"));
    EXPECT_FALSE(p.curve_aliases());  // the project's own (absent) map is back

    const Well& b = p.load_well("B", dir.root(), {}, 0);
    EXPECT_THAT(mnemonics(b.main()), ElementsAre("DT", "RHOB", "NPHI", "SFLU", "SFLA", "ILM", "ILD"));

    p.set_curve_aliases(NameMap::from_pairs({{"ilm", "RM"}}));
    const Well& c = p.load_well("C", dir.root(), {}, 0);
    // SFLU is SFLU again: the pair passed for well A did not carry over into the project's map.
    EXPECT_THAT(mnemonics(c.main()), ElementsAre("DT", "RHOB", "NPHI", "SFLU", "SFLA", "RM", "RT"));

    // The project's map comes back after a failed load too.
    dir.write("D.wellpath", wellpath_text(0, 0, 0, nullptr, {{10, 0, 0, 10, 0, 0}, {5, 0, 0, 5, 0, 0}}));
    // The survey goes from MD 10 back to 5, which makes the load throw. D.wellpath matches the id,
    // so W.las is not used here. The nullopt replaces the project's map for this call, which is
    // why the map must be put back even when the call ends in an exception.
    EXPECT_EQ(catch_geo([&] { p.load_well_with("D", dir.root(), {}, 0, std::nullopt); }).text(),
              "out of range: station measured depth must strictly increase");
    ASSERT_TRUE(p.curve_aliases());
    // The pair was given as "ilm", so the lookup ignores case.
    EXPECT_EQ(p.curve_aliases()->get("ILM"), "RM");
}

TEST(WellAssembly, LinksToDirectoriesAreNotFollowed) {
    // wells/W1 holds a link back to wells/ (and so to W2's folder) and a link to a
    // file of its own: only W1's files, the linked one included, make the well.
    WellFolder dir;
    fs::create_directories(dir.path("wells/W1/extra"));
    fs::create_directories(dir.path("wells/W2"));
    dir.write("wells/W1/W1_tops.csv", "name,md\nOwn,5\n");
    dir.write("wells/W1/extra/keep.csv", "name,md\nKept,6\n");
    dir.write("wells/W2/W2_tops.csv", "name,md\nForeign,7\n");
    dir.write("wells/stray.csv", "name,md\nStray,8\n");
    // A relative link target is resolved from the folder that holds the link, so ".." leads to
    // wells/. Following it would reach stray.csv, W2 and W1 itself again, round and round.
    fs::create_directory_symlink("..", dir.path("wells/W1/up"));
    fs::create_directory_symlink(dir.path("wells/W2"), dir.path("wells/W1/W2_link"));
    fs::create_symlink("extra/keep.csv", dir.path("wells/W1/W1_linked.csv"));

    GeoData p(Unit::Metres);
    // An id that matched W1's files would let the name filter drop Foreign and Stray, and the test
    // would pass even if the links were followed.
    const Well& w = p.load_well("W9", dir.path("wells/W1"), {}, 0);  // no name matches: every file
    std::vector<std::string> names;
    for (const Top& t : w.main().tops()) names.push_back(t.name);
    // Kept appears twice because keep.csv is read once in extra/ and once through the file link
    // W1_linked.csv. Foreign at 7 or Stray at 8 would show up after them.
    EXPECT_THAT(names, ElementsAre("Own", "Kept", "Kept"));

    // The folder itself may be reached through a link.
    fs::create_directory_symlink(dir.path("wells/W2"), dir.path("w2"));
    EXPECT_THAT(p.load_well("W2", dir.path("w2"), {}, 0).main().tops(), ElementsAre(Top{"Foreign", 7}));
}

// A tops table with the right columns but a bad value, or a survey that cannot be used, ends the
// load with an error, unlike a bad LAS file, which is skipped and reported.
TEST(WellAssembly, FailuresStoreNothing) {
    struct Case {
        std::string name, content, message;
    };
    const std::vector<Case> cases = {
        {"A1_tops.csv", "name,md\nTop A,\n",
         "parse error: tops CSV '{dir}/A1_tops.csv': line 2: bad md '': cannot parse float from empty string"},
        {"A1.wellpath", "# WELL HEAD X: 1\nMD TVD INCL AZIM\n1 2 3 4 5 6 7 8 9 10 11\n",
         "parse error: wellpath '{dir}/A1.wellpath': missing wellhead X/Y / KB header or no survey rows"},
        {"A1.wellpath", wellpath_text(0, 0, 0, nullptr, {{10, 0, 0, 10, 0, 0}, {10, 0, 0, 10, 0, 0}}),
         "out of range: station measured depth must strictly increase"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        WellFolder dir;
        dir.write(c.name, c.content);
        // A good file beside the bad one shows that the part that could be read is not kept
        // either.
        dir.write("A1_good.csv", "name,md\nX,1\n");
        GeoData p(Unit::Metres);
        std::string expected = c.message;
        // 6 is the length of "{dir}/" with its slash; path("") brings its own separator.
        if (auto at = expected.find("{dir}/"); at != std::string::npos) expected.replace(at, 6, dir.path(""));
        EXPECT_EQ(catch_geo([&] { p.load_well("A1", dir.root(), {}, 0); }).text(), expected);
        EXPECT_TRUE(p.well_map().empty());
    }
}

TEST(WellAssembly, FilesArgumentForms) {
    WellFolder dir;
    std::string csv = dir.write("x_tops.csv", "name,md\nT,7\n");
    dir.write("y.tops", "name,md\nU,8\n");  // only the csv extension is read as tops
    GeoData p(Unit::Metres);

    // A path that does not exist, or is neither a directory nor a regular file, is an
    // I/O error naming the path and stores nothing.
    ASSERT_EQ(::mkfifo(dir.path("pipe").c_str(), 0600), 0);
    const struct {
        std::string path, text;
    } refused[] = {
        {dir.path("no/such/place"),
         "I/O error: No such file or directory (os error 2): '" + dir.path("no/such/place") + "'"},
        {dir.path("pipe"), "I/O error: not a regular file or directory: '" + dir.path("pipe") + "'"},
        {"/dev/null", "I/O error: not a regular file or directory: '/dev/null'"},
    };
    for (const auto& r : refused) {
        // The head and KB are valid, so the path alone is the cause of the error.
        const GeoError e = catch_geo([&] { p.load_well("Ghost", r.path, WellHead{3, 4}, 9); });
        EXPECT_EQ(e.kind(), GeoKind::Io);
        EXPECT_EQ(e.text(), r.text);
    }
    EXPECT_TRUE(p.well_map().empty());

    // One file.
    const Well& one = p.load_well("One", csv, {}, 0);
    EXPECT_THAT(one.main().tops(), ElementsAre(Top{"T", 7}));

    // No file name matches the id: every file is used.
    const Well& all = p.load_well("Z9", dir.root(), {}, 0);
    EXPECT_THAT(all.main().tops(), ElementsAre(Top{"T", 7}));

    // The id is taken: the files are still read (and their errors reported), the
    // stored well stays.
    const Well& again = p.load_well("One", dir.root(), {}, 0);
    // The same address shows that the earlier well is handed back and not replaced by a new one
    // built from the folder.
    EXPECT_EQ(&again, p.well("One"));
    EXPECT_THAT(again.main().tops(), ElementsAre(Top{"T", 7}));
    // This file matches the id One, so it is now the one read, and its header lacks the Y and KB
    // values. The load throws although the well it would build could not be stored under a taken
    // id.
    dir.write("One.wellpath", "# WELL HEAD X: 1\nMD TVD INCL AZIM\n1 2 3 4 5 6 7 8 9 10 11\n");
    EXPECT_THAT(catch_geo([&] { p.load_well("One", dir.root(), {}, 0); }).text(), HasSubstr("missing wellhead"));
    // The two wells are One and Z9; neither the repeated loads nor the failed ones added an entry.
    EXPECT_EQ(p.well_map().size(), 2u);
}

}  // namespace
}  // namespace revazuv
