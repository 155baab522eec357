#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/topology/huge_pages.hpp"
#include "core/topology/node_index_impl.hpp"
#include "foundation/error.hpp"

namespace revazuv::topology {

using detail::BucketGrid;
using detail::classify_step;
using detail::Entry;
using detail::GridExtras;
using detail::make_grid;
using detail::NodeBox;
using detail::StepClass;
using detail::walk_entry;

namespace {

BTree build_tree(std::span<const Node> nodes) {
    std::vector<BValue> values;
    values.reserve(nodes.size());
    for (std::size_t k = 0; k < nodes.size(); ++k)
        values.emplace_back(BPoint(nodes[k][0], nodes[k][1]), static_cast<std::uint64_t>(k));
    return BTree(values.begin(), values.end());  // packing (bulk-load) constructor
}

// A function object rather than a function so the sorts inline the comparison.
constexpr auto hit_less = [](const NodeHit& a, const NodeHit& b) noexcept {
    return a.dist2 < b.dist2 || (a.dist2 == b.dist2 && a.index < b.index);
};

}  // namespace

NodeIndex::NodeIndex(std::span<const Node> nodes, Backend backend) : impl_(std::make_unique<Impl>()) {
    if (backend == Backend::Automatic) impl_->grid = make_grid(nodes);
    if (!impl_->grid) impl_->tree = build_tree(nodes);
    impl_->nodes = nodes;
    impl_->init_hint();
}

NodeIndex::NodeIndex() : impl_(std::make_unique<Impl>()) {}

NodeIndex::~NodeIndex() = default;
NodeIndex::NodeIndex(NodeIndex&&) noexcept = default;
NodeIndex& NodeIndex::operator=(NodeIndex&&) noexcept = default;

std::size_t NodeIndex::size() const noexcept { return impl_->size(); }

bool NodeIndex::uses_grid() const noexcept { return impl_->grid.has_value(); }

bool NodeIndex::node_order_is_spatial() const noexcept { return !impl_->grid || impl_->grid->coherent; }

std::vector<std::uint64_t> NodeIndex::spatial_order() const {
    std::vector<std::uint64_t> order;
    order.reserve(impl_->size());
    if (impl_->grid && !impl_->grid->coherent) {
        for (const Entry& e : impl_->grid->entries) order.push_back(e.index);
    } else {
        for (std::size_t k = 0; k < impl_->size(); ++k) order.push_back(k);
    }
    return order;
}

template <class Keep>
void NodeIndex::within_impl(double x, double y, double r, Keep&& keep) const {
    if (!(r >= 0)) return;
    // The box is widened a little so rounding of x +- r never drops a node at exactly
    // distance r; the exact test below decides.
    double h = r * (1 + 1e-12) + std::numeric_limits<double>::denorm_min();
    if (impl_->grid) {
        // Straight from the buckets, without gathering the box first.
        const BucketGrid& g = *impl_->grid;
        const double x0 = x - h, x1 = x + h, y0 = y - h, y1 = y + h;
        const auto [c0, c1, r0, r1] = g.box_buckets(x0, y0, x1, y1);
        for (std::size_t row = r0; row <= r1; ++row) {
            g.each_in_row(row, c0, c1, [&](const Entry& v) {
                if (!(v.x >= x0 && v.x <= x1 && v.y >= y0 && v.y <= y1)) return;
                const double dx = v.x - x;
                const double dy = v.y - y;
                const LengthOrder o = compare_length(dx, dy, r);
                if (o == LengthOrder::Less || o == LengthOrder::Equal) keep(NodeHit{v.index, dx * dx + dy * dy}, v);
            });
        }
        return;
    }
    for (const Entry& v : impl_->box(x - h, y - h, x + h, y + h)) {
        const double dx = v.x - x;
        const double dy = v.y - y;
        const LengthOrder o = compare_length(dx, dy, r);
        if (o == LengthOrder::Less || o == LengthOrder::Equal) keep(NodeHit{v.index, dx * dx + dy * dy}, v);
    }
}

bool NodeIndex::within_small(double x, double y, double r, std::vector<NodeHit>& out, std::vector<Node>& at) const {
    // The same tests as within_impl on a small box, gathered without branching on each
    // entry: the box test and compare_length's clear cases are flags, and an entry in
    // the box whose squared length is too close to r * r to decide asks compare_length
    // itself. False (nothing done) when the box holds too many entries for the buffer.
    constexpr std::size_t kCap = 160;
    const BucketGrid& g = *impl_->grid;
    const double h = r * (1 + 1e-12) + std::numeric_limits<double>::denorm_min();
    const double x0 = x - h, x1 = x + h, y0 = y - h, y1 = y + h;
    const auto [c0, c1, r0, r1] = g.box_buckets(x0, y0, x1, y1);
    if (r1 - r0 > 8 || c1 - c0 > 8) return false;
    const double r2 = r * r, r2lo = r2 * (1 - 1e-9), r2hi = r2 * (1 + 1e-9);
    // Plain arrays, left uninitialised: only the first n entries are ever read.
    std::uint64_t idx[kCap];
    double dd[kCap], px[kCap], py[kCap];
    std::size_t n = 0;
    for (std::size_t row = r0; row <= r1; ++row) {
        for (std::size_t c = c0; c <= c1;) {
            const std::size_t last = std::min(c1, c | BucketGrid::kTileMask);
            const std::size_t sl = g.slot(row, c);
            const Entry* e = g.entries.data() + g.start[sl];
            const Entry* end = g.entries.data() + g.start[sl + (last - c) + 1];
            if (n + static_cast<std::size_t>(end - e) > kCap) return false;
            for (; e < end; ++e) {
                const double dx = e->x - x, dy = e->y - y;
                const double d2 = dx * dx + dy * dy;
                const bool inside = (e->x >= x0) & (e->x <= x1) & (e->y >= y0) & (e->y <= y1);
                bool keep = inside & (d2 < r2lo);
                if (inside & !(d2 < r2lo) & !(d2 > r2hi)) [[unlikely]] {
                    const LengthOrder o = compare_length(dx, dy, r);
                    keep = o == LengthOrder::Less || o == LengthOrder::Equal;
                }
                idx[n] = e->index;
                dd[n] = d2;
                px[n] = e->x;
                py[n] = e->y;
                n += keep;
            }
            c = last + 1;
        }
    }
    out.resize(n);
    at.resize(n);
    for (std::size_t e = 0; e < n; ++e) {
        out[e] = NodeHit{idx[e], dd[e]};
        at[e] = Node{px[e], py[e]};
    }
    return true;
}

void NodeIndex::within(double x, double y, double r, std::vector<NodeHit>& out) const {
    out.clear();
    within_impl(x, y, r, [&](const NodeHit& h, const Entry&) { out.push_back(h); });
}

void NodeIndex::within(double x, double y, double r, std::vector<NodeHit>& out, std::vector<Node>& at) const {
    out.clear();
    at.clear();
    if (impl_->grid && r >= 1e-150 && r <= 1e150 && within_small(x, y, r, out, at)) return;
    within_impl(x, y, r, [&](const NodeHit& h, const Entry& v) {
        out.push_back(h);
        at.push_back({v.x, v.y});
    });
}

void NodeIndex::nearest(double x, double y, std::size_t k, std::vector<NodeHit>& out) const {
    out.clear();
    const std::size_t n = impl_->size();
    if (k == 0 || n == 0) return;
    if (impl_->grid && std::isfinite(x) && std::isfinite(y)) {
        impl_->ring_nearest(x, y, k, out);
        return;
    }
    // Exact k-nearest through box queries, which the packed tree answers several times
    // faster than its own best-first search: query a square of half-size h around the
    // point; once it holds k entries and the k-th lies within distance h, every entry
    // at that distance or closer is inside the square, so the answer is complete,
    // equal distances included. Otherwise widen the square and ask again. The last
    // successful size for this k seeds the next query.
    double& hint = impl_->hint_for(k);
    double h = hint;
    for (;;) {
        const auto& buf = impl_->box(x - h, y - h, x + h, y + h);
        const bool all = buf.size() == n || !std::isfinite(h);
        if (buf.size() >= k || all) {
            out.clear();
            for (const Entry& v : buf) {
                const double dx = v.x - x, dy = v.y - y;
                out.push_back({v.index, dx * dx + dy * dy});
            }
            // hit_less is a total order, so selecting the first k and then sorting them
            // gives exactly the partial sort's answer, in less time for large k.
            const std::size_t keep = std::min(k, out.size());
            const auto last = out.begin() + static_cast<std::ptrdiff_t>(keep);
            if (keep < out.size()) std::nth_element(out.begin(), last - 1, out.end(), hit_less);
            out.resize(keep);
            std::sort(out.begin(), out.end(), hit_less);
            if (out.empty()) return;
            const double d = out.back().dist2;
            if (all || std::sqrt(d) * (1 + 1e-12) <= h) {
                // Next time start just above this query's k-th distance.
                double next = std::sqrt(d) * 1.05;
                if (next > 0 && std::isfinite(next)) hint = next;
                return;
            }
            // The k-th candidate may lie outside the square: widen to reach it, by at
            // least a quarter so that rounding of the square's edges cannot stall.
            h = std::max(std::sqrt(d) * (1 + 1e-9), 1.25 * h);
        } else {
            // Too few entries: grow the area by about the missing share, at most 4x.
            const double fill = static_cast<double>(k) / static_cast<double>(std::max<std::size_t>(buf.size(), 1));
            h *= std::clamp(std::sqrt(fill) * 1.1, 1.25, 2.0);
        }
        if (!(h > 0)) h = std::numeric_limits<double>::min();
    }
}

void NodeIndex::nearest_to_node(std::uint64_t node, std::size_t k, std::vector<NodeHit>& out) const {
    nearest_to_node_impl(node, k, out, nullptr);
}

void NodeIndex::nearest_to_node(std::uint64_t node, std::size_t k, std::vector<NodeHit>& out,
                                std::vector<Node>& at) const {
    nearest_to_node_impl(node, k, out, &at);
}

void NodeIndex::nearest_to_node_impl(std::uint64_t node, std::size_t k, std::vector<NodeHit>& out,
                                     std::vector<Node>* at) const {
    Impl& m = *impl_;
    if (node >= m.nodes.size()) throw InternalError("nearest_to_node: node index out of range");
    const double x = m.nodes[node][0], y = m.nodes[node][1];
    // The cache holds 32-bit node indices (or bucket-grid entry positions); larger sets
    // are always queried.
    const bool cacheable = m.nodes.size() < std::numeric_limits<std::uint32_t>::max();
    if (cacheable && k <= Impl::kCached && !m.cache_built) build_cache();
    if (k > Impl::kCached || !cacheable || m.cache_count[node] == Impl::kUncached) {
        nearest(x, y, k, out);
        if (at) {
            at->clear();
            for (const NodeHit& h : out) at->push_back(m.nodes[h.index]);
        }
        return;
    }
    if (!m.cache_built) build_cache();
    out.clear();
    if (at) at->clear();
    const std::size_t have = std::min<std::size_t>(k, m.cache_count[node]);
    const std::uint32_t* slot = m.cache.get() + node * Impl::kCached;
    for (std::size_t e = 0; e < have; ++e) {
        double px, py;
        std::uint64_t idx;
        if (m.cache_entries()) {
            const Entry& v = m.grid->entries[slot[e]];
            px = v.x;
            py = v.y;
            idx = v.index;
        } else {
            idx = slot[e];
            px = m.nodes[idx][0];
            py = m.nodes[idx][1];
        }
        const double dx = px - x, dy = py - y;
        out.push_back({idx, dx * dx + dy * dy});
        if (at) at->push_back({px, py});
    }
}

namespace {

// Numbers the step vectors of the cached first entries, bit for bit, in order of first
// appearance (see first_steps()), node by node in ascending node order.
//
// The table and the steps (some 60 KB on a lattice) do not stay in the nearest cache
// beside the bucket entries the queries stream through, and each lookup waits for two
// loads one after the other (the slot, then the step it names). So a node's steps are
// taken in two stages: ask() keys them and asks for their slots, and the next ask() (or
// flush()) numbers them, by which time the slots are near. The numbering is the same as
// numbering each node at once: nodes are numbered in order, and a slot asked for early
// is only a hint (the lookup reads the table as it is then).
class StepNumbering {
public:
    static constexpr std::size_t kMaxSteps = std::size_t{1} << 16;

    explicit StepNumbering(std::size_t n) : out_(std::make_unique<NodeIndex::FirstSteps>()) {
        // Reserved, not touched: a cloud whose steps do not repeat gives up early.
        reserve_huge(out_->ids, n * NodeIndex::kFirstCached);
        table_.assign(std::size_t{1} << bits_, 0);
    }

    // Numbers the node asked last (if any), then keys the steps from p to the `count`
    // entries at(0), at(1)... of the next node and asks for their slots. False when the
    // steps hardly repeat or exceed 16 bits: the numbering is then given up.
    template <class At>
    bool ask(const Node& p, std::size_t count, At&& at) {
        const bool more = !pending_ || number_pending();
        pending_ = true;
        count_ = count;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t e = 0; e < count; ++e) {
            const Node m = at(e);
            const double dx = m[0] - p[0], dy = m[1] - p[1];
            Key& k = keys_[e];
            k.bx = std::bit_cast<std::uint64_t>(dx);
            k.by = std::bit_cast<std::uint64_t>(dy);
            k.h = hash(k.bx, k.by);
            if ((k.bx | k.by) != 0) __builtin_prefetch(table_.data() + (slot_of(k.h) & mask));
        }
        return more;
    }

    // Numbers the node asked last; false as for ask().
    bool flush() {
        if (!pending_) return true;
        pending_ = false;
        return number_pending();
    }

    // The numbering, with the cache's counts per node.
    std::unique_ptr<NodeIndex::FirstSteps> finish(const std::uint8_t* count) {
        out_->count = count;
        return std::move(out_);
    }

private:
    struct Key {
        std::uint64_t bx, by, h;
    };

    // One mixing round: by is turned by half a word first, so that a step and its
    // opposite (both sign bits flipped) do not cancel out.
    static std::uint64_t hash(std::uint64_t bx, std::uint64_t by) noexcept { return mix64(bx ^ std::rotl(by, 32)); }
    std::size_t slot_of(std::uint64_t h) const noexcept { return static_cast<std::size_t>(h >> (64 - bits_)); }

    // Numbers the steps keyed by the last ask() and appends the node's row.
    bool number_pending() {
        const std::size_t at_row = out_->ids.size();
        out_->ids.resize(at_row + NodeIndex::kFirstCached);  // zeros past `count`
        std::uint16_t* row = out_->ids.data() + at_row;
        for (std::size_t e = 0; e < count_; ++e) {
            const Key& k = keys_[e];
            // The node itself (nearly always the first entry) skips the table.
            if ((k.bx | k.by) == 0 && zero_id_ < kMaxSteps) {
                row[e] = static_cast<std::uint16_t>(zero_id_);
                continue;
            }
            std::uint32_t tag;
            std::size_t s = find(k.bx, k.by, k.h, tag);
            if (table_[s] == 0) {
                if (out_->step.size() == kMaxSteps) return false;
                table_[s] = tag | static_cast<std::uint32_t>(out_->step.size());
                out_->step.push_back({std::bit_cast<double>(k.bx), std::bit_cast<double>(k.by)});
                if (4 * out_->step.size() > table_.size()) {
                    grow();
                    s = find(k.bx, k.by, k.h, tag);
                }
            }
            row[e] = static_cast<std::uint16_t>(table_[s] & 0xFFFF);
            if ((k.bx | k.by) == 0) zero_id_ = row[e];
        }
        // Steps that hardly repeat (a scattered cloud) are not worth numbering: stop
        // before the table outgrows the caches.
        seen_ += count_;
        return !(out_->step.size() > 4096 && 4 * out_->step.size() > seen_);
    }

    // Open-addressing table of the numbers, keyed by the bits of (dx, dy). A slot holds
    // the number in its low 16 bits and, above them, a set bit and 15 bits of the key's
    // hash (0: free), so a probe past another key reads no step; the table stays
    // small enough for the first-level cache on a lattice.
    // The slot holding (bx, by), whose hash is h, or the free slot where it goes, and
    // the tag it has.
    std::size_t find(std::uint64_t bx, std::uint64_t by, std::uint64_t h, std::uint32_t& tag) const noexcept {
        const std::size_t mask = table_.size() - 1;
        std::size_t s = slot_of(h);
        tag = static_cast<std::uint32_t>(0x8000 | ((h >> (49 - bits_)) & 0x7FFF)) << 16;
        for (;; s = (s + 1) & mask) {
            const std::uint32_t v = table_[s];
            if (v == 0) return s;
            if ((v & 0xFFFF0000u) == tag) {
                const Node& t = out_->step[v & 0xFFFF];
                if (std::bit_cast<std::uint64_t>(t[0]) == bx && std::bit_cast<std::uint64_t>(t[1]) == by) return s;
            }
        }
    }

    void grow() {
        ++bits_;
        table_.assign(std::size_t{1} << bits_, 0);
        for (std::size_t t = 0; t < out_->step.size(); ++t) {
            const std::uint64_t bx = std::bit_cast<std::uint64_t>(out_->step[t][0]);
            const std::uint64_t by = std::bit_cast<std::uint64_t>(out_->step[t][1]);
            std::uint32_t tt;
            const std::size_t f = find(bx, by, hash(bx, by), tt);
            table_[f] = tt | static_cast<std::uint32_t>(t);
        }
    }

    std::array<Key, NodeIndex::kFirstCached> keys_{};  // the steps of the node asked last
    std::size_t count_ = 0;
    bool pending_ = false;
    std::unique_ptr<NodeIndex::FirstSteps> out_;
    std::size_t bits_ = 12;
    std::vector<std::uint32_t> table_;
    std::size_t seen_ = 0;             // entries numbered
    std::size_t zero_id_ = kMaxSteps;  // number of the step (+0.0, +0.0) once it has one
};

// The distinct nonzero steps (bit for bit) among those added, for steps_vary(): kept
// in one list, sorted once when asked (no allocation per step).
class StepVariety {
public:
    StepVariety() { steps_.reserve(NodeIndex::kProbeNodes * NodeIndex::kFirstCached); }
    void add(double dx, double dy) {
        if (dx == 0 && dy == 0) return;
        steps_.emplace_back(std::bit_cast<std::uint64_t>(dx), std::bit_cast<std::uint64_t>(dy));
    }
    bool varied() {
        std::sort(steps_.begin(), steps_.end());
        const auto distinct = static_cast<std::size_t>(std::unique(steps_.begin(), steps_.end()) - steps_.begin());
        const bool more = 2 * distinct > steps_.size();
        std::vector<std::pair<std::uint64_t, std::uint64_t>>().swap(steps_);
        return more;
    }

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps_;
};

}  // namespace

void NodeIndex::build_cache() const {
    Impl& m = *impl_;
    const std::size_t n = m.nodes.size();
    m.cache = std::make_unique_for_overwrite<std::uint32_t[]>(n * Impl::kCached);
    advise_huge_pages(m.cache.get(), n * Impl::kCached * sizeof(std::uint32_t));
    m.cache_count.assign(n, 0);
    std::vector<NodeHit> hits;
    hits.reserve(Impl::kCached + 16);
    static_assert(Impl::kCached <= Impl::kSmallK);
    if (m.grid && !m.cache_entries()) {
        // Node indices, in node order (which is spatially coherent here). The steps are
        // numbered on the way, from the entries just found, in the same order as
        // first_steps() would number them from the cache afterwards.
        //
        // Where the steps vary (judged on the first kProbeNodes nodes), a large cloud's
        // detections read only the sampled nodes (unnumbered_stride), so only those are
        // cached from there on; the others are queried if ever asked for.
        std::optional<StepNumbering> numbering;
        if (!m.steps_tried) numbering.emplace(n);
        const auto fill = [&](std::size_t q) __attribute__((always_inline)) {
            std::uint32_t* slot = m.cache.get() + q * Impl::kCached;
            const std::size_t have = m.small_query(m.nodes[q][0], m.nodes[q][1], Impl::kCached);
            for (std::size_t e = 0; e < have; ++e) slot[e] = static_cast<std::uint32_t>(m.small_best[e]->index);
            m.cache_count[q] = static_cast<std::uint8_t>(have);
            if (numbering && !numbering->ask(m.nodes[q], have, [&](std::size_t e) {
                    return Node{m.small_best[e]->x, m.small_best[e]->y};
                }))
                numbering.reset();
            return have;
        };
        const std::size_t probe = std::min(n, kProbeNodes);
        {
            StepVariety variety;
            for (std::size_t q = 0; q < probe; ++q) {
                if ((q & kPollMask) == 0) cancel::check();
                const std::size_t have = fill(q);
                for (std::size_t e = 0; e < have; ++e)
                    variety.add(m.small_best[e]->x - m.nodes[q][0], m.small_best[e]->y - m.nodes[q][1]);
            }
            m.steps_vary = variety.varied();
        }
        // Varied steps have given up the numbering by now; the check keeps the numbered
        // passes, which read every node, off a partial cache.
        const std::size_t stride = unnumbered_stride(n);
        if (stride > 1 && *m.steps_vary && !numbering) {
            for (std::size_t q = probe; q < n; ++q) {
                if ((q & kPollMask) == 0) cancel::check();
                if (q % stride == 0)
                    fill(q);
                else
                    m.cache_count[q] = Impl::kUncached;
            }
        } else {
            for (std::size_t q = probe; q < n; ++q) {
                if ((q & kPollMask) == 0) cancel::check();
                fill(q);
            }
        }
        if (numbering && !numbering->flush()) numbering.reset();
        m.cache_built = true;
        if (!m.steps_tried) {
            m.steps_tried = true;
            if (numbering) m.steps = numbering->finish(m.cache_count.data());
        }
        return;
    }
    std::size_t polled = 0;
    for (const std::uint64_t q : spatial_order()) {
        if ((++polled & kPollMask) == 0) cancel::check();
        std::uint32_t* slot = m.cache.get() + q * Impl::kCached;
        if (m.cache_entries()) {
            m.ring_nearest(m.nodes[q][0], m.nodes[q][1], Impl::kCached, hits, slot);
        } else if (m.grid) {
            m.ring_nearest(m.nodes[q][0], m.nodes[q][1], Impl::kCached, hits);
            for (std::size_t e = 0; e < hits.size(); ++e) slot[e] = static_cast<std::uint32_t>(hits[e].index);
        } else {
            nearest(m.nodes[q][0], m.nodes[q][1], Impl::kCached, hits);
            for (std::size_t e = 0; e < hits.size(); ++e) slot[e] = static_cast<std::uint32_t>(hits[e].index);
        }
        m.cache_count[q] = static_cast<std::uint8_t>(hits.size());
    }
    m.cache_built = true;
}

bool NodeIndex::steps_vary() const {
    const Impl& m = *impl_;
    if (m.steps_vary) return *m.steps_vary;
    const std::size_t n = m.nodes.size();
    // The cache (built in node order) answers itself; otherwise the entries come from
    // nearest_to_node, the same under either structure.
    if (m.grid && m.grid->coherent && n < std::numeric_limits<std::uint32_t>::max()) {
        if (!m.cache_built) build_cache();
        if (m.steps_vary) return *m.steps_vary;
    }
    StepVariety variety;
    std::vector<NodeHit> hits;
    std::vector<Node> at;
    for (std::size_t q = 0; q < std::min(n, kProbeNodes); ++q) {
        nearest_to_node(q, kFirstCached, hits, at);
        for (const Node& p : at) variety.add(p[0] - m.nodes[q][0], p[1] - m.nodes[q][1]);
    }
    m.steps_vary = variety.varied();
    return *m.steps_vary;
}

const NodeIndex::FirstSteps* NodeIndex::first_steps() const {
    const Impl& m = *impl_;
    if (m.steps_tried) return m.steps.get();
    const std::size_t n = m.nodes.size();
    // The straightforward path (the R-tree) keeps evaluating every entry.
    if (!m.grid || n >= std::numeric_limits<std::uint32_t>::max()) {
        m.steps_tried = true;
        return nullptr;
    }
    // A cache built in node order numbers the steps as it goes.
    if (!m.cache_built) build_cache();
    if (m.steps_tried) return m.steps.get();
    m.steps_tried = true;
    StepNumbering numbering(n);
    const Entry* entries = m.cache_entries() ? m.grid->entries.data() : nullptr;
    for (std::size_t q = 0; q < n; ++q) {
        // The entries as each_first() gives them.
        const std::uint32_t* slot = m.cache.get() + q * Impl::kCached;
        const bool more = numbering.ask(m.nodes[q], m.cache_count[q], [&](std::size_t e) {
            return entries ? Node{entries[slot[e]].x, entries[slot[e]].y} : m.nodes[slot[e]];
        });
        if (!more) return nullptr;
    }
    if (!numbering.flush()) return nullptr;
    m.steps = numbering.finish(m.cache_count.data());
    return m.steps.get();
}

void NodeIndex::nearest_sequence(std::uint64_t node, std::size_t max, HitVisitor visit) const {
    visit_nearest(node, max, visit);
}

template <class Visit>
void NodeIndex::visit_nearest(std::uint64_t node, std::size_t max, Visit& visit) const {
    const Impl& m = *impl_;
    if (node >= m.nodes.size()) throw InternalError("nearest_sequence: node index out of range");
    if (max == 0) return;
    const double x = m.nodes[node][0], y = m.nodes[node][1];
    if (m.grid) {
        if (!m.grid->coherent) {
            // Nodes visited in bucket order: the ring search touches nearby memory only.
            m.ring_sequence(x, y, max, visit);
            return;
        }
        // Nodes visited in their own (spatially coherent) order: the cached first entries
        // answer most of them; the ring search goes on from there, skipping what was
        // already passed on.
        if (m.nodes.size() >= std::numeric_limits<std::uint32_t>::max()) {
            m.ring_sequence(x, y, max, visit);
            return;
        }
        if (!m.cache_built) build_cache();
        if (m.cache_count[node] == Impl::kUncached) {
            m.ring_sequence(x, y, max, visit);
            return;
        }
        const std::uint32_t* slot = m.cache.get() + node * Impl::kCached;
        const std::size_t have = std::min<std::size_t>(max, m.cache_count[node]);
        for (std::size_t e = 0; e < have; ++e) {
            const Node& at = m.nodes[slot[e]];
            const double dx = at[0] - x, dy = at[1] - y;
            if (!visit(NodeHit{slot[e], dx * dx + dy * dy}, at)) return;
        }
        if (have < Impl::kCached || max <= have) return;
        std::size_t skip = have;
        m.ring_sequence(x, y, max,
                        [&](const NodeHit& h, const Node& at) { return skip > 0 ? (--skip, true) : visit(h, at); });
        return;
    }
    // The R-tree answers growing prefixes of the same sorted sequence; only the new
    // entries of each are passed on.
    std::vector<NodeHit> hits;
    std::size_t start = 0;
    std::size_t batch = std::min<std::size_t>(max, Impl::kCached);
    for (;;) {
        nearest_to_node(node, batch, hits);
        for (std::size_t e = start; e < hits.size(); ++e)
            if (!visit(hits[e], m.nodes[hits[e].index])) return;
        if (hits.size() < batch || batch >= max) return;
        start = hits.size();
        batch = std::min(max, 2 * batch + 4);
    }
}

void NodeIndex::cone_minima(std::uint64_t node, std::size_t max, const AxisCones& cones, double* mins) const {
    const Impl& m = *impl_;
    if (node >= m.nodes.size()) throw InternalError("nearest_sequence: node index out of range");
    if (m.grid && max > 0 && m.cone_minima(m.nodes[node][0], m.nodes[node][1], max, cones, mins)) return;
    cone_minima_sorted(node, max, cones, mins);
}

void NodeIndex::cone_minima_sorted(std::uint64_t node, std::size_t max, const AxisCones& cones, double* mins) const {
    // The walk itself, entry by entry in sequence order.
    constexpr double inf = std::numeric_limits<double>::infinity();
    mins[0] = mins[1] = mins[2] = mins[3] = inf;
    const Node from = impl_->nodes[node];
    auto visit = [&](const NodeHit&, const Node& at) {
        const StepClass st = classify_step(at[0] - from[0], at[1] - from[1], cones);
        return walk_entry(st.cls, st.value, mins);
    };
    visit_nearest(node, max, visit);
}

}  // namespace revazuv::topology
