// Well logs: one sampled curve of a bore, and light views over its samples.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/history.hpp"
#include "toolkit/stats/descriptive.hpp"

namespace revazuv {

// Where a curve came from; persisted as an unsigned 32-bit index.
enum class LogOrigin : std::uint32_t { Standard = 0, Core = 1 };

// One curve: values against measured depth. md and values always have the same
// length; depths are expected ascending by the interpolating views but not checked.
class Log {
public:
    // A new curve of origin Standard with the history "log.new". Throws
    // GeoError::Parse "log '{}': md len {} != values len {}" on a length mismatch.
    static Log create(std::string mnemonic, std::string unit, std::vector<double> md, std::vector<double> values);
    // All fields as stored. Lengths are checked as by create.
    static Log from_parts(std::string mnemonic, std::string unit, LogOrigin origin, std::vector<double> md,
                          std::vector<double> values, OperationHistory history);
    // As create, on depths shared with other logs (the curves of one file share its
    // depth column). A null md counts as no depths.
    static Log create_shared(std::string mnemonic, std::string unit, std::shared_ptr<const std::vector<double>> md,
                             std::vector<double> values);
    // The length check of create, without building a log: throws its GeoError::Parse
    // when n_md != n_values.
    static void check_lengths(std::string_view mnemonic, std::size_t n_md, std::size_t n_values);

    const std::string& mnemonic() const noexcept { return mnemonic_; }
    const std::string& unit() const noexcept { return unit_; }
    LogOrigin origin() const noexcept { return origin_; }
    const std::vector<double>& md() const noexcept { return md_ ? *md_ : no_depths(); }
    const std::vector<double>& values() const noexcept { return values_; }
    const OperationHistory& history() const noexcept { return history_; }
    std::size_t size() const noexcept { return md().size(); }

    void set_mnemonic(std::string m) { mnemonic_ = std::move(m); }
    void set_unit(std::string u) { unit_ = std::move(u); }
    void set_origin(LogOrigin o) noexcept { origin_ = o; }
    void record_history(std::string entry) { history_.push(std::move(entry)); }

    // Equal fields; depths compare by value, shared or not.
    bool operator==(const Log& other) const;

private:
    Log() = default;
    static const std::vector<double>& no_depths() noexcept;
    // Checks the lengths (a null md counts as no depths) and stores the fields.
    static Log assemble(std::string mnemonic, std::string unit, LogOrigin origin,
                        std::shared_ptr<const std::vector<double>> md, std::vector<double> values,
                        OperationHistory history);
    std::string mnemonic_;
    std::string unit_;
    LogOrigin origin_ = LogOrigin::Standard;
    // Never changed in place, so logs may share it: a copied log, or the logs read
    // from one file, hold one column of depths. Null only in a moved-from log.
    std::shared_ptr<const std::vector<double>> md_;
    std::vector<double> values_;
    OperationHistory history_;
};

// A view over a range of a log's samples. It refers to the log's arrays and must
// not outlive the log; it owns only its history.
struct LogView {
    OperationHistory history;
    std::span<const double> md;
    std::span<const double> values;

    // The whole curve, with the log's history.
    static LogView of(const Log& log);

    std::size_t size() const noexcept { return md.size(); }
    bool empty() const noexcept { return md.empty(); }

    // The value at md: a sample's own value at its depth (NaN only when that sample
    // is), linear interpolation between samples (NaN when either neighbour is NaN);
    // none for an empty view, a NaN md or one outside the first..last depth.
    std::optional<double> at_md(double md) const noexcept;
    // One value per target depth, in one forward pass (targets ascending).
    std::vector<double> resample_onto(std::span<const double> depths) const;
    // Writes the resampled values into out (out.size() == depths.size()).
    void resample_into(std::span<const double> depths, std::span<double> out) const noexcept;
    // Statistics of the viewed values, NaN samples skipped.
    Stats stats() const { return Stats::of(values); }
};

// Number of depths less than x, by bisection (ascending depths assumed; always a
// count between 0 and the size whatever the data).
std::size_t count_less(std::span<const double> sorted, double x) noexcept;

}  // namespace revazuv
