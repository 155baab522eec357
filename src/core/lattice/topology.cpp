#include "core/lattice/topology.hpp"
#include "toolkit/foundation/cancel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <ranges>

#include "core/lattice/huge_pages.hpp"
#include "foundation/error.hpp"

namespace revazuv::topology {

namespace {

constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kNoBlock = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// ---------------------------------------------------------------------------
// Address map

namespace {

constexpr std::uint32_t kNoTile = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::size_t AddressMap::slot_of(std::uint64_t k) const noexcept {
    const std::size_t mask = keys_.size() - 1;
    std::size_t s = static_cast<std::size_t>(mix64(k)) & mask;
    while (tiles_[s] != kNoTile && keys_[s] != k) s = (s + 1) & mask;
    return s;
}

std::optional<std::uint64_t> AddressMap::find(std::int32_t i, std::int32_t j) const noexcept {
    if (size_ == 0) return std::nullopt;
    const std::uint32_t t = tile_of(tile_key(i, j));
    if (t == kNoTile) return std::nullopt;
    const std::uint64_t v = cells_[std::size_t{t} * kTileArea + in_tile(i, j)];
    if (v == kNoNode) return std::nullopt;
    return v;
}

void AddressMap::grow() {
    std::size_t cap = keys_.empty() ? 64 : keys_.size() * 2;
    std::vector<std::uint64_t> old_keys(cap, 0);
    std::vector<std::uint32_t> old_tiles(cap, kNoTile);
    old_keys.swap(keys_);
    old_tiles.swap(tiles_);
    std::vector<std::size_t> old_used;
    old_used.swap(used_);
    used_.reserve(cap / 2);
    for (std::size_t s : old_used) {
        std::size_t t = slot_of(old_keys[s]);
        keys_[t] = old_keys[s];
        tiles_[t] = old_tiles[s];
        used_.push_back(t);
    }
}

std::uint32_t AddressMap::recent_tile(std::uint64_t key) const noexcept {
    const std::size_t r = recent_slot(key);
    return ((recent_valid_ >> r) & 1) && recent_key_[r] == key ? recent_tile_[r] : kNoTile;
}

std::uint32_t AddressMap::tile_of(std::uint64_t key) const noexcept {
    if (const std::uint32_t t = recent_tile(key); t != kNoTile) return t;
    const std::uint32_t t = tiles_[slot_of(key)];
    // Tile numbers stay until clear(), so a tile found once can be remembered.
    if (t != kNoTile) remember(key, t);
    return t;
}

std::optional<Node> AddressMap::find_at(std::int32_t i, std::int32_t j) const noexcept {
    if (size_ == 0) return std::nullopt;
    const std::uint32_t t = tile_of(tile_key(i, j));
    if (t == kNoTile) return std::nullopt;
    const std::size_t c = std::size_t{t} * kTileArea + in_tile(i, j);
    if (cells_[c] == kNoNode) return std::nullopt;
    return at_[c];
}

void AddressMap::find_sides(std::int32_t i, std::int32_t j, std::array<std::optional<Node>, 4>& out) const noexcept {
    constexpr std::int32_t m = (1 << kTileBits) - 1;
    const std::int32_t ii = i & m, jj = j & m;
    if (size_ == 0) {
        out.fill(std::nullopt);
        return;
    }
    // The sides inside the tile of (i, j) are read from it; a side across the tile's
    // edge goes through find_at.
    const bool inner[4] = {ii != m, ii != 0, jj != m, jj != 0};
    const std::uint32_t t = tile_of(tile_key(i, j));
    const std::size_t c = std::size_t{t} * kTileArea + in_tile(i, j);
    // Within a tile, i moves by rows of 2^kTileBits cells and j by single cells.
    constexpr std::size_t row = std::size_t{1} << kTileBits;
    const std::size_t cell[4] = {c + row, c - row, c + 1, c - 1};
    const std::int32_t di[4] = {1, -1, 0, 0}, dj[4] = {0, 0, 1, -1};
    for (int s = 0; s < 4; ++s) {
        if (!inner[s])
            out[s] = find_at(i + di[s], j + dj[s]);
        else if (t == kNoTile || cells_[cell[s]] == kNoNode)
            out[s] = std::nullopt;
        else
            out[s] = at_[cell[s]];
    }
}

void AddressMap::insert(std::int32_t i, std::int32_t j, std::uint64_t node) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    insert(i, j, node, Node{nan, nan});
}

void AddressMap::insert(std::int32_t i, std::int32_t j, std::uint64_t node, Node at) {
    if (node == kNoNode) throw InternalError("address map: node index out of range");
    const std::uint64_t k = tile_key(i, j);
    // A tile found recently needs no look-up (tile numbers hold until clear()).
    std::uint32_t t = recent_tile(k);
    if (t == kNoTile) {
        std::size_t s = keys_.empty() ? 0 : slot_of(k);
        if (keys_.empty() || tiles_[s] == kNoTile) {
            if ((used_.size() + 1) * 2 > keys_.size()) {
                grow();
                s = slot_of(k);
            }
            const std::size_t fresh = used_.size();  // tiles are numbered in order of first use
            if (cells_.size() < (fresh + 1) * kTileArea) {
                cells_.resize((fresh + 1) * kTileArea, kNoNode);
                at_.resize(cells_.size());
            }
            keys_[s] = k;
            tiles_[s] = static_cast<std::uint32_t>(fresh);
            used_.push_back(s);
        }
        t = tiles_[s];
        remember(k, t);
    }
    const std::size_t c = std::size_t{t} * kTileArea + in_tile(i, j);
    if (cells_[c] == kNoNode) ++size_;
    cells_[c] = node;
    at_[c] = at;
}

void AddressMap::reserve(std::size_t addresses) {
    const std::size_t tiles = (addresses + kTileArea - 1) / kTileArea;
    reserve_huge(cells_, tiles * kTileArea);
    reserve_huge(at_, tiles * kTileArea);
}

void AddressMap::clear() noexcept {
    for (std::size_t s : used_) tiles_[s] = kNoTile;
    std::fill(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(used_.size() * kTileArea), kNoNode);
    used_.clear();
    size_ = 0;
    recent_valid_ = 0;
}

// ---------------------------------------------------------------------------
// Frontier walk

namespace {

// The local step from the neighbours found forward and backward along an axis (either
// may be absent): the mean of the differences when its length lies in (0.6, 1.6) x
// step_len. Inlined into the walk: as a call, the position passed in two registers was
// stored and reloaded as one vector, a store-forwarding stall on every expanded node.
[[gnu::always_inline]] inline std::optional<Node> step_between_at(const std::optional<Node>& f,
                                                                  const std::optional<Node>& b, const Node& p,
                                                                  double step_len) {
    double sx = 0, sy = 0;
    int count = 0;
    if (f) {
        sx += (*f)[0] - p[0];
        sy += (*f)[1] - p[1];
        ++count;
    }
    if (b) {
        sx += p[0] - (*b)[0];
        sy += p[1] - (*b)[1];
        ++count;
    }
    if (count == 0) return std::nullopt;
    // Halving is exact, so multiplying by 0.5 gives the quotient bit for bit, without
    // the division's latency on every expanded node.
    const double scale = count == 2 ? 0.5 : 1.0;
    Node est{sx * scale, sy * scale};
    if (compare_length(est[0], est[1], 0.6 * step_len) == LengthOrder::Greater &&
        compare_length(est[0], est[1], 1.6 * step_len) == LengthOrder::Less)
        return est;
    return std::nullopt;
}

}  // namespace

std::optional<Node> local_step(const AddressMap& map, std::span<const Node> nodes, std::int32_t i, std::int32_t j,
                               Node p, double step_len, std::int32_t di, std::int32_t dj) {
    if (map.empty()) return std::nullopt;
    const auto at = [&](std::int32_t ii, std::int32_t jj) -> std::optional<Node> {
        const std::optional<std::uint64_t> k = map.find(ii, jj);
        if (!k) return std::nullopt;
        return nodes[*k];
    };
    return step_between_at(at(i + di, j + dj), at(i - di, j - dj), p, step_len);
}

namespace {

// The node of `ids` nearest the centroid of `ids`; the lowest position in `ids` wins a
// tie. Shared by the seed of a list of nodes and the seed of all nodes (0 .. n - 1),
// so both sum in the same order.
template <class Ids>
std::optional<std::uint64_t> seed_near_centroid(std::span<const Node> nodes, const Ids& ids) {
    if (std::ranges::empty(ids)) return std::nullopt;
    double sx = 0, sy = 0;
    for (const std::uint64_t k : ids) {
        sx += nodes[k][0];
        sy += nodes[k][1];
    }
    const double cnt = static_cast<double>(std::ranges::size(ids));
    const double cx = sx / cnt, cy = sy / cnt;
    std::uint64_t best = *std::ranges::begin(ids);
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

}  // namespace

std::optional<std::uint64_t> interior_seed(std::span<const Node> nodes, std::span<const std::uint64_t> unlabelled) {
    return seed_near_centroid(nodes, unlabelled);
}

namespace {

// interior_seed over every node (node indices 0 .. n - 1), the same sums in the same order.
std::optional<std::uint64_t> interior_seed_of_all(std::span<const Node> nodes) {
    return seed_near_centroid(nodes, std::views::iota(std::uint64_t{0}, std::uint64_t{nodes.size()}));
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
        std::sort(fresh.begin(), fresh.end(), [](const Keyed& a, const Keyed& b) {
            return a.key < b.key || (a.key == b.key && a.node < b.node);
        });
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
    Node outer_c0_{0, 0};                // the centroid its keys are from
    double outer_min_ = 0;               // its smallest key then
    std::uint64_t rebuilt_size_ = 0;     // nodes keyed afresh by the last rebuild
    std::uint64_t work_ = 0;
    Node c0_{0, 0};
    Node seed_at_{0, 0};
    RunningCentroid centroid_;
};

}  // namespace

WalkResult walk(const NodeIndex& index, std::span<const Node> nodes, Node step_i, Node step_j,
               const SeedSearch& seeds) {
    const std::size_t n = nodes.size();
    WalkResult r;
    reserve_huge(r.labels, n);
    r.labels.assign(n, GridLabel{kNoBlock, 0, 0});
    const double li = std::hypot(step_i[0], step_i[1]);
    const double lj = std::hypot(step_j[0], step_j[1]);
    const double capture = 0.42 * std::min(li, lj);
    const double reach = 2.2 * std::max(li, lj);

    // Label state as bits, small enough to stay in cache while the walk jumps around:
    // labelled at all, and labelled in the block being grown.
    std::vector<std::uint64_t> done_bits((n + 63) / 64, 0), block_bits((n + 63) / 64, 0);
    auto bit = [](const std::vector<std::uint64_t>& b, std::uint64_t k) { return (b[k >> 6] >> (k & 63)) & 1; };
    auto set_bit = [](std::vector<std::uint64_t>& b, std::uint64_t k) { b[k >> 6] |= std::uint64_t{1} << (k & 63); };
    auto labelled = [&](std::uint64_t k) { return bit(done_bits, k) != 0; };
    // The labels themselves are written when the block is complete (see below): the
    // walk only needs the bits, and the label array's entries along a frontier lie far
    // apart in memory. A small block keeps its labels in a list beside `queue`; a block
    // that outgrows the list takes them from its address map at the end instead (tile
    // by tile, nearby addresses together), which costs the tiles' slots, free or not.
    std::uint32_t block = 0;
    constexpr std::size_t kListedLabels = 4096;
    std::vector<GridLabel> block_labels;  // parallel to `queue` while listed
    block_labels.reserve(kListedLabels);
    bool listed = true;
    auto label = [&](std::uint64_t k, std::int32_t i, std::int32_t j) {
        set_bit(done_bits, k);
        set_bit(block_bits, k);
        if (listed) {
            if (block_labels.size() < kListedLabels)
                block_labels.push_back(GridLabel{block, i, j});
            else
                listed = false;
        }
    };

    const std::uint64_t budget =
        seeds.scan_budget.value_or(8 * static_cast<std::uint64_t>(n) + (std::uint64_t{1} << 20));
    std::optional<SortedSeedPicker> sorted_picker;
    std::optional<BandedSeedPicker> banded_picker;
    if (seeds.sorted_reference)
        sorted_picker.emplace(nodes, budget);
    else
        banded_picker.emplace(nodes, done_bits, budget, seeds.banded_nearest);
    // The nodes of the block being grown, in the order they were labelled (the seed
    // search takes them as the block's nodes), and the breadth-first FIFO: a ring of
    // the labelled nodes still to expand, each with its address and position, so that
    // taking the front reads the ring in order instead of the labels and nodes far
    // apart in memory.
    std::vector<std::uint64_t> queue;
    reserve_huge(queue, n);
    // The positions of `queue`'s nodes, kept only while the banded seed search wants them.
    std::vector<Node> queue_at;
    bool keep_at = false;
    struct Pending {
        double x, y;
        std::int32_t i, j;
        std::uint64_t node;
    };
    std::vector<Pending> fifo(64);
    std::size_t fifo_head = 0, fifo_size = 0;
    // Inlined, with the position as two doubles: as a call, the position passed in two
    // registers was stored and reloaded as one vector (the profile showed the push
    // waiting there).
    auto push = [&](std::uint64_t k, double x, double y, std::int32_t i,
                    std::int32_t j) __attribute__((always_inline)) {
        if (fifo_size == fifo.size()) {
            // Full: unroll into a ring twice the size.
            std::vector<Pending> wider(2 * fifo.size());
            for (std::size_t e = 0; e < fifo_size; ++e) wider[e] = fifo[(fifo_head + e) & (fifo.size() - 1)];
            fifo.swap(wider);
            fifo_head = 0;
        }
        Pending& slot = fifo[(fifo_head + fifo_size) & (fifo.size() - 1)];
        slot.x = x;
        slot.y = y;
        slot.i = i;
        slot.j = j;
        slot.node = k;
        ++fifo_size;
        queue.push_back(k);
        if (keep_at) queue_at.push_back(Node{x, y});
    };

    std::vector<NodeHit> hits;
    std::vector<Node> hit_at;
    // The nodes within `reach` of the node being expanded that were unlabelled when
    // it was asked.
    struct Around {
        std::uint64_t index;
        double dist2, vx, vy, vl;
    };
    std::vector<Around> around;
    AddressMap amap;
    // A block's addresses fill somewhat more tiles than it has nodes (the tiles along
    // its edges are partly used): room for twice as many keeps the tile storage of a
    // block spanning the whole cloud from moving as it grows.
    amap.reserve(2 * n + 4096);
    std::array<std::optional<Node>, 4> sides;

    for (;;) {
        cancel::check();
        auto seed = sorted_picker ? sorted_picker->next(queue, r.labels) : banded_picker->next(queue, queue_at);
        if (!seed) break;
        queue_at.clear();
        keep_at = banded_picker && banded_picker->windowed();
        if (block == kNoBlock) throw InternalError("topology walk: block counter overflow");

        for (std::uint64_t k : queue) block_bits[k >> 6] = 0;  // the previous block's
        queue.clear();
        block_labels.clear();
        listed = true;
        const Node seed_at = banded_picker ? banded_picker->seed_at() : nodes[*seed];
        label(*seed, 0, 0);
        amap.clear();
        amap.insert(0, 0, *seed, seed_at);
        push(*seed, seed_at[0], seed_at[1], 0, 0);

        while (fifo_size > 0) {
            const Pending front = fifo[fifo_head];
            fifo_head = (fifo_head + 1) & (fifo.size() - 1);
            --fifo_size;
            const std::uint64_t w = front.node;
            const GridLabel lw{block, front.i, front.j};
            const Node p{front.x, front.y};
            // The four side addresses, looked up once: they give the local steps, and
            // each direction below can only fill its own address, so whether the others
            // are held does not change while this node is expanded.
            amap.find_sides(lw.i, lw.j, sides);
            const auto& ip = sides[0];
            const auto& im = sides[1];
            const auto& jp = sides[2];
            const auto& jm = sides[3];
            Node di = step_between_at(ip, im, p, li).value_or(step_i);
            Node dj = step_between_at(jp, jm, p, lj).value_or(step_j);
            struct Dir {
                Node d;
                std::int32_t ti, tj;
            };
            bool around_valid = false;
            const Dir dirs[4] = {{di, lw.i + 1, lw.j},
                                 {{-di[0], -di[1]}, lw.i - 1, lw.j},
                                 {dj, lw.i, lw.j + 1},
                                 {{-dj[0], -dj[1]}, lw.i, lw.j - 1}};
            const bool held[4] = {ip.has_value(), im.has_value(), jp.has_value(), jm.has_value()};
            for (int dn = 0; dn < 4; ++dn) {
                const Dir& dir = dirs[dn];
                if (held[dn]) continue;
                const double ex = p[0] + dir.d[0], ey = p[1] + dir.d[1];
                index.within(ex, ey, capture, hits, hit_at);
                std::uint64_t found = kEmpty;
                Node found_at{0, 0};
                double found_d = std::numeric_limits<double>::infinity();
                for (std::size_t e = 0; e < hits.size(); ++e) {
                    const NodeHit& h = hits[e];
                    if (labelled(h.index)) {
                        // A node of this block here holds another address: this one
                        // was free when the expansion began and only this direction
                        // fills it, and every node of the block holds exactly one.
                        if (bit(block_bits, h.index)) ++r.conflicts;
                        continue;
                    }
                    if (h.dist2 < found_d || (h.dist2 == found_d && h.index < found)) {
                        found_d = h.dist2;
                        found = h.index;
                        found_at = hit_at[e];
                    }
                }
                if (found != kEmpty) {
                    label(found, dir.ti, dir.tj);
                    amap.insert(dir.ti, dir.tj, found, found_at);
                    push(found, found_at[0], found_at[1], dir.ti, dir.tj);
                    continue;
                }
                // Nothing at the predicted place: look for the node where the lattice broke.
                const double dl = std::hypot(dir.d[0], dir.d[1]);
                // Every direction of this node asks the same circle: query it once and
                // keep each hit's offset and length (labels are checked per direction).
                if (!around_valid) {
                    index.within(p[0], p[1], reach, hits, hit_at);
                    around.clear();
                    for (std::size_t e = 0; e < hits.size(); ++e) {
                        const NodeHit& h = hits[e];
                        if (labelled(h.index)) continue;  // labels are never taken back
                        const double vx = hit_at[e][0] - p[0], vy = hit_at[e][1] - p[1];
                        around.push_back({h.index, h.dist2, vx, vy, -1});
                    }
                    around_valid = true;
                }
                std::uint64_t stalled = kEmpty;
                double stalled_d = std::numeric_limits<double>::infinity();
                // Squared bounds for the cone test below, where no product can overflow
                // or underflow.
                const bool squared_ok = dl > 1e-75 && dl < 1e75;
                const double cone2 = 0.951 * 0.951 * (1 - 1e-9) * dl * dl;
                for (Around& h : around) {
                    if (labelled(h.index)) continue;
                    // The quotient of the cone test is not above 0 (or NaN) for a step at a
                    // right angle or more from the direction, and below 0.951 when the
                    // squares say so by a wide margin: those fail it whatever hypot gives,
                    // without calling it.
                    const double dot = h.vx * dir.d[0] + h.vy * dir.d[1];
                    if (!(dot > 0)) continue;
                    if (squared_ok && h.dist2 > 1e-150 && h.dist2 < 1e150 && dot * dot < cone2 * h.dist2) continue;
                    if (h.vl < 0) h.vl = std::hypot(h.vx, h.vy);  // on first need
                    if (!(h.vl >= 0.5 * dl)) continue;
                    if (!(dot / (h.vl * dl) > 0.951)) continue;
                    if (h.dist2 < stalled_d || (h.dist2 == stalled_d && h.index < stalled)) {
                        stalled_d = h.dist2;
                        stalled = h.index;
                    }
                }
                if (stalled != kEmpty) r.stalled_frontier.emplace_back(w, stalled);
            }
        }
        if (listed) {
            // In the order they were given, asking for the entries a few places ahead.
            constexpr std::size_t kAhead = 16;
            const std::size_t m = queue.size();
            for (std::size_t t = 0; t < m; ++t) {
                if (t + kAhead < m) __builtin_prefetch(r.labels.data() + queue[t + kAhead], 1);
                r.labels[queue[t]] = block_labels[t];
            }
        } else {
            // Every node of the block holds exactly one of its addresses.
            amap.each([&](std::int32_t i, std::int32_t j, std::uint64_t k) { r.labels[k] = GridLabel{block, i, j}; });
        }
        r.block_sizes.push_back(queue.size());  // every node of the block went through the queue
        ++block;
    }
    r.blocks = block;
    return r;
}

// ---------------------------------------------------------------------------
// Detection and report

namespace {

// `index` is over distinct.nodes; `reference` runs the straightforward seed search.
GridDetection detect_from(DistinctNodes distinct, const NodeIndex& index, std::optional<double> nominal_cell,
                          bool reference) {
    if (distinct.nodes.size() < 4)
        throw GeoError::geometry_inference("topology detection requires at least four distinct finite points");
    const std::span<const Node> nodes(distinct.nodes);
    SeedSearch seeds;
    seeds.sorted_reference = reference;
    const double cell = detect_cell(index, nodes, nominal_cell);
    const double az = detect_azimuth(index, nodes, cell);
    const Node u{std::cos(az), std::sin(az)};
    const Node v{-std::sin(az), std::cos(az)};
    const auto [ci, cj] = detect_axis_steps(index, nodes, u, v, cell);
    WalkResult w = walk(index, nodes, Node{ci * u[0], ci * u[1]}, Node{cj * v[0], cj * v[1]}, seeds);

    // Each node is labelled once, in one block: the blocks' sizes add up to the nodes
    // exactly when none was left out.
    std::uint64_t labelled = 0;
    for (const std::uint64_t size : w.block_sizes) labelled += size;
    if (labelled != w.labels.size()) throw InternalError("topology walk left a node unlabelled");
    GridDetection d;
    d.block_sizes = std::move(w.block_sizes);
    d.nodes = std::move(distinct.nodes);
    d.z = std::move(distinct.z);
    d.labels = std::move(w.labels);
    d.stalled_frontier = std::move(w.stalled_frontier);
    d.cell_i = ci;
    d.cell_j = cj;
    d.azimuth = az;
    d.axis_i = u;
    d.axis_j = v;
    d.conflicts = w.conflicts;
    d.coincident_dropped = distinct.coincident_dropped;
    d.coincident_ambiguous = distinct.coincident_ambiguous;
    d.blocks = w.blocks;
    return d;
}

void check_nominal(std::optional<double> nominal_cell) {
    if (nominal_cell && !(std::isfinite(*nominal_cell) && *nominal_cell > 0))
        throw GeoError::geometry_inference("nominal cell must be a finite positive number");
}

// The distinct nodes and their index built together (the fast path).
template <class Points>
GridDetection detect_indexed(const Points& points, std::optional<double> nominal_cell) {
    check_nominal(nominal_cell);
    IndexedNodes in = index_distinct_nodes(points);
    cancel::check();
    // The index reads the nodes' storage, which moves into the result with them.
    return detect_from(std::move(in.distinct), *in.index, nominal_cell, false);
}

}  // namespace

GridDetection detect_grid(std::span<const Point3> points, std::optional<double> nominal_cell) {
    return detect_indexed(points, nominal_cell);
}

GridDetection detect_grid(std::span<const std::array<double, 3>> points, std::optional<double> nominal_cell) {
    return detect_indexed(points, nominal_cell);
}

GridDetection detect_grid(std::span<const Point3> points, std::optional<double> nominal_cell,
                          NodeIndex::Backend backend) {
    if (backend == NodeIndex::Backend::Automatic) return detect_indexed(points, nominal_cell);
    // The R-tree backend runs the reference seed search too, and finds the distinct
    // nodes with the hash set: the whole straightforward path.
    check_nominal(nominal_cell);
    DistinctNodes distinct = distinct_nodes(points);
    const NodeIndex index(std::span<const Node>(distinct.nodes), backend);
    return detect_from(std::move(distinct), index, nominal_cell, true);
}

TopologyReport topology_report(const GridDetection& d) {
    TopologyReport r;
    r.detected_cell_i = d.cell_i;
    r.detected_cell_j = d.cell_j;
    r.detected_azimuth_deg = d.azimuth * 57.29577951308232;
    r.distinct_nodes = d.nodes.size();
    r.assigned = static_cast<std::uint64_t>(
        std::count_if(d.labels.begin(), d.labels.end(), [](const GridLabel& l) { return l.block != kNoBlock; }));
    r.conflicts = d.conflicts;
    r.coincident_dropped = d.coincident_dropped;
    r.coincident_ambiguous = d.coincident_ambiguous;
    r.stalled_frontier = d.stalled_frontier.size();
    r.blocks = d.blocks;
    r.largest_block = d.block_sizes.empty() ? 0 : *std::max_element(d.block_sizes.begin(), d.block_sizes.end());
    return r;
}

namespace {

// Sorts the labelled node indices (ascending on entry) by row, then column, then index.
// Indices already in that order stay as they are. Label spans no wider than a few times
// the node count (every lattice) take two stable counting passes, columns then rows,
// which keep the index order within an address; wider spans (far-apart blocks) take the
// comparison sort. Returns the column span of the labels, 0 for the wide spans.
std::size_t lattice_order(std::vector<std::uint64_t>& order, std::span<const GridLabel> labels, std::int64_t min_i,
                          std::int64_t min_j) {
    std::int64_t max_i = min_i, max_j = min_j;
    bool sorted = true;  // nodes given row by row (an exported grid) are in order already
    const GridLabel* last = nullptr;
    for (const std::uint64_t k : order) {
        const GridLabel& l = labels[k];
        max_i = std::max<std::int64_t>(max_i, l.i);
        max_j = std::max<std::int64_t>(max_j, l.j);
        if (last) sorted &= last->j < l.j || (last->j == l.j && last->i <= l.i);
        last = &l;
    }
    const auto limit = static_cast<std::uint64_t>(4 * order.size() + 1024);
    const auto span_i = static_cast<std::uint64_t>(max_i - min_i) + 1;
    const auto span_j = static_cast<std::uint64_t>(max_j - min_j) + 1;
    if (span_i > limit || span_j > limit) {
        std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
            const GridLabel &la = labels[a], &lb = labels[b];
            if (la.j != lb.j) return la.j < lb.j;
            if (la.i != lb.i) return la.i < lb.i;
            return a < b;
        });
        return 0;
    }
    if (sorted) return span_i;
    std::vector<std::uint64_t> other;
    reserve_huge(other, order.size());
    other.resize(order.size(), kEmpty);  // the counting passes overwrite every entry
    if (span_i * span_j == order.size()) {
        // As many nodes as addresses in the span: when no two share an address (every
        // verified lattice) each node's place is its address, so one pass puts them there.
        // A shared address leaves another empty; the counting passes then sort as usual.
        bool unique = true;
        for (const std::uint64_t k : order) {
            const GridLabel& l = labels[k];
            std::uint64_t& slot = other[static_cast<std::uint64_t>(l.j - min_j) * span_i +
                                        static_cast<std::uint64_t>(l.i - min_i)];
            unique &= slot == kEmpty;
            slot = k;
        }
        if (unique) {
            order.swap(other);
            return span_i;
        }
    }
    std::vector<std::uint64_t> start;
    const auto pass = [&](std::uint64_t span, auto key) {
        start.assign(span + 1, 0);
        for (const std::uint64_t k : order) ++start[key(k) + 1];
        for (std::uint64_t b = 0; b < span; ++b) start[b + 1] += start[b];
        for (const std::uint64_t k : order) other[start[key(k)]++] = k;
        order.swap(other);
    };
    pass(span_i, [&](std::uint64_t k) { return static_cast<std::uint64_t>(labels[k].i - min_i); });
    pass(span_j, [&](std::uint64_t k) { return static_cast<std::uint64_t>(labels[k].j - min_j); });
    return span_i;
}

}  // namespace

LabelledNodes labelled_nodes(std::span<const Node> nodes, std::span<const double> z,
                             std::span<const GridLabel> labels) {
    std::vector<std::uint64_t> order;
    reserve_huge(order, labels.size());
    std::int64_t min_i = std::numeric_limits<std::int64_t>::max();
    std::int64_t min_j = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < labels.size(); ++k) {
        if (labels[k].block == kNoBlock) continue;
        order.push_back(k);
        min_i = std::min<std::int64_t>(min_i, labels[k].i);
        min_j = std::min<std::int64_t>(min_j, labels[k].j);
    }
    if (order.empty()) throw InternalError("labelled copy needs at least one label");
    if (labels.size() > nodes.size() || labels.size() > z.size())
        throw InternalError("labelled copy: more labels than nodes");
    // Rows first, then columns; node index last so the order never depends on anything else.
    const std::size_t span_i = lattice_order(order, labels, min_i, min_j);
    LabelledNodes out;
    reserve_huge(out.points, order.size());
    reserve_huge(out.column, order.size());
    reserve_huge(out.row, order.size());
    out.points.resize(order.size());
    out.column.resize(order.size());
    out.row.resize(order.size());
    const auto put = [&](std::size_t p) {
        const std::uint64_t k = order[p];
        out.points[p] = {nodes[k][0], nodes[k][1], z[k]};
        out.column[p] = static_cast<double>(labels[k].i - min_i + 1);
        out.row[p] = static_cast<double>(labels[k].j - min_j + 1);
    };
    // A complete rectangle of addresses (every lattice the walk verifies) is gathered in
    // tiles of rows by columns: when the input runs column by column the tile's sources
    // lie close together, where a row-by-row gather would touch a new page per node.
    // The order is the same either way; only the order of the writes changes.
    constexpr std::size_t kTileRows = 32, kTileCols = 32;
    if (span_i > 0 && order.size() % span_i == 0 && order.size() / span_i >= kTileRows) {
        const std::size_t rows = order.size() / span_i;
        for (std::size_t r0 = 0; r0 < rows; r0 += kTileRows)
            for (std::size_t c0 = 0; c0 < span_i; c0 += kTileCols)
                for (std::size_t r = r0; r < std::min(rows, r0 + kTileRows); ++r)
                    for (std::size_t c = c0; c < std::min(span_i, c0 + kTileCols); ++c) put(r * span_i + c);
    } else {
        for (std::size_t p = 0; p < order.size(); ++p) put(p);
    }
    return out;
}

PointSet labelled(const PointSet& source, std::span<const Node> nodes, std::span<const double> z,
                  std::span<const GridLabel> labels) {
    LabelledNodes ln = labelled_nodes(nodes, z, labels);
    PointSet out;
    out.points = std::move(ln.points);
    out.attrs.insert({"column", std::move(ln.column)});
    out.attrs.insert({"row", std::move(ln.row)});
    out.history = source.history.with_entry("points.detect_topology()");
    return out;
}

TopologyResult detect_topology(const PointSet& set, std::optional<double> nominal_cell) {
    GridDetection d = detect_grid(set, nominal_cell);
    TopologyResult r;
    r.report = topology_report(d);
    if (r.report.verified()) r.labelled = labelled(set, d.nodes, d.z, d.labels);
    return r;
}

}  // namespace revazuv::topology
