#include "core/well/log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "foundation/error.hpp"

namespace revazuv {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Value at md on the segment (right - 1, right), right >= 1 being the first sample
// whose depth is not below md. A depth equal to a sample's depth gives that sample's
// value (the earlier of two equal depths), so a recorded sample reads as recorded even
// when its neighbour is null; between samples the value is interpolated, the left one
// when the segment has no positive length.
inline double value_at(std::span<const double> md, std::span<const double> values, std::size_t right,
                       double at) noexcept {
    const std::size_t left = right - 1;
    const double d0 = md[left], d1 = md[right];
    if (d0 == at) return values[left];
    if (d1 == at) return values[right];
    const double v0 = values[left], v1 = values[right];
    if (d1 - d0 <= 0) return v0;
    return v0 + (v1 - v0) * (at - d0) / (d1 - d0);
}
}  // namespace

std::size_t count_less(std::span<const double> sorted, double x) noexcept {
    std::size_t lo = 0, hi = sorted.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (sorted[mid] < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

Log Log::create(std::string mnemonic, std::string unit, std::vector<double> md, std::vector<double> values) {
    return from_parts(std::move(mnemonic), std::move(unit), LogOrigin::Standard, std::move(md), std::move(values),
                      OperationHistory::from_entry("log.new"));
}

void Log::check_lengths(std::string_view mnemonic, std::size_t n_md, std::size_t n_values) {
    if (n_md != n_values)
        throw GeoError::parse(fmt::format("log '{}': md len {} != values len {}", mnemonic, n_md, n_values));
}

Log Log::assemble(std::string mnemonic, std::string unit, LogOrigin origin,
                  std::shared_ptr<const std::vector<double>> md, std::vector<double> values, OperationHistory history) {
    check_lengths(mnemonic, md ? md->size() : 0, values.size());
    Log log;
    log.mnemonic_ = std::move(mnemonic);
    log.unit_ = std::move(unit);
    log.origin_ = origin;
    log.md_ = std::move(md);
    log.values_ = std::move(values);
    log.history_ = std::move(history);
    return log;
}

Log Log::create_shared(std::string mnemonic, std::string unit, std::shared_ptr<const std::vector<double>> md,
                       std::vector<double> values) {
    return assemble(std::move(mnemonic), std::move(unit), LogOrigin::Standard, std::move(md), std::move(values),
                    OperationHistory::from_entry("log.new"));
}

Log Log::from_parts(std::string mnemonic, std::string unit, LogOrigin origin, std::vector<double> md,
                    std::vector<double> values, OperationHistory history) {
    // Checked before the depths move to the heap: a refused log allocates nothing.
    check_lengths(mnemonic, md.size(), values.size());
    return assemble(std::move(mnemonic), std::move(unit), origin,
                    std::make_shared<const std::vector<double>>(std::move(md)), std::move(values), std::move(history));
}

const std::vector<double>& Log::no_depths() noexcept {
    static const std::vector<double> none;
    return none;
}

bool Log::operator==(const Log& other) const {
    return mnemonic_ == other.mnemonic_ && unit_ == other.unit_ && origin_ == other.origin_ && md() == other.md() &&
           values_ == other.values_ && history_ == other.history_;
}

LogView LogView::of(const Log& log) { return LogView{log.history(), log.md(), log.values()}; }

std::optional<double> LogView::at_md(double at) const noexcept {
    const std::size_t n = md.size();
    if (n == 0 || std::isnan(at) || at < md.front() || at > md.back()) return std::nullopt;
    if (n == 1) return values[0];
    // count_less never exceeds n - 1 here for ascending depths; clamp for any data.
    const std::size_t right = std::clamp<std::size_t>(count_less(md, at), 1, n - 1);
    return value_at(md, values, right, at);
}

std::vector<double> LogView::resample_onto(std::span<const double> depths) const {
    std::vector<double> out(depths.size());
    resample_into(depths, out);
    return out;
}

void LogView::resample_into(std::span<const double> depths, std::span<double> out) const noexcept {
    const std::size_t n = md.size();
    if (n == 0) {
        for (double& v : out) v = kNaN;
        return;
    }
    const double first = md.front(), last = md.back();
    std::size_t j = 1;
    const std::size_t count = std::min(depths.size(), out.size());
    for (std::size_t k = 0; k < count; ++k) {
        const double d = depths[k];
        if (std::isnan(d) || d < first || d > last) {
            out[k] = kNaN;
            continue;
        }
        if (n == 1) {
            out[k] = values[0];
            continue;
        }
        while (j < n - 1 && d > md[j]) ++j;
        out[k] = value_at(md, values, j, d);
    }
}

}  // namespace revazuv
