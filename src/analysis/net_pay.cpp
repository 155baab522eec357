/*
 * Keeps, zone by zone, the values of one curve whose samples pass the cutoffs. The bore's cutoff
 * curves are looked up once in NetCurves and shared by the zones, then resampled onto the depths
 * of each zone's own view. net_flags compares by index and knows no depths, so flag k belongs to
 * value k only because both follow that view's md.
 */
#include "analysis/net_pay.hpp"

#include <limits>

#include "core/well/well.hpp"

namespace revazuv {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> sample(const std::optional<LogView>& view, std::span<const double> md) {
    // One NaN per depth keeps the length equal to md, so net_flags needs no case for a missing
    // curve.
    if (!view) return std::vector<double>(md.size(), kNaN);
    return view->resample_onto(md);
}
}  // namespace

namespace interpret {

std::vector<bool> net_flags(std::span<const double> phi, std::span<const double> sw,
                            std::optional<std::span<const double>> vsh, const Cutoffs& cut) {
    std::vector<bool> out(phi.size());
    for (std::size_t i = 0; i < phi.size(); ++i) {
        const double p = phi[i];
        const double s = i < sw.size() ? sw[i] : kNaN;
        const double v = vsh ? (i < vsh->size() ? (*vsh)[i] : kNaN) : 0.0;
        // Comparisons with NaN are false, so a NaN fails here unaided; negated tests such as p <
        // cut.phi_min would let it through. With the default cutoffs, p = 0.08, s = 0.5 and v = 0
        // give true.
        out[i] = p >= cut.phi_min && s <= cut.sw_max && v <= cut.vsh_max;
    }
    return out;
}

}  // namespace interpret

NetCurves::NetCurves(const Sidetrack& bore, std::string_view phi, std::string_view sw,
                     std::optional<std::string_view> vsh, const Cutoffs& cut)
    : phi_(bore.log(phi)), sw_(bore.log(sw)), vsh_(vsh ? bore.log(*vsh) : std::nullopt), cut_(cut) {}

std::vector<bool> NetCurves::flags_at(std::span<const double> md) const {
    const std::vector<double> phi = sample(phi_, md);
    const std::vector<double> sw = sample(sw_, md);
    // An absent shale curve bypasses sample(), whose NaN fill would reject every depth.
    if (!vsh_) return interpret::net_flags(phi, sw, std::nullopt, cut_);
    const std::vector<double> vsh = vsh_->resample_onto(md);
    return interpret::net_flags(phi, sw, std::span<const double>(vsh), cut_);
}

namespace well_tables {

std::vector<std::pair<std::string, std::vector<double>>> net_zone_samples(const Sidetrack& bore, std::string_view value,
                                                                          std::string_view phi, std::string_view sw,
                                                                          std::optional<std::string_view> vsh,
                                                                          const Cutoffs& cut) {
    const NetCurves curves(bore, phi, sw, vsh, cut);
    std::vector<std::pair<std::string, std::vector<double>>> out;
    for (const Interval& zone : bore.zones()) {
        std::vector<double> net;
        if (const auto view = zone.log(value)) {
            const std::vector<bool> flags = curves.flags_at(view->md);
            // The shorter length bounds both reads below.
            const std::size_t n = std::min(view->values.size(), flags.size());
            for (std::size_t k = 0; k < n; ++k)
                if (flags[k]) net.push_back(view->values[k]);
        }
        out.emplace_back(zone.name, std::move(net));
    }
    return out;
}

}  // namespace well_tables

}  // namespace revazuv
