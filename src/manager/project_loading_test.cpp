/*
 * Checks that a file loaded into a project goes to the reader its detected format calls for, or is
 * refused with an exact message and nothing stored. Small in-memory samples are written to a
 * temporary directory, loaded through one of four entry points, and judged by the single history
 * entry of the stored dataset, which carries the reader's name and the path. Further tests cover
 * missing files, names already taken, the name space shared by the surface kinds, and points
 * joined with a topology file. The last test runs on shared sample files and derives some expected
 * counts from their text.
 */
#include <cmath>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/text.hpp"
#include "manager/project.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;
using ::testing::ElementsAre;

const char* const kLas = "~VERSION INFORMATION\n VERS. 2.0 : CWLS\n WRAP. NO :\n";
// Detected as IRAP classic points, a kind that both the point and the polygon loader accept and
// the surface loader refuses. The same bytes therefore exercise two readers and one refusal.
const char* const kXyz = "1 2 3\n4 5 6\n";
// No sniffer recognises this: IRAP points or polygons with nothing in them.
const char* const kUnrecognised = "# nothing here\n";
const char* const kGeoJsonPoint =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{}}]})";
const char* const kGeoJsonPolygon = R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,4],[0,0]]]})";
// Saved with the same .cps extension as the grid below in the routing cases, so the content has to
// tell lines from a grid.
const char* const kCps3Lines = "->first\n0 0 1\n4 0 1\n4 3 1\n";
// FSNROW gives 2 rows and 3 columns, which must agree with the six values after the arrow line.
const char* const kCps3Grid = "FSASCI 0 1 COMPUTED 0 1e30\nFSLIMI 0 20 100 110\nFSNROW 2 3\n->x\n1 2 3\n4 5 6\n";
// The header declares 2 rows on the first line and 2 columns on the third, so four node values
// follow. Changing either count means changing the values too.
const char* const kIrapGrid = "-996 2 5 5\n10 15 20 25\n2 0 10 20\n0 0 0 0 0 0 0\n1 2\n3 9999900\n";
const char* const kCsv = "x,y,z,por\n1,2,3,0.25\n4,5,6,0.5\n";
// The head of a binary IRAP grid: big-endian Fortran records (marker 32, id -996, ...).
const std::string kBinaryIrapHead("\x00\x00\x00\x20\xFF\xFF\xFC\x1C\x00\x00\x01\x2C\x47\x0A\x7E\x33", 16);

// A 3 x 2 EarthVision grid export with lattice columns and rows, node (1, 1) null.
std::string earthvision_3x2() {
    std::string text =
        "# Type: scattered data\n# Version: 6\n# Format: free\n"
        "# Field: 1 x\n# Field: 2 y\n# Field: 3 z meters\n# Field: 4 column\n# Field: 5 row\n"
        "# Null_value: 1e30\n# Grid_size: 3 x 2\n# End:\n";
    // Values run along x first, then y. The 1e30 at index 4 equals the header's Null_value, which
    // makes that node null.
    const double zs[6] = {1, 2, 3, 4, 1e30, 6};
    for (int k = 0; k < 6; ++k) {
        // Index 4 gives i = 1, j = 1, so its line has x 1050, y 2025, column 2, row 2. The indices
        // count from zero, while the column and row written to the file count from one.
        const int i = k % 3, j = k / 3;
        text += fmt::format("{} {} {} {} {}\n", 1000 + 50 * i, 2000 + 25 * j, fmt_num(zs[k]), i + 1, j + 1);
    }
    return text;
}

// Lets a table row pick the entry point. A new enumerator needs a branch in both switches below,
// or it falls through to their empty results.
enum class Loader { Points, Polygons, Surface, Structured };

const char* loader_name(Loader l) {
    switch (l) {
        case Loader::Points: return "load_points";
        case Loader::Polygons: return "load_polygons";
        case Loader::Surface: return "load_surface";
        case Loader::Structured: return "load_structured_surface";
    }
    // Reached only by a value outside the enumerators; it gives the function a result on that
    // path.
    return "";
}

// Runs the loader and returns the history of the stored dataset: its single entry
// names the reader that ran.
std::vector<std::string> load(GeoData& p, Loader l, const std::string& name, const std::string& path) {
    // The loaders return references to datasets owned by the project. Returning the entries by
    // value lets callers keep them without depending on the project's lifetime.
    switch (l) {
        case Loader::Points: return p.load_points(name, path).history.entries();
        case Loader::Polygons: return p.load_polygons(name, path).history.entries();
        case Loader::Surface: return p.load_surface(name, path).history.entries();
        case Loader::Structured: return p.load_structured_surface(name, path).history.entries();
    }
    return {};
}

// Looks at the name order as well as the dataset maps, so a failed load that had registered its
// name without storing a dataset would still be caught.
bool project_is_empty(const GeoData& p) {
    return p.point_map().empty() && p.polygon_map().empty() && p.surface_map().empty() &&
           p.structured_surface_map().empty() && p.tri_surface_map().empty() && p.surface_order().empty();
}

// Table of detected kinds, extension fallbacks and refusals for the four loaders. A row expects
// either a reader name or an error text, and an empty reader selects the error branch.
TEST(ProjectLoading, EachLoaderPicksTheReaderOfTheDetectedKind) {
    test_support::TempDir dir;
    struct Case {
        Loader loader;
        // The file name is part of the input: the same unrecognised text loads as points under
        // "TOPS.XYZ", counts as an IRAP grid under "a.irap" and is refused under "outline.shp".
        std::string file, content;
        std::string reader;  // the history entry's function, "" when the load must fail
        std::string error;   // the message with {} for the path
    };
    const std::string ev = earthvision_3x2();
    // The two empty surface files fail in different places. "empty.gri" is classed as an IRAP grid
    // by its extension, passes the compression and binary probes and is refused by the reader
    // itself, hence the different wording. "empty.fgr" stays unrecognised and is refused by the
    // loader's extension check.
    const std::vector<Case> cases = {
        // load_points
        {Loader::Points, "p.poi", kXyz, "points.load_irap_points", ""},
        {Loader::Points, "t.ev", ev, "points.load_earthvision_grid", ""},
        {Loader::Points, "p.geojson", kGeoJsonPoint, "points.load_geojson", ""},
        {Loader::Points, "p.txt", kCsv, "points.load_csv", ""},
        {Loader::Points, "noext", kUnrecognised, "points.load_irap_points", ""},
        {Loader::Points, "TOPS.XYZ", kUnrecognised, "points.load_irap_points", ""},  // extension detected
        {Loader::Points, "field.las", kLas, "",
         "unsupported format: load_points: '{}' is Las, not a supported point format"},
        {Loader::Points, "a.irap", kUnrecognised, "",
         "unsupported format: load_points: '{}' is IrapClassicGrid, not a supported point format"},
        {Loader::Points, "outline.shp", kUnrecognised, "",
         "parse error: load_points: unsupported point extension '.shp' for '{}'"},
        // load_polygons
        {Loader::Polygons, "f.cps", kCps3Lines, "polygons.load_cps3_lines", ""},
        {Loader::Polygons, "p.dat", kXyz, "polygons.load_irap_polygons", ""},
        {Loader::Polygons, "p.geojson", kGeoJsonPolygon, "polygons.load_geojson", ""},
        {Loader::Polygons, "noext", kUnrecognised, "polygons.load_irap_polygons", ""},
        {Loader::Polygons, "ring.POL", kUnrecognised, "polygons.load_irap_polygons", ""},
        {Loader::Polygons, "p.csv", kCsv, "",
         "unsupported format: load_polygons: '{}' is CsvPoints, not a supported polygon format"},
        {Loader::Polygons, "ring.txt", kUnrecognised, "",
         "parse error: load_polygons: unsupported polygon extension '.txt' for '{}'"},
        // load_surface
        {Loader::Surface, "g.cps", kCps3Grid, "surface.load_cps3_grid", ""},
        {Loader::Surface, "g.txt", kIrapGrid, "surface.load_irap_classic", ""},
        {Loader::Surface, "p.poi", kXyz, "",
         "unsupported format: load_surface: '{}' is IrapClassicPoints, not a supported surface format"},
        {Loader::Surface, "grid.txt", kUnrecognised, "",
         "parse error: load_surface: unsupported surface extension '.txt' for '{}'"},
        // An empty file is reported as empty, whatever its extension.
        {Loader::Surface, "empty.fgr", "", "", "parse error: load_surface: '{}' is empty"},
        {Loader::Surface, "empty.gri", "", "", "parse error: IRAP classic '{}': empty file"},
        {Loader::Points, "empty.poi", "", "", "parse error: load_points: '{}' is empty"},
        // A binary IRAP grid is refused as such.
        {Loader::Surface, "binary.gri", kBinaryIrapHead, "",
         "unsupported format: load_surface: '{}' is a binary grid; binary IRAP grids are not supported"},
        // A gzipped grid (gzip's magic, then deflated bytes) is named as compressed.
        {Loader::Surface, "top.gri.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb", 11), "",
         "unsupported format: load_surface: '{}' is gzip-compressed; decompress it first"},
        {Loader::Surface, "top.gri", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb", 11), "",
         "unsupported format: load_surface: '{}' is gzip-compressed; decompress it first"},
        // load_structured_surface: no extension fallback
        {Loader::Structured, "t.grd", ev, "structured_surface.load_earthvision_grid", ""},
        {Loader::Structured, "noext", kUnrecognised, "",
         "unsupported format: load_structured_surface: '{}' is Unknown, not an EarthVision grid"},
        {Loader::Structured, "g.gri", kIrapGrid, "",
         "unsupported format: load_structured_surface: '{}' is IrapClassicGrid, not an EarthVision grid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", loader_name(c.loader), c.file));
        const std::string path = dir.write(c.file, c.content);
        // A new project per row keeps the name "X" free and makes the emptiness check below speak
        // for this load alone.
        GeoData p(Unit::Metres);
        if (c.reader.empty()) {
            // The expected text is chosen at run time, so fmt needs the runtime wrapper to accept
            // it as a format string. Any literal brace in a row's error would have to be doubled.
            EXPECT_EQ(catch_geo([&] { load(p, c.loader, "X", path); }).text(),
                      fmt::format(fmt::runtime(c.error), path));
            EXPECT_TRUE(project_is_empty(p));
        } else {
            // Requires exactly one entry, so a load that recorded a second step would fail here
            // too.
            EXPECT_THAT(load(p, c.loader, "X", path), ElementsAre(fmt::format("{}(path={})", c.reader, path)));
        }
    }
}

// The polygon loader has no detected kind for shapefiles, so unrecognised content with the
// extension "shp" must reach the shapefile reader. Comparing with a direct call to that reader
// avoids fixing its wording here.
TEST(ProjectLoading, ShapefileIsReachedByItsExtensionAlone) {
    test_support::TempDir dir;
    const std::string path = dir.write("outline.shp", kUnrecognised);
    GeoData p(Unit::Metres);
    // The shapefile reader ran: its own refusal of the junk comes back unchanged.
    const GeoError direct = catch_geo([&] { PolygonSet::load_shapefile(path); });
    EXPECT_EQ(catch_geo([&] { p.load_polygons("X", path); }).text(), direct.text());
    EXPECT_TRUE(project_is_empty(p));
}

// All four loaders classify the path before choosing a reader, so they share one error without a
// loader prefix. If a loader treated the absent file as an unknown kind, a format or parse refusal
// would appear instead.
TEST(ProjectLoading, MissingFileIsAnIoErrorOfClassification) {
    test_support::TempDir dir;
    GeoData p(Unit::Metres);
    for (Loader l : {Loader::Points, Loader::Polygons, Loader::Surface, Loader::Structured}) {
        SCOPED_TRACE(loader_name(l));
        const GeoError e = catch_geo([&] { load(p, l, "X", dir.path("absent.poi")); });
        EXPECT_EQ(e.kind(), GeoKind::Io);
        EXPECT_EQ(e.text(), "I/O error: No such file or directory (os error 2): '" + dir.path("absent.poi") + "'");
    }
    EXPECT_TRUE(project_is_empty(p));
}

// Loading under a name already held by the same kind of dataset is not an error: the stored object
// is returned and the new data dropped. The file is read before the insertion, so a bad file still
// throws.
TEST(ProjectLoading, TakenNameKeepsTheStoredDatasetAfterReadingTheNewFile) {
    test_support::TempDir dir;
    const std::string a = dir.write("a.gri", kIrapGrid);
    const std::string b = dir.write("b.cps", kCps3Grid);
    // Only the first header line is present, so the reader fails before it has a grid.
    const std::string broken = dir.write("c.gri", "-996 2 5 5\n");
    GeoData p(Unit::Metres);
    const Surface& first = p.load_surface("Top", a);
    const Surface& again = p.load_surface("Top", b);
    // Equal addresses show that the stored object itself came back, not an equal copy. The history
    // check that follows confirms it still describes the first file.
    EXPECT_EQ(&first, &again);
    EXPECT_THAT(again.history.entries(), ElementsAre("surface.load_irap_classic(path=" + a + ")"));
    EXPECT_THAT(p.surface_order(), ElementsAre("Top"));
    // The new file is still read in full: its error is reported, the stored one stays.
    EXPECT_EQ(catch_geo([&] { p.load_surface("Top", broken); }).kind(), GeoKind::Parse);
    EXPECT_EQ(p.surface("Top"), &first);

    const std::string pts = dir.write("p.poi", kXyz);
    const std::string other = dir.write("q.poi", "7 8 9\n");
    const PointSet& kept = p.load_points("P", pts);
    EXPECT_EQ(&p.load_points("P", other), &kept);
    // Read through the reference taken before the second load, so the values from the second file
    // must not have replaced the stored ones.
    EXPECT_EQ(kept.points, (std::vector<Point3>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(p.point_map().size(), 1u);
}

// Regular, structured and triangulated surfaces share one set of names. A name held by another
// kind is refused, unlike a repeat within the same kind, which returns the stored surface.
TEST(ProjectLoading, SurfaceNamespaceIsSharedAcrossKinds) {
    test_support::TempDir dir;
    const std::string ev = dir.write("t.grd", earthvision_3x2());
    const std::string grid = dir.write("g.gri", kIrapGrid);
    // Never created. If a loader read the file before checking the name, the cases below would get
    // an I/O error instead of the name refusal.
    const std::string absent = dir.path("absent.gri");
    GeoData p(Unit::Metres);
    p.load_structured_surface("Mesh", ev);
    p.load_surface("Grid", grid);
    // Built from the structured surface already stored, so "Mesh" has to be loaded first.
    p.insert_tri_surface("Tin", p.structured_surface("Mesh")->to_tri_surface());
    // Refused before the file is opened: a missing file gives the name refusal.
    struct Case {
        Loader loader;
        std::string name, error;
    };
    const std::vector<Case> cases = {
        {Loader::Surface, "Mesh",
         "parse error: load_surface: surface name 'Mesh' already belongs to a structured mesh surface"},
        {Loader::Surface, "Tin",
         "parse error: load_surface: surface name 'Tin' already belongs to a triangulated surface"},
        {Loader::Structured, "Grid",
         "parse error: load_structured_surface: surface name 'Grid' already belongs to a regular surface"},
        {Loader::Structured, "Tin",
         "parse error: load_structured_surface: surface name 'Tin' already belongs to a triangulated surface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(catch_geo([&] { load(p, c.loader, c.name, absent); }).text(), c.error);
    }
    // Order of insertion across the three kinds; the four refused loads left no trace in it.
    EXPECT_THAT(p.surface_order(), ElementsAre("Mesh", "Grid", "Tin"));
    // Names are used exactly as passed: another case is another name.
    p.load_surface("mesh", grid);
    EXPECT_THAT(p.surface_order(), ElementsAre("Mesh", "Grid", "Tin", "mesh"));
}

// This entry point skips classification and takes the column and row attributes from the second
// file.
TEST(ProjectLoading, PointsWithTopologyReadTheFirstPathAsIrapPoints) {
    test_support::TempDir dir;
    // Content and extension say GeoJSON; the file is read as IRAP points all the same.
    const std::string pts = dir.write("p.geojson", "1000 2000 1\n1100 2025 6\n");
    const std::string ev = dir.write("t.grd", earthvision_3x2());
    GeoData p(Unit::Metres);
    const PointSet& s = p.load_points_with_topology("P", pts, ev);
    EXPECT_EQ(s.points, (std::vector<Point3>{{1000, 2000, 1}, {1100, 2025, 6}}));
    // The points match the first and last nodes of the 3 x 2 export: (1000, 2000) is column 1, row
    // 1, and (1100, 2025) is column 3, row 2.
    EXPECT_EQ(*s.attr("column"), (std::vector<double>{1, 3}));
    EXPECT_EQ(*s.attr("row"), (std::vector<double>{1, 2}));
    EXPECT_EQ(p.points("P"), &s);
    // The points file is valid here, so the error comes from the topology file. Reading finishes
    // before insertion, so "Q" is not stored.
    EXPECT_EQ(catch_geo([&] { p.load_points_with_topology("Q", pts, dir.path("absent.grd")); }).kind(), GeoKind::Io);
    EXPECT_EQ(p.point_map().size(), 1u);
}

// Real files, each through the loader that detection routes it to.
TEST(ProjectLoading, RealFilesLoadByDetectedFormat) {
    REVAZUV_SHARED_OR_SKIP(poi, "points/pointset2.poi");
    REVAZUV_SHARED_OR_SKIP(pol, "polygons/mypoly.pol");
    REVAZUV_SHARED_OR_SKIP(fgr, "irap/topreek_rota.fgr");
    REVAZUV_SHARED_OR_SKIP(las, "las/2.0_sample_2.0.las");

    // Expected sizes are counted from the raw text, independently of the readers under test.
    std::size_t rows = 0, separators = 0;
    {
        std::ifstream in(poi);
        std::string line;
        // Rows whose x is 999 are undefined points, not points.
        while (std::getline(in, line))
            if (!trim(line).empty() && !trim(line).starts_with("999.")) ++rows;
        std::ifstream pin(pol);
        while (std::getline(pin, line))
            if (line.starts_with("999")) ++separators;
    }
    GeoData p(Unit::Metres);
    // Blank lines and undefined rows are left out of the count, so the reader has to drop the same
    // lines.
    EXPECT_EQ(p.load_points("poi", poi).points.size(), rows);
    // The ".pol" file is sniffed as XYZ rows and read as IRAP polygons, one ring per
    // 999 separator.
    const PolygonSet& rings = p.load_polygons("pol", pol);
    EXPECT_THAT(rings.history.entries(), ElementsAre("polygons.load_irap_polygons(path=" + pol + ")"));
    EXPECT_EQ(rings.polygons.size(), separators);

    // The header line "-996 451 ..." and "554 140.000015 ..." give the shape.
    const Surface& s = p.load_surface("Top", fgr);
    EXPECT_EQ(s.geom.ncol, 554u);
    EXPECT_EQ(s.geom.nrow, 451u);
    EXPECT_NEAR(s.geom.rotation, 140.000015, 1e-9);
    EXPECT_THAT(s.history.entries(), ElementsAre("surface.load_irap_classic(path=" + fgr + ")"));

    EXPECT_EQ(catch_geo([&] { p.load_points("las", las); }).text(),
              fmt::format("unsupported format: load_points: '{}' is Las, not a supported point format", las));
    // The name "poi" already belongs to a point set, yet the refusal concerns the format: the
    // surface loader checks names against other surface kinds, not against points.
    EXPECT_EQ(catch_geo([&] { p.load_surface("poi", poi); }).text(),
              fmt::format("unsupported format: load_surface: '{}' is IrapClassicPoints, not a supported surface format",
                          poi));
}

}  // namespace
}  // namespace revazuv
