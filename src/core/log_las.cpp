/*
 * Turns a LAS file into logs: every curve is moved out of the loaded record into Log::create, and
 * all of them are given the file's one index column as their depths.
 */
#include "core/log_las.hpp"

namespace revazuv::log_las {

Log from_log_curve(LogCurveData curve, const std::vector<double>& md) {
    return Log::create(std::move(curve.mnemonic), std::move(curve.unit), md, std::move(curve.values));
}

std::vector<Log> from_log_data(std::vector<LogCurveData> curves, const std::vector<double>& index) {
    std::vector<Log> logs;
    logs.reserve(curves.size());
    for (auto& c : curves) logs.push_back(from_log_curve(std::move(c), index));
    return logs;
}

std::vector<Log> load_las_all(const std::string& path) {
    LogData data = las::load(path);
    return from_log_data(std::move(data.curves), data.index);
}

}  // namespace revazuv::log_las
