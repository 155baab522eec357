// Writes the binary seeds of the record, container and project harnesses from small
// datasets built here, so they follow the current encodings:
//   cmake --build build --target fuzz_make_seeds && build/fuzz/fuzz_make_seeds fuzz/corpus
// Not part of the normal build; rerun when an encoding changes.
#include <cstdio>
#include <fstream>
#include <string>

#include "core/points/points.hpp"
#include "core/points/polygons.hpp"
#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/surface_convert.hpp"
#include "core/surface/tri_surface.hpp"
#include "manager/project.hpp"

using namespace revazuv;

namespace {

// Replaces the file's old content. The folder must exist, since opening a stream creates none. A
// failed open leaves the stream in a failed state, so the check after the write reports it as
// well.
void write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

// One element-records input: kind selector, version, payload.
void record(const std::string& dir, const std::string& name, unsigned kind, const format::Section& s) {
    std::string bytes;
    // Kind and version take one byte each, so both must stay below 256 to survive the cast.
    bytes.push_back(static_cast<char>(kind));
    bytes.push_back(static_cast<char>(s.version));
    bytes.append(reinterpret_cast<const char*>(s.data.data()), s.data.size());
    write(dir + "/element_records/" + name, bytes);
}

}  // namespace

// Builds one small dataset of each type, writes each as a single record, then puts the same ones
// together in project files. The argument is the corpus folder that the paths below extend; any
// other argument count prints the usage and returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
        return 2;
    }
    const std::string dir = argv[1];

    Array2D<double> z(3, 2);
    // The six nodes get 100 to 105 in storage order, then one becomes NaN, so the seeds also carry
    // an undefined node.
    for (std::size_t k = 0; k < z.size(); ++k) z.data()[k] = 100.0 + static_cast<double>(k);
    z(1, 1) = std::numeric_limits<double>::quiet_NaN();
    // The lattice's 3 and 2 match the dimensions of z; keep them equal when changing either.
    Surface surface = Surface::make(Lattice{10, 20, 5, 5, 3, 2, 30, false}, z);
    surface.set_attr("lane", z);
    const StructuredMeshSurface structured = to_structured_mesh(surface);
    const TriSurface tri = to_tri_surface(surface);
    PointSet points = PointSet::from_coords({{0, 0, 1}, {10, 0, 2}, {0, 10, 3}, {10, 10, 4}, {20, 10, 5}});
    // Each attribute list has five values, one for each point above.
    points.set_attr("column", {1, 2, 1, 2, 3});
    points.set_attr("row", {1, 1, 2, 2, 2});
    // The ring repeats its first point at the end, which closes it.
    const PolygonSet polygons = PolygonSet::from_rings({{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}}});
    // A valid surface without nodes naming 2^62 rows: every walk over it returns at once.
    const Surface empty = Surface::make(Lattice{0, 0, 1, 1, 0, std::uint64_t{1} << 62, 0, false},
                                        Array2D<double>(0, std::size_t{1} << 62));

    // The third argument becomes the record's first byte, so a dataset must keep the number of its
    // type; the empty surface shares 0 with the regular one.
    record(dir, "seed-surface", 0, surface.to_section());
    record(dir, "seed-structured", 1, structured.to_section());
    record(dir, "seed-tri", 2, tri.to_section());
    record(dir, "seed-points", 3, points.to_section());
    record(dir, "seed-polygons", 4, polygons.to_section());
    record(dir, "repro-surface-zero-columns-2e62-rows", 0, empty.to_section());

    GeoData project(Unit::Metres);
    project.insert_surface("grid", surface);
    project.insert_structured_surface("mesh", structured);
    project.insert_tri_surface("tri", tri);
    project.insert_points("points", points);
    project.insert_polygons("polygons", polygons);
    project.save(dir + "/project/seed-small.oproj");
    // The same project is saved again as the container seed.
    project.save(dir + "/container/seed-small.oproj");
    GeoData empty_project(Unit::Feet);
    empty_project.save(dir + "/project/seed-empty.oproj");
    // The surface without nodes sits alone in its project, so trouble with this file cannot come
    // from another dataset.
    GeoData zero(Unit::Metres);
    zero.insert_surface("empty", empty);
    zero.save(dir + "/project/repro-surface-zero-columns-2e62-rows.oproj");
    return 0;
}
