// Well logs from LAS files: the curves of a LogData become Log values, all sharing
// one copy of the file's depth index.
#pragma once

#include <string>
#include <vector>

#include "core/well/log.hpp"
#include "io/las.hpp"

namespace revazuv::log_las {

// A new Log (origin Standard, history "log.new") with the curve's mnemonic, unit
// and values against md. A value count that differs from the depth count throws
// GeoError::Parse "log '{}': md len {} != values len {}".
//
// A log built from a file holds its samples in ascending depth, each value kept with
// its depth: a strictly descending index (a file recorded bottom-up) is reversed, any
// other order sorted stably by depth, and a row whose depth is NaN (null or
// unreadable) is dropped, since it cannot be placed.
Log from_log_curve(LogCurveData curve, const std::vector<double>& md);

// The curves in order, all against one shared copy of index. The first failure is
// thrown and no log survives it.
std::vector<Log> from_log_data(std::vector<LogCurveData> curves, const std::vector<double>& index);

}  // namespace revazuv::log_las
