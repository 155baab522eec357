/*
 * Recovers the parameters of a regular grid from loose points: points are reduced to distinct
 * nodes, the nodes go into a spatial index, and three detectors read the cell size, the rotation
 * and the step along each axis from neighbour distances. Each detector needs the result of the one
 * before it: detect_azimuth takes the cell, and detect_axis_steps takes the cell plus the axis
 * directions. Index and node span travel separately, but hits are positions in that span, so both
 * must describe the same nodes in the same order. Queries write shared buffers, hints and a cache
 * inside the index without a lock, even through const methods, so one index serves one thread at a
 * time.
 */
#include "core/grid_detect.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "foundation/error.hpp"

namespace revazuv::topology {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

// Keeps the first point at each (x, y) in input order, with nodes and z running in parallel. A
// later point at a kept position only raises one of the two counters, so the first z wins.
template <class Range, class Get>
DistinctNodes distinct_impl(const Range& points, Get get) {
    DistinctNodes out;
    out.nodes.reserve(points.size());
    out.z.reserve(points.size());
    // Open-addressing set of node indices keyed by the bit patterns of (x, y); a slot
    // holds node index + 1, 0 when free. Capacity at least twice the point count.
    std::size_t cap = 16;
    while (cap < points.size() * 2) cap *= 2;
    // The capacity is a power of two, which lets the mask stand in for a modulo: 10 points give 32
    // slots and mask 31. At least half the slots stay free, so each probe below ends.
    std::vector<std::uint64_t> slots(cap, 0);
    const std::size_t mask = cap - 1;
    for (const auto& p : points) {
        auto [x, y, z] = get(p);
        // Such a point is neither kept nor counted. z is not tested, so a node may carry a NaN z.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const std::uint64_t bx = std::bit_cast<std::uint64_t>(x);
        const std::uint64_t by = std::bit_cast<std::uint64_t>(y);
        // With a plain bx ^ by, each point whose x equals its y would hash the same value, 0.
        // Mixing y first breaks that symmetry.
        std::size_t s = static_cast<std::size_t>(mix64(bx ^ mix64(by))) & mask;
        bool found = false;
        while (slots[s] != 0) {
            const Node& n = out.nodes[slots[s] - 1];
            if (std::bit_cast<std::uint64_t>(n[0]) == bx && std::bit_cast<std::uint64_t>(n[1]) == by) {
                found = true;
                break;
            }
            s = (s + 1) & mask;
        }
        if (found) {
            // Comparing bits lets two NaN depths with the same payload count as equal, which ==
            // would deny.
            if (std::bit_cast<std::uint64_t>(out.z[slots[s] - 1]) == std::bit_cast<std::uint64_t>(z))
                ++out.coincident_dropped;
            else
                ++out.coincident_ambiguous;
            continue;
        }
        out.nodes.push_back({x, y});
        out.z.push_back(z);
        // Must follow the push_back: the new size is the new node's index + 1, the form in which
        // slots store it.
        slots[s] = out.nodes.size();
    }
    return out;
}

[[noreturn]] void fail(const char* msg) { throw GeoError::geometry_inference(msg); }

// Index of the fullest bin; among equal counts the highest index wins.
template <std::size_t N>
std::size_t modal_bin(const std::array<std::uint64_t, N>& counts) {
    // When all bins are empty the result is the last bin, not an error, so callers test the count
    // of the returned bin before dividing by it.
    std::size_t best = 0;
    for (std::size_t b = 1; b < N; ++b)
        if (counts[b] >= counts[best]) best = b;
    return best;
}

}  // namespace

DistinctNodes distinct_nodes(std::span<const Point3> points) {
    return distinct_impl(points, [](const Point3& p) { return std::array<double, 3>{p.x, p.y, p.z}; });
}

DistinctNodes distinct_nodes(std::span<const std::array<double, 3>> points) {
    return distinct_impl(points, [](const std::array<double, 3>& p) { return p; });
}

// ---------------------------------------------------------------------------
// Spatial index

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BPoint, std::uint64_t>;
using BTree = bgi::rtree<BValue, bgi::quadratic<16>>;

// The tree holds its own copy of the coordinates, but nodes is only a view. The caller's array
// must outlive the index and stay unchanged, because nearest_to_node reads positions from it.
struct NodeIndex::Impl {
    BTree tree;
    std::span<const Node> nodes;
    // First kCached nearest-neighbour entries of every node, filled on first use.
    static constexpr std::size_t kCached = 6;
    // Flat table with kCached places per node: the entries of node q start at q * kCached, and
    // cache_count[q] says how many are filled, fewer than six when the set itself is smaller.
    mutable std::vector<std::uint32_t> cache;
    mutable std::vector<std::uint8_t> cache_count;
    mutable bool cache_built = false;
    // Reused by every query so the per-node loops do not allocate.
    mutable std::vector<BValue> scratch;
    // Per-k starting half-size of the k-nearest box search.
    mutable std::array<double, 129> hints{};
    // Stays 1 when there are no nodes or all of them coincide, since no spacing can be derived
    // then.
    double initial_hint = 1;

    // Returns a reference so that nearest can store the size it learned. A zero entry means not
    // used yet, and all k from 128 up share the last entry.
    double& hint_for(std::size_t k) const noexcept {
        double& h = hints[std::min<std::size_t>(k, hints.size() - 1)];
        if (!(h > 0)) h = initial_hint;
        return h;
    }

    static double dist2(const BValue& v, double x, double y) noexcept {
        double dx = bg::get<0>(v.first) - x;
        double dy = bg::get<1>(v.first) - y;
        return dx * dx + dy * dy;
    }
};

namespace {

BTree build_tree(std::span<const Node> nodes) {
    std::vector<BValue> values;
    values.reserve(nodes.size());
    // The position in the span travels with the point, so a hit can be traced back to the caller's
    // node.
    for (std::size_t k = 0; k < nodes.size(); ++k)
        values.emplace_back(BPoint(nodes[k][0], nodes[k][1]), static_cast<std::uint64_t>(k));
    return BTree(values.begin(), values.end());  // packing (bulk-load) constructor
}

// Breaking ties by index makes the order independent of how the tree happens to return its
// entries.
bool hit_less(const NodeHit& a, const NodeHit& b) noexcept {
    return a.dist2 < b.dist2 || (a.dist2 == b.dist2 && a.index < b.index);
}

}  // namespace

NodeIndex::NodeIndex(std::span<const Node> nodes) : impl_(std::make_unique<Impl>()) {
    impl_->tree = build_tree(nodes);
    impl_->nodes = nodes;
    // First guess for the k-nearest search: the side of the area one node occupies on
    // average (the searches adapt from there).
    if (!nodes.empty()) {
        auto b = impl_->tree.bounds();
        double w = bg::get<bg::max_corner, 0>(b) - bg::get<bg::min_corner, 0>(b);
        double hgt = bg::get<bg::max_corner, 1>(b) - bg::get<bg::min_corner, 1>(b);
        // For 100 nodes over 225 x 225 this gives sqrt(506.25) = 22.5, close to the true spacing
        // of 25.
        double per = std::sqrt(w * hgt / static_cast<double>(nodes.size()));
        // Nodes on one horizontal or vertical line span no area. The longer side divided by the
        // count serves instead: 8 nodes over a length of 35 give 4.375.
        if (!(per > 0) || !std::isfinite(per)) per = std::max(w, hgt) / static_cast<double>(nodes.size());
        if (per > 0 && std::isfinite(per)) impl_->initial_hint = per;
    }
}
// Defined here, where Impl is a complete type, because destroying the owned Impl needs its full
// definition. The same holds for the move operations.
NodeIndex::~NodeIndex() = default;
NodeIndex::NodeIndex(NodeIndex&&) noexcept = default;
NodeIndex& NodeIndex::operator=(NodeIndex&&) noexcept = default;

std::size_t NodeIndex::size() const noexcept { return impl_->tree.size(); }

// Hits come in tree order, not sorted by distance, and a node at the query position is among them.
void NodeIndex::within(double x, double y, double r, std::vector<NodeHit>& out) const {
    out.clear();
    // Written as a negation so that a NaN radius also ends with an empty result.
    if (!(r >= 0)) return;
    // The box is widened a little so rounding of x +- r never drops a node at exactly
    // distance r; the exact test below decides.
    double h = r * (1 + 1e-12) + std::numeric_limits<double>::denorm_min();
    BBox box(BPoint(x - h, y - h), BPoint(x + h, y + h));
    auto& buf = impl_->scratch;
    buf.clear();
    impl_->tree.query(bgi::intersects(box), std::back_inserter(buf));
    for (const auto& v : buf) {
        double dx = bg::get<0>(v.first) - x;
        double dy = bg::get<1>(v.first) - y;
        // The square also catches nodes near its corners that are farther than r; this test
        // removes them and keeps a distance of exactly r.
        if (std::hypot(dx, dy) <= r) out.push_back({v.second, dx * dx + dy * dy});
    }
}

// Gives min(k, size) hits, ordered by distance and then index. A node at the query position counts
// as one of the k.
void NodeIndex::nearest(double x, double y, std::size_t k, std::vector<NodeHit>& out) const {
    out.clear();
    const std::size_t n = impl_->tree.size();
    if (k == 0 || n == 0) return;
    // Exact k-nearest through box queries, which the packed tree answers several times
    // faster than its own best-first search: query a square of half-size h around the
    // point; once it holds k entries and the k-th lies within distance h, every entry
    // at that distance or closer is inside the square, so the answer is complete,
    // equal distances included. Otherwise widen the square and ask again. The last
    // successful size for this k seeds the next query.
    double& hint = impl_->hint_for(k);
    double h = hint;
    for (;;) {
        BBox box(BPoint(x - h, y - h), BPoint(x + h, y + h));
        auto& buf = impl_->scratch;
        buf.clear();
        impl_->tree.query(bgi::intersects(box), std::back_inserter(buf));
        // Once the square holds the whole set, or h has grown past the finite range, widening adds
        // nothing and the hits are accepted as they are. This is also what ends the loop when k
        // exceeds the node count.
        const bool all = buf.size() == n || !std::isfinite(h);
        if (buf.size() >= k || all) {
            out.clear();
            for (const auto& v : buf) out.push_back({v.second, Impl::dist2(v, x, y)});
            const std::size_t keep = std::min(k, out.size());
            std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(), hit_less);
            out.resize(keep);
            if (out.empty()) return;
            const double d = out.back().dist2;
            // Having k entries is not enough. With h = 10 the k-th may sit at (9, 9), distance
            // 12.7, while a node at (11, 0) is nearer yet outside the square.
            if (all || std::sqrt(d) * (1 + 1e-12) <= h) {
                // Next time start just above this query's k-th distance.
                double next = std::sqrt(d) * 1.05;
                // A zero distance, as for k = 1 asked at a node, would make a useless starting
                // size, so the old hint stays.
                if (next > 0 && std::isfinite(next)) hint = next;
                return;
            }
            // The k-th candidate may lie outside the square: widen to reach it.
            h = std::max(std::sqrt(d) * (1 + 1e-9), 2 * h);
        } else {
            h *= 2;
        }
        if (!(h > 0)) h = std::numeric_limits<double>::min();
    }
}

// The node itself is part of the answer, so k = 5 yields at most four others. Up to kCached
// entries come from the cache, and larger requests run a fresh query.
void NodeIndex::nearest_to_node(std::uint64_t node, std::size_t k, std::vector<NodeHit>& out) const {
    Impl& m = *impl_;
    if (node >= m.nodes.size()) throw InternalError("nearest_to_node: node index out of range");
    const double x = m.nodes[node][0], y = m.nodes[node][1];
    // The cache holds 32-bit node indices; larger sets are always queried.
    const bool cacheable = m.nodes.size() < std::numeric_limits<std::uint32_t>::max();
    if (k > Impl::kCached || !cacheable) {
        nearest(x, y, k, out);
        return;
    }
    // The first small request fills the cache for all nodes at once, so it costs one query per
    // node; later ones only copy.
    if (!m.cache_built) {
        const std::size_t n = m.nodes.size();
        m.cache.assign(n * Impl::kCached, 0);
        m.cache_count.assign(n, 0);
        std::vector<NodeHit> hits;
        hits.reserve(Impl::kCached + 16);
        for (std::size_t q = 0; q < n; ++q) {
            nearest(m.nodes[q][0], m.nodes[q][1], Impl::kCached, hits);
            for (std::size_t e = 0; e < hits.size(); ++e)
                m.cache[q * Impl::kCached + e] = static_cast<std::uint32_t>(hits[e].index);
            m.cache_count[q] = static_cast<std::uint8_t>(hits.size());
        }
        m.cache_built = true;
    }
    out.clear();
    // Because nearest sorts by distance and index, the answer for a smaller k is simply the front
    // of the cached six.
    const std::size_t have = std::min<std::size_t>(k, m.cache_count[node]);
    for (std::size_t e = 0; e < have; ++e) {
        const std::uint32_t idx = m.cache[node * Impl::kCached + e];
        const double dx = m.nodes[idx][0] - x, dy = m.nodes[idx][1] - y;
        out.push_back({idx, dx * dx + dy * dy});
    }
}

// ---------------------------------------------------------------------------
// Detections

namespace {

// Distance from node n to the first entry of its nearest-neighbour sequence at a
// positive distance (nodes at -0.0 and 0.0 are distinct yet coincide).
std::optional<double> first_positive_distance(const NodeIndex& index, std::uint64_t node, std::vector<NodeHit>& hits,
                                              std::span<const Node> nodes) {
    const Node& n = nodes[node];
    // Starts with the node itself plus one neighbour. If those all coincide, k doubles until a
    // positive distance turns up.
    std::size_t k = 2;
    for (;;) {
        index.nearest_to_node(node, k, hits);
        for (const auto& h : hits) {
            const Node& m = nodes[h.index];
            double d = std::hypot(m[0] - n[0], m[1] - n[1]);
            if (d > 0) return d;
        }
        // Fewer hits than asked means the whole set was seen and no node lies apart from this one.
        if (hits.size() < k) return std::nullopt;
        k *= 2;
    }
}

}  // namespace

// Works in two passes. A base length, the nominal cell or the median nearest distance, limits
// which steps count; a histogram of those steps then gives the cell as the mean of its fullest
// bin. The nominal value therefore only guides the search and is not returned as such.
double detect_cell(const NodeIndex& index, std::span<const Node> nodes, std::optional<double> nominal_cell) {
    std::vector<NodeHit> hits;
    hits.reserve(16);
    double base;
    if (nominal_cell) {
        base = *nominal_cell;
    } else {
        std::vector<double> nn;
        nn.reserve(nodes.size());
        for (std::size_t q = 0; q < nodes.size(); ++q)
            if (auto d = first_positive_distance(index, q, hits, nodes)) nn.push_back(*d);
        if (nn.empty()) fail("no neighbouring points to detect a cell size");
        // The upper median: with four distances this is the third smallest.
        auto mid = nn.begin() + static_cast<std::ptrdiff_t>(nn.size() / 2);
        std::nth_element(nn.begin(), mid, nn.end());
        base = *mid;
    }
    // Also rejects a nominal cell that is NaN, infinite, zero or negative.
    if (!std::isfinite(base) || !(base > 0)) fail("could not detect a positive cell size");

    constexpr std::size_t kBins = 240;
    // 1.4 lies just below sqrt(2), which keeps diagonals of a square cell out. For base 25 the
    // reach is 35, a diagonal measures 35.36, and a step of 25 falls into bin 171.
    const double reach = 1.4 * base;
    std::array<std::uint64_t, kBins> counts{};
    std::array<double, kBins> sums{};
    for (std::size_t q = 0; q < nodes.size(); ++q) {
        const Node& n = nodes[q];
        index.nearest_to_node(q, 6, hits);
        for (const auto& h : hits) {
            const Node& m = nodes[h.index];
            double d = std::hypot(m[0] - n[0], m[1] - n[1]);
            if (d > 0 && d <= reach) {
                // A distance equal to reach computes bin 240, one past the end, hence the clamp.
                auto bin = std::min<std::size_t>(static_cast<std::size_t>(std::floor(d / reach * kBins)), kBins - 1);
                ++counts[bin];
                sums[bin] += d;
            }
        }
    }
    std::size_t best = modal_bin(counts);
    if (counts[best] == 0) fail("could not detect a cell size from neighbour steps");
    // Averaging the steps themselves gives a result finer than the bin width.
    return sums[best] / static_cast<double>(counts[best]);
}

// Averages the directions of neighbour steps modulo 90 degrees. Multiplying each angle by four
// makes the four lattice directions coincide, so their unit vectors add up instead of cancelling.
// Steps at 30, 120, 210 and 300 degrees all become 120, and a quarter of that gives 30.
double detect_azimuth(const NodeIndex& index, std::span<const Node> nodes, double cell) {
    // The band around the cell leaves out the diagonals of a square cell, at 1.41 cells, which
    // would pull the angle by 45 degrees.
    const double lo = 0.7 * cell;
    const double hi = 1.3 * cell;
    double c = 0;
    double s = 0;
    std::uint64_t counted = 0;
    std::vector<NodeHit> hits;
    hits.reserve(16);
    for (std::size_t q = 0; q < nodes.size(); ++q) {
        const Node& n = nodes[q];
        index.nearest_to_node(q, 5, hits);
        for (const auto& h : hits) {
            const Node& m = nodes[h.index];
            double dx = m[0] - n[0];
            double dy = m[1] - n[1];
            double d = std::hypot(dx, dy);
            if (d >= lo && d <= hi) {
                double theta = std::atan2(dy, dx);
                c += std::cos(4 * theta);
                s += std::sin(4 * theta);
                ++counted;
            }
        }
    }
    if (counted == 0) fail("could not detect a grid azimuth: no neighbour steps near the detected cell");
    // Radians between -pi/4 and pi/4, so a grid turned by 120 degrees is reported as 30.
    return std::atan2(s, c) * 0.25;
}

// For each node, finds the nearest step forward and backward along u and v and lets each one found
// vote in that axis's histogram. The mean of the fullest bin is the step of that axis. u and v
// must be perpendicular unit vectors, since projections on them are used as lengths.
std::pair<double, double> detect_axis_steps(const NodeIndex& index, std::span<const Node> nodes, Node u, Node v,
                                            double cell) {
    constexpr std::size_t kBins = 512;
    constexpr std::size_t kMaxEntries = 64;
    // Most nodes find all four steps among their first few neighbours; only nodes on a
    // border need the longer walk.
    constexpr std::size_t kFirstBatch = 6;
    // Bins are 20/512 of a cell wide: for cell 10 the reach is 200, and a step of 15 falls into
    // bin 38.
    const double reach = 20 * cell;
    std::array<std::uint64_t, kBins> count_u{}, count_v{};
    std::array<double, kBins> sum_u{}, sum_v{};
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<NodeHit> hits;
    hits.reserve(kMaxEntries + 8);

    auto vote = [&](std::array<std::uint64_t, kBins>& counts, std::array<double, kBins>& sums, double m) {
        if (!std::isfinite(m)) return;
        auto bin = std::min<std::size_t>(static_cast<std::size_t>(std::floor(m / reach * kBins)), kBins - 1);
        ++counts[bin];
        sums[bin] += m;
    };

    for (std::size_t q = 0; q < nodes.size(); ++q) {
        const Node& n = nodes[q];
        // Infinity marks a direction without a neighbour, and vote skips it.
        double fu = inf, bu = inf, fv = inf, bv = inf;
        std::size_t start = 0;
        std::size_t batch = kFirstBatch;
        bool done = false;
        while (!done) {
            index.nearest_to_node(q, batch, hits);
            for (std::size_t e = start; e < hits.size(); ++e) {
                const Node& m = nodes[hits[e].index];
                double sx = m[0] - n[0];
                double sy = m[1] - n[1];
                double d = std::hypot(sx, sy);
                if (d <= 0) continue;
                // Hits are sorted by distance, so the remaining ones are out of reach too.
                if (d > reach) {
                    done = true;
                    break;
                }
                double p = sx * u[0] + sy * u[1];
                double q = sx * v[0] + sy * v[1];
                double ap = std::fabs(p);
                double aq = std::fabs(q);
                // Accepts a step within about 17 degrees of the axis. The diagonal (10, 15) of a
                // 10 x 15 cell fails both this test and the next, so it counts for neither axis.
                if (aq <= 0.3 * ap && p != 0) {
                    double& mn = p > 0 ? fu : bu;
                    if (ap < mn) mn = ap;
                }
                if (ap <= 0.3 * aq && q != 0) {
                    double& mn = q > 0 ? fv : bv;
                    if (aq < mn) mn = aq;
                }
                if (fu < inf && bu < inf && fv < inf && bv < inf) {
                    done = true;
                    break;
                }
            }
            if (done || hits.size() < batch || batch >= kMaxEntries) break;
            // The longer list begins with the hits already examined, so the second round resumes
            // after them.
            start = hits.size();
            batch = kMaxEntries;
        }
        vote(count_u, sum_u, fu);
        vote(count_u, sum_u, bu);
        vote(count_v, sum_v, fv);
        vote(count_v, sum_v, bv);
    }
    std::size_t bu_bin = modal_bin(count_u);
    std::size_t bv_bin = modal_bin(count_v);
    // Nodes in a single row leave one histogram empty, which ends here rather than in a division
    // by zero.
    if (count_u[bu_bin] == 0 || count_v[bv_bin] == 0) fail("could not detect a step along both grid axes");
    return {sum_u[bu_bin] / static_cast<double>(count_u[bu_bin]), sum_v[bv_bin] / static_cast<double>(count_v[bv_bin])};
}

}  // namespace revazuv::topology
