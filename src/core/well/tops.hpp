// Formation tops, fluid contacts and the zones derived from tops.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/well/log.hpp"
#include "foundation/point3.hpp"

namespace revazuv {

// A formation pick at a measured depth on one bore.
struct Top {
    std::string name;
    double md = 0;
    bool operator==(const Top&) const = default;
};

// A fluid contact picked at a measured depth on one bore.
struct FluidContact {
    std::string name;
    double md = 0;
    bool operator==(const FluidContact&) const = default;
};

// A zone of a bore: from the md of the top that starts it to the next top (or the
// end of the active trajectory). Built on demand; refers to the bore's logs and
// must not outlive the bore.
struct Interval {
    std::string name;
    std::span<const Log> logs;
    double top_md = 0;
    double base_md = 0;

    // The part of the first log whose mnemonic matches (ASCII case-insensitive) with
    // top_md <= md < base_md, its history extended by the clip entry.
    std::optional<LogView> log(std::string_view mnemonic) const;
};

// What top editing reads from a well-surface crossing: the well and bore labels
// when known, the measured depth and the position with z pointing up.
struct Crossing {
    std::optional<std::string> well;
    std::optional<std::string> bore;
    double md = 0;
    Point3 xyz;
};

}  // namespace revazuv
