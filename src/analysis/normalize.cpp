/*
 * Turns raw log mnemonics into canonical names through a compile-time table, and implements two
 * user-supplied collections: an alias map and a list of ordering hints. The table and the map are
 * separate paths: the table lookup consults no user alias, and the map strips no vintage suffix.
 * Insertion into the map and lookup in it both normalise the alias with the same helper, which is
 * what makes differently typed spellings meet. A textual hint is checked completely before the
 * list is touched.
 */
#include "analysis/normalize.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {

namespace normalize {

namespace {

struct Alias {
    std::string_view key;
    std::string_view canonical;
};

// Keys are upper case; a lookup upper-cases the query (ASCII only).
constexpr std::array<Alias, 50> kAliases{{
    {"PHIE", "PHIE"}, {"PHI", "PHIE"},   {"PHI_E", "PHIE"},  {"PHIEF", "PHIE"}, {"EFFPHI", "PHIE"},
    {"PHIT", "PHIT"}, {"PHI_T", "PHIT"}, {"TOTPHI", "PHIT"}, {"NPHI", "NPHI"},  {"TNPH", "NPHI"},
    {"NEU", "NPHI"},  {"CNL", "NPHI"},   {"SW", "SW"},       {"SWE", "SW"},     {"SUWI", "SW"},
    {"SW_E", "SW"},   {"SWT", "SWT"},    {"SW_T", "SWT"},    {"SWTOT", "SWT"},  {"PERM", "PERM"},
    {"K", "PERM"},    {"KH", "PERM"},    {"KLOGH", "PERM"},  {"PERMH", "PERM"}, {"RHOB", "RHOB"},
    {"DENS", "RHOB"}, {"ZDEN", "RHOB"},  {"DEN", "RHOB"},    {"GR", "GR"},      {"GRC", "GR"},
    {"SGR", "GR"},    {"CGR", "GR"},     {"GAMMA", "GR"},    {"VSH", "VSH"},    {"VCL", "VSH"},
    {"VCLAY", "VSH"}, {"VSHGR", "VSH"},  {"VSHALE", "VSH"},  {"DT", "DT"},      {"AC", "DT"},
    {"DTCO", "DT"},   {"SONIC", "DT"},   {"RT", "RT"},       {"RDEP", "RT"},    {"RES", "RT"},
    {"ILD", "RT"},    {"LLD", "RT"},     {"NTG", "NTG"},     {"N_G", "NTG"},    {"NET_GROSS", "NTG"},
}};

// std::array fills missing initialisers with empty entries, so a row removed without lowering the
// size would leave an empty last key; this stops the build instead.
static_assert(kAliases.back().key == "NET_GROSS", "the alias table has exactly 50 keys");

// Must be at least the length of the longest key, NET_GROSS with nine bytes: a longer key added
// without raising it could never match.
constexpr std::size_t kLongestKey = 9;

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::string canonical_mnemonic(std::string_view raw) {
    std::string_view s = trim(raw);
    const std::size_t us = s.rfind('_');
    // us indexes the last underscore, so size - us - 1 is the byte count after it: 7 - 2 - 1 = 4
    // for "GR_2019", but 2 for "GR_19", which stays whole. The cut happens once, before the
    // lookup: "PHI_E_2019" becomes "PHI_E" and then PHIE.
    if (us != std::string_view::npos && s.size() - us - 1 == 4 &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(us) + 1, s.end(), is_ascii_digit))
        s = s.substr(0, us);
    // Reached by blank input and also by a bare suffix such as "_2019".
    if (s.empty()) return {};
    if (s.size() <= kLongestKey) {
        // Upper-case into a stack buffer: no key is longer than nine bytes.
        char buf[kLongestKey];
        for (std::size_t k = 0; k < s.size(); ++k) {
            const char c = s[k];
            buf[k] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        // buf has no terminator and may be only partly filled, so the view takes its length from
        // s.
        const std::string_view upper(buf, s.size());
        for (const Alias& a : kAliases)
            if (a.key == upper) return std::string(a.canonical);
    }
    return std::string(s);
}

}  // namespace normalize

namespace {
std::string alias_key(std::string_view name) { return to_ascii_lower(trim(name)); }
}  // namespace

NameMap NameMap::from_pairs(std::vector<Pair> pairs) {
    NameMap m;
    m.map_.reserve(pairs.size());
    // insert or emplace would keep the first of two colliding aliases; this call lets the last one
    // win.
    for (auto& [alias, canonical] : pairs) m.map_.insert_or_assign(alias_key(alias), std::move(canonical));
    return m;
}

std::optional<std::string> NameMap::get(std::string_view name) const {
    const auto it = map_.find(alias_key(name));
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

std::vector<NameMap::Pair> NameMap::pairs() const {
    std::vector<Pair> out(map_.begin(), map_.end());
    // Map keys are unique, so comparing aliases alone settles the whole order.
    std::stable_sort(out.begin(), out.end(), [](const Pair& a, const Pair& b) { return a.first < b.first; });
    return out;
}

std::string NameMap::to_string() const {
    if (map_.empty()) return "(no aliases)";
    std::string out;
    bool first = true;
    for (const auto& [alias, canonical] : pairs()) {
        if (!first) out += ", ";
        first = false;
        out += alias;
        out += " -> ";
        out += canonical;
    }
    return out;
}

void StratHints::push_spec(std::string_view spec) {
    std::string_view above, below;
    if (const std::size_t lt = spec.find('<'); lt != std::string_view::npos) {
        above = spec.substr(0, lt);
        below = spec.substr(lt + 1);
    } else if (const std::size_t gt = spec.find('>'); gt != std::string_view::npos) {
        // The left side of '>' is the lower one: "Top A > Top B" is stored as (Top B, Top A).
        below = spec.substr(0, gt);
        above = spec.substr(gt + 1);
    } else {
        throw GeoError::parse(fmt::format("strat hint '{}' must contain '<' (above) or '>' (below)", spec));
    }
    above = trim(above);
    below = trim(below);
    // Tested after trimming, so a side of spaces counts as empty, and before the append, so a
    // throw changes nothing.
    if (above.empty() || below.empty()) throw GeoError::parse(fmt::format("strat hint '{}' has an empty side", spec));
    pairs_.emplace_back(std::string(above), std::string(below));
}

std::string StratHints::to_string() const {
    if (pairs_.empty()) return "(no hints)";
    std::string out;
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
        if (k) out += ", ";
        out += pairs_[k].first;
        // Written in the '<' form whatever the input used: "A > B" comes back as "B < A".
        out += " < ";
        out += pairs_[k].second;
    }
    return out;
}

}  // namespace revazuv
