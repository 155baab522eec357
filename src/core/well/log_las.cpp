#include "core/well/log_las.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace revazuv::log_las {

namespace {

// Which rows of a file's depth index a log keeps, and in which order: ascending depth,
// rows without a depth dropped. Most files need no reordering at all, and the common
// bottom-up layout (a negative STEP) only a reversal; anything else is sorted stably,
// so rows of equal depth keep their file order.
class RowOrder {
public:
    explicit RowOrder(const std::vector<double>& index) {
        const std::size_t n = index.size();
        bool has_nan = false, ascending = true, descending = true;
        for (std::size_t k = 0; k < n; ++k) {
            if (std::isnan(index[k])) {
                has_nan = true;
                break;
            }
            if (k == 0) continue;
            if (index[k] < index[k - 1]) ascending = false;
            if (!(index[k] < index[k - 1])) descending = false;
        }
        if (!has_nan && ascending) return;  // file order is kept: no permutation
        rows_.emplace();
        rows_->reserve(n);
        if (!has_nan && descending) {
            for (std::size_t k = n; k-- > 0;) rows_->push_back(k);
            return;
        }
        for (std::size_t k = 0; k < n; ++k)
            if (!std::isnan(index[k])) rows_->push_back(k);
        std::stable_sort(rows_->begin(), rows_->end(),
                         [&](std::size_t a, std::size_t b) { return index[a] < index[b]; });
    }

    std::vector<double> apply(const std::vector<double>& column) const {
        if (!rows_) return column;
        return permuted(column);
    }
    // The same for a column no longer needed: in file order it is handed over whole.
    std::vector<double> apply(std::vector<double>&& column) const {
        if (!rows_) return std::move(column);
        return permuted(column);
    }

private:
    std::vector<double> permuted(const std::vector<double>& column) const {
        std::vector<double> out;
        out.reserve(rows_->size());
        for (std::size_t k : *rows_) out.push_back(column[k]);
        return out;
    }

    std::optional<std::vector<std::size_t>> rows_;  // none: every row, in file order
};

}  // namespace

Log from_log_curve(LogCurveData curve, const std::vector<double>& md) {
    Log::check_lengths(curve.mnemonic, md.size(), curve.values.size());
    const RowOrder order(md);
    return Log::create(std::move(curve.mnemonic), std::move(curve.unit), order.apply(md),
                       order.apply(std::move(curve.values)));
}

std::vector<Log> from_log_data(std::vector<LogCurveData> curves, const std::vector<double>& index) {
    const RowOrder order(index);
    // The logs of one file share one column of depths.
    const auto md = std::make_shared<const std::vector<double>>(order.apply(index));
    std::vector<Log> logs;
    logs.reserve(curves.size());
    for (auto& curve : curves) {
        Log::check_lengths(curve.mnemonic, index.size(), curve.values.size());
        logs.push_back(Log::create_shared(std::move(curve.mnemonic), std::move(curve.unit), md,
                                          order.apply(std::move(curve.values))));
    }
    return logs;
}

}  // namespace revazuv::log_las
