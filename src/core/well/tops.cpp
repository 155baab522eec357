/*
 * Cuts a zone's depth range out of the first log matching a mnemonic, as spans over that log's
 * samples.
 */
#include "core/well/tops.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/text.hpp"

namespace revazuv {

std::optional<LogView> Interval::log(std::string_view mnemonic) const {
    for (const Log& l : logs) {
        if (!eq_ignore_ascii_case(l.mnemonic(), mnemonic)) continue;
        std::span<const double> md = l.md();
        const std::size_t g = count_less(md, top_md);
        // With inverted bounds, say 8 samples above the top and 4 above the base, end stays 8 and
        // the unsigned length is 0.
        const std::size_t end = std::max(g, count_less(md, base_md));
        std::string entry = "log.clip(top_md=";
        append_num(entry, top_md);
        entry += ", base_md=";
        append_num(entry, base_md);
        entry += ')';
        return LogView{l.history().with_entry(std::move(entry)), md.subspan(g, end - g),
                       std::span<const double>(l.values()).subspan(g, end - g)};
    }
    return std::nullopt;
}

}  // namespace revazuv
