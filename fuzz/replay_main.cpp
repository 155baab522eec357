// Replays saved inputs through one harness without the fuzzing engine: every file
// named on the command line, and every file below every folder named there, in
// sorted order. An argument starting with '?' names an optional folder or file,
// skipped when absent (the shared real files exist on developer machines only).
//
//   <name>_replay [--max-seconds=N] [--max-rss-mb=N] path...
//
// An input that throws anything but the library's errors ends the process (the
// harness lets it through); one that takes longer than --max-seconds (default 10) or
// lifts the process's peak memory above --max-rss-mb (default 1024) fails the replay
// with its name. The exit status is 0 when every input passed.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

long peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;  // kilobytes on Linux
}

bool collect(const std::string& arg, std::vector<fs::path>& files) {
    const bool optional = !arg.empty() && arg[0] == '?';
    const fs::path path = optional ? arg.substr(1) : arg;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        files.push_back(path);
        return true;
    }
    if (fs::is_directory(path, ec)) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(path, ec))
            if (entry.is_regular_file()) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
        return true;
    }
    if (optional) return true;
    std::fprintf(stderr, "replay: no such file or folder: %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    double max_seconds = 10;
    long max_rss_mb = 1024;
    std::vector<fs::path> files;
    bool ok = true;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        if (arg.starts_with("--max-seconds=")) {
            max_seconds = std::atof(argv[k] + 14);
        } else if (arg.starts_with("--max-rss-mb=")) {
            max_rss_mb = std::atol(argv[k] + 13);
        } else {
            ok = collect(std::string(arg), files) && ok;
        }
    }
    if (!ok) return 2;

    std::size_t failed = 0;
    double slowest = 0;
    std::string slowest_name;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            ++failed;
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > slowest) {
            slowest = seconds;
            slowest_name = file.string();
        }
        if (seconds > max_seconds) {
            std::fprintf(stderr, "replay: %s took %.2f s (limit %.2f s)\n", file.c_str(), seconds, max_seconds);
            ++failed;
        }
        if (peak_rss_mb() > max_rss_mb) {
            std::fprintf(stderr, "replay: %s lifted peak memory to %ld MB (limit %ld MB)\n", file.c_str(),
                         peak_rss_mb(), max_rss_mb);
            ++failed;
            break;  // the peak stays; later inputs could not be judged
        }
    }
    std::printf("replayed %zu inputs, %zu failed; slowest %.3f s (%s); peak memory %ld MB\n", files.size(), failed,
                slowest, slowest_name.c_str(), peak_rss_mb());
    return failed == 0 ? 0 : 1;
}
