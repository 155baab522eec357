#include "core/topology/grid_detect.hpp"
#include "toolkit/foundation/cancel.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "core/topology/huge_pages.hpp"
#include "core/topology/node_index_impl.hpp"
#include "foundation/error.hpp"

namespace revazuv::topology {

using detail::BucketGrid;
using detail::classify_step;
using detail::GridExtras;
using detail::make_grid;
using detail::NodeBox;
using detail::StepClass;
using detail::walk_entry;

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

// The stride of the detections' sample: unnumbered_stride where the steps vary.
std::size_t sample_stride(const NodeIndex& index, std::size_t n) {
    const std::size_t stride = unnumbered_stride(n);
    return stride > 1 && index.steps_vary() ? stride : 1;
}

// The step a histogram of step lengths votes for: the mean of the modal bin's votes
// when that bin holds at least half of the votes within kModeWindow of it (a lattice,
// whose steps agree to rounding). Where the votes spread over many bins (a jittered
// cloud: the difference of two nodes' offsets spreads a step by up to twice the
// jitter), the modal bin is a matter of a few votes and may lie several bins from the
// peak; the mean of the votes within the window around the estimate, taken again
// until it settles, finds the centre of the spread instead.
template <std::size_t N>
double scattered_mode(const std::array<std::uint64_t, N>& counts, const std::array<double, N>& sums, std::size_t modal,
                      double bin_width) {
    constexpr double kModeWindow = 0.3;  // of the step, each way
    const double modal_mean = sums[modal] / static_cast<double>(counts[modal]);
    const auto window = [&](double at, std::uint64_t& c, double& s) {
        const auto lo = static_cast<std::size_t>(std::max(0.0, std::floor(at * (1 - kModeWindow) / bin_width)));
        const auto hi = std::min(N - 1, static_cast<std::size_t>(std::floor(at * (1 + kModeWindow) / bin_width)));
        c = 0;
        s = 0;
        for (std::size_t b = lo; b <= hi; ++b) {
            c += counts[b];
            s += sums[b];
        }
    };
    std::uint64_t c = 0;
    double s = 0;
    window(modal_mean, c, s);
    if (2 * counts[modal] >= c) return modal_mean;
    double at = modal_mean;
    for (int round = 0; round < 16 && c > 0; ++round) {
        const double next = s / static_cast<double>(c);
        if (next == at) break;
        at = next;
        window(at, c, s);
    }
    return at;
}

}  // namespace

// The cell, the azimuth and the axis steps are statistics over every node's first steps. When
// the steps repeat (a lattice) they are numbered and each distinct one is evaluated
// once, so every node counts at little cost. When they do not (a jittered or scattered
// cloud) each node costs a full evaluation (the axis-step search mostly reads rings of
// buckets there), and a large cloud gives them from a sample: the nodes whose index is
// a multiple of this stride, about 2^15 of them, which is the same for every index
// structure and node count. Smaller clouds take every node.
std::size_t unnumbered_stride(std::size_t n) {
    constexpr std::size_t kSample = std::size_t{1} << 15;
    constexpr std::size_t kFrom = std::size_t{1} << 17;
    return n >= kFrom ? n / kSample : 1;
}

DistinctNodes distinct_nodes(std::span<const Point3> points) {
    return distinct_impl(points, [](const Point3& p) { return std::array<double, 3>{p.x, p.y, p.z}; });
}

DistinctNodes distinct_nodes(std::span<const std::array<double, 3>> points) {
    return distinct_impl(points, [](const std::array<double, 3>& p) { return p; });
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
        if ((all.nodes.size() & kPollMask) == 0) cancel::check();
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
        if ((k & kPollMask) == 0) cancel::check();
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

// ---------------------------------------------------------------------------
// Detections

namespace {

// Distance from node n to the first entry of its nearest-neighbour sequence at a
// positive distance (nodes at -0.0 and 0.0 are distinct yet coincide).
// Remembers f(dx, dy) for recent step vectors, keyed by their bits: a lattice repeats
// the same few step vectors (bit for bit) over and over, so most lookups skip the libm
// calls. The values are exactly f's. A memo made off (a sampled cloud, whose steps
// vary and never repeat) calls f every time rather than hash into a table it would
// only fill.
template <class V>
class StepMemo {
public:
    StepMemo() : StepMemo(true) {}
    explicit StepMemo(bool on) : on_(on), slots_(on ? kSlots : 0) {}
    template <class F>
    V get(double dx, double dy, F&& f) {
        if (!on_) return f(dx, dy);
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
    bool on_ = true;
    std::vector<Slot> slots_;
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
    double base;
    const NodeIndex::FirstSteps* fs = index.first_steps();
    const std::size_t stride = sample_stride(index, nodes.size());
    StepMemo<double> lengths(fs || stride == 1);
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
            if ((q & kPollMask) == 0) cancel::check();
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
        nn.reserve(nodes.size() / stride + 1);
        index.each_first(
            NodeIndex::kFirstCached,
            [&](std::uint64_t q, const Node* near, std::size_t count) {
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
            },
            stride);
        if (nn.empty()) fail("no neighbouring points to detect a cell size");
        auto mid = nn.begin() + static_cast<std::ptrdiff_t>(nn.size() / 2);
        std::nth_element(nn.begin(), mid, nn.end());
        base = *mid;
    }
    if (!std::isfinite(base) || !(base > 0)) fail("could not detect a positive cell size");

    constexpr std::size_t kBins = 240;
    const double reach = 1.4 * base;
    // Points near the largest double: steps and their reach overflow, and a step's
    // place among the bins (d / reach) would be a NaN.
    if (!std::isfinite(reach)) fail("could not detect a cell size: coordinates too large for their steps");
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
                if ((q & kPollMask) == 0) cancel::check();
                const std::size_t count = std::min<std::size_t>(6, fs->count[q]);
                for (std::size_t e = 0; e < count; ++e) {
                    const std::uint32_t b = bin_of[ids[e]];
                    if (b < kBins) add(b, step_len[ids[e]]);
                }
            }
        });
    } else
        index.each_first(
            6,
            [&](std::uint64_t q, const Node* near, std::size_t count) {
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
            },
            stride);
    const auto& counts = bins.counts();
    const auto& sums = bins.sums();
    std::size_t best = modal_bin(counts);
    if (counts[best] == 0) fail("could not detect a cell size from neighbour steps");
    return sums[best] / static_cast<double>(counts[best]);
}

namespace {

// A step's term (cos 4 theta, sin 4 theta) and the sector of 4 theta it falls in.
struct AzimuthTerm {
    Node t{};
    std::uint8_t sector = 0;
};

constexpr int kAzimuthSectors = 64;

// (cos 4 theta, sin 4 theta) of the step's angle theta by the double-angle formulas
// (twice), which the cosine and sine of 4 atan2(y, x) equal up to rounding, at a
// fraction of the cost: on a scattered or jittered cloud, whose steps do not repeat,
// the library calls were the larger part of the whole detection.
AzimuthTerm azimuth_term(double x, double y) {
    const double h = fast_hypot(x, y);
    Node t{1, 0};
    if (h > 0 && std::isfinite(h)) {
        const double c = x / h, s = y / h;
        const double c2 = (c - s) * (c + s), s2 = 2 * c * s;
        t = Node{(c2 - s2) * (c2 + s2), 2 * s2 * c2};
    } else {
        const double theta = std::atan2(y, x);
        t = Node{std::cos(4 * theta), std::sin(4 * theta)};
    }
    const double f = (std::atan2(t[1], t[0]) + std::numbers::pi) / (2 * std::numbers::pi) * kAzimuthSectors;
    // f lies in [0, kAzimuthSectors] for a finite step; anything else goes to sector 0.
    const int k =
        f >= 0 && f < kAzimuthSectors ? static_cast<int>(f) : (f >= kAzimuthSectors ? kAzimuthSectors - 1 : 0);
    return {t, static_cast<std::uint8_t>(k)};
}

// The azimuth from the terms of the steps near the cell, which `each(f)` hands to
// f(term) in node order (the same order each time it is called). The mean direction
// of the terms first; a lattice whose steps are unequal also has diagonals near the
// cell, whose terms point elsewhere and pull the mean off the axes. When the terms
// more than 90 degrees (in 4 theta) from the mean are a minority (at most a quarter:
// a lattice, not a scattered cloud, whose terms point every way), the mean is taken
// again without them. Terms are sorted into sectors of 4 theta as they are summed, so
// the second pass over the steps runs only when some sector may hold such a term.
template <class Each>
double azimuth_of_terms(Each&& each) {
    double c = 0, s = 0;
    std::uint64_t counted = 0;
    std::array<std::uint64_t, kAzimuthSectors> in_sector{};
    // The terms of a lattice fall in one sector run after run: that sector's count is
    // kept in a local while they do, rather than stored and reloaded on every term.
    std::size_t open = 0;
    std::uint64_t run = 0;
    each([&](const AzimuthTerm& a) {
        c += a.t[0];
        s += a.t[1];
        if (a.sector != open) {
            in_sector[open] += run;
            open = a.sector;
            run = 0;
        }
        ++run;
    });
    in_sector[open] += run;
    for (const std::uint64_t k : in_sector) counted += k;
    if (counted == 0) fail("could not detect a grid azimuth: no neighbour steps near the detected cell");
    const double mean = std::atan2(s, c);
    if (!std::isfinite(mean)) return mean * 0.25;
    std::uint64_t surely_away = 0, maybe_away = 0;
    constexpr double kHalf = std::numbers::pi / kAzimuthSectors;  // half a sector
    for (int k = 0; k < kAzimuthSectors; ++k) {
        if (in_sector[k] == 0) continue;
        const double centre = -std::numbers::pi + (2 * k + 1) * kHalf;
        const double off = std::abs(std::remainder(centre - mean, 2 * std::numbers::pi));
        if (off - kHalf > std::numbers::pi / 2 + 1e-9)
            surely_away += in_sector[k];
        else if (off + kHalf >= std::numbers::pi / 2 - 1e-9)
            maybe_away += in_sector[k];
    }
    if (surely_away + maybe_away == 0 || 4 * surely_away > counted) return mean * 0.25;
    double c2 = 0, s2 = 0;
    std::uint64_t away = 0;
    each([&](const AzimuthTerm& a) {
        if (a.t[0] * c + a.t[1] * s < 0) {
            ++away;
            return;
        }
        c2 += a.t[0];
        s2 += a.t[1];
    });
    if (away == 0 || 4 * away > counted) return mean * 0.25;
    return std::atan2(s2, c2) * 0.25;
}

}  // namespace

double detect_azimuth(const NodeIndex& index, std::span<const Node> nodes, double cell) {
    cancel::check();
    const double lo = 0.7 * cell;
    const double hi = 1.3 * cell;
    const auto near_cell = [lo, hi](double dx, double dy) {
        const LengthOrder at_lo = compare_length(dx, dy, lo);
        const LengthOrder at_hi = compare_length(dx, dy, hi);
        return (at_lo == LengthOrder::Greater || at_lo == LengthOrder::Equal) &&
               (at_hi == LengthOrder::Less || at_hi == LengthOrder::Equal);
    };
    if (const NodeIndex::FirstSteps* fs = index.first_steps()) {
        // Each number's term once (flagged when within [lo, hi]), then the sums in node order.
        std::vector<AzimuthTerm> terms(fs->step.size());
        std::vector<std::uint8_t> counts(fs->step.size(), 0);
        for (std::size_t t = 0; t < fs->step.size(); ++t) {
            const double dx = fs->step[t][0], dy = fs->step[t][1];
            if (near_cell(dx, dy)) {
                counts[t] = 1;
                terms[t] = azimuth_term(dx, dy);
            }
        }
        return azimuth_of_terms([&](auto&& f) {
            const std::uint16_t* ids = fs->ids.data();
            for (std::size_t q = 0; q < nodes.size(); ++q, ids += NodeIndex::kFirstCached) {
                if ((q & kPollMask) == 0) cancel::check();
                const std::size_t count = std::min<std::size_t>(5, fs->count[q]);
                for (std::size_t e = 0; e < count; ++e)
                    if (counts[ids[e]]) f(terms[ids[e]]);
            }
        });
    }
    const std::size_t stride = sample_stride(index, nodes.size());
    StepMemo<AzimuthTerm> terms(stride == 1);  // terms of recent step vectors
    // A sample's terms (steps that do not repeat, so no memo) are kept as the first
    // pass makes them, for a second pass to read back in the same order.
    std::vector<AzimuthTerm> made;
    bool replay = false;
    return azimuth_of_terms([&](auto&& f) {
        if (replay) {
            for (const AzimuthTerm& a : made) f(a);
            return;
        }
        index.each_first(
            5,
            [&](std::uint64_t q, const Node* near, std::size_t count) {
                const Node& n = nodes[q];
                for (std::size_t e = 0; e < count; ++e) {
                    const Node& m = near[e];
                    const double dx = m[0] - n[0];
                    const double dy = m[1] - n[1];
                    if (!near_cell(dx, dy)) continue;
                    const AzimuthTerm a = terms.get(dx, dy, azimuth_term);
                    if (stride > 1) made.push_back(a);
                    f(a);
                }
            },
            stride);
        replay = stride > 1;
    });
}

namespace {

// The four minima of every node's walk (forward u, backward u, forward v, backward v;
// infinity where none), through sink(node, minima) in node order.
// With a stride, only the nodes whose index is a multiple of it (the others are not
// passed to sink).
template <class Sink>
void each_axis_minima(const NodeIndex& index, std::span<const Node> nodes, Node u, Node v, double cell, Sink&& sink,
                      std::size_t stride = 1) {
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
            if ((q & kPollMask) == 0) cancel::check();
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
        index.each_first(
            NodeIndex::kFirstCached,
            [&](std::uint64_t q, const Node* near, std::size_t count) {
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
            },
            stride);
    } else {
        // The searches run in spatial order (cache-friendly); the minima are handed on
        // in node order afterwards, so the votes add up in the same order.
        std::vector<std::array<double, 4>> steps((nodes.size() + stride - 1) / stride);
        auto done = [&](std::uint64_t q, const double* m) { steps[q / stride] = {m[0], m[1], m[2], m[3]}; };
        index.each_cone_minima(kMaxEntries, cones, done, stride);
        for (std::size_t q = 0; q < nodes.size(); q += stride) sink(q, steps[q / stride].data());
    }
}

}  // namespace

std::pair<double, double> detect_axis_steps(const NodeIndex& index, std::span<const Node> nodes, Node u, Node v,
                                            double cell) {
    constexpr std::size_t kBins = 512;
    const double reach = 20 * cell;
    BinSums<kBins> bins_u, bins_v;
    auto vote = [&](auto&& add, double m) {
        if (!std::isfinite(m)) return;
        // m is a positive length within reach (a little beyond at most): the
        // conversion floors m / reach * kBins.
        auto bin = std::min<std::size_t>(static_cast<std::size_t>(m / reach * kBins), kBins - 1);
        add(bin, m);
    };
    // Both histograms' open bins in locals for the whole pass (see BinSums::add_run).
    bins_u.add_run([&](auto&& add_u) {
        bins_v.add_run([&](auto&& add_v) {
            each_axis_minima(
                index, nodes, u, v, cell,
                [&](std::uint64_t, const double* m) {
                    vote(add_u, m[0]);
                    vote(add_u, m[1]);
                    vote(add_v, m[2]);
                    vote(add_v, m[3]);
                },
                sample_stride(index, nodes.size()));
        });
    });
    const auto& count_u = bins_u.counts();
    const auto& count_v = bins_v.counts();
    const auto& sum_u = bins_u.sums();
    const auto& sum_v = bins_v.sums();
    std::size_t bu_bin = modal_bin(count_u);
    std::size_t bv_bin = modal_bin(count_v);
    if (count_u[bu_bin] == 0 || count_v[bv_bin] == 0) fail("could not detect a step along both grid axes");
    const double bin_width = reach / kBins;
    return {scattered_mode(count_u, sum_u, bu_bin, bin_width), scattered_mode(count_v, sum_v, bv_bin, bin_width)};
}

std::vector<std::array<double, 4>> axis_step_minima(const NodeIndex& index, std::span<const Node> nodes, Node u, Node v,
                                                    double cell) {
    std::vector<std::array<double, 4>> out(nodes.size());
    each_axis_minima(index, nodes, u, v, cell, [&](std::uint64_t q, const double* m) {
        out[q] = {m[0], m[1], m[2], m[3]};
    });
    return out;
}

}  // namespace revazuv::topology
