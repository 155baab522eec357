// The seed searches of the frontier walk (frontier_walk.cpp): where each block of
// the lattice labelling starts. SortedSeedPicker is the plain reference, the nodes
// sorted once by their distance from the centroid; BandedSeedPicker finds the same
// seeds from the same running sums, faster. Internal to the walk.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "core/topology/topology.hpp"
#include "foundation/error.hpp"

namespace revazuv::topology::seed_pickers {

// The block of a node no block holds yet.
inline constexpr std::uint32_t kNoBlock = std::numeric_limits<std::uint32_t>::max();

// The node of `ids` nearest the centroid of `ids`; the lowest position in `ids` wins a
// tie. Shared by the seed of a list of nodes and the seed of all nodes (0 .. n - 1),
// so both sum in the same order.
template <class Ids>
std::optional<std::uint64_t> seed_near_centroid(std::span<const Node> nodes, const Ids& ids) {
    if (ids.begin() == ids.end()) return std::nullopt;
    double sx = 0, sy = 0;
    for (const std::uint64_t k : ids) {
        sx += nodes[k][0];
        sy += nodes[k][1];
    }
    const double cnt = static_cast<double>(ids.size());
    const double cx = sx / cnt, cy = sy / cnt;
    std::uint64_t best = *ids.begin();
    double best_d = std::numeric_limits<double>::infinity();
    for (const std::uint64_t k : ids) {
        const double dx = nodes[k][0] - cx, dy = nodes[k][1] - cy;
        const double d = dx * dx + dy * dy;
        if (d < best_d) {  // strict: the lowest index wins a tie
            best_d = d;
            best = k;
        }
    }
    return best;
}

// The node indices 0 .. n - 1 as a range (std::views::iota does not compile with
// clang 14 and this standard library).
struct AllIndices {
    struct iterator {
        std::uint64_t k;
        std::uint64_t operator*() const noexcept { return k; }
        iterator& operator++() noexcept {
            ++k;
            return *this;
        }
        bool operator==(const iterator&) const = default;
    };
    std::uint64_t n;
    iterator begin() const noexcept { return {0}; }
    iterator end() const noexcept { return {n}; }
    std::uint64_t size() const noexcept { return n; }
};

// interior_seed over every node (node indices 0 .. n - 1), the same sums in the same order.
inline std::optional<std::uint64_t> interior_seed_of_all(std::span<const Node> nodes) {
    return seed_near_centroid(nodes, AllIndices{nodes.size()});
}

// Running sum with a compensation term (Neumaier), so that subtracting the nodes of
// each finished block keeps the centroid of the rest accurate.
struct CompensatedSum {
    double s = 0, c = 0;
    // Both corrections are worked out and one is selected: which one applies follows
    // no pattern as blocks come and go, and a branch on it was mispredicted half the time.
    [[gnu::always_inline]] void add(double v) noexcept {
        const double t = s + v;
        const double big_s = (s - t) + v, big_v = (v - t) + s;
        c += std::fabs(s) >= std::fabs(v) ? big_s : big_v;
        s = t;
    }
    double value() const noexcept { return s + c; }
};

// The centroid of the unlabelled nodes as running sums: nodes enter when a windowed
// seed search starts and leave as their blocks are labelled.
class RunningCentroid {
public:
    void add(const Node& p) noexcept {
        sx_.add(p[0]);
        sy_.add(p[1]);
        ++count_;
    }
    [[gnu::always_inline]] void remove(const Node& p) noexcept {
        sx_.add(-p[0]);
        sy_.add(-p[1]);
        --count_;
    }
    std::uint64_t count() const noexcept { return count_; }
    Node value() const noexcept {
        const double cnt = static_cast<double>(count_);
        return {sx_.value() / cnt, sy_.value() / cnt};
    }

private:
    CompensatedSum sx_, sy_;
    std::uint64_t count_ = 0;
};

// The candidate window of a windowed seed search. Unlabelled nodes are keyed by their
// squared distance from a reference centroid c0; the search looks for the one nearest
// the current centroid c, `drift` away from c0. Starting from the smallest key r0^2, no
// node farther than r0 + 2 * drift from c0 can beat that node: from c it lies farther
// than r0 + drift, which bounds that node's own distance. A node farther than
// sqrt(best) + drift from c0 is farther than the best so far from c, so the window
// closes in as better candidates turn up. Every bound is widened a little so that
// rounding never cuts off a candidate.
class SeedWindow {
public:
    SeedWindow(double r0, double drift, std::uint64_t first, double first_d)
        : drift_(drift), reach_(widened(r0 + 2 * drift)), reach2_(reach_ * reach_), best_(first), best_d_(first_d) {
        narrow();
    }

    // Whether a node of this key may still beat the best candidate, and whether it
    // surely cannot; the two differ only when the key or the bound is NaN.
    bool holds(double key) const noexcept { return key <= reach2_; }
    bool beyond(double key) const noexcept { return key > reach2_; }

    // A candidate at squared distance d from c; ties go to the lower node index.
    // Whether it became the best.
    bool offer(std::uint64_t node, double d) noexcept {
        if (d < best_d_ || (d == best_d_ && node < best_)) {
            best_d_ = d;
            best_ = node;
            narrow();
            return true;
        }
        return false;
    }

    std::uint64_t best() const noexcept { return best_; }
    // False when the coordinates are too large for squared distances.
    bool finite() const noexcept { return std::isfinite(best_d_) && std::isfinite(reach_); }

private:
    static double widened(double r) noexcept { return r * (1 + 1e-9) + std::numeric_limits<double>::denorm_min(); }
    void narrow() noexcept {
        const double r = widened(std::sqrt(best_d_) + drift_);
        if (r * r < reach2_) reach2_ = r * r;
    }

    double drift_, reach_, reach2_;
    std::uint64_t best_;
    double best_d_;
};

// Chooses the seed of each block: the unlabelled node nearest to the centroid of the
// unlabelled nodes, the lowest index on equal distances. This is the straightforward
// form that BandedSeedPicker below must match exactly; tests compare the two.
//
// While the work stays linear overall it scans the unlabelled nodes exactly as
// interior_seed does. A cloud that breaks into very many blocks would make those
// scans quadratic, so past a budget the picker keeps running sums of the unlabelled
// nodes and their list sorted by distance from a reference centroid c0. For the
// current centroid c, with d = |c - c0|, no node can beat the first unlabelled node
// of that list (at r0 from c0) unless it lies within r0 + 2d of c0: only that window
// is examined. The list is re-sorted about the current centroid once the windows have
// cost about as much as a re-sort.
class SortedSeedPicker {
public:
    SortedSeedPicker(std::span<const Node> nodes, std::uint64_t budget)
        : nodes_(nodes), remaining_(nodes.size()), budget_(budget) {
        std::iota(remaining_.begin(), remaining_.end(), std::uint64_t{0});
    }

    // `block_nodes` are the nodes labelled since the previous call.
    std::optional<std::uint64_t> next(std::span<const std::uint64_t> block_nodes,
                                      const std::vector<GridLabel>& labels) {
        auto is_labelled = [&](std::uint64_t k) { return labels[k].block != kNoBlock; };
        if (!windowed_) {
            std::erase_if(remaining_, is_labelled);
            if (scanned_ + remaining_.size() <= budget_) {
                scanned_ += remaining_.size();
                return interior_seed(nodes_, remaining_);
            }
            windowed_ = true;
            for (std::uint64_t k : remaining_) centroid_.add(nodes_[k]);
            resort(is_labelled);
        } else {
            for (std::uint64_t k : block_nodes) centroid_.remove(nodes_[k]);
        }
        if (centroid_.count() == 0) return std::nullopt;
        if (work_ > 8 * sorted_.size() + 1024) resort(is_labelled);
        return windowed_nearest(is_labelled);
    }

private:
    struct Keyed {
        double key;  // squared distance from c0
        std::uint64_t node;
    };

    double dist2(std::uint64_t k, const Node& c) const noexcept {
        const double dx = nodes_[k][0] - c[0], dy = nodes_[k][1] - c[1];
        return dx * dx + dy * dy;
    }

    template <class Labelled>
    void resort(Labelled is_labelled) {
        c0_ = centroid_.value();
        std::vector<Keyed> fresh;
        fresh.reserve(centroid_.count());
        if (sorted_.empty()) {
            for (std::uint64_t k : remaining_) fresh.push_back({dist2(k, c0_), k});
            remaining_.clear();
            remaining_.shrink_to_fit();
        } else {
            for (const Keyed& e : sorted_)
                if (!is_labelled(e.node)) fresh.push_back({dist2(e.node, c0_), e.node});
        }
        std::sort(fresh.begin(), fresh.end(),
                  [](const Keyed& a, const Keyed& b) { return a.key < b.key || (a.key == b.key && a.node < b.node); });
        sorted_ = std::move(fresh);
        cursor_ = 0;
        work_ = 0;
    }

    template <class Labelled>
    std::optional<std::uint64_t> windowed_nearest(Labelled is_labelled) {
        while (cursor_ < sorted_.size() && is_labelled(sorted_[cursor_].node)) ++cursor_;
        if (cursor_ == sorted_.size()) throw InternalError("seed list out of step with the labels");
        const Node c = centroid_.value();
        const double drift = std::hypot(c[0] - c0_[0], c[1] - c0_[1]);
        const std::uint64_t first = sorted_[cursor_].node;
        SeedWindow window(std::sqrt(sorted_[cursor_].key), drift, first, dist2(first, c));
        std::size_t k = cursor_;
        for (; k < sorted_.size() && window.holds(sorted_[k].key); ++k) {
            const std::uint64_t n = sorted_[k].node;
            if (!is_labelled(n)) window.offer(n, dist2(n, c));
        }
        work_ += k - cursor_;
        if (!window.finite()) {
            // Coordinates too large for squared distances: fall back to the exact scan.
            std::vector<std::uint64_t> rest;
            for (std::size_t q = cursor_; q < sorted_.size(); ++q)
                if (!is_labelled(sorted_[q].node)) rest.push_back(sorted_[q].node);
            std::sort(rest.begin(), rest.end());
            work_ += sorted_.size() - cursor_;
            return interior_seed(nodes_, rest);
        }
        return window.best();
    }

    std::span<const Node> nodes_;
    std::vector<std::uint64_t> remaining_;  // ascending, while scanning
    std::uint64_t scanned_ = 0;
    std::uint64_t budget_ = 0;
    bool windowed_ = false;
    std::vector<Keyed> sorted_;
    std::size_t cursor_ = 0;
    std::uint64_t work_ = 0;
    Node c0_{0, 0};
    RunningCentroid centroid_;
};

// The same seeds as SortedSeedPicker, from the same running sums, found faster. When
// the window phase starts, and again whenever its scans have cost about as much as
// that, the unlabelled nodes are spread by their squared distance key from the
// centroid c0 of the moment into bands of increasing key (a counting sort, linear),
// each band remembering its smallest key; the order within a band does not matter.
// A seed search visits only the bands that can hold a key within the window, drops
// the labelled nodes of every band it visits, and keeps each node's coordinates
// beside its key so the scans run through one array.
class BandedSeedPicker {
public:
    // `done` is the walk's bit set of labelled nodes (a bit per node index), read as it
    // stands at each call: a bit set stays in cache where a byte per node did not, and
    // the scans below test a node at random on nearly every item.
    BandedSeedPicker(std::span<const Node> nodes, const std::vector<std::uint64_t>& done, std::uint64_t budget,
                     std::size_t nearest_sorted)
        : nodes_(nodes), done_(done), budget_(budget), nearest_sorted_(std::max<std::size_t>(nearest_sorted, 1)) {}

    // `block_nodes` are the nodes labelled since the previous call; once windowed(),
    // `block_at` holds their positions in the same order (the running sums take them
    // from there rather than from the node array, far apart in memory).
    std::optional<std::uint64_t> next(std::span<const std::uint64_t> block_nodes, std::span<const Node> block_at) {
        if (first_) {
            // Nothing is labelled yet: the first seed comes from all the nodes, the same
            // scan as over the list of them, which is only made once it has gaps.
            first_ = false;
            if (nodes_.size() <= budget_) {
                scanned_ += nodes_.size();
                return chosen(interior_seed_of_all(nodes_));
            }
            remaining_.resize(nodes_.size());
            std::iota(remaining_.begin(), remaining_.end(), std::uint64_t{0});
        } else if (!windowed_ && !listed_) {
            for (std::uint64_t k = 0; k < nodes_.size(); ++k)
                if (!labelled(k)) remaining_.push_back(k);
        }
        listed_ = true;
        if (!windowed_) {
            std::erase_if(remaining_, [&](std::uint64_t k) { return labelled(k); });
            if (scanned_ + remaining_.size() <= budget_) {
                scanned_ += remaining_.size();
                return chosen(interior_seed(nodes_, remaining_));
            }
            windowed_ = true;
            for (std::uint64_t k : remaining_) centroid_.add(nodes_[k]);
            items_.reserve(remaining_.size());
            for (std::uint64_t k : remaining_) items_.push_back({0, nodes_[k][0], nodes_[k][1], k});
            remaining_.clear();
            remaining_.shrink_to_fit();
            if (centroid_.count() == 0) return std::nullopt;
            rebuild_all();
        } else {
            if (block_at.size() != block_nodes.size()) throw InternalError("seed search: block positions missing");
            for (const Node& at : block_at) centroid_.remove(at);
        }
        if (centroid_.count() == 0) return std::nullopt;
        if (work_ > 8 * rebuilt_size_ + 256) rebuild_inner();
        return nearest();
    }

    // Whether the next call takes the block's positions (the windowed search has begun).
    bool windowed() const noexcept { return windowed_; }

    // The position of the seed last returned (the items carry it, so the walk need not
    // read the node array at random for it).
    const Node& seed_at() const noexcept { return seed_at_; }

private:
    std::optional<std::uint64_t> chosen(std::optional<std::uint64_t> k) {
        if (k) seed_at_ = nodes_[*k];
        return k;
    }

    struct Item {
        double key;  // squared distance from c0
        double x, y;
        std::uint64_t node;
    };

    bool labelled(std::uint64_t k) const noexcept { return (done_[k >> 6] >> (k & 63)) & 1; }

    static double dist2(double x, double y, const Node& c) noexcept {
        const double dx = x - c[0], dy = y - c[1];
        return dx * dx + dy * dy;
    }

    // Squeezes the labelled items out of band b (order within a band is free).
    void compact(std::size_t b) {
        std::uint32_t e = band_start_[b];
        std::uint32_t end = band_end_[b];
        while (e < end) {
            if (labelled(items_[e].node)) {
                items_[e] = items_[--end];
            } else {
                ++e;
            }
        }
        work_ += band_end_[b] - band_start_[b] + 1;
        band_end_[b] = end;
    }

    // The scale that maps keys up to `top` onto `bins` bins, 0 when there is no such top.
    static double bin_scale(std::size_t bins, double top) noexcept {
        return (top > 0 && std::isfinite(top)) ? static_cast<double>(bins) / top : 0.0;
    }

    // The bin of a key at that scale, keys past the last bin clamped into it.
    static std::size_t bin_of(double key, double scale, std::size_t bins) noexcept {
        const double b = key * scale;
        return b >= static_cast<double>(bins - 1) ? bins - 1 : static_cast<std::size_t>(b);
    }

    // Spreads the items of `from` into bands by key and writes them to `to` band by
    // band, each band in the order the items stand in `from` (ties between equal keys
    // and the swaps of compact depend on that order). About two of the `inner` nodes go
    // to a band; keys grow with the area around c0, so evenly spread nodes fill the
    // bands evenly. Band numbers grow with the key up to `top`; with `outer`, the keys
    // that `is_outer` picks go to one more band after the others. Sets band_start_,
    // band_end_ and band_min_ and returns the number of bands before the outer one.
    template <class IsOuter>
    std::size_t spread(std::span<const Item> from, Item* to, std::size_t inner, double top, bool outer,
                       IsOuter is_outer) {
        const std::size_t nb = std::max<std::size_t>(1, inner / 2);
        const double scale = bin_scale(nb, top);
        auto band_of = [&](double key) { return is_outer(key) ? nb : bin_of(key, scale, nb); };
        const std::size_t bands = nb + (outer ? 1 : 0);
        band_start_.assign(bands + 1, 0);
        band_min_.assign(bands, std::numeric_limits<double>::infinity());
        for (const Item& it : from) {
            const std::size_t b = band_of(it.key);
            ++band_start_[b + 1];
            band_min_[b] = std::min(band_min_[b], it.key);
        }
        for (std::size_t b = 0; b < bands; ++b) band_start_[b + 1] += band_start_[b];
        band_end_.assign(band_start_.begin(), band_start_.end() - 1);
        for (const Item& it : from) to[band_end_[band_of(it.key)]++] = it;
        return nb;
    }

    // Keys every unlabelled node afresh from the centroid and spreads them into bands.
    void rebuild_all() {
        c0_ = centroid_.value();
        std::size_t live = 0;
        double top = 0;
        for (const Item& it : items_) {
            if (labelled(it.node)) continue;
            Item& dst = items_[live++];
            dst = it;
            dst.key = dist2(it.x, it.y, c0_);
            top = std::max(top, dst.key);
        }
        items_.resize(live);
        // Only the nodes nearest c0 are sorted into bands: the seeds of the next
        // thousands of blocks lie among them. The rest go, in the order they stand, to
        // one last band of larger keys; a search that reaches it rebuilds first. A
        // coarse count of the keys finds where the inner nodes end.
        constexpr std::size_t kCoarse = 4096;
        const std::size_t target = std::max<std::size_t>(live / 16, nearest_sorted_);
        std::size_t inner = live;
        std::size_t cut = kCoarse;  // coarse bins up to `cut` are inner
        const double coarse_scale = bin_scale(kCoarse, top);
        auto coarse_of = [&](double key) { return bin_of(key, coarse_scale, kCoarse); };
        if (live > 2 * target && coarse_scale > 0) {
            std::vector<std::uint32_t> coarse(kCoarse, 0);
            for (const Item& it : items_) ++coarse[coarse_of(it.key)];
            std::size_t sum = 0;
            for (cut = 0; cut < kCoarse && sum < target; ++cut) sum += coarse[cut];
            inner = sum;
            if (cut == kCoarse) inner = live;
        }
        const bool split = inner < live;
        const double inner_top = split ? static_cast<double>(cut) / coarse_scale : top;
        // The outer band's keys lie above every inner one.
        sorted_.resize(live);
        const std::size_t nb = spread(items_, sorted_.data(), inner, inner_top, split,
                                      [&](double key) { return split && coarse_of(key) >= cut; });
        items_.swap(sorted_);
        outer_band_ = split ? nb : kNoBand;
        outer_c0_ = c0_;
        outer_min_ = split ? band_min_[nb] : 0;
        rebuilt_size_ = inner;
        first_band_ = 0;
        work_ = 0;
    }

    // Keys only the inner nodes afresh from the centroid and spreads them into bands;
    // the outer band stays as it is, keyed from the centroid of the last full rebuild,
    // behind a lower bound on its keys from the new one.
    void rebuild_inner() {
        if (outer_band_ == kNoBand) {
            rebuild_all();
            return;
        }
        c0_ = centroid_.value();
        const std::size_t ob = outer_band_;
        sorted_.clear();
        double top = 0;
        for (std::size_t b = first_band_; b < ob; ++b)
            for (std::uint32_t e = band_start_[b]; e < band_end_[b]; ++e) {
                const Item& it = items_[e];
                if (labelled(it.node)) continue;
                sorted_.push_back(it);
                sorted_.back().key = dist2(it.x, it.y, c0_);
                top = std::max(top, sorted_.back().key);
            }
        const std::size_t live = sorted_.size();
        if (live == 0) {
            rebuild_all();
            return;
        }
        const std::uint32_t outer_start = band_start_[ob], outer_end = band_end_[ob];
        // The inner nodes go back to the front of the items, which they held before
        // (fewer now), short of the outer band's.
        const std::size_t nb = spread(sorted_, items_.data(), live, top, false, [](double) { return false; });
        band_start_[nb] = outer_start;
        band_end_.push_back(outer_end);
        // No outer node lies nearer the new centroid than its distance from the old one
        // allows; the bound is shrunk so that rounding never puts it above a key.
        const double shift = std::hypot(c0_[0] - outer_c0_[0], c0_[1] - outer_c0_[1]);
        const double r = std::sqrt(outer_min_) * (1 - 1e-9) - shift * (1 + 1e-9);
        band_min_.push_back((r > 0 && std::isfinite(r)) ? r * r * (1 - 1e-9) : 0.0);
        outer_band_ = nb;
        rebuilt_size_ = live;
        first_band_ = 0;
        work_ = 0;
    }

    // `rebuilt`: the bands were just rebuilt for this search, so it may go through the
    // outer band (a rebuild would not narrow the search further).
    std::optional<std::uint64_t> nearest(bool rebuilt = false) {
        auto rebuild_and_retry = [this] {
            rebuild_all();
            return nearest(true);
        };
        const std::size_t nb = band_end_.size();
        // The first band still holding an unlabelled node, and its smallest key.
        std::size_t b0 = first_band_;
        for (; b0 < nb; ++b0) {
            if (b0 == outer_band_ && !rebuilt) return rebuild_and_retry();
            compact(b0);
            if (band_end_[b0] > band_start_[b0]) break;
        }
        first_band_ = b0;
        if (b0 == nb) throw InternalError("seed bands out of step with the labels");
        std::uint32_t first = band_start_[b0];
        for (std::uint32_t e = first + 1; e < band_end_[b0]; ++e)
            if (items_[e].key < items_[first].key) first = e;
        const Node c = centroid_.value();
        const double drift = std::hypot(c[0] - c0_[0], c[1] - c0_[1]);
        SeedWindow window(std::sqrt(items_[first].key), drift, items_[first].node,
                          dist2(items_[first].x, items_[first].y, c));
        Node best_at{items_[first].x, items_[first].y};
        for (std::size_t b = b0; b < nb; ++b) {
            if (band_end_[b] == band_start_[b]) {
                ++work_;
                continue;
            }
            if (window.beyond(band_min_[b])) {
                // Every later inner band holds larger keys. The outer band's keys may lie
                // below them since the inner nodes were keyed afresh: its bound decides.
                if (b < outer_band_ && outer_band_ < nb && !window.beyond(band_min_[outer_band_]) && !rebuilt)
                    return rebuild_and_retry();
                break;
            }
            if (b == outer_band_ && !rebuilt) return rebuild_and_retry();
            if (b != b0) compact(b);
            for (std::uint32_t e = band_start_[b]; e < band_end_[b]; ++e) {
                const Item& it = items_[e];
                if (!window.beyond(it.key) && window.offer(it.node, dist2(it.x, it.y, c))) best_at = {it.x, it.y};
            }
        }
        if (!window.finite()) {
            // Coordinates too large for squared distances: fall back to the exact scan.
            std::vector<std::uint64_t> rest;
            for (std::size_t b = b0; b < nb; ++b)
                for (std::uint32_t e = band_start_[b]; e < band_end_[b]; ++e)
                    if (!labelled(items_[e].node)) rest.push_back(items_[e].node);
            std::sort(rest.begin(), rest.end());
            work_ += rest.size() + nb;
            return chosen(interior_seed(nodes_, rest));
        }
        seed_at_ = best_at;
        return window.best();
    }

    std::span<const Node> nodes_;
    std::vector<std::uint64_t> remaining_;  // ascending, while scanning
    const std::vector<std::uint64_t>& done_;
    std::uint64_t scanned_ = 0;
    std::uint64_t budget_ = 0;
    std::size_t nearest_sorted_ = 1;
    bool first_ = true;    // no seed asked for yet
    bool listed_ = false;  // remaining_ holds the unlabelled nodes
    bool windowed_ = false;
    std::vector<Item> items_, sorted_;
    std::vector<std::uint32_t> band_start_, band_end_;
    std::vector<double> band_min_;
    std::size_t first_band_ = 0;
    static constexpr std::size_t kNoBand = std::numeric_limits<std::size_t>::max();
    std::size_t outer_band_ = kNoBand;  // the band of unsorted larger keys, if any
    Node outer_c0_{0, 0};               // the centroid its keys are from
    double outer_min_ = 0;              // its smallest key then
    std::uint64_t rebuilt_size_ = 0;    // nodes keyed afresh by the last rebuild
    std::uint64_t work_ = 0;
    Node c0_{0, 0};
    Node seed_at_{0, 0};
    RunningCentroid centroid_;
};

}  // namespace revazuv::topology::seed_pickers
