// Curve names and stratigraphic hints: the fixed canonical-name table, the user's
// alias map and the list of soft "above/below" ordering hints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace revazuv {

namespace normalize {

// Trims white space, drops one trailing vintage suffix "_dddd" (four ASCII digits
// after the last underscore) and maps the result through the built-in alias table
// (case-insensitive, whole key). A name the table does not know comes back trimmed
// and without its suffix, in its own letter case.
std::string canonical_mnemonic(std::string_view raw);

}  // namespace normalize

// User aliases: alias -> canonical name. Aliases are stored trimmed and
// ASCII-lowercased; canonical names exactly as given. Every listing is sorted by
// alias, bytewise, so nothing depends on the hash order.
class NameMap {
public:
    using Pair = std::pair<std::string, std::string>;

    NameMap() = default;
    // A later pair whose normalised alias equals an earlier one replaces it, so the
    // outcome depends only on the order of `pairs`.
    static NameMap from_pairs(std::vector<Pair> pairs);

    // Trims the query, lowercases it (ASCII) and looks it up exactly.
    std::optional<std::string> get(std::string_view name) const;
    // All entries sorted by alias, bytewise ascending.
    std::vector<Pair> pairs() const;
    std::size_t size() const noexcept { return map_.size(); }
    bool empty() const noexcept { return map_.empty(); }
    // "(no aliases)" or "alias -> canonical, ..." in pairs() order.
    std::string to_string() const;

    bool operator==(const NameMap&) const = default;

private:
    std::unordered_map<std::string, std::string> map_;
};

// Ordered (above, below) pairs of top names, duplicates and contradictions allowed.
class StratHints {
public:
    using Pair = std::pair<std::string, std::string>;

    StratHints() = default;
    explicit StratHints(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

    // Parses "A < B" (A above B) or "A > B" (A below B) and appends the pair. The
    // first '<' wins over any '>'. Throws GeoError::Parse and appends nothing when
    // neither sign is present or a side is blank.
    void push_spec(std::string_view spec);
    void push(std::string above, std::string below) { pairs_.emplace_back(std::move(above), std::move(below)); }

    const std::vector<Pair>& pairs() const noexcept { return pairs_; }
    std::size_t size() const noexcept { return pairs_.size(); }
    bool empty() const noexcept { return pairs_.empty(); }
    // "(no hints)" or "above < below, ..." in insertion order.
    std::string to_string() const;

    bool operator==(const StratHints&) const = default;

private:
    std::vector<Pair> pairs_;
};

}  // namespace revazuv
