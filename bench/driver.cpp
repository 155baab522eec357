// Times core operations in-process on the benchmark inputs and prints one JSON
// line per case: {"case": ..., "median_s": ..., "runs": [...]}.
// usage: revazuv_bench SCRATCH [case ...]
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "geometry/delaunay.hpp"
#include "analysis/intersections.hpp"
#include "analysis/surface_index.hpp"
#include "core/topology/lattice_fit.hpp"
#include "core/topology/point_triangulation.hpp"
#include "core/surface/surface_convert.hpp"
#include "core/shell/mesh_components.hpp"
#include "core/shell/mesh_sides.hpp"
#include "core/shell/side_table.hpp"
#include "core/shell/wireframe.hpp"
#include "core/topology/topology.hpp"
#include "core/well/trajectory.hpp"
#include "io/irap.hpp"
#include "io/las.hpp"
#include "toolkit/container/format.hpp"
#include "toolkit/gridding/grid.hpp"
#include "toolkit/gridding/min_curvature.hpp"
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace revazuv;

namespace {

// Measured repetitions for timings that set no count of their own. main replaces it from
// BENCH_RUNS and keeps it at 1 or more, because the medians index into the list of runs and need
// at least one entry.
int g_runs = 5;
// Folder of the input files and of temporary output. main fills it before it calls a case; the
// mincurv mode returns before that and takes its points file as a full path instead.
std::string g_scratch;

// Sorts a copy for the median, so the runs are printed in the order they were measured. It needs
// at least one run. Name and note go into the JSON unescaped, so they must not hold quotes or
// backslashes.
void emit(const std::string& name, std::vector<double> runs, const std::string& note = "") {
    std::vector<double> s = runs;
    std::sort(s.begin(), s.end());
    // An odd count takes the middle value, an even count the mean of the two middle ones: 3, 1, 2
    // gives 2, and 1, 2, 3, 10 gives 0.5 * (2 + 3) = 2.5.
    double med = s.size() % 2 ? s[s.size() / 2] : 0.5 * (s[s.size() / 2 - 1] + s[s.size() / 2]);
    std::printf("{\"case\": \"%s\", \"median_s\": %.9f, \"runs\": [", name.c_str(), med);
    for (std::size_t k = 0; k < runs.size(); ++k) std::printf("%s%.9f", k ? ", " : "", runs[k]);
    std::printf("]%s%s%s}\n", note.empty() ? "" : ", \"note\": \"", note.c_str(), note.empty() ? "" : "\"");
    // Flushing after each line keeps finished results in a redirected output even if a later case
    // ends the process.
    std::fflush(stdout);
}

// Emits a peer-style row (for raw library baselines timed here).
void emit_peer(const std::string& name, const std::string& peer, std::vector<double> runs) {
    // Sorting in place is fine here: the parameter is this function's own copy, and the single
    // runs are not printed.
    std::sort(runs.begin(), runs.end());
    double med = runs.size() % 2 ? runs[runs.size() / 2] : 0.5 * (runs[runs.size() / 2 - 1] + runs[runs.size() / 2]);
    std::printf("{\"case\": \"%s\", \"peer\": \"%s\", \"median_s\": %.9f}\n", name.c_str(), peer.c_str(), med);
    std::fflush(stdout);
}

// Calls fn once more than it measures, so whatever fn assigns outside itself is assigned by the
// warm-up too, and the last run's value is the one left for the caller. A negative count stands
// for g_runs.
std::vector<double> time_runs(const std::function<void()>& fn, int runs = -1) {
    if (runs < 0) runs = g_runs;
    fn();  // warm-up
    std::vector<double> out;
    for (int k = 0; k < runs; ++k) {
        // The steady clock never steps backwards, so a change of the system time during a run
        // cannot distort the difference.
        auto t0 = std::chrono::steady_clock::now();
        fn();
        auto t1 = std::chrono::steady_clock::now();
        out.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    return out;
}

std::string path(const char* name) { return g_scratch + "/" + name; }

// Reads whitespace-separated numbers, one row per line, after skipping the given count of header
// lines. A line is parsed up to its first token that is not a number, and lines that yield none
// are left out. A file that cannot be opened gives an empty table. Rows may differ in length,
// while the callers index r[0] to r[2] directly, so their files need that many columns in every
// row kept.
std::vector<std::vector<double>> read_table(const std::string& p, int skip) {
    std::ifstream in(p);
    std::string line;
    std::vector<std::vector<double>> rows;
    for (int k = 0; k < skip && std::getline(in, line); ++k) {}
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::vector<double> r;
        double v;
        while (ss >> v) r.push_back(v);
        if (!r.empty()) rows.push_back(std::move(r));
    }
    return rows;
}

// Results of timed work are stored here. A write to a volatile counts as observable, so the
// compiler cannot discard the computation behind it as unused.
volatile double g_sink = 0;

// Declared ahead because case_trajectory calls it before its definition further down.
std::vector<Station> survey_stations();

void case_trajectory() {
    auto st = survey_stations();
    std::vector<double> depths(100000);
    // Dividing by size - 1 puts both ends on the grid: k = 0 gives 0 and k = 99,999 gives exactly
    // 5000.
    for (std::size_t k = 0; k < depths.size(); ++k) depths[k] = 5000.0 * double(k) / double(depths.size() - 1);
    // The trajectory is built inside the timed function, so a run covers the construction from the
    // stations plus all the lookups. Reading the survey and filling the depths stay outside.
    auto runs = time_runs([&] {
        auto t = Trajectory::from_input(TrajectoryInput::survey(st), 0, 0, 0);
        double acc = 0;
        for (double md : depths) {
            auto p = t.position(md);
            // position may come back empty for a depth; such depths add nothing to the sum, but
            // their lookup is still timed.
            if (p) acc += p->x + p->y + p->z;
        }
        g_sink = acc;
    });
    emit("trajectory", runs, "10,000-station survey, positions at 100,000 depths");
}

// Size in units of 1,000,000 bytes. A failed stat gives 0, which bench_grid_z_up uses as its test
// for a grid that is absent.
double file_mb(const std::string& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return 0;
    return double(st.st_size) / 1e6;
}

// Divides the file size by the median time: 200 MB read in 0.5 s gives "400 MB/s". For an even
// number of runs it takes the upper of the two middle values, where emit averages them, so the two
// can differ slightly.
std::string rate_note(const std::string& p, const std::vector<double>& runs) {
    std::vector<double> s = runs;
    std::sort(s.begin(), s.end());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f MB/s", file_mb(p) / s[s.size() / 2]);
    return buf;
}

void case_las_read() {
    const std::string p = path("log_200k.las");
    // The whole load is timed, from opening the file to the parsed result, and the result's
    // release at the end of the lambda is included.
    auto runs = time_runs([&] {
        auto d = las::load(p);
        g_sink = double(d.curves.size());
    });
    emit("las_read", runs, "LAS 2.0, 200,000 rows x 20 curves, " + rate_note(p, runs));
}

// Takes the first limit rows in file order, so a smaller set is a prefix of a larger one and
// repeated runs see the same points. The whole file is parsed each time; a limit above the row
// count gives all rows.
std::vector<gridding::XyzPoint> scatter(std::size_t limit) {
    auto rows = read_table(path("scatter_100k.xyz"), 0);
    std::vector<gridding::XyzPoint> pts;
    for (auto& r : rows) {
        if (pts.size() == limit) break;
        pts.push_back(gridding::XyzPoint{r[0], r[1], r[2]});
    }
    return pts;
}

// n nodes per side have n - 1 gaps, so the spacing is 5000 / (n - 1) and the last node lands on
// 5000: for n = 500 it is about 10.02. n must be at least 2, or the division has a zero divisor.
Lattice square_lattice(std::uint64_t n) {
    return Lattice{0, 0, 5000.0 / double(n - 1), 5000.0 / double(n - 1), n, n, 0, false};
}

// The third argument of gridding::grid picks the method by number: 0 for the nearest case, 1 for
// the idw case and 7 for the mincurv cases. Reading node (1, 1) of the result hands a value to
// g_sink, and the points are read before the clock starts.
void case_gridding() {
    auto pts = scatter(100000);
    auto lat = square_lattice(500);
    emit("grid_nearest", time_runs([&] { g_sink = gridding::grid(pts, lat, 0)(1, 1); }),
         "100,000 points onto 500 x 500");
    // The idw case gets a tenth of the points and a smaller lattice than the nearest one, and
    // three runs. Its note states the cost per point-node pair, so the sizes used here must agree
    // with the constants in that note.
    auto idw_pts = scatter(10000);
    auto idw_lat = square_lattice(200);
    auto runs = time_runs([&] { g_sink = gridding::grid(idw_pts, idw_lat, 1)(1, 1); }, 3);
    std::vector<double> s = runs;
    std::sort(s.begin(), s.end());
    // 10,000 points times 200 * 200 = 40,000 nodes makes 4e8 pairs, so a median of 0.4 s is
    // reported as 1.00 ns per pair.
    char note[96];
    std::snprintf(note, sizeof note, "10,000 points onto 200 x 200: %.2f ns per point-node pair",
                  s[s.size() / 2] / (10000.0 * 40000.0) * 1e9);
    emit("grid_idw", runs, note);
    // The points grow with the lattice at one per four nodes: 625 for n = 50, 2,500 for n = 100
    // and 10,000 for n = 200. The largest lattice is measured once, the others three times, each
    // after a warm-up.
    for (std::uint64_t n : {50, 100, 200}) {
        auto mpts = scatter(n * n / 4);
        auto mlat = square_lattice(n);
        char name[32], mnote[64];
        std::snprintf(name, sizeof name, "grid_mincurv_%d", int(n));
        std::snprintf(mnote, sizeof mnote, "%d x %d lattice, %d points", int(n), int(n), int(n * n / 4));
        emit(name, time_runs([&] { g_sink = gridding::grid(mpts, mlat, 7)(1, 1); }, n >= 200 ? 1 : 3), mnote);
    }
}

// 1 GiB of float64 in 8 sections: a smooth surface with noise at 4 decimals, which
// compresses the way real grid values do.
std::vector<format::Section> gib_sections() {
    std::vector<format::Section> secs;
    // 128 MiB is 134,217,728 bytes, which is 16,777,216 doubles; eight such sections make the 1
    // GiB.
    const std::size_t per = (std::size_t(128) << 20) / 8;  // doubles per 128 MiB section
    // The seed is fixed, so each run of the program produces the same values. The state carries on
    // from section to section, which gives every section different noise over the same sine.
    std::uint64_t state = 12345;
    for (int k = 0; k < 8; ++k) {
        format::Section s;
        s.kind = "surface";
        s.name = "s";
        s.name += std::to_string(k);
        s.version = 2;
        s.data.resize(per * 8);
        double* v = reinterpret_cast<double*>(s.data.data());
        for (std::size_t n = 0; n < per; ++n) {
            // A linear congruential step; the unsigned product wraps modulo 2^64, which is the
            // intended modulus.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The shift keeps the top 24 bits, and dividing by 2^24 gives a value from 0 up to but
            // not including 1, so the noise lies between -0.5 and 0.5. The high bits of such a
            // generator are more random than its low ones.
            double noise = double(state >> 40) / double(1ULL << 24) - 0.5;
            // Scaling by 1e4, rounding and scaling back leaves four decimals: 1712.34567 becomes
            // 1712.3457. Fully random mantissa bits would hardly compress.
            v[n] = std::round((1700.0 + 40.0 * std::sin(double(n % 2000) / 97.0) + noise) * 1e4) / 1e4;
        }
        secs.push_back(std::move(s));
    }
    return secs;
}

// The steps depend on their order: the compression runs leave their frames for the decompression
// runs, and the save runs leave the file that the open runs read. The raw library timings use the
// same sections as the container, so the rows can be compared.
void case_container() {
    auto secs = gib_sections();
    // /dev/shm is held in memory on Linux, so when it is writable the disk's speed stays out of
    // the save and open times. Otherwise the scratch folder is used, and the note says which one
    // it was.
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : g_scratch.c_str();
    std::string target = dir;
    target += "/revazuv_bench.oproj";
    // Raw libzstd at level 3, one frame per section, whole-buffer, each output in a fresh
    // (uninitialised) allocation as any reader or writer needs one.
    std::vector<Bytes> frames(secs.size());
    auto comp = time_runs(
        [&] {
            for (std::size_t k = 0; k < secs.size(); ++k) {
                // The bound is the largest size the compressed data can take, so the one-shot call
                // cannot run out of room in the buffer.
                std::size_t bound = ZSTD_compressBound(secs[k].data.size());
                std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[bound]);
                std::size_t n = ZSTD_compress(buf.get(), bound, secs[k].data.data(), secs[k].data.size(), 3);
                // Copies just the n bytes produced, so the frame keeps its true size for the
                // decompression. The copy falls inside the timed run.
                frames[k].assign(buf.get(), buf.get() + n);
            }
        },
        3);
    auto decomp = time_runs(
        [&] {
            for (auto& f : frames) {
                // The one-shot compressor records the content size in the frame header, so the
                // output buffer can be allocated exactly before decompressing.
                std::size_t n = ZSTD_getFrameContentSize(f.data(), f.size());
                std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[n]);
                g_sink = double(ZSTD_decompress(out.get(), n, f.data(), f.size()));
            }
        },
        3);
    emit_peer("zstd_compress", "libzstd", comp);
    emit_peer("zstd_decompress", "libzstd", decomp);
    auto save = time_runs([&] { format::write(target, "null", 1, secs); }, 3);
    emit("container_save", save, std::string("1 GiB float64 in 8 sections, file in ") + dir);
    auto open = time_runs(
        [&] {
            // Each run opens the file anew and reads the sections by name. The names s0 to s7 are
            // distinct, so each lookup reaches a different section.
            auto r = format::open(target);
            for (auto& e : r.header().sections) g_sink = double(r.read(e.name).data.size());
        },
        3);
    emit("container_open", open, "open and read every section");
    std::remove(target.c_str());
}

// Skips one header line and passes the first three columns on in file order. The stations are read
// from disk at each call, so callers fetch them before they start a clock.
std::vector<Station> survey_stations() {
    auto rows = read_table(path("survey_10k.txt"), 1);
    std::vector<Station> st;
    st.reserve(rows.size());
    for (auto& r : rows) st.push_back(Station{r[0], r[1], r[2]});
    return st;
}

// The well and the generated grids (depths negated to z up) of the intersection cases.
Trajectory bench_well() {
    // The start lies 1000 in x and 1000 in y from (450000, 6780000). case_intersect_first repeats
    // these numbers for its sparser well, and both must change together for the two to stay
    // comparable.
    return Trajectory::from_input(TrajectoryInput::survey(survey_stations()), 450000.0 + 1000.0, 6780000.0 + 1000.0, 0);
}
// Gives nothing when grid_<size>.irap is absent or empty, and the callers then skip that size
// rather than fail. The negation touches just this loaded copy, so each call starts again from the
// file.
std::optional<Surface> bench_grid_z_up(int size) {
    const std::string grid = path(("grid_" + std::to_string(size) + ".irap").c_str());
    if (file_mb(grid) == 0) return std::nullopt;
    Surface surface = Surface::load_irap_classic(grid);
    for (std::size_t k = 0; k < surface.values.size(); ++k) surface.values.data()[k] = -surface.values.data()[k];
    return surface;
}

void case_intersect() {
    // A 1000 x 1000-node surface (about two million triangles), z up, dipping gently,
    // crossed by the 10,000-station survey started at its centre.
    const std::uint32_t n = 1000;
    const double inc = 5.0;
    std::vector<std::array<double, 3>> verts;
    verts.reserve(std::size_t(n) * n);
    // i is the outer loop, so node (i, j) gets index i * n + j; the triangle loop below computes
    // its corners by the same rule. With a spacing of 5 the mesh runs from 0 to 4995 both ways,
    // which puts the start at (2500, 2500) close to its centre.
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j)
            verts.push_back({i * inc, j * inc, -1500.0 - 0.05 * i * inc + 20.0 * std::sin(j / 50.0)});
    std::vector<std::array<std::uint32_t, 3>> tris;
    tris.reserve(std::size_t(n - 1) * (n - 1) * 2);
    for (std::uint32_t i = 0; i + 1 < n; ++i)
        for (std::uint32_t j = 0; j + 1 < n; ++j) {
            // The four corners of one cell, in order around it. Cell (0, 0) has a = 0, b = 1000, c
            // = 1001, d = 1 and becomes the triangles 0, 1000, 1001 and 0, 1001, 1. They share the
            // diagonal a-c and turn the same way. 999 * 999 cells give 1,996,002 triangles.
            std::uint32_t a = i * n + j, b = (i + 1) * n + j, c = (i + 1) * n + j + 1, d = i * n + j + 1;
            tris.push_back({a, b, c});
            tris.push_back({a, c, d});
        }
    auto traj = Trajectory::from_input(TrajectoryInput::survey(survey_stations()), 2500, 2500, 0);
    // Filled by each run and read afterwards for the note, so the note must be put together after
    // time_runs has returned.
    std::size_t hits = 0;
    auto runs = time_runs([&] { hits = intersect_curve_surface(traj, verts, 1e-3, tris).size(); }, 3);
    emit("intersect", runs,
         "10,000-station well against a 1000 x 1000-node mesh (" + std::to_string(hits) + " crossing)");

    // The calls users make: Trajectory::intersections on a surface object, the first
    // call on a fresh copy (empty intersection cache: the per-surface work is paid)
    // and later calls on one that has been intersected, for each surface kind, at
    // three sizes of the same generated grid (depths negated to z up). First and
    // later calls alternate, their order rotated from round to round.
    const auto loadavg = [] {
        // The zeros stay when the file cannot be opened, and a partial read is set back to zeros,
        // so the note never mixes read and unread values.
        double l[3] = {0, 0, 0};
        if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(f, "%lf %lf %lf", &l[0], &l[1], &l[2]) != 3) l[0] = l[1] = l[2] = 0;
            std::fclose(f);
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "load %.2f %.2f %.2f", l[0], l[1], l[2]);
        return std::string(buf);
    };
    auto well = bench_well();
    for (int size : {250, 1000, 2000}) {
        std::optional<Surface> loaded = bench_grid_z_up(size);
        if (!loaded) continue;
        Surface& surface = *loaded;
        const StructuredMeshSurface structured = to_structured_mesh(surface);
        const TriSurface tri = to_tri_surface(surface);
        // make_fresh returns an owning pointer to a holder with a view() method, which lets the
        // three surface kinds share this code. warm is one object used again in each round, while
        // the fresh one lives for a single round.
        const auto one_kind = [&](const std::string& kind, auto make_fresh, const IntersectableSurface& warm) {
            std::size_t n_hits = intersections(well, warm, 1e-3).size();  // warms the cache
            std::vector<double> first, later;
            const std::string before = loadavg();
            for (int r = 0; r < g_runs; ++r) {
                // Made before the clock starts and destroyed at the end of the round, so neither
                // the copy nor its release counts in the timings.
                auto fresh = make_fresh();
                const auto run_first = [&] {
                    const auto t0 = std::chrono::steady_clock::now();
                    n_hits = intersections(well, fresh->view(), 1e-3).size();
                    first.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                };
                const auto run_later = [&] {
                    const auto t0 = std::chrono::steady_clock::now();
                    n_hits = intersections(well, warm, 1e-3).size();
                    later.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                };
                // Even rounds run the first call before the later one, odd rounds the other way
                // round. Whatever one call leaves behind in the processor caches then does not
                // favour the same side each time.
                if (r % 2) {
                    run_later();
                    run_first();
                } else {
                    run_first();
                    run_later();
                }
            }
            const std::string note = std::to_string(size) + " x " + std::to_string(size) + " " + kind + ", " +
                                     std::to_string(n_hits) + " crossing(s), " + before + ", after " + loadavg();
            const std::string name = "intersect_" + kind + "_" + std::to_string(size);
            emit(name + "_first", first, note);
            emit(name + "_later", later, note);
        };
        // v is constructed from this object's own s. Members are initialised in the order they are
        // declared, so s has to stay above v. The copy of the surface happens here, outside the
        // timed part.
        struct FreshRegular {
            explicit FreshRegular(const Surface& src) : s(src), v(s) {}
            Surface s;
            IntersectableRegularSurface v;
            const IntersectableSurface& view() const { return v; }
        };
        struct FreshStructured {
            StructuredMeshSurface s;
            const IntersectableSurface& view() const { return s; }
        };
        struct FreshTri {
            TriSurface s;
            const IntersectableSurface& view() const { return s; }
        };
        // BENCH_KINDS (e.g. "regular,tri") limits the kinds timed.
        const char* kinds = std::getenv("BENCH_KINDS");
        // A plain substring search, so the separator in BENCH_KINDS does not matter. With the
        // variable unset, all the kinds are timed.
        const auto wanted = [&](const char* kind) { return !kinds || std::strstr(kinds, kind); };
        const IntersectableRegularSurface warm_regular(surface);
        if (wanted("regular"))
            one_kind(
                "regular", [&] { return std::make_unique<FreshRegular>(surface); }, warm_regular);
        if (wanted("structured"))
            one_kind(
                "structured", [&] { return std::make_unique<FreshStructured>(FreshStructured{structured}); },
                structured);
        if (wanted("tri"))
            one_kind(
                "tri", [&] { return std::make_unique<FreshTri>(FreshTri{tri}); }, tri);
    }
}

// The per-surface work alone on a fresh regular surface (the index a first call
// builds, with its mesh scale asked for), and the whole first call, alternating, at
// the three sizes: the part of the first call that grows with the surface. The bench's
// well (stations 0.5 m apart) never needs the mesh scale; the same well with survey
// stations 30 m apart (every 60th) does, so its first call pays for the whole pass.
void case_intersect_first() {
    auto well = bench_well();
    const std::vector<Station> all = survey_stations();
    std::vector<Station> every_60th;
    // From 10,000 stations this takes indexes 0, 60, ... up to 9960, which is 167 stations.
    for (std::size_t k = 0; k < all.size(); k += 60) every_60th.push_back(all[k]);
    // Adds the last station when the stride missed it, so both wells end at the same station. For
    // 10,000 stations 9999 % 60 is 39, so it is added and the well has 168.
    if ((all.size() - 1) % 60) every_60th.push_back(all.back());
    const Trajectory sparse =
        Trajectory::from_input(TrajectoryInput::survey(every_60th), 450000.0 + 1000.0, 6780000.0 + 1000.0, 0);
    for (int size : {250, 1000, 2000}) {
        std::optional<Surface> loaded = bench_grid_z_up(size);
        if (!loaded) continue;
        Surface& surface = *loaded;
        double l[3] = {0, 0, 0};
        // The load is taken once per size, before the measuring, and the same note goes with all
        // three results.
        if (getloadavg(l, 3) < 1) l[0] = l[1] = l[2] = 0;
        std::vector<double> build, first, first_sparse;
        const IntersectableRegularSurface warm(surface);
        const IntersectionView view = *warm.intersection_view();
        g_sink = surface_index::Index::build(view)->mesh_scale(view);  // warm-up
        // Three times g_runs rounds, so each of the three timings gets g_runs samples: with 5
        // runs, rounds 0, 3, 6, 9 and 12 time the build alone. Interleaving spreads a slow spell
        // of the machine over all three.
        for (int r = 0; r < 3 * g_runs; ++r) {
            // A new copy and wrapper in each round, made before the clock starts, so a first call
            // does not meet a surface that was intersected before. The build rounds make the copy
            // too, though they work on view.
            Surface fresh = surface;
            const IntersectableRegularSurface s(fresh);
            auto t0 = std::chrono::steady_clock::now();
            switch (r % 3) {
                case 0:
                    // What build returns is a temporary that is let go at the end of this
                    // statement, before the clock is read, so its release is part of the measured
                    // time.
                    g_sink = surface_index::Index::build(view)->mesh_scale(view);
                    build.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                    break;
                case 1:
                    g_sink = double(intersections(well, s, 1e-3).size());
                    first.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                    break;
                default:
                    g_sink = double(intersections(sparse, s, 1e-3).size());
                    first_sparse.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
        }
        char note[96];
        std::snprintf(note, sizeof note, "%d x %d regular, load %.2f %.2f %.2f", size, size, l[0], l[1], l[2]);
        emit("intersect_prepare_regular_" + std::to_string(size), build, note);
        emit("intersect_first_regular_" + std::to_string(size), first, note);
        emit("intersect_first_30m_stations_regular_" + std::to_string(size), first_sparse, note);
    }
}

// The 1000 x 1000 rotated lattice of the scratch folder as points.
std::vector<Point3> lattice_points() {
    auto rows = read_table(path("lattice_1000.xyz"), 0);
    std::vector<Point3> pts;
    pts.reserve(rows.size());
    for (auto& r : rows) pts.push_back(Point3{r[0], r[1], r[2]});
    return pts;
}

void case_lattice_fit() {
    const std::vector<Point3> pts = lattice_points();
    auto runs = time_runs([&] { g_sink = fit_grid_from_coords(pts, 0.5).geometry.xinc; }, 3);
    emit("lattice_fit", runs, "1000 x 1000 lattice rotated 17 degrees, as bare points");
}

// Grid-topology detection, the fast path interleaved (rotated order, after a warm-up)
// with the straightforward one (R-tree index and sorted seed search), which gives the
// same result: the spread of both and the load average go into the notes.
void case_detect_grid() {
    // The returned closure holds the points by reference and the backend by value, so the vector
    // must outlive it. pair uses the closures while its own pts argument is still alive.
    auto detect = [](const std::vector<Point3>& pts, topology::NodeIndex::Backend backend) {
        return [&pts, backend] {
            g_sink = double(topology::detect_grid(std::span<const Point3>(pts), std::nullopt, backend).blocks);
        };
    };
    // Smallest, median and largest time; it reads the first and last elements, so it must not be
    // given an empty list.
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.3f / %.3f / %.3f s", v.front(), v[v.size() / 2], v.back());
        return std::string(buf);
    };
    auto load = [] {
        double l[3] = {0, 0, 0};
        if (getloadavg(l, 3) < 1) return std::string("load ?");
        char buf[64];
        std::snprintf(buf, sizeof buf, "load %.1f %.1f %.1f", l[0], l[1], l[2]);
        return std::string(buf);
    };
    // REVAZUV_BENCH_DETECT=<case name> runs only that detection case (for profiling).
    const char* only = std::getenv("REVAZUV_BENCH_DETECT");
    // Matches whole names, unlike the substring switches of the other cases. With the variable
    // unset it accepts each name.
    auto wanted = [only](const std::string& name) { return only == nullptr || name == only; };
    auto pair = [&](const std::string& name, const std::vector<Point3>& pts, int runs, bool with_reference,
                    const std::string& what) {
        if (!wanted(name)) return;
        auto fast = detect(pts, topology::NodeIndex::Backend::Automatic);
        auto slow = detect(pts, topology::NodeIndex::Backend::Tree);
        // Just the fast path is warmed up, since its times are the ones emitted as the result; the
        // other path's times go into the note.
        fast();  // warm-up
        std::vector<double> tf, ts;
        for (int r = 0; r < runs; ++r) {
            for (int s = 0; s < (with_reference ? 2 : 1); ++s) {
                // With the reference, even rounds run fast then slow and odd rounds slow then
                // fast: for r = 1, s = 0 is slow and s = 1 is fast. Without it there is one pass
                // per round, and the second condition makes that pass fast.
                const bool f = (s == r % 2) || !with_reference;
                auto t0 = std::chrono::steady_clock::now();
                (f ? fast : slow)();
                auto t1 = std::chrono::steady_clock::now();
                (f ? tf : ts).push_back(std::chrono::duration<double>(t1 - t0).count());
            }
        }
        std::string note = what + ", " + load();
        // Without the reference ts is empty, which spread cannot take, so the call has to stay
        // behind this test.
        if (with_reference) note += "; straightforward path (R-tree, sorted seeds) " + spread(ts);
        emit(name, tf, note);
    };
    // The lattice is read once, when a case asks for it.
    std::optional<std::vector<Point3>> lattice_read;
    // Returns a reference into the optional. It stays valid because the optional is assigned once
    // and then left alone; a caller that wants to change the points has to copy them first.
    auto lattice = [&]() -> const std::vector<Point3>& {
        if (!lattice_read) lattice_read = lattice_points();
        return *lattice_read;
    };
    // pair tests the name as well, but its arguments are evaluated before it is entered, so
    // without this outer test the lattice file would be read even when the case is not asked for.
    // The scatter cases below are guarded for the same reason.
    if (wanted("detect_grid")) pair("detect_grid", lattice(), 5, true, "1000 x 1000 lattice rotated 17 degrees");
    // What PointSet.detect_topology does below Python: detection, the report and the
    // labelled copy; and the labelled copy alone, from one detection.
    if (wanted("detect_topology") || wanted("detect_labelled_copy")) {
        PointSet set;
        set.points = lattice();
        if (wanted("detect_topology")) {
            auto runs =
                time_runs([&] { g_sink = double(topology::detect_topology(set, std::nullopt).report.blocks); }, 7);
            emit("detect_topology", runs, "1000 x 1000 lattice rotated 17 degrees, with the labelled copy, " + load());
        }
        if (wanted("detect_labelled_copy")) {
            // The detection is done once outside the timing, so the runs measure nothing but the
            // making of the labelled copy.
            const topology::GridDetection d = topology::detect_grid(set, std::nullopt);
            auto runs =
                time_runs([&] { g_sink = double(topology::labelled(set, d.nodes, d.z, d.labels).points.size()); }, 15);
            emit("detect_labelled_copy", runs, "labelled copy of the 1000 x 1000 lattice, " + load());
        }
    }
    // Uniformly scattered points: detection breaks them into very many small blocks
    // (what PointSet.to_tri_surface meets first on a cloud on no lattice).
    auto scattered = [](std::size_t n) {
        std::uint64_t state = 3;
        auto next = [&] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Keeps the top 53 bits and divides by 2^53. A double holds 53 bits exactly, so the
            // result is at least 0 and stays below 1.
            return static_cast<double>(state >> 11) / 9007199254740992.0;
        };
        std::vector<Point3> pts;
        pts.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            const double x = 5000 * next(), y = 5000 * next();
            pts.push_back({x, y, 1000 + 50 * std::sin(x / 700)});
        }
        return pts;
    };
    // Where detect_topology spends its time, stage by stage (median of each stage over
    // the runs, same order as the call). Only on request: REVAZUV_BENCH_DETECT=detect_stages
    // (or detect_stages_scatter for a million scattered points).
    auto stages = [&](const std::string& name, const std::vector<Point3>& pts, int runs) {
        using clock = std::chrono::steady_clock;
        std::map<std::string, std::vector<double>> t;
        // Stage names in the order they ran. The map sorts its keys alphabetically, so the report
        // walks this list instead.
        std::vector<std::string> names;
        // Round 0 is the warm-up: lap still moves its start time on, but stores nothing. That is
        // why the loop does one round more than asked.
        for (int r = 0; r <= runs; ++r) {
            auto t0 = clock::now();
            // Ends a stage and starts the next at the same instant. The clock is read before the
            // bookkeeping, so the small cost of storing a sample falls to the following stage, not
            // to the one just measured.
            auto lap = [&](const std::string& what) {
                const auto t1 = clock::now();
                if (r > 0) {
                    if (t[what].empty() && r == 1) names.push_back(what);
                    t[what].push_back(std::chrono::duration<double>(t1 - t0).count());
                }
                t0 = t1;
            };
            topology::IndexedNodes in = topology::index_distinct_nodes(std::span<const Point3>(pts));
            lap("distinct nodes + index");
            // The distinct nodes move out of in, while the index stays there. nodes is a view of
            // dn.nodes, so dn must not be changed or moved until the last stage that uses the view
            // is done.
            topology::DistinctNodes dn = std::move(in.distinct);
            const std::span<const topology::Node> nodes(dn.nodes);
            topology::NodeIndex& index = *in.index;
            const double cell = topology::detect_cell(index, nodes, std::nullopt);
            lap("cell (+cache, numbering)");
            const double az = topology::detect_azimuth(index, nodes, cell);
            lap("azimuth");
            // Unit vectors along the azimuth and at a right angle to it: az = 0 gives u = (1, 0)
            // and v = (0, 1). Multiplied by the steps ci and cj they become the two lattice steps
            // that walk follows.
            const topology::Node u{std::cos(az), std::sin(az)}, v{-std::sin(az), std::cos(az)};
            const auto [ci, cj] = topology::detect_axis_steps(index, nodes, u, v, cell);
            lap("axis_steps");
            auto w = topology::walk(index, nodes, {ci * u[0], ci * u[1]}, {cj * v[0], cj * v[1]});
            lap("walk");
            // Labelling is done just for a single block. The lap after it is taken either way, so
            // each run has the same stages and the median then shows next to nothing for this one.
            if (w.blocks == 1) {
                auto ln = topology::labelled_nodes(nodes, dn.z, w.labels);
                g_sink = double(ln.points.size());
            }
            lap("labelled_nodes");
            {
                // Moving the index, the walk result and the nodes into locals of this block ends
                // their lives at its closing brace. That gives freeing them a stage of its own
                // instead of hiding it after the last lap.
                auto drop = std::move(in.index);
                auto wl = std::move(w);
                auto dd = std::move(dn);
            }
            lap("release");
        }
        double total = 0;
        std::string note = std::to_string(pts.size()) + " points, " + load() + ":";
        for (const auto& s : names) {
            auto v = t[s];
            std::sort(v.begin(), v.end());
            // A sum of medians over separate stages, which need not equal the median of the whole
            // run, since the stages may have their middle values in different rounds.
            total += v[v.size() / 2];
            char buf[128];
            std::snprintf(buf, sizeof buf, " %s %.4f (min %.4f);", s.c_str(), v[v.size() / 2], v.front());
            note += buf;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, " sum of medians %.4f s", total);
        emit(name, {total}, note + buf);
    };
    std::optional<std::vector<Point3>> million_made;
    auto million = [&]() -> const std::vector<Point3>& {
        if (!million_made) million_made = scattered(1000000);
        return *million_made;
    };
    // These test the variable directly and not through wanted, which accepts each name when
    // nothing is set. So the stage timings stay out of a normal run.
    if (only != nullptr && std::string(only) == "detect_stages") stages("detect_stages", lattice(), 11);
    if (only != nullptr && std::string(only) == "detect_stages_scatter") stages("detect_stages_scatter", million(), 3);
    if (wanted("detect_grid_scatter_160k"))
        pair("detect_grid_scatter_160k", scattered(160000), 5, true, "160,000 uniformly scattered points");
    if (wanted("detect_grid_scatter_1m"))
        pair("detect_grid_scatter_1m", million(), 3, false, "1,000,000 uniformly scattered points");
    // The axis-step search alone (index, cell and azimuth found once): on the scattered
    // million, and on the 1000 x 1000 lattice in its own order and shuffled (no spatial
    // order: every node searches the bucket grid).
    auto axis_steps = [&](const std::string& name, const std::vector<Point3>& pts, const std::string& what) {
        if (!wanted(name)) return;
        // Everything the search needs is prepared once, in the order the detection has: distinct
        // nodes, index, cell, azimuth and then the two directions. Only the last call is timed.
        const topology::DistinctNodes d = topology::distinct_nodes(std::span<const Point3>(pts));
        const topology::NodeIndex index(d.nodes);
        const double cell = topology::detect_cell(index, d.nodes, std::nullopt);
        const double az = topology::detect_azimuth(index, d.nodes, cell);
        const topology::Node u{std::cos(az), std::sin(az)}, v{-std::sin(az), std::cos(az)};
        auto runs = time_runs([&] { g_sink = topology::detect_axis_steps(index, d.nodes, u, v, cell).first; }, 7);
        emit(name, runs, what + ", " + load());
    };
    if (wanted("detect_axis_steps_scatter_1m"))
        axis_steps("detect_axis_steps_scatter_1m", million(), "axis steps of 1,000,000 scattered points");
    if (wanted("detect_axis_steps_lattice") || wanted("detect_axis_steps_shuffled_lattice")) {
        // A copy, because the shuffle below reorders the points and lattice() hands out one shared
        // vector. The unshuffled timing has to come first, as both use this vector.
        std::vector<Point3> pts = lattice();
        axis_steps("detect_axis_steps_lattice", pts, "axis steps of the 1000 x 1000 lattice");
        std::uint64_t state = 11;
        // A Fisher-Yates shuffle from the end: position k swaps with an index from 0 to k, itself
        // included. The fixed seed gives the same order in each run. The shift leaves 31 bits,
        // more than enough to reach any of a million positions.
        for (std::size_t k = pts.size() - 1; k > 0; --k) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            std::swap(pts[k], pts[(state >> 33) % (k + 1)]);
        }
        axis_steps("detect_axis_steps_shuffled_lattice", pts, "axis steps of the 1000 x 1000 lattice, shuffled");
    }
}

void case_irap() {
    const std::string p = path("grid_2000.irap");
    SurfaceData grid;
    // Each run overwrites grid, and the last one read is what the write runs below save, so the
    // reading must come first.
    auto rruns = time_runs([&] { grid = irap::load_irap_classic(p); });
    emit("irap_read", rruns, "2000 x 2000 IRAP classic, " + rate_note(p, rruns));
    std::string out = g_scratch;
    out += "/irap_out.irap";
    auto wruns = time_runs([&] { irap::save_irap_classic(out, grid.geometry, grid.values); });
    emit("irap_write", wruns, "includes the flush to disk of the atomic replace");
    std::remove(out.c_str());
}

void case_delaunay() {
    // The first 100,000 scattered points, twice over with a shift: 200,000 sites.
    auto rows = read_table(path("scatter_100k.xyz"), 0);
    // The second pass moves x by 5000, so it adds new sites instead of repeating the first ones. z
    // is not used, as the triangulation works in the plane.
    std::vector<NodeXY> pts;
    for (int pass = 0; pass < 2; ++pass)
        for (auto& r : rows) pts.push_back(NodeXY{r[0] + pass * 5000.0, r[1]});
    std::size_t ntri = 0;
    auto runs = time_runs([&] { ntri = delaunay::triangulate(pts).triangles.size(); }, 3);
    emit("delaunay", runs, "200,000 scattered points, " + std::to_string(ntri) + " triangles");
}

// Clouds of 1,000,000 points for to_tri_surface: a 1000 x 1000 lattice rotated 17
// degrees, the same cut by a fault (a gap about three cells wide across it, the far
// side shifted by 0.3 cells along the trace), and uniformly scattered points.
std::vector<Point3> tri_cloud(const std::string& kind) {
    std::vector<Point3> pts;
    const double a = 17.0 * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    if (kind == "scatter") {
        std::uint64_t state = 0x9E3779B97F4A7C15ULL;
        auto uniform = [&] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // 0x1p-53 is 2^-53, so the top 53 bits of the state become a value from 0 up to but
            // not including 1.
            return double(state >> 11) * 0x1p-53;
        };
        for (int k = 0; k < 1'000'000; ++k) {
            const double x = 1000.0 * uniform(), y = 1000.0 * uniform();
            pts.push_back({x * 25.0, y * 25.0, 1000 + 20 * std::sin(x / 70) + 10 * std::cos(y / 45)});
        }
        return pts;
    }
    const bool fault = kind == "fault";
    for (int j = 0; j < 1000; ++j) {
        for (int i = 0; i < 1000; ++i) {
            double u = i, v = j;
            if (fault) {
                // Signed distance along the row from the fault trace, in cells. The trace passes
                // through (500, 500) and shifts one column every four rows, so at j = 900 it is at
                // i = 600.
                const double d = i - 500 - 0.25 * (j - 500);
                // Leaves the gap. In row 500 this drops columns 499, 500 and 501, so the fault
                // cloud has fewer points than the other two.
                if (std::abs(d) < 1.5) continue;
                // Shifts the far side along the columns by 0.3 cells, 7.5 in coordinates, so its
                // rows no longer line up with those on the near side.
                if (d > 0) v += 0.3;
            }
            const double x = 25.0 * u, y = 25.0 * v;
            // Turns the lattice coordinates by the angle a and then moves them to the cloud's
            // origin. The height is computed from u and v, before the turn, so it does not depend
            // on the angle.
            pts.push_back({451000 + c * x - s * y, 6780000 + s * x + c * y,
                           1000 + 20 * std::sin(u / 70) + 10 * std::cos(v / 45) + (fault && u > 500 ? 15 : 0)});
        }
    }
    return pts;
}

// PointSet::to_tri_surface step by step: detection once (timed once, it is another
// road's work), then every later step timed over the runs.
void case_to_tri_surface() {
    // BENCH_TRI_CLOUDS picks the clouds, e.g. "lattice,fault"; all three by default.
    const char* only = std::getenv("BENCH_TRI_CLOUDS");
    for (const std::string kind : {"lattice", "fault", "scatter"}) {
        if (only != nullptr && std::string(only).find(kind) == std::string::npos) continue;
        const PointSet set = PointSet::from_coords(tri_cloud(kind));
        const auto d0 = std::chrono::steady_clock::now();
        const topology::GridDetection d = topology::detect_grid(set, std::nullopt);
        const double detect_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - d0).count();
        // A node whose block is kNoIndex belongs to no block and gets an empty label; the later
        // steps take labels in this optional form.
        std::vector<OptLabel> labels;
        for (const NodeLabel& l : d.labels) labels.push_back(l.block == kNoIndex ? OptLabel{} : OptLabel{l});
        const tri_surface::LatticeNodes lattice{d.nodes,   d.z,      labels,  d.stalled_frontier,
                                                d.azimuth, d.cell_i, d.cell_j};
        // The single steps and the whole call get the same bridge and the same 1.8. If they
        // differed, the comparison of the triangle counts below would compare two different
        // meshes.
        const std::optional<double> bridge = kind == "fault" ? std::optional<double>(4.0) : std::nullopt;
        std::map<std::string, std::vector<double>> steps;
        std::size_t ntri = 0;
        std::uint64_t fingerprint = 0;
        // Stores the time since t under the given name and sets t to the same instant, so the
        // steps follow one another without gaps. Each step of the pipeline must end with a lap, or
        // its time is added to the next one.
        auto lap = [&](const char* name, auto& t) {
            const auto now = std::chrono::steady_clock::now();
            steps[name].push_back(std::chrono::duration<double>(now - t).count());
            t = now;
        };
        for (int r = 0; r <= g_runs; ++r) {
            auto t = std::chrono::steady_clock::now();
            // Turns the nodes back by the azimuth and divides by the cell sizes, so neighbours on
            // the lattice are one unit apart along each axis. With azimuth 0 and cells of 25, the
            // node (50, 25) becomes (2, 1).
            const double cs = std::cos(d.azimuth), sn = std::sin(d.azimuth);
            std::vector<NodeXY> uv;
            uv.reserve(d.nodes.size());
            for (std::size_t k = 0; k < d.nodes.size(); ++k)
                uv.push_back({(cs * d.nodes[k][0] + sn * d.nodes[k][1]) / d.cell_i,
                              (-sn * d.nodes[k][0] + cs * d.nodes[k][1]) / d.cell_j});
            lap("normalise", t);
            delaunay::VertexTriangulation dt = delaunay::triangulate_vertices(uv, true);
            lap("delaunay", t);
            // Labels and refused pairs in the triangulation's vertex numbering, as
            // triangulate_lattice does.
            std::vector<OptLabel> vlabels;
            vlabels.reserve(dt.input.size());
            // dt.input[v] is the node that vertex v came from. If dt.input starts with 4, 0, the
            // first vertex gets the label of node 4 and the second that of node 0.
            for (std::size_t v = 0; v < dt.input.size(); ++v) vlabels.push_back(labels[dt.input[v]]);
            std::vector<std::pair<std::uint64_t, std::uint64_t>> vstalled;
            if (!d.stalled_frontier.empty()) {
                // The inverse of dt.input, from node to vertex. Nodes that became no vertex keep
                // kNoIndex, and pairs naming such a node or an index out of range are left out. It
                // is built just when there are pairs to translate.
                std::vector<std::uint32_t> vertex_of(uv.size(), kNoIndex);
                for (std::size_t v = 0; v < dt.input.size(); ++v) vertex_of[dt.input[v]] = std::uint32_t(v);
                for (const auto& [a, b] : d.stalled_frontier)
                    if (a < uv.size() && b < uv.size() && vertex_of[a] != kNoIndex && vertex_of[b] != kNoIndex)
                        vstalled.emplace_back(vertex_of[a], vertex_of[b]);
            }
            lap("gather", t);
            // Receives, for each kept triangle, its index in dt.triangles. The adjacency step
            // needs it to carry the neighbours over to the new numbering.
            std::vector<std::uint32_t> kept_from;
            std::vector<Triangle> tris = tri_surface::keep_lattice_triangles(dt.triangles, dt.positions, vlabels,
                                                                             vstalled, 1.8, bridge, kept_from);
            lap("filter", t);
            // Compaction finds the islands; after a drop the sides are grouped by node.
            tri_surface::Compacted mesh = tri_surface::compact(tris, lattice, dt.input);
            lap("compact", t);
            std::optional<MeshShell> built;
            // Two ways to the same shell. If islands are dropped, kept_from no longer describes
            // the triangles, so the sides are built again from the mesh. Otherwise the neighbours
            // that the triangulation already knows are renumbered. Each way has step names of its
            // own, so the names printed depend on the cloud.
            if (mesh.small_islands) {
                mesh = tri_surface::compact(tri_surface::drop_small_islands(tris), lattice, dt.input);
                lap("islands", t);
                std::optional<SideTable> table = SideTable::build(mesh.nodes.size(), mesh.triangles);
                std::vector<WireEdge> wire = quad_wireframe_from_sides(*table, mesh.labels);
                PolygonSet edge = boundary_rings(mesh.nodes, *table);
                auto corners = CornerTable::from_sides(*table, mesh.triangles);
                lap("sides", t);
                // The arrays are moved into the shell, so whatever reads them (the wireframe, the
                // rings, the corner table) has to be finished first. mesh.values stays behind for
                // the surface made below.
                built = MeshShell::make(std::move(mesh.nodes), std::move(mesh.triangles), std::move(wire),
                                        std::move(edge), std::move(mesh.labels), std::move(corners));
                lap("shell", t);
            } else {
                // Maps an old triangle index to its new one, with kNoIndex for dropped triangles.
                // For kept_from = {0, 2}, triangle 0 stays 0, triangle 2 becomes 1 and triangle 1
                // has no new index.
                std::vector<std::uint32_t> fresh(dt.triangles.size(), kNoIndex);
                for (std::size_t k = 0; k < kept_from.size(); ++k) fresh[kept_from[k]] = std::uint32_t(k);
                std::vector<std::array<std::uint32_t, 3>> neighbours;
                neighbours.reserve(kept_from.size());
                for (const std::uint32_t from : kept_from) {
                    auto& renamed = neighbours.emplace_back();
                    for (int c = 0; c < 3; ++c) {
                        const std::uint32_t nb = dt.neighbours[from][c];
                        // A side with no neighbour stays without one, and a side whose neighbour
                        // was dropped loses it and so becomes a boundary. In the example above,
                        // neighbours 0, 1, none of triangle 2 turn into 0, none, none. The test
                        // has to come first, as kNoIndex is not a valid index into fresh.
                        renamed[c] = nb == kNoIndex ? kNoIndex : fresh[nb];
                    }
                }
                lap("adjacency", t);
                AdjacentSides sides = sides_from_neighbours(mesh.nodes.size(), mesh.triangles, neighbours, mesh.labels);
                lap("sides", t);
                PolygonSet edge = boundary_rings_from_sides(mesh.nodes, sides.boundary);
                lap("rings", t);
                built = MeshShell::make(std::move(mesh.nodes), std::move(mesh.triangles), std::move(sides.wireframe),
                                        std::move(edge), std::move(mesh.labels), std::move(sides.corners));
                lap("shell", t);
            }
            MeshShell shell = std::move(*built);
            TriSurface surface =
                TriSurface::from_shell(std::make_shared<const MeshShell>(std::move(shell)), std::move(mesh.values));
            lap("surface", t);
            ntri = surface.shell->triangles().size();
            // A fingerprint of the mesh (triangles, wireframe, corner table), so that
            // builds can be checked to give identical output.
            fingerprint = 1469598103934665603ull;
            // One FNV-1a step on a whole value instead of a byte: exclusive or, then multiply
            // modulo 2^64. The result depends on the order of the values, so the same triangles
            // listed in another order give another fingerprint.
            const auto mix = [&](std::uint64_t v) { fingerprint = (fingerprint ^ v) * 1099511628211ull; };
            for (const Triangle& tri : surface.shell->triangles())
                for (const std::uint32_t v : tri) mix(v);
            // Packs both node indexes of an edge into one value, the first in the upper half: the
            // edge (1, 2) becomes 2^32 + 2. The first must be widened before the shift, or its
            // bits would be lost.
            for (const WireEdge& e : surface.shell->wireframe()) mix(std::uint64_t{e[0]} << 32 | e[1]);
            for (const std::uint32_t c : surface.shell->corners().opposite) mix(c);
            const auto w0 = std::chrono::steady_clock::now();
            // The library's own single call on the same input, timed beside the steps. Its time is
            // stored as after_detection.
            tri_surface::LatticeMesh whole = tri_surface::triangulate_lattice(lattice, 1.8, bridge);
            steps["after_detection"].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
            g_sink = double(whole.values.size());
            // Guards against the steps above drifting away from what the library does. The
            // exception ends this case, and main prints it as an error line. Just the counts are
            // compared, not the triangles themselves.
            if (whole.shell.triangles().size() != ntri) throw std::runtime_error("steps and whole call disagree");
            // Drops the times of round 0 but keeps the names. It runs at the end of the round, so
            // the whole call is warmed up as well.
            if (r == 0)
                for (auto& [name, v] : steps) v.clear();  // warm-up
        }
        double others = 0;
        for (auto& [name, v] : steps) {
            std::vector<double> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            const double med = sorted[sorted.size() / 2];
            // Leaves out the triangulation itself and also after_detection, which times the whole
            // call and would count the other steps a second time.
            if (name != "delaunay" && name != "after_detection") others += med;
            emit("to_tri_surface_" + kind + "_" + name, v);
        }
        // A summary line beside the per-step ones. detect_s is a single measurement without a
        // warm-up, unlike the medians, and the fingerprint is that of the last round.
        std::printf(
            "{\"case\": \"to_tri_surface_%s\", \"detect_s\": %.6f, \"nodes\": %zu, \"triangles\": %zu, "
            "\"stalled_pairs\": %zu, \"steps_besides_delaunay_s\": %.6f, \"mesh_fingerprint\": \"%016llx\"}\n",
            kind.c_str(), detect_s, d.nodes.size(), ntri, d.stalled_frontier.size(), others,
            static_cast<unsigned long long>(fingerprint));
        std::fflush(stdout);
    }
}

}  // namespace

// One minimum-curvature run in a process of its own, so that its peak memory is
// its own: points from a text file of x y z lines onto an n x n lattice with unit
// spacing (n columns, rows rows). Prints {"case", "seconds", "max_rss_mib", "residual"}.
// With REVAZUV_MINCURV_SURFACE set, the surface's doubles (in the grid's order) are
// written to that file, to compare two builds' surfaces.
int mincurv_once(const std::string& points_file, std::uint64_t n, std::uint64_t rows) {
    std::vector<gridding::XyzPoint> pts;
    for (const auto& r : read_table(points_file, 0)) pts.push_back({r[0], r[1], r[2]});
    // The lattice starts at (0, 0) with unit spacing, so the x and y of the points file are read
    // directly as lattice coordinates.
    const Lattice lat{0, 0, 1, 1, n, rows, 0, false};
    std::vector<gridding::XyPoint> xy;
    std::vector<double> z;
    for (const auto& p : pts) {
        xy.push_back({p[0], p[1]});
        z.push_back(p[2]);
    }
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    // The factorisation sees just the lattice and the positions, while the heights enter with
    // solve. The two are therefore timed apart: t1 - t0 is the factor time and t2 - t0 the total.
    MinCurvatureOperator op = MinCurvatureOperator::factor(lat, xy);
    const auto t1 = std::chrono::steady_clock::now();
    const Array2D<double> g = op.solve(z);
    const auto t2 = std::chrono::steady_clock::now();
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    g_sink = g(1, 1);
    // Raw doubles with no header, in the machine's byte order, so a reader has to know the lattice
    // size. This happens after the last clock and memory reading and does not affect either.
    if (const char* out = std::getenv("REVAZUV_MINCURV_SURFACE"))
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(g.data()), static_cast<std::streamsize>(g.size() * sizeof(double)));
    // FNV-1a over the surface's bytes: tells whether a change kept the result bit for bit.
    std::uint64_t fingerprint = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(g.data());
    // Works on the bytes and not on the values, so even a difference that compares equal shows:
    // 0.0 and -0.0 give different fingerprints.
    for (std::size_t q = 0; q < g.size() * sizeof(double); ++q)
        fingerprint = (fingerprint ^ bytes[q]) * 1099511628211ull;
    // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB. It is the highest value since
    // the process started, so it includes the reading of the points.
    std::printf(
        "{\"case\": \"mincurv_%d\", \"seconds\": %.6f, \"factor_s\": %.6f, \"max_rss_mib\": %.1f, "
        "\"residual\": %.3g, \"levels\": %zu, \"iterations\": %zu, \"refinements\": %zu, "
        "\"surface_fingerprint\": \"%016llx\"}\n",
        int(n), std::chrono::duration<double>(t2 - t0).count(), std::chrono::duration<double>(t1 - t0).count(),
        double(after.ru_maxrss) / 1024.0, op.last_residual(), op.solver_levels(), op.last_iterations(),
        op.last_refinements(), static_cast<unsigned long long>(fingerprint));
    return 0;
}

int main(int argc, char** argv) {
    // Tested before anything else, as this mode has its own arguments: mincurv, a points file, n
    // and optionally rows. With rows left out, n is used for both and the lattice is square.
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "mincurv")
        return mincurv_once(argv[2], std::stoull(argv[3]), std::stoull(argv[argc == 5 ? 4 : 3]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCRATCH [case ...]\n", argv[0]);
        return 2;
    }
    g_scratch = argv[1];
    // atoi gives 0 for text that is not a number, and max raises that and negative counts to 1.
    if (const char* r = std::getenv("BENCH_RUNS")) g_runs = std::max(1, std::atoi(r));
    // The cases run in the order of this list, whatever order the command line names them in.
    std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"irap", case_irap},
        {"las_read", case_las_read},
        {"gridding", case_gridding},
        {"container", case_container},
        {"trajectory", case_trajectory},
        {"intersect", case_intersect},
        {"intersect_first", case_intersect_first},
        {"delaunay", case_delaunay},
        {"lattice_fit", case_lattice_fit},
        {"detect_grid", case_detect_grid},
        {"to_tri_surface", case_to_tri_surface},
    };
    for (auto& [name, fn] : cases) {
        // With just the scratch folder given, all the cases run; otherwise a case runs when one of
        // the arguments equals its name. An argument that matches no name selects nothing.
        bool wanted = argc == 2;
        for (int k = 2; k < argc; ++k) wanted |= name == argv[k];
        if (!wanted) continue;
        // A case that throws is reported as a JSON line of its own and the next one still runs.
        // The exit status stays 0, so a script has to look for the error key.
        try {
            fn();
        } catch (const std::exception& e) {
            std::printf("{\"case\": \"%s\", \"error\": \"%s\"}\n", name.c_str(), e.what());
        }
    }
    return 0;
}
