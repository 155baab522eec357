// The node index's state (NodeIndex::Impl) and the member templates that read it
// (each_first, each_cone_minima), for the index (node_index.cpp) and the detections
// (grid_detect.cpp), and grid_detect_test.cpp, which checks each_first.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include "toolkit/foundation/cancel.hpp"
#include "core/topology/bucket_grid.hpp"
#include "core/topology/cone_search.hpp"
#include "core/topology/grid_detect.hpp"

namespace revazuv::topology {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BPoint, std::uint64_t>;
using BTree = bgi::rtree<BValue, bgi::quadratic<16>>;

// Orders hits by (distance, node index): the order of every nearest-neighbour sequence.
struct HitLess {
    bool operator()(const NodeHit& a, const NodeHit& b) const noexcept {
        return a.dist2 < b.dist2 || (a.dist2 == b.dist2 && a.index < b.index);
    }
};
constexpr HitLess hit_less_fn{};

// Numbered step vectors of the cached first entries (see first_steps()).
struct NodeIndex::FirstSteps {
    std::vector<std::uint16_t> ids;       // kFirstCached per node, the first `count[q]` used
    const std::uint8_t* count = nullptr;  // entries per node (the cache's own counts)
    std::vector<Node> step;               // step vector of each number, in order of first appearance
};

struct NodeIndex::Impl {
    using Entry = detail::Entry;
    using BucketGrid = detail::BucketGrid;

    BTree tree;
    std::optional<BucketGrid> grid;
    std::span<const Node> nodes;
    // First kCached nearest-neighbour entries of every node, filled on first use.
    static constexpr std::size_t kCached = 6;
    // Left uninitialised: only the first cache_count[q] entries of node q are written
    // and read.
    mutable std::unique_ptr<std::uint32_t[]> cache;
    mutable std::vector<std::uint8_t> cache_count;
    // A cache_count of a node the cache leaves out (see build_cache): its entries are
    // queried when asked for.
    static constexpr std::uint8_t kUncached = 0xFF;
    mutable bool cache_built = false;
    mutable std::optional<bool> steps_vary;
    mutable std::unique_ptr<FirstSteps> steps;
    mutable bool steps_tried = false;
    // Whether the cache holds bucket-grid entry positions (else node indices). Entry
    // positions keep a node's neighbours close together in memory when the nodes come
    // in no spatial order; node indices do better when the node order is itself
    // spatially coherent (a lattice read row by row), since the per-node loops then
    // stream through the nodes.
    bool cache_entries() const noexcept { return grid && !grid->coherent; }
    // Reused by every query so the per-node loops do not allocate.
    mutable std::vector<Entry> scratch;
    // Per-k starting half-size of the k-nearest box search.
    mutable std::array<double, 129> hints{};
    double initial_hint = 1;

    // First guess for the k-nearest search: the side of the area one node occupies on
    // average (the searches adapt from there).
    void init_hint() {
        if (nodes.empty()) return;
        double xmin = std::numeric_limits<double>::infinity(), ymin = xmin;
        double xmax = -xmin, ymax = -xmin;
        if (grid) {
            xmin = grid->xmin;
            xmax = grid->xmax;
            ymin = grid->ymin;
            ymax = grid->ymax;
        } else {
            auto b = tree.bounds();
            xmin = bg::get<bg::min_corner, 0>(b);
            xmax = bg::get<bg::max_corner, 0>(b);
            ymin = bg::get<bg::min_corner, 1>(b);
            ymax = bg::get<bg::max_corner, 1>(b);
        }
        double w = xmax - xmin;
        double hgt = ymax - ymin;
        double per = std::sqrt(w * hgt / static_cast<double>(nodes.size()));
        if (!(per > 0) || !std::isfinite(per)) per = std::max(w, hgt) / static_cast<double>(nodes.size());
        if (per > 0 && std::isfinite(per)) initial_hint = per;
    }

    double& hint_for(std::size_t k) const noexcept {
        double& h = hints[std::min<std::size_t>(k, hints.size() - 1)];
        if (!(h > 0)) h = initial_hint;
        return h;
    }

    // The nodes in the closed box [x0, x1] x [y0, y1] into `scratch`, in no fixed order.
    const std::vector<Entry>& box(double x0, double y0, double x1, double y1) const {
        scratch.clear();
        if (grid) {
            grid->query(x0, y0, x1, y1, scratch);
        } else {
            const BBox b(BPoint(x0, y0), BPoint(x1, y1));
            auto push = [this](const BValue& v) {
                scratch.push_back(Entry{bg::get<0>(v.first), bg::get<1>(v.first), v.second});
            };
            tree.query(bgi::intersects(b), boost::make_function_output_iterator(push));
        }
        return scratch;
    }

    std::size_t size() const noexcept { return nodes.size(); }

    static constexpr std::size_t kSmallK = 8;
    mutable std::array<double, kSmallK + 1> small_hints{};
    // Candidates of the ring searches, reused.
    struct PlacedHit {
        NodeHit hit;
        Node at;
    };
    mutable std::vector<PlacedHit> candidates;
    mutable std::vector<NodeHit> first_entries;
    mutable std::vector<Node> first_at;

    // The best min(k, count) entries, by (distance, node index), among the entries of
    // buckets [c0, c1] x [r0, r1] whose squared distance from (x, y) is at most h2,
    // into small_best / small_d2 in that order; returns how many. The entries within
    // h2 are gathered without branching on the distance test and ranked by counting
    // (the order is total, so the ranks are distinct): on a lattice about half the
    // square's entries pass, in no predictable pattern, so the branch-free form is
    // several times cheaper than inserting them one by one.
    // One slot more than the answer can use: the ranking below writes the entries
    // that rank beyond k there, rather than branching on each.
    mutable std::array<const Entry*, kSmallK + 1> small_best{};
    mutable std::array<double, kSmallK + 1> small_d2{};
    std::size_t small_nearest(double x, double y, std::size_t k, double h2, std::size_t c0, std::size_t c1,
                              std::size_t r0, std::size_t r1) const {
        constexpr std::size_t kCap = 48;  // below 64: ranks index a 64-bit mask
        const BucketGrid& g = *grid;
        std::array<double, kCap> d2;
        std::array<const Entry*, kCap> at;
        std::size_t n = 0;
        bool overflow = false;
        for (std::size_t row = r0; row <= r1 && !overflow; ++row) {
            for (std::size_t c = c0; c <= c1;) {
                const std::size_t last = std::min(c1, c | BucketGrid::kTileMask);
                const std::size_t s = g.slot(row, c);
                const Entry* e = g.entries.data() + g.start[s];
                const Entry* end = g.entries.data() + g.start[s + (last - c) + 1];
                if (n + static_cast<std::size_t>(end - e) + 3 > kCap) {
                    overflow = true;
                    break;
                }
                for (; e < end; ++e) {
                    const double dx = e->x - x, dy = e->y - y;
                    const double dd = dx * dx + dy * dy;
                    d2[n] = dd;
                    at[n] = e;
                    n += dd <= h2;
                }
                c = last + 1;
            }
        }
        if (overflow) {
            // Crowded square: insert the passing entries one by one.
            std::size_t have = 0;
            for (std::size_t row = r0; row <= r1; ++row) {
                g.each_in_row(row, c0, c1, [&](const Entry& v) {
                    const double dx = v.x - x, dy = v.y - y;
                    const NodeHit hit{v.index, dx * dx + dy * dy};
                    if (!(hit.dist2 <= h2)) return;
                    if (have == k && !hit_less_fn(hit, NodeHit{small_best[k - 1]->index, small_d2[k - 1]})) return;
                    std::size_t pos = have < k ? have++ : k - 1;
                    while (pos > 0 && hit_less_fn(hit, NodeHit{small_best[pos - 1]->index, small_d2[pos - 1]})) {
                        small_best[pos] = small_best[pos - 1];
                        small_d2[pos] = small_d2[pos - 1];
                        --pos;
                    }
                    small_best[pos] = &v;
                    small_d2[pos] = hit.dist2;
                });
            }
            return have;
        }
        // Rank by distance alone first (a count the compiler vectorises; the padding
        // counts for nothing). Equal distances share a rank: only then does the node
        // index order the tied entries among themselves.
        const std::size_t padded = (n + 3) & ~std::size_t{3};
        for (std::size_t e = n; e < padded; ++e) d2[e] = std::numeric_limits<double>::infinity();
        std::array<std::uint32_t, kCap> less;
        std::uint64_t seen = 0, shared = 0;  // ranks taken, and taken more than once
        for (std::size_t a = 0; a < n; ++a) {
            const double da = d2[a];
#if defined(__SSE2__)
            // Two lanes at a time: each comparison leaves all ones (-1) where true.
            const __m128d va = _mm_set1_pd(da);
            __m128i acc = _mm_setzero_si128();
            for (std::size_t b = 0; b < padded; b += 4) {
                acc = _mm_sub_epi64(acc, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(d2.data() + b), va)));
                acc = _mm_sub_epi64(acc, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(d2.data() + b + 2), va)));
            }
            const std::uint32_t r =
                static_cast<std::uint32_t>(_mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#else
            std::uint32_t r = 0;
            for (std::size_t b = 0; b < padded; ++b) r += d2[b] < da;
#endif
            less[a] = r;
            const std::uint64_t bitr = std::uint64_t{1} << r;
            shared |= seen & bitr;
            seen |= bitr;
        }
        // Which entries rank within k follows no pattern: each entry is written, to its
        // rank's slot or to the spare slot past the answer.
        for (std::size_t a = 0; a < n; ++a) {
            std::size_t rank = less[a];
            if (((shared >> rank) & 1) && rank < k) [[unlikely]]
                for (std::size_t b = 0; b < n; ++b) rank += (less[b] == less[a]) & (at[b]->index < at[a]->index);
            const std::size_t slot = rank < k ? rank : kSmallK;
            small_best[slot] = at[a];
            small_d2[slot] = d2[a];
        }
        return std::min(n, k);
    }

    // Exact k nearest on the bucket grid: gather rings of buckets around the query's
    // bucket until k candidates lie within the distance the gathered square is known
    // to hold completely; those k are then the first k of the whole sequence, equal
    // distances included.
    // The first k <= kSmallK entries of the nearest-neighbour sequence of (x, y) into
    // small_best / small_d2; returns how many. A square of half-size h around the query:
    // the nodes within distance h, all of which lie in the square's buckets, are ranked
    // and the best k kept. Once k are that near the answer is complete; otherwise the
    // square grows. The last good size seeds the next.
    std::size_t small_query(double x, double y, std::size_t k) const {
        const BucketGrid& g = *grid;
        double& hint = small_hints[k];
        double h = hint > 0 ? hint : initial_hint;
        for (;;) {
            const double h2 = h * h;
            const double hb = h * (1 + 1e-9) + std::numeric_limits<double>::denorm_min();
            const auto [c0, c1, r0, r1] = g.box_buckets(x - hb, y - hb, x + hb, y + hb);
            const std::size_t have = small_nearest(x, y, k, h2, c0, c1, r0, r1);
            const bool all = c0 == 0 && r0 == 0 && c1 == g.nx - 1 && r1 == g.ny - 1;
            if (have == k || (all && h == std::numeric_limits<double>::infinity())) {
                if (have > 0) {
                    const double next = std::sqrt(small_d2[have - 1]) * 1.05;
                    if (next > 0 && std::isfinite(next)) hint = next;
                }
                return have;
            }
            // Too few within h: widen (to everything once the square covers the grid).
            h = all ? std::numeric_limits<double>::infinity() : 1.5 * h;
            if (!(h > 0)) h = std::numeric_limits<double>::min();
        }
    }

    void ring_nearest(double x, double y, std::size_t k, std::vector<NodeHit>& out,
                      std::uint32_t* positions = nullptr) const {
        const BucketGrid& g = *grid;
        if (k <= kSmallK) {
            const std::size_t have = small_query(x, y, k);
            out.resize(have);
            for (std::size_t e = 0; e < have; ++e) out[e] = NodeHit{small_best[e]->index, small_d2[e]};
            if (positions)
                for (std::size_t e = 0; e < have; ++e)
                    positions[e] = static_cast<std::uint32_t>(small_best[e] - g.entries.data());
            return;
        }
        const std::size_t bx = BucketGrid::bucket(x, g.xmin, g.inv, g.nx);
        const std::size_t by = BucketGrid::bucket(y, g.ymin, g.inv, g.ny);
        std::vector<NodeHit>& cand = out;
        cand.clear();
        for (std::size_t ring = 0;; ++ring) {
            g.each_in_ring(bx, by, ring, [&](const Entry& v) {
                const double dx = v.x - x, dy = v.y - y;
                cand.push_back({v.index, dx * dx + dy * dy});
            });
            if (cand.size() < k && !g.covers(bx, by, ring)) continue;
            const double s2 = g.safe_dist2(x, y, bx, by, ring);
            std::size_t inside = 0;
            for (const NodeHit& h : cand) inside += h.dist2 <= s2;
            if (inside >= k || g.covers(bx, by, ring)) break;
        }
        const std::size_t keep = std::min(k, cand.size());
        const auto last = cand.begin() + static_cast<std::ptrdiff_t>(keep);
        if (keep < cand.size()) std::nth_element(cand.begin(), last - 1, cand.end(), hit_less_fn);
        cand.resize(keep);
        std::sort(cand.begin(), cand.end(), hit_less_fn);
    }

    // The nearest-neighbour sequence of (x, y) in order, at most `max` entries, each
    // passed to visit until it returns false. Rings of buckets are added one by one;
    // after each, the candidates within its safe distance are complete and come next
    // in order, so a caller that stops early pays only for the rings it needed.
    template <class Visit>
    void ring_sequence(double x, double y, std::size_t max, Visit&& visit) const {
        const BucketGrid& g = *grid;
        const std::size_t bx = BucketGrid::bucket(x, g.xmin, g.inv, g.nx);
        const std::size_t by = BucketGrid::bucket(y, g.ymin, g.inv, g.ny);
        std::vector<PlacedHit>& cand = candidates;
        cand.clear();
        std::size_t emitted = 0;
        for (std::size_t ring = 0;; ++ring) {
            g.each_in_ring(bx, by, ring, [&](const Entry& v) {
                const double dx = v.x - x, dy = v.y - y;
                cand.push_back({{v.index, dx * dx + dy * dy}, {v.x, v.y}});
            });
            const bool all = g.covers(bx, by, ring);
            const double s2 = all ? std::numeric_limits<double>::infinity() : g.safe_dist2(x, y, bx, by, ring);
            const auto from = cand.begin() + static_cast<std::ptrdiff_t>(emitted);
            const auto to =
                all ? cand.end()
                    : std::partition(from, cand.end(), [s2](const PlacedHit& h) { return h.hit.dist2 <= s2; });
            std::sort(from, to, [](const PlacedHit& a, const PlacedHit& b) { return hit_less_fn(a.hit, b.hit); });
            for (auto it = from; it != to; ++it) {
                if (emitted == max || !visit(it->hit, it->at)) return;
                ++emitted;
            }
            if (all || emitted == max) return;
        }
    }
    // The cone search on the bucket grid (NodeIndex::cone_minima), with its scratch.
    mutable detail::ConeSearch cone_search;
    bool cone_minima(double x, double y, std::size_t max, const AxisCones& cones, double* mins) const {
        return cone_search.minima(*grid, x, y, max, cones, mins);
    }
};

template <class F>
void NodeIndex::each_first(std::size_t k, F&& f, std::size_t stride) const {
    static_assert(kFirstCached == Impl::kCached);
    const Impl& m = *impl_;
    const std::size_t n = m.nodes.size();
    k = std::min(k, Impl::kCached);
    stride = std::max<std::size_t>(stride, 1);
    std::array<Node, Impl::kCached> at;
    if (n >= std::numeric_limits<std::uint32_t>::max()) {
        // Too many nodes for the 32-bit cache: ask the index node by node.
        std::vector<NodeHit> hits;
        std::vector<Node> pos;
        for (std::size_t q = 0; q < n; q += stride) {
            nearest_to_node(q, k, hits, pos);
            std::copy(pos.begin(), pos.end(), at.begin());
            f(static_cast<std::uint64_t>(q), at.data(), pos.size());
        }
        return;
    }
    if (!m.cache_built) build_cache();
    const std::uint32_t* cache = m.cache.get();
    // Polls about as often in nodes visited whatever the stride.
    const std::size_t poll_every = std::max<std::size_t>(1, (kPollMask + 1) / stride);
    std::size_t visited = 0;
    if (m.cache_entries()) {
        const detail::Entry* entries = m.grid->entries.data();
        // The nodes come in no spatial order, so each node's neighbours lie somewhere
        // else in the entries: ask for them a few nodes ahead.
        constexpr std::size_t kAhead = 12;
        for (std::size_t q = 0; q < n; q += stride) {
            const std::uint32_t* slot = cache + q * Impl::kCached;
            if (q + kAhead * stride < n) {
                const std::uint32_t* ahead = cache + (q + kAhead * stride) * Impl::kCached;
                const std::size_t count = m.cache_count[q + kAhead * stride];
                for (std::size_t e = 0; e < std::min(k, count); ++e) __builtin_prefetch(entries + ahead[e]);
            }
            if (visited++ % poll_every == 0) cancel::check();
            const std::size_t have = std::min<std::size_t>(k, m.cache_count[q]);
            for (std::size_t e = 0; e < have; ++e) at[e] = Node{entries[slot[e]].x, entries[slot[e]].y};
            f(static_cast<std::uint64_t>(q), at.data(), have);
        }
    } else {
        std::vector<NodeHit> hits;
        std::vector<Node> pos;
        for (std::size_t q = 0; q < n; q += stride) {
            const std::uint32_t* slot = cache + q * Impl::kCached;
            if (visited++ % poll_every == 0) cancel::check();
            if (m.cache_count[q] == Impl::kUncached) [[unlikely]] {
                nearest_to_node(q, k, hits, pos);
                std::copy(pos.begin(), pos.end(), at.begin());
                f(static_cast<std::uint64_t>(q), at.data(), pos.size());
                continue;
            }
            const std::size_t have = std::min<std::size_t>(k, m.cache_count[q]);
            for (std::size_t e = 0; e < have; ++e) at[e] = m.nodes[slot[e]];
            f(static_cast<std::uint64_t>(q), at.data(), have);
        }
    }
}

template <class Done>
void NodeIndex::each_cone_minima(std::size_t max, const AxisCones& cones, Done& done, std::size_t stride) const {
    const Impl& m = *impl_;
    double mins[4];
    stride = std::max<std::size_t>(stride, 1);
    if (m.grid && !m.grid->coherent && max > 0) {
        std::size_t polled = 0;
        for (const detail::Entry& e : m.grid->entries) {
            if ((++polled & kPollMask) == 0) cancel::check();
            if (e.index % stride != 0) continue;
            if (!m.cone_minima(e.x, e.y, max, cones, mins)) cone_minima_sorted(e.index, max, cones, mins);
            done(e.index, mins);
        }
        return;
    }
    std::size_t polled = 0;
    for (const std::uint64_t q : spatial_order()) {
        if ((++polled & kPollMask) == 0) cancel::check();
        if (q % stride != 0) continue;
        cone_minima(q, max, cones, mins);
        done(q, mins);
    }
}

}  // namespace revazuv::topology
