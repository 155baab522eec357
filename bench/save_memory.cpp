// Peak memory a project save adds on top of the project, the bytes it reads and writes
// (a save reads nothing, so what it reads is data it moved inside its own file), its
// time against libzstd alone on the same payloads (interleaved in this process, rotated
// order, after a warm-up), and what opening a decompression bomb costs. Prints one
// JSON line per case.
//
// usage: revazuv_save_memory DIR [ROUNDS]   (DIR: where the files go; /dev/shm keeps the disk out)
#include <sys/resource.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/project.hpp"
#include "toolkit/container/format.hpp"

using namespace revazuv;

namespace {

// Resets the peak resident size to the current one; returns the current, in KiB.
long reset_peak() {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

long peak() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// rchar and wchar of /proc/self/io: bytes this process read and wrote through system calls.
std::pair<long long, long long> io_bytes() {
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0, r = -1, w = -1;
    while (in >> key >> value) {
        if (key == "rchar:") r = value;
        if (key == "wchar:") w = value;
    }
    return {r, w};
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", a, b, c);
    return buf;
}

template <class F>
void measure(const char* name, F&& f, const std::string& note) {
    const long before = reset_peak();
    const auto io0 = io_bytes();
    const auto t0 = std::chrono::steady_clock::now();
    std::string outcome = "ok";
    try {
        f();
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto io1 = io_bytes();
    std::printf(
        "{\"case\": \"%s\", \"seconds\": %.3f, \"added_peak_mib\": %.1f, \"read_mib\": %.1f, "
        "\"written_mib\": %.1f, \"outcome\": \"%s\", \"note\": \"%s\"}\n",
        name, secs, double(peak() - before) / 1024.0, double(io1.first - io0.first) / 1048576.0,
        double(io1.second - io0.second) / 1048576.0, outcome.c_str(), note.c_str());
    std::fflush(stdout);
}

// Times each of `fns` `rounds` times, interleaved, the order rotated every round, after
// one warm-up call of each; prints min, median and max per name.
void interleaved(const std::vector<std::pair<std::string, std::function<void()>>>& fns, int rounds) {
    for (const auto& f : fns) f.second();
    std::vector<std::vector<double>> runs(fns.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < fns.size(); ++i) {
            const std::size_t k = (i + static_cast<std::size_t>(r)) % fns.size();
            const auto t0 = std::chrono::steady_clock::now();
            fns[k].second();
            runs[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    for (std::size_t k = 0; k < fns.size(); ++k) {
        std::vector<double> s = runs[k];
        std::sort(s.begin(), s.end());
        const double med = s.size() % 2 ? s[s.size() / 2] : 0.5 * (s[s.size() / 2 - 1] + s[s.size() / 2]);
        std::printf(
            "{\"case\": \"%s\", \"median_s\": %.3f, \"min_s\": %.3f, \"max_s\": %.3f, \"rounds\": %d, "
            "\"load\": \"%s\"}\n",
            fns[k].first.c_str(), med, s.front(), s.back(), rounds, load_average().c_str());
    }
    std::fflush(stdout);
}

// libzstd alone on what a save compresses: each dataset's payload encoded, compressed
// in one call at level 3 and written to one file, one section at a time.
void zstd_alone(const GeoData& p, const std::string& target) {
    std::FILE* f = std::fopen(target.c_str(), "wb");
    for (const auto& name : p.surface_order()) {
        const format::Section s = p.surface(name)->to_section();
        const std::size_t bound = ZSTD_compressBound(s.data.size());
        std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[bound]);
        const std::size_t n = ZSTD_compress(buf.get(), bound, s.data.data(), s.data.size(), 3);
        std::fwrite(buf.get(), 1, n, f);
    }
    std::fflush(f);
    fsync(fileno(f));
    std::fclose(f);
}

// A 4096 x 4096 grid of noisy depths (128 MiB of doubles), as bench's container case.
Surface big_surface(std::uint64_t seed) {
    const std::size_t n = 4096;
    std::vector<double> v(n * n);
    for (std::size_t k = 0; k < v.size(); ++k) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double noise = double(seed >> 40) / double(1ULL << 24) - 0.5;
        v[k] = std::round((1700.0 + 40.0 * std::sin(double(k % 2000) / 97.0) + noise) * 1e4) / 1e4;
    }
    return Surface::make(Lattice{0, 0, 25, 25, n, n, 0, false}, Array2D<double>(n, n, std::move(v)));
}

// `total` zeros compressed by zstd, with or without the size in the frame.
Bytes zeros(std::uint64_t total, bool declared) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, declared ? 1 : 0);
    if (declared) ZSTD_CCtx_setPledgedSrcSize(c, total);
    const Bytes chunk(1u << 20, 0);
    Bytes out, piece(ZSTD_CStreamOutSize());
    for (std::uint64_t left = total; left > 0;) {
        const std::size_t n = std::min<std::uint64_t>(left, chunk.size());
        left -= n;
        ZSTD_inBuffer in{chunk.data(), n, 0};
        const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        for (;;) {
            ZSTD_outBuffer o{piece.data(), piece.size(), 0};
            const std::size_t rest = ZSTD_compressStream2(c, &o, &in, mode);
            out.insert(out.end(), piece.begin(), piece.begin() + o.pos);
            if (mode == ZSTD_e_end ? rest == 0 : in.pos == in.size) break;
        }
    }
    ZSTD_freeCCtx(c);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    {
        GeoData p(Unit::Metres);
        for (int k = 0; k < 8; ++k) p.insert_surface("s" + std::to_string(k), big_surface(k + 1));
        const std::string target = dir + "/revazuv_save_memory.oproj";
        measure(
            "project_save", [&] { p.save(target); }, "GeoData of 8 surfaces, 1 GiB of values");
        measure(
            "project_open", [&] { GeoData::open(target); }, "the same file opened (the project itself is counted)");
        const std::string raw = dir + "/revazuv_save_memory.zst";
        measure(
            "zstd_alone", [&] { zstd_alone(p, raw); }, "the same payloads through ZSTD_compress, one file");
        if (rounds > 0)
            interleaved({{"project_save", [&] { p.save(target); }}, {"zstd_alone", [&] { zstd_alone(p, raw); }}},
                        rounds);
        std::remove(raw.c_str());
        // The same surfaces followed by many small sections, whose sizes the data start
        // estimated after the first surface does not foresee.
        for (int k = 0; k < 300; ++k) {
            std::vector<Point3> pts;
            for (int n = 0; n < 10 * (k + 1); ++n) pts.push_back(Point3{double(n), double(k), std::sin(double(n * k))});
            p.insert_points("p" + std::to_string(k), PointSet::from_coords(std::move(pts)));
        }
        measure(
            "project_save_mixed", [&] { p.save(target); }, "the 8 surfaces and 300 point sets of 10 to 3000 points");
        std::remove(target.c_str());
    }
    for (int gib : {2, 8})
        for (bool declared : {true, false}) {
            const Bytes frame = zeros(std::uint64_t(gib) << 30, declared);
            const std::string target = dir + "/revazuv_bomb.oproj";
            format::write_raw(target, R"({"unit":"Metres"})", 2,
                              {{format::Entry{"surface", "top", {}, 2, 0, 0}, frame}});
            const std::string note = std::to_string(gib) + " GiB of zeros in " + std::to_string(frame.size() / 1024) +
                                     " KiB, size " + (declared ? "declared" : "undeclared");
            measure(
                "bomb_open", [&] { GeoData::open(target); }, note);
            std::remove(target.c_str());
        }
    return 0;
}
