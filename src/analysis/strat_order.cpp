/*
 * Builds a directed graph of names from the picks and sorts it topologically. Each distinct name
 * is numbered by first appearance, and that number serves as both graph node and tie-breaker.
 * Depth comparisons within wells give the first edges, hints are tested against those and join the
 * same set, and the sort then reads the combined set. Numbering must be complete before the edges,
 * and the data edges before the hints.
 */
#include "analysis/strat_order.hpp"

#include <cstdint>
#include <functional>
#include <queue>
#include <set>
#include <string_view>
#include <unordered_map>

namespace revazuv::strat_order {

std::vector<std::string> merge_strat_order(std::span<const std::vector<StratPick>> wells,
                                           std::span<const std::pair<std::string, std::string>> hints) {
    // Name index by first appearance: wells in order, picks in order.
    std::unordered_map<std::string_view, std::size_t> index;
    // The views point into the strings of `wells`, so they hold only while the caller's data stays
    // unchanged.
    std::vector<std::string_view> names;
    std::vector<std::vector<std::size_t>> pick_ids(wells.size());
    for (std::size_t w = 0; w < wells.size(); ++w) {
        pick_ids[w].reserve(wells[w].size());
        for (const auto& pick : wells[w]) {
            const auto [it, added] = index.try_emplace(pick.second, names.size());
            if (added) names.push_back(pick.second);
            pick_ids[w].push_back(it->second);
        }
    }
    const std::size_t n = names.size();
    if (n == 0) return {};

    // Data edges (upper, lower) from every pair of picks within a well. NaN or equal
    // MDs say nothing.
    std::set<std::pair<std::size_t, std::size_t>> edges;
    for (std::size_t w = 0; w < wells.size(); ++w) {
        const auto& picks = wells[w];
        const auto& ids = pick_ids[w];
        for (std::size_t i = 0; i < picks.size(); ++i)
            for (std::size_t j = i + 1; j < picks.size(); ++j) {
                // An edge from a name to itself would keep its count of names above from ever
                // reaching zero.
                if (ids[i] == ids[j]) continue;
                if (picks[j].first > picks[i].first)
                    edges.emplace(ids[i], ids[j]);
                else if (picks[j].first < picks[i].first)
                    edges.emplace(ids[j], ids[i]);
            }
    }

    if (!hints.empty()) {
        // Reachability uses the data edges only, so hints never veto each other.
        std::vector<std::vector<std::size_t>> data(n);
        for (const auto& [u, v] : edges) data[u].push_back(v);
        std::vector<std::uint8_t> seen(n);
        std::vector<std::size_t> stack;
        const auto reachable = [&](std::size_t from, std::size_t to) {
            std::fill(seen.begin(), seen.end(), 0);
            stack.assign(1, from);
            seen[from] = 1;
            while (!stack.empty()) {
                const std::size_t u = stack.back();
                stack.pop_back();
                if (u == to) return true;
                for (std::size_t v : data[u])
                    if (!seen[v]) {
                        seen[v] = 1;
                        stack.push_back(v);
                    }
            }
            return false;
        };
        for (const auto& [above, below] : hints) {
            const auto a = index.find(above);
            const auto b = index.find(below);
            if (a == index.end() || b == index.end() || a->second == b->second) continue;
            // A data path from below to above means the hint would close a cycle. With wells A, M
            // and M, B, the hint (B, A) is dropped because A reaches B through M.
            if (reachable(b->second, a->second)) continue;
            edges.emplace(a->second, b->second);
        }
    }

    // Kahn's method: always the ready name seen first; on a cycle, the unplaced name
    // seen first.
    std::vector<std::vector<std::size_t>> succ(n);
    std::vector<std::size_t> indeg(n, 0);
    // The set holds each pair once, so indeg counts distinct names above, however many wells
    // repeat the pair.
    for (const auto& [u, v] : edges) {
        succ[u].push_back(v);
        ++indeg[v];
    }
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t k = 0; k < n; ++k)
        if (indeg[k] == 0) ready.push(k);
    std::vector<std::uint8_t> placed(n);
    // Placed names stay placed, so this index only moves forward and its scans take at most n
    // steps in total.
    std::size_t lowest_unplaced = 0;
    std::vector<std::string> out;
    out.reserve(n);
    while (out.size() < n) {
        std::size_t pick;
        if (!ready.empty()) {
            pick = ready.top();
            ready.pop();
        } else {
            while (placed[lowest_unplaced]) ++lowest_unplaced;
            pick = lowest_unplaced;
        }
        placed[pick] = 1;
        out.emplace_back(names[pick]);
        for (std::size_t v : succ[pick])
            if (!placed[v] && indeg[v] > 0 && --indeg[v] == 0) ready.push(v);
    }
    return out;
}

}  // namespace revazuv::strat_order
