// A bore's curves on one common MD axis with TVD and zones: what a log viewer draws.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/well/log.hpp"

namespace revazuv {

class Sidetrack;

struct RawCurve {
    std::string mnemonic;   // the log's own mnemonic
    std::string canonical;  // normalize::canonical_mnemonic of it
    std::string unit;
    std::vector<double> values;  // one per MD of the bundle's axis
    LogOrigin origin = LogOrigin::Standard;
    bool operator==(const RawCurve&) const = default;
};

struct RawZone {
    std::string name;
    double top_md = 0;
    double base_md = 0;
    double top_tvd = 0;
    double base_tvd = 0;
    bool operator==(const RawZone&) const = default;
};

struct RawLogBundle {
    std::vector<double> md;   // ascending, the union of the selected curves' depths
    std::vector<double> tvd;  // one per md: subsea TVD, or md - datum off the trajectory
    std::vector<RawCurve> curves;
    std::vector<RawZone> zones;
};

namespace well_tables {
// Every curve of the bore (or those whose mnemonic or canonical name matches one of
// `curves`, ignoring ASCII case, in the bore's log order) interpolated onto the union
// of their depths, with a TVD per depth and every zone. `datum` is the well's kb,
// used where the active trajectory gives no position. Never fails.
RawLogBundle gather_raw_logs(const Sidetrack& bore, const std::optional<std::vector<std::string>>& curves,
                             double datum);
}  // namespace well_tables

}  // namespace revazuv
