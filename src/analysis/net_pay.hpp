// Net pay: which samples are net rock under porosity, saturation and shale cutoffs,
// and the net samples of a curve zone by zone.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/well/log.hpp"

namespace revazuv {

class Sidetrack;

// A sample is net when porosity >= phi_min, water saturation <= sw_max and shale
// volume <= vsh_max. Any NaN makes it non-net.
struct Cutoffs {
    double phi_min = 0.08;
    double sw_max = 0.5;
    double vsh_max = 0.5;
    bool operator==(const Cutoffs&) const = default;
};

namespace interpret {
// One flag per porosity sample. A saturation (or, when given, shale) sequence that
// is shorter counts as NaN beyond its end; without a shale sequence the shale value
// is 0.
std::vector<bool> net_flags(std::span<const double> phi, std::span<const double> sw,
                            std::optional<std::span<const double>> vsh, const Cutoffs& cut);
}  // namespace interpret

// The cutoff curves of one bore, looked up once (case-insensitive mnemonics). A
// missing porosity or saturation curve reads as NaN everywhere (nothing is net); a
// missing shale curve counts as none given.
class NetCurves {
public:
    NetCurves(const Sidetrack& bore, std::string_view phi, std::string_view sw, std::optional<std::string_view> vsh,
              const Cutoffs& cut);
    // Net flags at the given sample depths (ascending).
    std::vector<bool> flags_at(std::span<const double> md) const;

private:
    std::optional<LogView> phi_, sw_, vsh_;
    Cutoffs cut_;
};

namespace well_tables {
// Per zone of the bore, in zone order: the values of curve `value` inside the zone
// whose sample is net. Every zone has its entry, empty when nothing is net or the
// curve does not reach it. Never fails.
std::vector<std::pair<std::string, std::vector<double>>> net_zone_samples(const Sidetrack& bore, std::string_view value,
                                                                          std::string_view phi, std::string_view sw,
                                                                          std::optional<std::string_view> vsh,
                                                                          const Cutoffs& cut);
}  // namespace well_tables

}  // namespace revazuv
