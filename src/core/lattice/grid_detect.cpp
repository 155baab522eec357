#include "core/lattice/grid_detect.hpp"
#include "toolkit/foundation/cancel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include "core/lattice/huge_pages.hpp"
#include "foundation/error.hpp"

namespace revazuv::topology {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

template <class Range, class Get>
DistinctNodes distinct_impl(const Range& points, Get get) {
    DistinctNodes out;
    const std::size_t n = points.size();
    reserve_huge(out.nodes, n);
    reserve_huge(out.z, n);
    // Open-addressing set of node indices keyed by the bit patterns of (x, y). A slot
    // holds node index + 1 in its low 40 bits (0 when free) and the top 24 bits of the
    // key's hash above them, so a probe past another key reads no node. Capacity at
    // least twice the point count.
    constexpr int kIndexBits = 40;
    constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
    std::size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    std::vector<std::uint64_t> slots;
    reserve_huge(slots, cap);
    slots.assign(cap, 0);
    const std::size_t mask = cap - 1;
    // With as many points as the slots can number, the tag bits hold nothing.
    const bool tagged = n < kIndexMask;
    auto hash_of = [](double x, double y) {
        return mix64(std::bit_cast<std::uint64_t>(x) ^ mix64(std::bit_cast<std::uint64_t>(y)));
    };
    // The slots are far apart in memory: ask for the slot of the point a few places
    // ahead while this one is probed.
    constexpr std::size_t kAhead = 8;
    auto it = std::begin(points);
    auto ahead = it;
    for (std::size_t a = 0; a < std::min(kAhead, n); ++a, ++ahead) {
        auto [ax, ay, az] = get(*ahead);
        __builtin_prefetch(slots.data() + (static_cast<std::size_t>(hash_of(ax, ay)) & mask));
    }
    for (std::size_t k = 0; k < n; ++k, ++it) {
        if (k + kAhead < n) {
            auto [ax, ay, az] = get(*ahead);
            __builtin_prefetch(slots.data() + (static_cast<std::size_t>(hash_of(ax, ay)) & mask));
            ++ahead;
        }
        auto [x, y, z] = get(*it);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const std::uint64_t bx = std::bit_cast<std::uint64_t>(x);
        const std::uint64_t by = std::bit_cast<std::uint64_t>(y);
        const std::uint64_t h = hash_of(x, y);
        const std::uint64_t tag = tagged ? (h >> kIndexBits) << kIndexBits : 0;
        std::size_t s = static_cast<std::size_t>(h) & mask;
        bool found = false;
        while (slots[s] != 0) {
            if ((slots[s] & ~kIndexMask) == tag) {
                const Node& m = out.nodes[(slots[s] & kIndexMask) - 1];
                if (std::bit_cast<std::uint64_t>(m[0]) == bx && std::bit_cast<std::uint64_t>(m[1]) == by) {
                    found = true;
                    break;
                }
            }
            s = (s + 1) & mask;
        }
        if (found) {
            if (std::bit_cast<std::uint64_t>(out.z[(slots[s] & kIndexMask) - 1]) == std::bit_cast<std::uint64_t>(z))
                ++out.coincident_dropped;
            else
                ++out.coincident_ambiguous;
            continue;
        }
        out.nodes.push_back({x, y});
        out.z.push_back(z);
        slots[s] = tag | out.nodes.size();
    }
    return out;
}

[[noreturn]] void fail(const char* msg) { throw GeoError::geometry_inference(msg); }

// A histogram of counts and sums. Votes in a row often fall in the same bin (a lattice
// gives one step length over and over): that bin's sum is kept in a register while
// they do, rather than stored and reloaded on every vote. The additions are the same,
// in the same order.
template <std::size_t N>
class BinSums {
public:
    void add(std::size_t bin, double v) noexcept {
        if (bin != open_) {
            flush();
            open_ = bin;
            sum_ = sums_[bin];
        }
        sum_ += v;
        ++counts_[bin];
    }
    // The votes gen(add) casts through add(bin, v), with the open bin, its sum and its
    // count kept in locals for the whole run rather than in the object: a vote then
    // waits for the previous addition only, not for its store and reload as well. The
    // same additions in the same order as add().
    template <class Gen>
    void add_run(Gen&& gen) {
        flush();
        std::size_t open = N;
        double sum = 0;
        std::uint64_t run = 0;
        auto close = [&] {
            if (open < N) {
                sums_[open] = sum;
                counts_[open] += run;
            }
        };
        gen([&](std::size_t bin, double v) {
            if (bin != open) {
                close();
                open = bin;
                sum = sums_[bin];
                run = 0;
            }
            sum += v;
            ++run;
        });
        close();
    }
    const std::array<std::uint64_t, N>& counts() noexcept {
        flush();
        return counts_;
    }
    const std::array<double, N>& sums() noexcept {
        flush();
        return sums_;
    }

private:
    void flush() noexcept {
        if (open_ < N) sums_[open_] = sum_;
        open_ = N;
    }
    std::array<std::uint64_t, N> counts_{};
    std::array<double, N> sums_{};
    std::size_t open_ = N;
    double sum_ = 0;
};

// Index of the fullest bin; among equal counts the highest index wins.
template <std::size_t N>
std::size_t modal_bin(const std::array<std::uint64_t, N>& counts) {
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

namespace {

// One node as the box queries return it. Left uninitialised when default-constructed
// (the bucket grid sizes its entries before it fills every one).
struct Entry {
    Entry() noexcept {}  // NOLINT: no initialisation, on purpose
    Entry(double x_, double y_, std::uint64_t index_) noexcept : x(x_), y(y_), index(index_) {}
    double x, y;
    std::uint64_t index;
};

// Uniform bucket grid over the nodes' bounding box: the entries sorted by bucket,
// ascending node index within a bucket, and each bucket's first entry. The buckets are
// stored tile by tile (8 x 8 buckets, row-major inside a tile and tiles row-major), so
// the searches around nearby points, whichever way a loop over them runs, keep reading
// the same few tiles of memory rather than a few far-apart rows of the whole grid.
struct BucketGrid {
    static constexpr std::size_t kTileBits = 3;
    static constexpr std::size_t kTileMask = (std::size_t{1} << kTileBits) - 1;
    double xmin = 0, ymin = 0, inv = 0;  // inv: buckets per model unit
    double xmax = 0, ymax = 0;           // the nodes' bounding box with xmin, ymin
    double margin = 0;  // rounding allowance of bucket positions, in buckets
    bool coherent = false;  // the node order itself is spatially coherent
    std::size_t nx = 0, ny = 0;
    std::size_t tiles_x = 0;  // tiles per row of tiles
    std::vector<std::uint32_t> start;  // one offset into entries per stored bucket, and the end
    std::vector<Entry> entries;

    // Storage position of bucket (row r, column c).
    std::size_t slot(std::size_t r, std::size_t c) const noexcept {
        return ((((r >> kTileBits) * tiles_x + (c >> kTileBits)) << kTileBits | (r & kTileMask)) << kTileBits) |
               (c & kTileMask);
    }

    // Bucket column or row of a coordinate. Monotone in v, so a box's end buckets
    // bracket the buckets of every node inside it; NaN goes to bucket 0 and matches
    // no node.
    static std::size_t bucket(double v, double lo, double inv, std::size_t count) noexcept {
        // floor() is left out: for t >= 0 the conversion truncates to the same integer,
        // and t >= count - 1 exactly when floor(t) is.
        const double t = (v - lo) * inv;
        if (!(t >= 0)) return 0;
        if (t >= static_cast<double>(count - 1)) return count - 1;
        return static_cast<std::size_t>(t);
    }

    // Bucket columns [c0, c1] and rows [r0, r1] covering the box [x0, x1] x [y0, y1].
    struct BucketBox {
        std::size_t c0, c1, r0, r1;
    };
    BucketBox box_buckets(double x0, double y0, double x1, double y1) const noexcept {
        return {bucket(x0, xmin, inv, nx), bucket(x1, xmin, inv, nx), bucket(y0, ymin, inv, ny),
                bucket(y1, ymin, inv, ny)};
    }

    // Every node of buckets [c0, c1] of row r, through f(entry).
    template <class F>
    void each_in_row(std::size_t r, std::size_t c0, std::size_t c1, F&& f) const {
        // The buckets of a row that share a tile are stored one after the other.
        for (std::size_t c = c0; c <= c1;) {
            const std::size_t last = std::min(c1, c | kTileMask);
            const std::size_t s = slot(r, c);
            for (std::uint32_t e = start[s], end = start[s + (last - c) + 1]; e < end; ++e) f(entries[e]);
            c = last + 1;
        }
    }

    // Every node of the ring of buckets at Chebyshev distance `ring` from bucket
    // (bx, by), clipped to the grid, through f(entry). Ring 0 is the bucket itself.
    template <class F>
    void each_in_ring(std::size_t bx, std::size_t by, std::size_t ring, F&& f) const {
        const std::ptrdiff_t x0 = std::ptrdiff_t(bx) - std::ptrdiff_t(ring), x1 = std::ptrdiff_t(bx + ring);
        const std::ptrdiff_t y0 = std::ptrdiff_t(by) - std::ptrdiff_t(ring), y1 = std::ptrdiff_t(by + ring);
        const std::size_t c0 = std::size_t(std::max<std::ptrdiff_t>(x0, 0));
        const std::size_t c1 = std::size_t(std::min<std::ptrdiff_t>(x1, std::ptrdiff_t(nx) - 1));
        const std::size_t r0 = std::size_t(std::max<std::ptrdiff_t>(y0, 0));
        const std::size_t r1 = std::size_t(std::min<std::ptrdiff_t>(y1, std::ptrdiff_t(ny) - 1));
        if (c0 > c1 || r0 > r1) return;
        for (std::size_t r = r0; r <= r1; ++r) {
            if (std::ptrdiff_t(r) == y0 || std::ptrdiff_t(r) == y1) {
                each_in_row(r, c0, c1, f);
            } else {
                if (x0 >= 0) each_in_row(r, c0, c0, f);
                if (x1 < std::ptrdiff_t(nx) && (x1 != x0)) each_in_row(r, c1, c1, f);
            }
        }
    }

    // Whether the square of buckets within `ring` of (bx, by) covers the whole grid.
    bool covers(std::size_t bx, std::size_t by, std::size_t ring) const noexcept {
        return bx <= ring && by <= ring && bx + ring >= nx - 1 && by + ring >= ny - 1;
    }

    // A squared distance s2 such that every node at squared distance at most s2 from
    // (x, y) lies in the square of buckets within `ring` of (bx, by): the distance to
    // the square's nearest open side, shrunk by a margin that covers the rounding of
    // the bucket arithmetic. Negative when no distance is safe yet; infinite when the
    // square covers the grid.
    double safe_dist2(double x, double y, std::size_t bx, std::size_t by, std::size_t ring) const noexcept {
        const double inf = std::numeric_limits<double>::infinity();
        const double fx = (x - xmin) * inv, fy = (y - ymin) * inv;
        double s = inf;
        if (bx > ring) s = std::min(s, fx - double(bx - ring));
        if (bx + ring < nx - 1) s = std::min(s, double(bx + ring + 1) - fx);
        if (by > ring) s = std::min(s, fy - double(by - ring));
        if (by + ring < ny - 1) s = std::min(s, double(by + ring + 1) - fy);
        if (s == inf) return inf;
        s -= margin + 1e-13 * (std::fabs(x) + std::fabs(y)) * inv;
        if (!(s > 0)) return -1;
        const double d = s / inv;
        return d * d * (1 - 1e-12);
    }

    // Every node in the closed box [x0, x1] x [y0, y1], bucket by bucket.
    void query(double x0, double y0, double x1, double y1, std::vector<Entry>& out) const {
        const auto [c0, c1, r0, r1] = box_buckets(x0, y0, x1, y1);
        for (std::size_t r = r0; r <= r1; ++r)
            each_in_row(r, c0, c1, [&](const Entry& v) {
                if (v.x >= x0 && v.x <= x1 && v.y >= y0 && v.y <= y1) out.push_back(v);
            });
    }
};

// The nodes' bounding box, as make_grid finds it.
struct NodeBox {
    double xmin, ymin, xmax, ymax;
    void add(const Node& p) noexcept {
        xmin = std::min(xmin, p[0]);
        xmax = std::max(xmax, p[0]);
        ymin = std::min(ymin, p[1]);
        ymax = std::max(ymax, p[1]);
    }
};

// What make_grid can do besides for the distinct-node search: take the bounding box of
// the nodes (all finite) from the caller, and find each node's first earlier node with
// the same (x, y) bits as it places the nodes in their buckets (first_of[k], left as
// it is for a node with no earlier twin; sized and filled with `none` on the first).
struct GridExtras {
    const NodeBox* box = nullptr;
    std::vector<std::uint32_t>* first_of = nullptr;
    std::uint32_t none = 0;
};

// A bucket grid over the nodes when they spread evenly enough for box queries to
// touch few buckets and few entries per bucket; none otherwise (the R-tree serves).
std::optional<BucketGrid> make_grid(std::span<const Node> nodes, const GridExtras& extras = {}) {
    const std::size_t n = nodes.size();
    if (n < 64 || n >= std::numeric_limits<std::uint32_t>::max() / 8) return std::nullopt;
    NodeBox box{nodes[0][0], nodes[0][1], nodes[0][0], nodes[0][1]};
    if (extras.box) {
        box = *extras.box;
    } else {
        for (const Node& p : nodes) {
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
            box.add(p);
        }
    }
    const double xmin = box.xmin, ymin = box.ymin, xmax = box.xmax, ymax = box.ymax;
    const double w = xmax - xmin, h = ymax - ymin;
    // About one node per bucket when they cover the box evenly.
    const double side = std::sqrt(w * h / static_cast<double>(n));
    if (!(side > 0) || !std::isfinite(side) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    BucketGrid g;
    g.xmin = xmin;
    g.ymin = ymin;
    g.inv = 1 / side;
    const double cols = std::floor(w * g.inv) + 1, rows = std::floor(h * g.inv) + 1;
    if (!(cols * rows <= 4.0 * static_cast<double>(n))) return std::nullopt;
    // Bucket positions (v - xmin) * inv are rounded a few ulps of the coordinates off
    // the exact ones; a generous allowance keeps the ring searches' bounds safe.
    g.margin = 1e-7 + 1e-13 * (std::fabs(xmin) + std::fabs(ymin) + std::fabs(xmax) + std::fabs(ymax)) * g.inv;
    g.nx = static_cast<std::size_t>(cols);
    g.ny = static_cast<std::size_t>(rows);
    g.tiles_x = (g.nx + BucketGrid::kTileMask) >> BucketGrid::kTileBits;
    const std::size_t tiles_y = (g.ny + BucketGrid::kTileMask) >> BucketGrid::kTileBits;
    // Storage position of each node's bucket (every one written before it is read).
    const auto cell = std::make_unique_for_overwrite<std::uint32_t[]>(n);
    advise_huge_pages(cell.get(), n * sizeof(std::uint32_t));
    g.start.assign((g.tiles_x * tiles_y << (2 * BucketGrid::kTileBits)) + 1, 0);
    // Whether the nodes already come in a spatially coherent order (a lattice read
    // row by row, say): then per-node loops run best in node order.
    std::size_t close = 0;
    std::int64_t prev_r = 0, prev_c = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t r = BucketGrid::bucket(nodes[k][1], ymin, g.inv, g.ny);
        const std::size_t c = BucketGrid::bucket(nodes[k][0], xmin, g.inv, g.nx);
        const std::size_t at = g.slot(r, c);
        cell[k] = static_cast<std::uint32_t>(at);
        ++g.start[at + 1];
        const std::int64_t dc = prev_c - std::int64_t(c), dr = prev_r - std::int64_t(r);
        close += k > 0 && (dc >= -2 && dc <= 2 && dr >= -2 && dr <= 2);
        prev_r = std::int64_t(r);
        prev_c = std::int64_t(c);
    }
    g.coherent = close * 4 >= 3 * (n - 1);
    // Crowded buckets make every query slow: the sum of squared bucket sizes is the
    // work of querying each node's own bucket once.
    double crowding = 0;
    for (std::size_t b = 1; b < g.start.size(); ++b) crowding += double(g.start[b]) * double(g.start[b]);
    if (crowding > 8.0 * static_cast<double>(n)) return std::nullopt;
    for (std::size_t b = 1; b < g.start.size(); ++b) g.start[b] += g.start[b - 1];
    reserve_huge(g.entries, n);
    g.entries.resize(n);
    std::vector<std::uint32_t> fill(g.start.begin(), g.start.end() - 1);
    if (std::vector<std::uint32_t>* first_of = extras.first_of) {
        // A bucket's entries come in ascending node order, so the first of the entries
        // already placed in it with the same bits is the node's first occurrence (an
        // earlier twin of that one would come before it).
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t b = cell[k];
            const std::uint64_t bx = std::bit_cast<std::uint64_t>(nodes[k][0]);
            const std::uint64_t by = std::bit_cast<std::uint64_t>(nodes[k][1]);
            for (std::uint32_t e = g.start[b]; e < fill[b]; ++e)
                if (std::bit_cast<std::uint64_t>(g.entries[e].x) == bx &&
                    std::bit_cast<std::uint64_t>(g.entries[e].y) == by) {
                    if (first_of->empty()) first_of->assign(n, extras.none);
                    (*first_of)[k] = static_cast<std::uint32_t>(g.entries[e].index);
                    break;
                }
            g.entries[fill[b]++] = Entry{nodes[k][0], nodes[k][1], k};
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) g.entries[fill[cell[k]]++] = Entry{nodes[k][0], nodes[k][1], k};
    }
    g.xmax = xmax;
    g.ymax = ymax;
    return g;
}

}  // namespace

// Orders hits by (distance, node index): the order of every nearest-neighbour sequence.
struct HitLess {
    bool operator()(const NodeHit& a, const NodeHit& b) const noexcept {
        return a.dist2 < b.dist2 || (a.dist2 == b.dist2 && a.index < b.index);
    }
};
constexpr HitLess hit_less_fn{};

namespace {

// What the axis-step search makes of one step (sx, sy) from a node.
enum : int { kStepZero = -3, kStepBeyond = -2, kStepNone = -1 };
struct StepClass {
    int cls;       // 0..3 (forward u, backward u, forward v, backward v), or a kStep* value
    double value;  // |p| or |q| in a cone (anything otherwise)
};

// A zero step is the node itself (or its signed-zero twin); a step longer than reach
// ends the sequence; a step within 0.3 of an axis lies in that axis's cone in its
// direction. At most one cone holds (both would need |p| = |q| = 0).
[[gnu::always_inline]] inline StepClass classify_step(double sx, double sy, const AxisCones& k) {
    if (sx == 0 && sy == 0) return {kStepZero, 0};
    if (compare_length(sx, sy, k.reach) == LengthOrder::Greater) return {kStepBeyond, 0};
    const double p = sx * k.u[0] + sy * k.u[1];
    const double q = sx * k.v[0] + sy * k.v[1];
    const double ap = std::fabs(p), aq = std::fabs(q);
    // Worked out without branches: which cone a step falls in follows no pattern.
    const bool in_u = (aq <= 0.3 * ap) & (p != 0);
    const bool in_v = !in_u & (ap <= 0.3 * aq) & (q != 0);
    const int cls = kStepNone + int(in_u) * (1 + int(!(p > 0))) + int(in_v) * (3 + int(!(q > 0)));
    return {cls, in_u ? ap : aq};
}

// One entry of a node's walk, classified: lowers the minimum of its cone. False when
// the walk ends there (a step beyond reach, or all four minima found); a zero step
// changes nothing.
[[gnu::always_inline]] inline bool walk_entry(int cls, double value, double* mins) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (cls == kStepBeyond) return false;
    if (cls >= 0 && value < mins[cls]) mins[cls] = value;
    return !(mins[0] < inf && mins[1] < inf && mins[2] < inf && mins[3] < inf);
}

}  // namespace

// Numbered step vectors of the cached first entries (see first_steps()).
struct NodeIndex::FirstSteps {
    std::vector<std::uint16_t> ids;  // kFirstCached per node, the first `count[q]` used
    const std::uint8_t* count = nullptr;  // entries per node (the cache's own counts)
    std::vector<Node> step;  // step vector of each number, in order of first appearance
};

struct NodeIndex::Impl {
    BTree tree;
    std::optional<BucketGrid> grid;
    std::span<const Node> nodes;
    // First kCached nearest-neighbour entries of every node, filled on first use.
    static constexpr std::size_t kCached = 6;
    // Left uninitialised: only the first cache_count[q] entries of node q are written
    // and read.
    mutable std::unique_ptr<std::uint32_t[]> cache;
    mutable std::vector<std::uint8_t> cache_count;
    mutable bool cache_built = false;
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
    mutable std::array<const Entry*, kSmallK> small_best{};
    mutable std::array<double, kSmallK> small_d2{};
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
            const std::uint32_t r = static_cast<std::uint32_t>(_mm_cvtsi128_si64(acc) +
                                                               _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#else
            std::uint32_t r = 0;
            for (std::size_t b = 0; b < padded; ++b) r += d2[b] < da;
#endif
            less[a] = r;
            const std::uint64_t bitr = std::uint64_t{1} << r;
            shared |= seen & bitr;
            seen |= bitr;
        }
        for (std::size_t a = 0; a < n; ++a) {
            std::size_t rank = less[a];
            if (rank >= k) continue;
            if ((shared >> rank) & 1)
                for (std::size_t b = 0; b < n; ++b) rank += (less[b] == less[a]) & (at[b]->index < at[a]->index);
            if (rank < k) {
                small_best[rank] = at[a];
                small_d2[rank] = d2[a];
            }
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
            const auto to = all ? cand.end()
                                : std::partition(from, cand.end(), [s2](const PlacedHit& h) { return h.hit.dist2 <= s2; });
            std::sort(from, to, [](const PlacedHit& a, const PlacedHit& b) { return hit_less_fn(a.hit, b.hit); });
            for (auto it = from; it != to; ++it) {
                if (emitted == max || !visit(it->hit, it->at)) return;
                ++emitted;
            }
            if (all || emitted == max) return;
        }
    }

    // One entry gathered by cone_minima: its key (squared distance, node index), its
    // class (a cone, the node itself, beyond reach or none) and value.
    struct ConeHit {
        double d2;
        double value;
        std::uint64_t index;
        std::int64_t slot;  // class + 3
    };
    mutable std::vector<ConeHit> cone_hits;
    mutable std::ptrdiff_t cone_ring_mean = 0;
    mutable std::vector<Entry> cone_ring_entries;
    mutable std::vector<double> cone_d2;
    mutable std::vector<std::uint32_t> cone_ties;

    // NodeIndex::cone_minima on the bucket grid, from (x, y); false (nothing done) when
    // squared distances across the nodes' box could overflow.
    //
    // A square of buckets is gathered (about as wide as recent queries needed) and then
    // grown ring by ring; each entry is classified as it comes and the smallest squared
    // distance of each cone and of the entries beyond reach is kept. After each step the entries within the square's
    // safe distance are a complete prefix of the sequence; the walk's stop lies in it
    // once it holds the first stop entry or the first entry of all four classes (a class
    // whose first entry lies beyond the prefix comes after the prefix's stop entry), or
    // once it holds `max` entries. The minima are then one pass over the gathered
    // entries: those before the stop, counted to check the cap (entries at exactly the
    // stop's distance are ordered by node index apart). Only when the cap cuts the walk
    // short are the first `max` entries picked out (nth_element on the distances).
    bool cone_minima(double x, double y, std::size_t max, const AxisCones& cones, double* mins) const {
        const BucketGrid& g = *grid;
        constexpr double inf = std::numeric_limits<double>::infinity();
        constexpr std::int64_t kStop = 1, kFirstClass = 3;
        {
            const double w = g.xmax - g.xmin, h = g.ymax - g.ymin;
            if (!(w * w + h * h < 1e300)) return false;
        }
        const std::size_t bx = BucketGrid::bucket(x, g.xmin, g.inv, g.nx);
        const std::size_t by = BucketGrid::bucket(y, g.ymin, g.inv, g.ny);
        std::vector<ConeHit>& c = cone_hits;
        if (c.size() < 256) c.resize(256);
        std::size_t n = 0;
        // Smallest squared distance of the stop entries and of each class (every squared
        // distance is finite, so infinity means none yet).
        double m_stop = inf, m0 = inf, m1 = inf, m2 = inf, m3 = inf;
        // compare_length decides on the squared length alone (no hypot) unless a squared
        // distance lies within its narrow band around reach squared.
        const bool plain_reach = cones.reach >= 1e-150 && cones.reach <= 1e150;
        const double r2 = cones.reach * cones.reach;
        const double r2lo = r2 * (1 - 1e-9), r2hi = r2 * (1 + 1e-9);
        // Classifies entries e[0, count) into c[n...] and lowers the minima. Everything
        // the loop updates or reads is copied into locals first: the stores into the hits
        // could otherwise alias it, and the compiler would reload it for every entry.
        auto classify = [&](const Entry* e, std::size_t count) {
            if (n + count > c.size()) c.resize(2 * (n + count));
            ConeHit* out = c.data() + n;
            const AxisCones cl = cones;
            const double qx = x, qy = y;
            double ms = m_stop, a0 = m0, a1 = m1, a2 = m2, a3 = m3;
            auto one = [&](std::size_t k) {
                const double dx = e[k].x - qx, dy = e[k].y - qy;
                const double d2 = dx * dx + dy * dy;
                const StepClass st = classify_step(dx, dy, cl);
                std::int64_t s = st.cls + 3;
                // A class value that is not finite lowers no minimum and opens nothing.
                if (st.cls >= 0 && !(st.value < inf)) [[unlikely]] s = 2;
                out[k] = ConeHit{d2, st.value, e[k].index, s};
                const double ds = s == kStop ? d2 : inf, d0 = s == kFirstClass ? d2 : inf;
                const double d1 = s == kFirstClass + 1 ? d2 : inf, dd2 = s == kFirstClass + 2 ? d2 : inf;
                const double d3 = s == kFirstClass + 3 ? d2 : inf;
                ms = ds < ms ? ds : ms;
                a0 = d0 < a0 ? d0 : a0;
                a1 = d1 < a1 ? d1 : a1;
                a2 = dd2 < a2 ? dd2 : a2;
                a3 = d3 < a3 ? d3 : a3;
            };
            std::size_t k = 0;
#if defined(__SSE2__)
            if (plain_reach) {
                // Two entries at a time, with exactly classify_step's arithmetic; a pair
                // with a squared distance in compare_length's band (or a value that is not
                // finite) goes through classify_step itself.
                const __m128d vqx = _mm_set1_pd(qx), vqy = _mm_set1_pd(qy);
                const __m128d ux = _mm_set1_pd(cl.u[0]), uy = _mm_set1_pd(cl.u[1]);
                const __m128d vx = _mm_set1_pd(cl.v[0]), vy = _mm_set1_pd(cl.v[1]);
                const __m128d lo = _mm_set1_pd(r2lo), hi = _mm_set1_pd(r2hi), k03 = _mm_set1_pd(0.3);
                const __m128d zero = _mm_setzero_pd(), vinf = _mm_set1_pd(inf);
                const __m128d absmask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
                __m128d vms = vinf, v0 = vinf, v1 = vinf, v2 = vinf, v3 = vinf;
                auto lower = [&](__m128d& m, __m128d mask, __m128d d2) {
                    m = _mm_min_pd(_mm_or_pd(_mm_and_pd(mask, d2), _mm_andnot_pd(mask, vinf)), m);
                };
                for (; k + 2 <= count; k += 2) {
                    const __m128d pa = _mm_loadu_pd(&e[k].x), pb = _mm_loadu_pd(&e[k + 1].x);
                    const __m128d dx = _mm_sub_pd(_mm_unpacklo_pd(pa, pb), vqx);
                    const __m128d dy = _mm_sub_pd(_mm_unpackhi_pd(pa, pb), vqy);
                    const __m128d d2 = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
                    const __m128d zs = _mm_and_pd(_mm_cmpeq_pd(dx, zero), _mm_cmpeq_pd(dy, zero));
                    const __m128d far = _mm_andnot_pd(zs, _mm_cmpgt_pd(d2, hi));
                    const __m128d unsure = _mm_andnot_pd(zs, _mm_and_pd(_mm_cmpge_pd(d2, lo), _mm_cmple_pd(d2, hi)));
                    const __m128d p = _mm_add_pd(_mm_mul_pd(dx, ux), _mm_mul_pd(dy, uy));
                    const __m128d q = _mm_add_pd(_mm_mul_pd(dx, vx), _mm_mul_pd(dy, vy));
                    const __m128d ap = _mm_and_pd(p, absmask), aq = _mm_and_pd(q, absmask);
                    const __m128d in_u = _mm_and_pd(_mm_cmple_pd(aq, _mm_mul_pd(k03, ap)), _mm_cmpneq_pd(p, zero));
                    const __m128d in_v = _mm_andnot_pd(
                        in_u, _mm_and_pd(_mm_cmple_pd(ap, _mm_mul_pd(k03, aq)), _mm_cmpneq_pd(q, zero)));
                    const __m128d live = _mm_andnot_pd(_mm_or_pd(zs, far), _mm_cmpeq_pd(zero, zero));
                    const __m128d pos_p = _mm_cmpgt_pd(p, zero), pos_q = _mm_cmpgt_pd(q, zero);
                    const __m128d cu = _mm_and_pd(live, in_u), cv = _mm_and_pd(live, in_v);
                    const __m128d c0 = _mm_and_pd(cu, pos_p), c1 = _mm_andnot_pd(pos_p, cu);
                    const __m128d c2 = _mm_and_pd(cv, pos_q), c3 = _mm_andnot_pd(pos_q, cv);
                    const __m128d value = _mm_or_pd(_mm_and_pd(in_u, ap), _mm_andnot_pd(in_u, aq));
                    const __m128d odd = _mm_or_pd(unsure, _mm_and_pd(_mm_or_pd(cu, cv), _mm_cmpnlt_pd(value, vinf)));
                    if (_mm_movemask_pd(odd) != 0) [[unlikely]] {
                        one(k);
                        one(k + 1);
                        continue;
                    }
                    lower(vms, far, d2);
                    lower(v0, c0, d2);
                    lower(v1, c1, d2);
                    lower(v2, c2, d2);
                    lower(v3, c3, d2);
                    const int bz = _mm_movemask_pd(zs), bf = _mm_movemask_pd(far);
                    const int b0 = _mm_movemask_pd(c0), b1 = _mm_movemask_pd(c1);
                    const int b2 = _mm_movemask_pd(c2), b3 = _mm_movemask_pd(c3);
                    // Slot: 0 zero, 1 stop, 2 none, 3 + cone.
                    // Lane 0 in the low four bits, lane 1 in the next four.
                    auto spread = [](int b) { return (b & 1) | ((b & 2) << 3); };
                    const int slot = 2 * 0x11 - 2 * spread(bz) - spread(bf) + spread(b0) + 2 * spread(b1) +
                                     3 * spread(b2) + 4 * spread(b3);
                    out[k] = ConeHit{_mm_cvtsd_f64(d2), _mm_cvtsd_f64(value), e[k].index, slot & 0xf};
                    out[k + 1] = ConeHit{_mm_cvtsd_f64(_mm_unpackhi_pd(d2, d2)),
                                            _mm_cvtsd_f64(_mm_unpackhi_pd(value, value)), e[k + 1].index, slot >> 4};
                }
                auto fold = [](__m128d m, double& into) {
                    const double l0 = _mm_cvtsd_f64(m), l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(m, m));
                    into = std::min(into, std::min(l0, l1));
                };
                fold(vms, ms);
                fold(v0, a0);
                fold(v1, a1);
                fold(v2, a2);
                fold(v3, a3);
            }
#endif
            for (; k < count; ++k) one(k);
            m_stop = ms;
            m0 = a0;
            m1 = a1;
            m2 = a2;
            m3 = a3;
            n += count;
        };
        // The entries of a ring are copied together first, then classified in one go.
        std::vector<Entry>& ring_entries = cone_ring_entries;
        std::size_t ring_n = 0;
        auto take_run = [&](std::uint32_t from, std::uint32_t to) {
            const std::size_t count = to - from;
            if (ring_n + count > ring_entries.size()) ring_entries.resize(2 * (ring_n + count));
            // A few entries at a time: a plain loop beats a call to memmove.
            const Entry* src = g.entries.data() + from;
            Entry* dst = ring_entries.data() + ring_n;
            for (std::size_t k = 0; k < count; ++k) dst[k] = src[k];
            ring_n += count;
        };
        auto flush = [&] {
            classify(ring_entries.data(), ring_n);
            ring_n = 0;
        };
        // Buckets [c0, c1] of row r, split where the storage leaves a tile.
        auto take_row = [&](std::size_t r, std::size_t c0, std::size_t c1) {
            for (std::size_t col = c0; col <= c1;) {
                const std::size_t last = std::min(c1, col | BucketGrid::kTileMask);
                const std::size_t sl = g.slot(r, col);
                take_run(g.start[sl], g.start[sl + (last - col) + 1]);
                col = last + 1;
            }
        };
        auto clip = [](std::ptrdiff_t v, std::size_t count) {
            return std::size_t(std::clamp<std::ptrdiff_t>(v, 0, std::ptrdiff_t(count) - 1));
        };
        const std::size_t first_ring =
            std::min(std::size_t(std::max<std::ptrdiff_t>(0, (cone_ring_mean + 4) / 16)), std::max(g.nx, g.ny));
        std::size_t ring = first_ring;
        for (std::size_t r = clip(std::ptrdiff_t(by) - std::ptrdiff_t(ring), g.ny),
                         r1 = clip(std::ptrdiff_t(by + ring), g.ny);
             r <= r1; ++r)
            take_row(r, clip(std::ptrdiff_t(bx) - std::ptrdiff_t(ring), g.nx), clip(std::ptrdiff_t(bx + ring), g.nx));
        flush();
        // The stop: its squared distance, and whether it is taken (the entry that opens
        // the last class) or not (a stop entry).
        bool has_stop = false, stop_taken = false, capped = false;
        double td2 = inf;
        for (;; ++ring) {
            const bool all = g.covers(bx, by, ring);
            const double s2 = all ? inf : g.safe_dist2(x, y, bx, by, ring);
            auto known = [&](double m) { return m < inf && m <= s2; };
            if (known(m0) && known(m1) && known(m2) && known(m3)) {
                has_stop = stop_taken = true;
                td2 = std::max(std::max(m0, m1), std::max(m2, m3));
                if (known(m_stop) && m_stop < td2) {
                    stop_taken = false;
                    td2 = m_stop;
                }
                break;
            }
            if (known(m_stop)) {
                has_stop = true;
                td2 = m_stop;
                break;
            }
            if (all) break;
            if (n >= max) {
                std::size_t final_count = 0;
                for (std::size_t e = 0; e < n; ++e) final_count += c[e].d2 <= s2;
                if (final_count >= max) {
                    capped = true;
                    break;
                }
            }
            // The next ring of buckets, clipped to the grid.
            const std::ptrdiff_t x0 = std::ptrdiff_t(bx) - std::ptrdiff_t(ring + 1), x1 = std::ptrdiff_t(bx + ring + 1);
            const std::ptrdiff_t y0 = std::ptrdiff_t(by) - std::ptrdiff_t(ring + 1), y1 = std::ptrdiff_t(by + ring + 1);
            const std::size_t c0 = clip(x0, g.nx), c1 = clip(x1, g.nx), r0 = clip(y0, g.ny), r1 = clip(y1, g.ny);
            for (std::size_t r = r0; r <= r1; ++r) {
                if (std::ptrdiff_t(r) == y0 || std::ptrdiff_t(r) == y1) {
                    take_row(r, c0, c1);
                } else {
                    if (x0 >= 0) take_row(r, c0, c0);
                    if (x1 < std::ptrdiff_t(g.nx)) take_row(r, c1, c1);
                }
            }
            flush();
        }
        // The next query starts at the ring the recent ones needed (a running mean in
        // sixteenths, rounded down from a quarter above): gathering a ring too few costs
        // one more step, a ring too many a whole ring of entries. A query that found its
        // stop needed only the rings whose safe distance reaches the stop.
        std::size_t needed = ring;
        if (has_stop)
            for (needed = 0; needed < ring && !(td2 <= g.safe_dist2(x, y, bx, by, needed));) ++needed;
        cone_ring_mean += (std::ptrdiff_t(needed) * 16 - cone_ring_mean) / 8;
        double m[8] = {inf, inf, inf, inf, inf, inf, inf, inf};
        if (has_stop) {
            // Minima over the entries nearer than the stop, counting them; the entries at
            // the stop's own distance are set apart.
            std::size_t ahead = 0;
            std::array<std::uint32_t, 16> tie;
            std::size_t ties = 0;
            for (std::size_t e = 0; e < n; ++e) {
                const ConeHit& h = c[e];
                const bool in = h.d2 < td2;
                ahead += in;
                const double val = in ? h.value : inf;
                m[h.slot] = val < m[h.slot] ? val : m[h.slot];
                if (h.d2 == td2) [[unlikely]] {
                    if (ties == tie.size()) {
                        ties = tie.size() + 1;  // too many: settled by sorting below
                        break;
                    }
                    tie[ties++] = static_cast<std::uint32_t>(e);
                }
            }
            if (ties <= tie.size()) {
                // Among the entries at the stop's distance, in index order: the first of each
                // slot, then which is the stop.
                constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
                std::uint64_t first[8];
                std::size_t at[8] = {};
                for (auto& f : first) f = kNone;
                for (std::size_t t = 0; t < ties; ++t) {
                    const ConeHit& h = c[tie[t]];
                    if (h.index < first[h.slot]) {
                        first[h.slot] = h.index;
                        at[h.slot] = tie[t];
                    }
                }
                std::size_t stop = 0;
                bool found = false;
                if (stop_taken) {
                    // The last class to open: the latest first entry among the classes whose
                    // first entry lies at this distance (the others opened before it).
                    std::uint64_t latest = 0;
                    for (std::int64_t sl = kFirstClass; sl < kFirstClass + 4; ++sl)
                        if (first[sl] != kNone && (!found || first[sl] > latest)) {
                            latest = first[sl];
                            stop = at[sl];
                            found = true;
                        }
                    // A stop entry at the same distance and of a lower index ends the walk first.
                    if (first[kStop] != kNone && first[kStop] < latest) {
                        stop = at[kStop];
                        stop_taken = false;
                    }
                } else {
                    stop = at[kStop];
                    found = first[kStop] != kNone;
                }
                if (found) {
                    const std::uint64_t ti = c[stop].index;
                    for (std::size_t t = 0; t < ties; ++t) {
                        const ConeHit& h = c[tie[t]];
                        if (h.index < ti) {
                            ++ahead;
                            m[h.slot] = std::min(m[h.slot], h.value);
                        }
                    }
                    if (stop_taken) m[c[stop].slot] = std::min(m[c[stop].slot], c[stop].value);
                    if (ahead + (stop_taken ? 1 : 0) <= max) {
                        for (int k = 0; k < 4; ++k) mins[k] = m[kFirstClass + k];
                        return true;
                    }
                }
            }
            // The walk ends at the max-th entry first (or too many entries share the
            // stop's distance): take the first entries in order.
            for (double& v : m) v = inf;
            if (ties > tie.size()) {
                // The stop in full order, from the sorted prefix.
                std::sort(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n),
                          [](const ConeHit& a, const ConeHit& b) {
                              return a.d2 < b.d2 || (a.d2 == b.d2 && a.index < b.index);
                          });
                double open[4] = {inf, inf, inf, inf};
                for (std::size_t e = 0; e < n && e < max; ++e) {
                    const ConeHit& h = c[e];
                    if (h.slot == kStop) break;
                    m[h.slot] = std::min(m[h.slot], h.value);
                    if (h.slot >= kFirstClass) open[h.slot - kFirstClass] = 0;
                    if (open[0] == 0 && open[1] == 0 && open[2] == 0 && open[3] == 0) break;
                }
                for (int k = 0; k < 4; ++k) mins[k] = m[kFirstClass + k];
                return true;
            }
            capped = true;
        }
        if (!capped && n > max) capped = true;
        if (!capped) {
            for (std::size_t e = 0; e < n; ++e) m[c[e].slot] = std::min(m[c[e].slot], c[e].value);
        } else {
            // The first `max` entries of the sequence (all of them lie in the final
            // prefix): the max-th smallest squared distance k2 is selected among the
            // distances alone; the entries nearer than k2 are in, and of those at k2 the
            // lowest indices fill the rest.
            std::vector<double>& d = cone_d2;
            d.resize(n);
            for (std::size_t e = 0; e < n; ++e) d[e] = c[e].d2;
            std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(max - 1), d.end());
            const double k2 = d[max - 1];
            std::size_t nearer = 0;
            std::vector<std::uint32_t>& at_k2 = cone_ties;
            at_k2.clear();
            for (std::size_t e = 0; e < n; ++e) {
                const ConeHit& h = c[e];
                if (h.d2 < k2) {
                    ++nearer;
                    m[h.slot] = std::min(m[h.slot], h.value);
                } else if (h.d2 == k2) {
                    at_k2.push_back(static_cast<std::uint32_t>(e));
                }
            }
            const std::size_t rest = max - nearer;
            std::nth_element(at_k2.begin(), at_k2.begin() + static_cast<std::ptrdiff_t>(rest - 1), at_k2.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return c[a].index < c[b].index; });
            for (std::size_t t = 0; t < rest; ++t) m[c[at_k2[t]].slot] = std::min(m[c[at_k2[t]].slot], c[at_k2[t]].value);
        }
        for (int k = 0; k < 4; ++k) mins[k] = m[kFirstClass + k];
        return true;
    }
};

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

template <class Range, class Get>
IndexedNodes NodeIndex::index_distinct(const Range& points, Get get) {
    const std::size_t n = points.size();
    auto separately = [&] {
        IndexedNodes r;
        r.distinct = distinct_impl(points, get);
        r.index = std::make_unique<NodeIndex>(std::span<const Node>(r.distinct.nodes));
        return r;
    };
    if (n < 64) return separately();
    DistinctNodes all;  // every point, duplicates included
    reserve_huge(all.nodes, n);
    reserve_huge(all.z, n);
    constexpr double inf = std::numeric_limits<double>::infinity();
    NodeBox box{inf, inf, -inf, -inf};
    for (const auto& p : points) {
        const auto [x, y, z] = get(p);
        if (!std::isfinite(x) || !std::isfinite(y)) return separately();
        all.nodes.push_back({x, y});
        all.z.push_back(z);
        box.add(all.nodes.back());
    }
    // Equal (x, y) bits give equal buckets: the grid finds each point's first
    // occurrence as it fills them.
    constexpr std::uint32_t kFirst = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> first_of;  // per point: its first occurrence, kFirst if itself
    std::optional<BucketGrid> grid = make_grid(all.nodes, GridExtras{&box, &first_of, kFirst});
    if (!grid) return separately();
    IndexedNodes r;
    if (first_of.empty()) {
        // No two points coincide: they are the nodes, and the grid over them the index.
        r.distinct = std::move(all);
        r.index.reset(new NodeIndex());
        Impl& m = *r.index->impl_;
        m.grid = std::move(grid);
        m.nodes = r.distinct.nodes;
        m.init_hint();
        return r;
    }
    grid.reset();
    DistinctNodes& d = r.distinct;
    reserve_huge(d.nodes, n);
    reserve_huge(d.z, n);
    for (std::size_t k = 0; k < n; ++k) {
        if (first_of[k] == kFirst) {
            d.nodes.push_back(all.nodes[k]);
            d.z.push_back(all.z[k]);
        } else if (std::bit_cast<std::uint64_t>(all.z[k]) == std::bit_cast<std::uint64_t>(all.z[first_of[k]])) {
            ++d.coincident_dropped;
        } else {
            ++d.coincident_ambiguous;
        }
    }
    r.index = std::make_unique<NodeIndex>(std::span<const Node>(d.nodes));
    return r;
}

IndexedNodes index_distinct_nodes(std::span<const Point3> points) {
    return NodeIndex::index_distinct(points, [](const Point3& p) { return std::array<double, 3>{p.x, p.y, p.z}; });
}

IndexedNodes index_distinct_nodes(std::span<const std::array<double, 3>> points) {
    return NodeIndex::index_distinct(points, [](const std::array<double, 3>& p) { return p; });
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
    if (k > Impl::kCached || !cacheable) {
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
class StepNumbering {
public:
    static constexpr std::size_t kMaxSteps = std::size_t{1} << 16;

    explicit StepNumbering(std::size_t n) : out_(std::make_unique<NodeIndex::FirstSteps>()) {
        // Reserved, not touched: a cloud whose steps do not repeat gives up early.
        reserve_huge(out_->ids, n * NodeIndex::kFirstCached);
        table_.assign(std::size_t{1} << bits_, 0);
    }

    // Numbers the steps from p to the `count` entries at(0), at(1)... of the next node
    // and appends its row. False when the steps hardly repeat or exceed 16 bits: the
    // numbering is then given up.
    template <class At>
    bool add(const Node& p, std::size_t count, At&& at) {
        const std::size_t at_row = out_->ids.size();
        out_->ids.resize(at_row + NodeIndex::kFirstCached);  // zeros past `count`
        std::uint16_t* row = out_->ids.data() + at_row;
        for (std::size_t e = 0; e < count; ++e) {
            const Node m = at(e);
            const double dx = m[0] - p[0], dy = m[1] - p[1];
            const std::uint64_t bx = std::bit_cast<std::uint64_t>(dx), by = std::bit_cast<std::uint64_t>(dy);
            // The node itself (nearly always the first entry) skips the table.
            if ((bx | by) == 0 && zero_id_ < kMaxSteps) {
                row[e] = static_cast<std::uint16_t>(zero_id_);
                continue;
            }
            std::uint32_t tag;
            std::size_t s = find(bx, by, tag);
            if (table_[s] == 0) {
                if (out_->step.size() == kMaxSteps) return false;
                table_[s] = tag | static_cast<std::uint32_t>(out_->step.size());
                out_->step.push_back({dx, dy});
                if (4 * out_->step.size() > table_.size()) {
                    grow();
                    s = find(bx, by, tag);
                }
            }
            row[e] = static_cast<std::uint16_t>(table_[s] & 0xFFFF);
            if ((bx | by) == 0) zero_id_ = row[e];
        }
        // Steps that hardly repeat (a scattered cloud) are not worth numbering: stop
        // before the table outgrows the caches.
        seen_ += count;
        return !(out_->step.size() > 4096 && 4 * out_->step.size() > seen_);
    }

    // The numbering, with the cache's counts per node.
    std::unique_ptr<NodeIndex::FirstSteps> finish(const std::uint8_t* count) {
        out_->count = count;
        return std::move(out_);
    }

private:
    // Open-addressing table of the numbers, keyed by the bits of (dx, dy). A slot holds
    // the number in its low 16 bits and, above them, a set bit and 15 bits of the key's
    // hash (0: free), so a probe past another key reads no step; the table stays
    // small enough for the first-level cache on a lattice.
    // The slot holding (bx, by), or the free slot where it goes, and the tag it has.
    std::size_t find(std::uint64_t bx, std::uint64_t by, std::uint32_t& tag) const noexcept {
        // One mixing round: by is turned by half a word first, so that a step and its
        // opposite (both sign bits flipped) do not cancel out.
        const std::uint64_t h = mix64(bx ^ std::rotl(by, 32));
        const std::size_t mask = table_.size() - 1;
        std::size_t s = static_cast<std::size_t>(h >> (64 - bits_));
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
            std::uint32_t tt;
            const std::size_t f = find(std::bit_cast<std::uint64_t>(out_->step[t][0]),
                                       std::bit_cast<std::uint64_t>(out_->step[t][1]), tt);
            table_[f] = tt | static_cast<std::uint32_t>(t);
        }
    }

    std::unique_ptr<NodeIndex::FirstSteps> out_;
    std::size_t bits_ = 12;
    std::vector<std::uint32_t> table_;
    std::size_t seen_ = 0;  // entries numbered
    std::size_t zero_id_ = kMaxSteps;  // number of the step (+0.0, +0.0) once it has one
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
        std::optional<StepNumbering> numbering;
        if (!m.steps_tried) numbering.emplace(n);
        for (std::size_t q = 0; q < n; ++q) {
            std::uint32_t* slot = m.cache.get() + q * Impl::kCached;
            const std::size_t have = m.small_query(m.nodes[q][0], m.nodes[q][1], Impl::kCached);
            for (std::size_t e = 0; e < have; ++e) slot[e] = static_cast<std::uint32_t>(m.small_best[e]->index);
            m.cache_count[q] = static_cast<std::uint8_t>(have);
            if (numbering && !numbering->add(m.nodes[q], have, [&](std::size_t e) {
                    return Node{m.small_best[e]->x, m.small_best[e]->y};
                }))
                numbering.reset();
        }
        m.cache_built = true;
        if (!m.steps_tried) {
            m.steps_tried = true;
            if (numbering) m.steps = numbering->finish(m.cache_count.data());
        }
        return;
    }
    for (const std::uint64_t q : spatial_order()) {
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

template <class F>
void NodeIndex::each_first(std::size_t k, F&& f) const {
    static_assert(kFirstCached == Impl::kCached);
    const Impl& m = *impl_;
    const std::size_t n = m.nodes.size();
    k = std::min(k, Impl::kCached);
    std::array<Node, Impl::kCached> at;
    if (n >= std::numeric_limits<std::uint32_t>::max()) {
        // Too many nodes for the 32-bit cache: ask the index node by node.
        std::vector<NodeHit> hits;
        std::vector<Node> pos;
        for (std::size_t q = 0; q < n; ++q) {
            nearest_to_node(q, k, hits, pos);
            std::copy(pos.begin(), pos.end(), at.begin());
            f(static_cast<std::uint64_t>(q), at.data(), pos.size());
        }
        return;
    }
    if (!m.cache_built) build_cache();
    const std::uint32_t* slot = m.cache.get();
    if (m.cache_entries()) {
        const Entry* entries = m.grid->entries.data();
        // The nodes come in no spatial order, so each node's neighbours lie somewhere
        // else in the entries: ask for them a few nodes ahead.
        constexpr std::size_t kAhead = 12;
        for (std::size_t q = 0; q < n; ++q, slot += Impl::kCached) {
            if (q + kAhead < n) {
                const std::uint32_t* ahead = slot + kAhead * Impl::kCached;
                const std::size_t count = m.cache_count[q + kAhead];
                for (std::size_t e = 0; e < std::min(k, count); ++e) __builtin_prefetch(entries + ahead[e]);
            }
            const std::size_t have = std::min<std::size_t>(k, m.cache_count[q]);
            for (std::size_t e = 0; e < have; ++e) at[e] = Node{entries[slot[e]].x, entries[slot[e]].y};
            f(static_cast<std::uint64_t>(q), at.data(), have);
        }
    } else {
        for (std::size_t q = 0; q < n; ++q, slot += Impl::kCached) {
            const std::size_t have = std::min<std::size_t>(k, m.cache_count[q]);
            for (std::size_t e = 0; e < have; ++e) at[e] = m.nodes[slot[e]];
            f(static_cast<std::uint64_t>(q), at.data(), have);
        }
    }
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
        const bool more = numbering.add(m.nodes[q], m.cache_count[q], [&](std::size_t e) {
            return entries ? Node{entries[slot[e]].x, entries[slot[e]].y} : m.nodes[slot[e]];
        });
        if (!more) return nullptr;
    }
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

template <class Done>
void NodeIndex::each_cone_minima(std::size_t max, const AxisCones& cones, Done& done) const {
    const Impl& m = *impl_;
    double mins[4];
    if (m.grid && !m.grid->coherent && max > 0) {
        for (const Entry& e : m.grid->entries) {
            if (!m.cone_minima(e.x, e.y, max, cones, mins)) cone_minima_sorted(e.index, max, cones, mins);
            done(e.index, mins);
        }
        return;
    }
    for (const std::uint64_t q : spatial_order()) {
        cone_minima(q, max, cones, mins);
        done(q, mins);
    }
}

// ---------------------------------------------------------------------------
// Detections

namespace {

// Distance from node n to the first entry of its nearest-neighbour sequence at a
// positive distance (nodes at -0.0 and 0.0 are distinct yet coincide).
// Remembers f(dx, dy) for recent step vectors, keyed by their bits: a lattice repeats
// the same few step vectors (bit for bit) over and over, so most lookups skip the libm
// calls. The values are exactly f's.
template <class V>
class StepMemo {
public:
    template <class F>
    const V& get(double dx, double dy, F&& f) {
        const std::uint64_t bx = std::bit_cast<std::uint64_t>(dx), by = std::bit_cast<std::uint64_t>(dy);
        Slot& t = slots_[static_cast<std::size_t>(mix64(bx ^ mix64(by))) & (kSlots - 1)];
        if (!t.used || t.bx != bx || t.by != by) t = Slot{bx, by, f(dx, dy), true};
        return t.v;
    }

private:
    static constexpr std::size_t kSlots = 4096;
    struct Slot {
        std::uint64_t bx = 0, by = 0;
        V v{};
        bool used = false;
    };
    std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

double hypot_of(double dx, double dy) { return std::hypot(dx, dy); }

std::optional<double> first_positive_distance(const NodeIndex& index, std::uint64_t node, std::vector<NodeHit>& hits,
                                              std::vector<Node>& at, std::span<const Node> nodes,
                                              StepMemo<double>& lengths) {
    const Node& n = nodes[node];
    std::size_t k = 2;
    for (;;) {
        index.nearest_to_node(node, k, hits, at);
        for (std::size_t e = 0; e < hits.size(); ++e) {
            const Node& m = at[e];
            const double dx = m[0] - n[0], dy = m[1] - n[1];
            if (dx == 0 && dy == 0) continue;  // the node itself: hypot would give 0
            double d = lengths.get(dx, dy, hypot_of);
            if (d > 0) return d;
        }
        if (hits.size() < k) return std::nullopt;
        k *= 2;
    }
}

}  // namespace

double detect_cell(const NodeIndex& index, std::span<const Node> nodes, std::optional<double> nominal_cell) {
    cancel::check();
    std::vector<Node> at;
    at.reserve(16);
    std::vector<NodeHit> hits;
    hits.reserve(16);
    StepMemo<double> lengths;
    double base;
    const NodeIndex::FirstSteps* fs = index.first_steps();
    // With numbered steps: each number's length once (the lengths are hypot's own, as
    // the memo's), votes by number.
    std::vector<double> step_len;
    if (fs) {
        step_len.resize(fs->step.size());
        for (std::size_t t = 0; t < fs->step.size(); ++t) step_len[t] = std::hypot(fs->step[t][0], fs->step[t][1]);
    }
    constexpr std::size_t kRow = NodeIndex::kFirstCached;
    if (nominal_cell) {
        base = *nominal_cell;
    } else if (fs) {
        // The upper median of the first positive distances, counted per step number:
        // the same value nth_element picks from the list of them.
        std::vector<std::uint64_t> votes(fs->step.size(), 0);
        std::vector<std::uint8_t> usable(fs->step.size());
        for (std::size_t t = 0; t < fs->step.size(); ++t)
            usable[t] = !(fs->step[t][0] == 0 && fs->step[t][1] == 0) && step_len[t] > 0;
        std::vector<double> extra;  // distances found beyond the cache
        std::uint64_t total = 0;
        const std::uint16_t* ids = fs->ids.data();
        for (std::size_t q = 0; q < nodes.size(); ++q, ids += kRow) {
            const std::size_t count = fs->count[q];
            std::size_t e = 0;
            while (e < count && !usable[ids[e]]) ++e;
            if (e < count) {
                ++votes[ids[e]];
                ++total;
            } else if (count == NodeIndex::kFirstCached) {
                if (auto d = first_positive_distance(index, q, hits, at, nodes, lengths)) {
                    extra.push_back(*d);
                    ++total;
                }
            }
        }
        if (total == 0) fail("no neighbouring points to detect a cell size");
        std::vector<std::pair<double, std::uint64_t>> runs;
        for (std::size_t t = 0; t < votes.size(); ++t)
            if (votes[t]) runs.emplace_back(step_len[t], votes[t]);
        for (double d : extra) runs.emplace_back(d, 1);
        std::sort(runs.begin(), runs.end());
        const std::uint64_t mid = total / 2;
        std::uint64_t seen = 0;
        base = runs.back().first;
        for (const auto& [d, c] : runs) {
            seen += c;
            if (seen > mid) {
                base = d;
                break;
            }
        }
    } else {
        std::vector<double> nn;
        nn.reserve(nodes.size());
        index.each_first(NodeIndex::kFirstCached, [&](std::uint64_t q, const Node* near, std::size_t count) {
            const Node& n = nodes[q];
            for (std::size_t e = 0; e < count; ++e) {
                const double dx = near[e][0] - n[0], dy = near[e][1] - n[1];
                if (dx == 0 && dy == 0) continue;  // the node itself: hypot would give 0
                const double d = lengths.get(dx, dy, hypot_of);
                if (d > 0) {
                    nn.push_back(d);
                    return;
                }
            }
            // Only coincident entries so far: the sequence goes on beyond the cache.
            if (count == NodeIndex::kFirstCached)
                if (auto d = first_positive_distance(index, q, hits, at, nodes, lengths)) nn.push_back(*d);
        });
        if (nn.empty()) fail("no neighbouring points to detect a cell size");
        auto mid = nn.begin() + static_cast<std::ptrdiff_t>(nn.size() / 2);
        std::nth_element(nn.begin(), mid, nn.end());
        base = *mid;
    }
    if (!std::isfinite(base) || !(base > 0)) fail("could not detect a positive cell size");

    constexpr std::size_t kBins = 240;
    const double reach = 1.4 * base;
    BinSums<kBins> bins;
    if (fs) {
        // Each number's bin once (kBins: no vote), then the votes in node order.
        std::vector<std::uint32_t> bin_of(fs->step.size(), kBins);
        for (std::size_t t = 0; t < fs->step.size(); ++t) {
            const double dx = fs->step[t][0], dy = fs->step[t][1];
            if (compare_length(dx, dy, reach) == LengthOrder::Greater) continue;
            const double d = step_len[t];
            if (d > 0 && d <= reach)
                bin_of[t] = static_cast<std::uint32_t>(
                    std::min<std::size_t>(static_cast<std::size_t>(d / reach * kBins), kBins - 1));
        }
        bins.add_run([&](auto&& add) {
            const std::uint16_t* ids = fs->ids.data();
            for (std::size_t q = 0; q < nodes.size(); ++q, ids += kRow) {
                const std::size_t count = std::min<std::size_t>(6, fs->count[q]);
                for (std::size_t e = 0; e < count; ++e) {
                    const std::uint32_t b = bin_of[ids[e]];
                    if (b < kBins) add(b, step_len[ids[e]]);
                }
            }
        });
    } else
    index.each_first(6, [&](std::uint64_t q, const Node* near, std::size_t count) {
        const Node& n = nodes[q];
        for (std::size_t e = 0; e < count; ++e) {
            const Node& m = near[e];
            const double dx = m[0] - n[0], dy = m[1] - n[1];
            // compare_length answers as hypot does, so steps beyond reach (the
            // diagonals of a lattice) skip the hypot call without changing any vote.
            if (compare_length(dx, dy, reach) == LengthOrder::Greater) continue;
            double d = lengths.get(dx, dy, hypot_of);
            if (d > 0 && d <= reach) {
                // d / reach * kBins lies in (0, kBins]: the conversion floors it.
                auto bin = std::min<std::size_t>(static_cast<std::size_t>(d / reach * kBins), kBins - 1);
                bins.add(bin, d);
            }
        }
    });
    const auto& counts = bins.counts();
    const auto& sums = bins.sums();
    std::size_t best = modal_bin(counts);
    if (counts[best] == 0) fail("could not detect a cell size from neighbour steps");
    return sums[best] / static_cast<double>(counts[best]);
}

double detect_azimuth(const NodeIndex& index, std::span<const Node> nodes, double cell) {
    cancel::check();
    const double lo = 0.7 * cell;
    const double hi = 1.3 * cell;
    double c = 0;
    double s = 0;
    std::uint64_t counted = 0;
    auto term = [](double x, double y) {
        const double theta = std::atan2(y, x);
        return Node{std::cos(4 * theta), std::sin(4 * theta)};
    };
    if (const NodeIndex::FirstSteps* fs = index.first_steps()) {
        // Each number's term once (flagged when within [lo, hi]), then the sums in node order.
        std::vector<Node> terms(fs->step.size());
        std::vector<std::uint8_t> near_cell(fs->step.size(), 0);
        for (std::size_t t = 0; t < fs->step.size(); ++t) {
            const double dx = fs->step[t][0], dy = fs->step[t][1];
            const LengthOrder at_lo = compare_length(dx, dy, lo);
            const LengthOrder at_hi = compare_length(dx, dy, hi);
            if ((at_lo == LengthOrder::Greater || at_lo == LengthOrder::Equal) &&
                (at_hi == LengthOrder::Less || at_hi == LengthOrder::Equal)) {
                near_cell[t] = 1;
                terms[t] = term(dx, dy);
            }
        }
        const std::uint16_t* ids = fs->ids.data();
        for (std::size_t q = 0; q < nodes.size(); ++q, ids += NodeIndex::kFirstCached) {
            const std::size_t count = std::min<std::size_t>(5, fs->count[q]);
            for (std::size_t e = 0; e < count; ++e) {
                if (!near_cell[ids[e]]) continue;
                c += terms[ids[e]][0];
                s += terms[ids[e]][1];
                ++counted;
            }
        }
        if (counted == 0) fail("could not detect a grid azimuth: no neighbour steps near the detected cell");
        return std::atan2(s, c) * 0.25;
    }
    StepMemo<Node> terms;  // (cos 4 theta, sin 4 theta) of recent step vectors
    index.each_first(5, [&](std::uint64_t q, const Node* near, std::size_t count) {
        const Node& n = nodes[q];
        for (std::size_t e = 0; e < count; ++e) {
            const Node& m = near[e];
            double dx = m[0] - n[0];
            double dy = m[1] - n[1];
            const LengthOrder at_lo = compare_length(dx, dy, lo);
            const LengthOrder at_hi = compare_length(dx, dy, hi);
            if ((at_lo == LengthOrder::Greater || at_lo == LengthOrder::Equal) &&
                (at_hi == LengthOrder::Less || at_hi == LengthOrder::Equal)) {
                const Node& t = terms.get(dx, dy, term);
                c += t[0];
                s += t[1];
                ++counted;
            }
        }
    });
    if (counted == 0) fail("could not detect a grid azimuth: no neighbour steps near the detected cell");
    return std::atan2(s, c) * 0.25;
}

namespace {

// The four minima of every node's walk (forward u, backward u, forward v, backward v;
// infinity where none), through sink(node, minima) in node order.
template <class Sink>
void each_axis_minima(const NodeIndex& index, std::span<const Node> nodes, Node u, Node v, double cell,
                      Sink&& sink) {
    constexpr std::size_t kMaxEntries = 64;
    const double reach = 20 * cell;
    const double inf = std::numeric_limits<double>::infinity();
    const AxisCones cones{u, v, reach};
    const NodeIndex::FirstSteps* fs = index.node_order_is_spatial() ? index.first_steps() : nullptr;
    if (fs) {
        // Node by node from the cached first entries, with what the walk makes of each
        // step number worked out once: a zero step is passed over, a step beyond reach
        // ends the sequence, any other lowers at most one of the four minima. A node
        // they leave open walks its sequence again from the start (the minima come out
        // the same), further than the cache holds.
        std::vector<std::int8_t> cone(fs->step.size());
        std::vector<double> len(fs->step.size());
        for (std::size_t t = 0; t < fs->step.size(); ++t) {
            const StepClass st = classify_step(fs->step[t][0], fs->step[t][1], cones);
            cone[t] = static_cast<std::int8_t>(st.cls);
            len[t] = st.value;
        }
        const std::uint16_t* ids = fs->ids.data();
        for (std::size_t q = 0; q < nodes.size(); ++q, ids += NodeIndex::kFirstCached) {
            double mins[4] = {inf, inf, inf, inf};
            const std::size_t count = fs->count[q];
            bool open = true;
            for (std::size_t e = 0; e < count && open; ++e) open = walk_entry(cone[ids[e]], len[ids[e]], mins);
            if (open && count == NodeIndex::kFirstCached && kMaxEntries > count)
                index.cone_minima(q, kMaxEntries, cones, mins);
            sink(q, mins);
        }
    } else if (index.node_order_is_spatial()) {
        // The same from the cached positions.
        index.each_first(NodeIndex::kFirstCached, [&](std::uint64_t q, const Node* near, std::size_t count) {
            const Node from = nodes[q];
            double mins[4] = {inf, inf, inf, inf};
            bool open = true;
            for (std::size_t e = 0; e < count && open; ++e) {
                const StepClass st = classify_step(near[e][0] - from[0], near[e][1] - from[1], cones);
                open = walk_entry(st.cls, st.value, mins);
            }
            if (open && count == NodeIndex::kFirstCached && kMaxEntries > count)
                index.cone_minima(q, kMaxEntries, cones, mins);
            sink(q, mins);
        });
    } else {
        // The searches run in spatial order (cache-friendly); the minima are handed on
        // in node order afterwards, so the votes add up in the same order.
        std::vector<std::array<double, 4>> steps(nodes.size());
        auto done = [&](std::uint64_t q, const double* m) { steps[q] = {m[0], m[1], m[2], m[3]}; };
        index.each_cone_minima(kMaxEntries, cones, done);
        for (std::size_t q = 0; q < nodes.size(); ++q) sink(q, steps[q].data());
    }
}

}  // namespace

std::pair<double, double> detect_axis_steps(const NodeIndex& index, std::span<const Node> nodes, Node u, Node v,
                                            double cell) {
    constexpr std::size_t kBins = 512;
    const double reach = 20 * cell;
    BinSums<kBins> bins_u, bins_v;
    auto vote = [&](BinSums<kBins>& bins, double m) {
        if (!std::isfinite(m)) return;
        // m is a positive length within reach (a little beyond at most): the
        // conversion floors m / reach * kBins.
        auto bin = std::min<std::size_t>(static_cast<std::size_t>(m / reach * kBins), kBins - 1);
        bins.add(bin, m);
    };
    each_axis_minima(index, nodes, u, v, cell, [&](std::uint64_t, const double* m) {
        vote(bins_u, m[0]);
        vote(bins_u, m[1]);
        vote(bins_v, m[2]);
        vote(bins_v, m[3]);
    });
    const auto& count_u = bins_u.counts();
    const auto& count_v = bins_v.counts();
    const auto& sum_u = bins_u.sums();
    const auto& sum_v = bins_v.sums();
    std::size_t bu_bin = modal_bin(count_u);
    std::size_t bv_bin = modal_bin(count_v);
    if (count_u[bu_bin] == 0 || count_v[bv_bin] == 0) fail("could not detect a step along both grid axes");
    return {sum_u[bu_bin] / static_cast<double>(count_u[bu_bin]), sum_v[bv_bin] / static_cast<double>(count_v[bv_bin])};
}

std::vector<std::array<double, 4>> axis_step_minima(const NodeIndex& index, std::span<const Node> nodes, Node u,
                                                    Node v, double cell) {
    std::vector<std::array<double, 4>> out(nodes.size());
    each_axis_minima(index, nodes, u, v, cell,
                     [&](std::uint64_t q, const double* m) { out[q] = {m[0], m[1], m[2], m[3]}; });
    return out;
}

}  // namespace revazuv::topology
