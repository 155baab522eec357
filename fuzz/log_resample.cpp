// Log resampling: the input read as 64-bit floats, split in three: the log's depths,
// its values and the target depths (the targets sorted, as the callers pass them).
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/well/log.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    std::vector<double> all(size / sizeof(double));
    if (!all.empty()) std::memcpy(all.data(), data, all.size() * sizeof(double));
    const std::size_t n = all.size() / 3;
    std::vector<double> md(all.begin(), all.begin() + n), values(all.begin() + n, all.begin() + 2 * n);
    std::vector<double> targets(all.begin() + 2 * n, all.end());
    std::sort(targets.begin(), targets.end(), [](double a, double b) { return a < b; });
    fuzz::expect_library_errors([&] {
        const Log log = Log::create("GR", "API", md, values);
        const LogView view = LogView::of(log);
        view.resample_onto(targets);
        for (const double t : targets) (void)view.at_md(t);
        (void)view.stats();
    });
    return 0;
}
