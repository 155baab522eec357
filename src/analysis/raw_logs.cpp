/*
 * Puts the chosen logs of one bore on a shared depth axis. It selects the logs, merges their
 * depths into a sorted axis without repeats, then samples TVD and each curve at every axis depth.
 * The axis must be final before that sampling, because those vectors are matched to it by index.
 * Zones are added whatever the selection.
 */
#include "analysis/raw_logs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "analysis/normalize.hpp"
#include "core/float_order.hpp"
#include "core/well/well.hpp"
#include "foundation/text.hpp"

namespace revazuv {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

namespace well_tables {

RawLogBundle gather_raw_logs(const Sidetrack& bore, const std::optional<std::vector<std::string>>& curves,
                             double datum) {
    RawLogBundle out;
    std::vector<const Log*> selected;
    std::vector<std::string> canonical;
    for (const Log& log : bore.logs()) {
        std::string canon = normalize::canonical_mnemonic(log.mnemonic());
        // An absent list keeps every log, while a present but empty list keeps none.
        bool keep = !curves;
        if (curves)
            for (const auto& want : *curves)
                if (eq_ignore_ascii_case(log.mnemonic(), want) || eq_ignore_ascii_case(canon, want)) {
                    keep = true;
                    break;
                }
        if (!keep) continue;
        selected.push_back(&log);
        canonical.push_back(std::move(canon));
    }

    std::size_t total = 0;
    for (const Log* log : selected) total += log->size();
    out.md.reserve(total);
    for (const Log* log : selected) out.md.insert(out.md.end(), log->md().begin(), log->md().end());
    // Plain < gives std::sort no valid ordering once a NaN is present, hence the total order.
    std::sort(out.md.begin(), out.md.end(), total_order_less);
    out.md.erase(std::unique(out.md.begin(), out.md.end()), out.md.end());  // NaN never equals, so each stays

    const Trajectory* active = bore.active();
    // Zones use this too, so their depths agree with the axis. Without a position, md 100 and
    // datum 10 give 90.
    const auto tvd_at = [&](double md) {
        if (active)
            if (const auto p = active->position(md)) return p->z;
        return md - datum;
    };
    out.tvd.reserve(out.md.size());
    for (double md : out.md) out.tvd.push_back(tvd_at(md));

    out.curves.reserve(selected.size());
    for (std::size_t c = 0; c < selected.size(); ++c) {
        const Log& log = *selected[c];
        const LogView view{{}, log.md(), log.values()};  // no history needed
        // canonical runs parallel to selected; each name is moved out here, so it can be read only
        // once.
        RawCurve rc{log.mnemonic(), std::move(canonical[c]), log.unit(), {}, log.origin()};
        rc.values.reserve(out.md.size());
        // A depth where the curve yields no value becomes NaN, which keeps values as long as the
        // axis.
        for (double md : out.md) rc.values.push_back(view.at_md(md).value_or(kNaN));
        out.curves.push_back(std::move(rc));
    }

    for (const Interval& z : bore.zones())
        out.zones.push_back({z.name, z.top_md, z.base_md, tvd_at(z.top_md), tvd_at(z.base_md)});
    return out;
}

}  // namespace well_tables

}  // namespace revazuv
