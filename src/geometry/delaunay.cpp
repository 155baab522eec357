#include "geometry/delaunay.hpp"
#include "toolkit/foundation/cancel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/predicates.hpp"

namespace revazuv::delaunay {

std::string_view refusal_name(Refusal reason) noexcept {
    switch (reason) {
        case Refusal::Nan: return "NAN";
        case Refusal::TooSmall: return "TooSmall";
        case Refusal::TooLarge: return "TooLarge";
    }
    return "NAN";
}

std::optional<Refusal> check_coordinate(double c) noexcept {
    if (std::isnan(c)) return Refusal::Nan;
    const double m = std::fabs(c);
    if (m > kMaxMagnitude) return Refusal::TooLarge;
    if (m != 0.0 && m < kMinMagnitude) return Refusal::TooSmall;
    return std::nullopt;
}

namespace {

// The vertex at infinity shared by the ghost triangles outside the hull.
constexpr std::uint32_t kGhost = kNoIndex;

// A triangle of the triangulation. Finite triangles list their vertices
// counter-clockwise. A ghost triangle stands outside one hull edge: its vertices are
// (x, y, kGhost) where x -> y runs clockwise along the hull, so the finite triangle
// across the edge sees it as y -> x; a point "inside" the ghost lies strictly outside
// that hull edge (or on the open edge itself).
struct Tri {
    std::array<std::uint32_t, 3> v;
    std::array<std::uint32_t, 3> n;  // n[k]: the triangle across the edge opposite v[k]
};

constexpr int next3(int k) noexcept { return k == 2 ? 0 : k + 1; }
constexpr int prev3(int k) noexcept { return k == 0 ? 2 : k - 1; }

// Position along a Hilbert curve filling a 2^21 x 2^21 grid.
constexpr int kHilbertOrder = 21;
constexpr std::uint32_t kHilbertSide = 1u << kHilbertOrder;

// The curve read three bits of x and y at a time. Below each level the cells are a
// copy of the whole curve, possibly with x and y swapped and/or complemented: four
// states. An entry, indexed by (state, three bits of x, three bits of y), holds the
// six key bits of those three levels and the state after them.
constexpr int kHilbertChunk = 3;
struct HilbertTable {
    std::array<std::uint8_t, 4 * 64> entry{};
    constexpr HilbertTable() {
        for (unsigned state = 0; state < 4; ++state) {
            for (unsigned xs = 0; xs < 8; ++xs) {
                for (unsigned ys = 0; ys < 8; ++ys) {
                    unsigned c = state & 1, sw = state >> 1, d = 0;
                    for (int bit = kHilbertChunk - 1; bit >= 0; --bit) {
                        const unsigned xb = (xs >> bit) & 1, yb = (ys >> bit) & 1;
                        const unsigned rx = (sw != 0 ? yb : xb) ^ c;
                        const unsigned ry = (sw != 0 ? xb : yb) ^ c;
                        d = d * 4 + ((3 * rx) ^ ry);
                        if (ry == 0) {
                            c ^= rx;
                            sw ^= 1;
                        }
                    }
                    entry[state << 6 | xs << 3 | ys] = static_cast<std::uint8_t>(d | (c | sw << 1) << 6);
                }
            }
        }
    }
};
constexpr HilbertTable kHilbert{};
static_assert(kHilbertOrder % kHilbertChunk == 0);

}  // namespace

std::uint64_t hilbert_key(std::uint32_t x, std::uint32_t y) noexcept {
    std::uint64_t d = 0;
    unsigned state = 0;
    for (int shift = kHilbertOrder - kHilbertChunk; shift >= 0; shift -= kHilbertChunk) {
        const unsigned e = kHilbert.entry[state << 6 | ((x >> shift) & 7) << 3 | ((y >> shift) & 7)];
        d = d << 6 | (e & 63);
        state = e >> 6;
    }
    return d;
}

namespace {

// Grid cell of a coordinate on one axis of the Hilbert grid.
std::uint32_t hilbert_cell(double c, double lo, double scale) noexcept {
    const double t = (c - lo) * scale;
    if (!(t > 0)) return 0;
    if (t >= static_cast<double>(kHilbertSide - 1)) return kHilbertSide - 1;
    return static_cast<std::uint32_t>(t);
}

}  // namespace

namespace {

constexpr int kDigitBits = 14;
constexpr int kDigits = (2 * kHilbertOrder + kDigitBits - 1) / kDigitBits;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;

// The input indices by key(i), a 42-bit key, equal keys by index: a stable
// least-significant-digit radix sort of items made by pack(key, i), whose key comes
// back as key_of(item) and index as index_of(item). The input is in index order, so
// equal keys stay in index order. Digits all points share are skipped, and the last
// pass writes the indices straight into the order.
template <class Item, class Key, class Pack, class KeyOf, class IndexOf>
std::vector<std::uint32_t> radix_order(std::size_t n, Key key, Pack pack, KeyOf key_of, IndexOf index_of) {
    std::vector<std::uint32_t> counts(kDigits * kBuckets, 0);
    std::vector<Item> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = key(i);
        items[i] = pack(k, static_cast<std::uint32_t>(i));
        for (int digit = 0; digit < kDigits; ++digit)
            ++counts[digit * kBuckets + ((k >> (digit * kDigitBits)) & (kBuckets - 1))];
    }
    int active[kDigits];
    int passes = 0;
    for (int digit = 0; digit < kDigits; ++digit) {
        const std::uint32_t* count = counts.data() + digit * kBuckets;
        if (count[(key_of(items[0]) >> (digit * kDigitBits)) & (kBuckets - 1)] != n) active[passes++] = digit;
    }
    std::vector<std::uint32_t> order(n);
    if (passes == 0) {
        for (std::size_t i = 0; i < n; ++i) order[i] = index_of(items[i]);
        return order;
    }
    std::vector<Item> spare(passes > 1 ? n : 0);
    for (int pass = 0; pass < passes; ++pass) {
        std::uint32_t* count = counts.data() + active[pass] * kBuckets;
        const int shift = active[pass] * kDigitBits;
        std::uint32_t start = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const std::uint32_t c = count[b];
            count[b] = start;
            start += c;
        }
        if (pass + 1 == passes) {
            for (const Item& it : items) order[count[(key_of(it) >> shift) & (kBuckets - 1)]++] = index_of(it);
        } else {
            for (const Item& it : items) spare[count[(key_of(it) >> shift) & (kBuckets - 1)]++] = it;
            items.swap(spare);
        }
    }
    return order;
}

// The same order from the packed words (key << index_bits | index) when the keys
// spread out: the words are dealt into buckets by the top digit of their key, in one
// pass, and each bucket, a few dozen words that fit the nearest cache, is sorted in
// place. Where the least-significant-digit sort moves every word three times across
// the whole array, this moves it once. Nothing (the caller sorts by digits) when some
// bucket would hold more than kCrowded words: clustered points, where sorting a bucket
// would cost more than the passes save.
std::optional<std::vector<std::uint32_t>> spread_order(std::span<const std::uint64_t> words, int index_bits) {
    constexpr std::uint32_t kCrowded = 1024;
    constexpr std::size_t kSmall = 24;  // up to this many words, an insertion sort
    const int top_shift = index_bits + 2 * kHilbertOrder - kDigitBits;
    std::vector<std::uint32_t> start(kBuckets + 1, 0);
    for (const std::uint64_t w : words) ++start[(w >> top_shift) + 1];
    if (*std::max_element(start.begin(), start.end()) > kCrowded) return std::nullopt;
    for (std::size_t b = 1; b <= kBuckets; ++b) start[b] += start[b - 1];
    std::vector<std::uint64_t> dealt(words.size());
    for (const std::uint64_t w : words) dealt[start[w >> top_shift]++] = w;
    // start[b] now ends bucket b.
    std::vector<std::uint32_t> order(words.size());
    const std::uint64_t index_mask = (std::uint64_t{1} << index_bits) - 1;
    std::size_t begin = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        const std::size_t end = start[b];
        std::uint64_t* first = dealt.data() + begin;
        std::uint64_t* last = dealt.data() + end;
        if (end - begin > kSmall) {
            std::sort(first, last);
        } else {
            for (std::uint64_t* p = first + 1; p < last; ++p) {
                const std::uint64_t w = *p;
                std::uint64_t* q = p;
                for (; q > first && q[-1] > w; --q) *q = q[-1];
                *q = w;
            }
        }
        for (std::size_t k = begin; k < end; ++k) order[k] = static_cast<std::uint32_t>(dealt[k] & index_mask);
        begin = end;
    }
    return order;
}

}  // namespace

std::vector<std::uint32_t> insertion_order(std::span<const NodeXY> points) {
    if (points.empty()) return {};
    if (points.size() > kNoIndex) throw InternalError("insertion order: more points than 32-bit indices");
    double xlo = points[0][0], xhi = xlo, ylo = points[0][1], yhi = ylo;
    for (const auto& p : points) {
        xlo = std::min(xlo, p[0]);
        xhi = std::max(xhi, p[0]);
        ylo = std::min(ylo, p[1]);
        yhi = std::max(yhi, p[1]);
    }
    // Differences of coordinates within the magnitude limits cannot overflow.
    const double side = static_cast<double>(kHilbertSide - 1);
    const double xs = xhi > xlo ? side / (xhi - xlo) : 0.0;
    const double ys = yhi > ylo ? side / (yhi - ylo) : 0.0;
    const auto key = [&](std::size_t i) {
        return hilbert_key(hilbert_cell(points[i][0], xlo, xs), hilbert_cell(points[i][1], ylo, ys));
    };
    // Up to 2^22 points, the key and the index share one 64-bit word: half the memory
    // each pass moves, and the words sort as (key, index) pairs do.
    constexpr int kIndexBits = 64 - 2 * kHilbertOrder;
    if (points.size() <= (std::size_t{1} << kIndexBits)) {
        const std::size_t n = points.size();
        std::vector<std::uint64_t> words(n);
        for (std::size_t i = 0; i < n; ++i) words[i] = key(i) << kIndexBits | i;
        if (std::optional<std::vector<std::uint32_t>> order = spread_order(words, kIndexBits)) return *std::move(order);
        return radix_order<std::uint64_t>(
            n, [&](std::size_t i) { return words[i] >> kIndexBits; },
            [](std::uint64_t k, std::uint32_t i) { return k << kIndexBits | i; },
            [](std::uint64_t it) { return it >> kIndexBits; },
            [](std::uint64_t it) { return static_cast<std::uint32_t>(it & ((std::uint64_t{1} << kIndexBits) - 1)); });
    }
    struct Keyed {
        std::uint64_t key;
        std::uint32_t index;
    };
    return radix_order<Keyed>(
        points.size(), key,
        [](std::uint64_t k, std::uint32_t i) {
            return Keyed{k, i};
        },
        [](const Keyed& it) { return it.key; }, [](const Keyed& it) { return it.index; });
}

namespace {

bool same_point(const NodeXY& a, const NodeXY& b) noexcept { return a[0] == b[0] && a[1] == b[1]; }

// The triangulation reads only the signs of the orientation and in-circle tests. The
// predicates' plain estimates are inline, so nearly every test costs no call; the
// signs are the exact ones either way.
inline double orient(const NodeXY& a, const NodeXY& b, const NodeXY& c) noexcept {
    return predicates::orient2d(a[0], a[1], b[0], b[1], c[0], c[1]);
}

// Positive when d lies strictly inside the circle through a, b, c (counter-clockwise).
inline double incircle(const NodeXY& a, const NodeXY& b, const NodeXY& c, const NodeXY& d) noexcept {
    return predicates::incircle(a[0], a[1], b[0], b[1], c[0], c[1], d[0], d[1]);
}

class Builder {
public:
    // number, when not empty, gives each input index its vertex number (a permutation
    // of the capacity); otherwise the vertices are numbered as they are added.
    Builder(std::size_t capacity, std::span<const std::uint32_t> number)
        : by_start_(capacity + 1), by_end_(capacity + 1), ghost_slot_(capacity), number_(number) {
        if (number_.empty()) {
            pos_.reserve(capacity);
            input_.reserve(capacity);
        } else {
            pos_.resize(capacity);
            input_.assign(capacity, kNoIndex);
        }
        tris_.reserve(2 * capacity + 2);
        state_.reserve(2 * capacity + 2);
    }

    // The first triangle, from three points turning counter-clockwise.
    void start(const NodeXY& a, std::uint32_t ia, const NodeXY& b, std::uint32_t ib, const NodeXY& c,
               std::uint32_t ic) {
        const std::uint32_t va = add_vertex(a, ia);
        const std::uint32_t vb = add_vertex(b, ib);
        const std::uint32_t vc = add_vertex(c, ic);
        // 0: the finite triangle; 1: ghost outside edge a-b; 2: outside b-c; 3: outside c-a.
        tris_.push_back({{va, vb, vc}, {2, 3, 1}});
        tris_.push_back({{vb, va, kGhost}, {3, 2, 0}});
        tris_.push_back({{vc, vb, kGhost}, {1, 3, 0}});
        tris_.push_back({{va, vc, kGhost}, {2, 1, 0}});
        state_.assign(4, 0);
        last_ = 0;
    }

    void insert(const NodeXY& p, std::uint32_t input) {
        const std::uint32_t t0 = locate(p);
        const Tri& first = tris_[t0];
        if (first.v[2] != kGhost) {
            for (const std::uint32_t v : first.v) {
                if (same_point(pos_[v], p)) {
                    // A repeated point: the vertex stands for the later input index.
                    input_[v] = std::max(input_[v], input);
                    return;
                }
            }
        }
        const std::uint32_t pv = add_vertex(p, input);
        dig_cavity(t0, p);
        fan(pv);
    }

    // Every finite triangle, as vertex numbers, with the vertices and, when asked, each
    // triangle's neighbours in the same order: in slot order, or when the vertices
    // were numbered by the caller, ordered by their smallest vertex (those sharing it
    // in slot order), the numbers closed up over points merged into equal ones.
    void finish(VertexTriangulation& out, bool neighbours) {
        out.triangles.clear();
        // The insertions' per-vertex and per-triangle scratch is done with: freed before
        // the output is written, so its memory can serve the output's arrays.
        std::vector<std::uint32_t>().swap(by_start_);
        std::vector<std::uint32_t>().swap(by_end_);
        std::vector<std::uint8_t>().swap(state_);
        if (!number_.empty()) {
            finish_by_first_vertex(out, neighbours);
            return;
        }
        std::vector<std::uint32_t> index;  // slot -> finite triangle number
        out.triangles.reserve(tris_.size() / 2 + 1);
        if (neighbours) index.assign(tris_.size(), kNoIndex);
        for (std::size_t slot = 0; slot < tris_.size(); ++slot) {
            const Tri& t = tris_[slot];
            if (t.v[2] == kGhost) continue;
            if (neighbours) index[slot] = static_cast<std::uint32_t>(out.triangles.size());
            out.triangles.push_back({t.v[0], t.v[1], t.v[2]});
        }
        if (neighbours) {
            out.neighbours.resize(out.triangles.size());
            std::size_t k = 0;
            for (const Tri& t : tris_) {
                if (t.v[2] == kGhost) continue;
                out.neighbours[k++] = {index[t.n[0]], index[t.n[1]], index[t.n[2]]};
            }
        }
        out.positions = std::move(pos_);
        out.input = std::move(input_);
    }

    // finish under the caller's numbering: the triangles by their smallest vertex (a
    // counting sort; those sharing it in slot order).
    void finish_by_first_vertex(VertexTriangulation& out, bool neighbours) {
        if (added_ != pos_.size()) close_up_numbers();
        // index: first each slot's smallest vertex (kNoIndex for a ghost), then its
        // triangle's new place; the second pass reads it instead of the triangles.
        const auto index = std::make_unique_for_overwrite<std::uint32_t[]>(tris_.size());
        std::vector<std::uint32_t> start(pos_.size() + 1, 0);
        std::size_t finite = 0;
        for (std::size_t slot = 0; slot < tris_.size(); ++slot) {
            const Tri& t = tris_[slot];
            if (t.v[2] == kGhost) {
                index[slot] = kNoIndex;
                continue;
            }
            const std::uint32_t first = std::min({t.v[0], t.v[1], t.v[2]});
            index[slot] = first;
            ++start[first + 1];
            ++finite;
        }
        for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
        // The slot of each triangle in its new place, then the triangles gathered in
        // order (the gathers read ahead; scattered writes of whole triangles were no
        // faster).
        const auto slot_at = std::make_unique_for_overwrite<std::uint32_t[]>(finite);
        for (std::size_t slot = 0; slot < tris_.size(); ++slot) {
            const std::uint32_t first = index[slot];
            if (first == kNoIndex) continue;
            const std::uint32_t k = start[first]++;
            slot_at[k] = static_cast<std::uint32_t>(slot);
            index[slot] = k;
        }
        std::vector<std::uint32_t>().swap(start);
        constexpr std::size_t kAhead = 8;
        out.triangles.reserve(finite);
        if (neighbours) out.neighbours.reserve(finite);
        for (std::size_t k = 0; k < finite; ++k) {
            if (k + kAhead < finite) __builtin_prefetch(&tris_[slot_at[k + kAhead]]);
            const Tri& t = tris_[slot_at[k]];
            out.triangles.push_back({t.v[0], t.v[1], t.v[2]});
            if (neighbours) out.neighbours.push_back({index[t.n[0]], index[t.n[1]], index[t.n[2]]});
        }
        out.positions = std::move(pos_);
        out.input = std::move(input_);
    }

private:
    struct BoundaryEdge {
        std::uint32_t u, w;  // as directed in the cavity triangle
        std::uint32_t out;   // the triangle across, outside the cavity
        int out_slot;        // its neighbour slot that pointed into the cavity
    };

    std::uint32_t add_vertex(const NodeXY& p, std::uint32_t input) {
        if (!number_.empty()) {
            const std::uint32_t v = number_[input];
            pos_[v] = p;
            input_[v] = input;
            ++added_;
            return v;
        }
        pos_.push_back(p);
        input_.push_back(input);
        return static_cast<std::uint32_t>(pos_.size() - 1);
    }

    // Under a caller's numbering, points merged into equal ones left their numbers
    // unused: the used numbers are renumbered 0, 1, 2, ... in their order.
    void close_up_numbers() {
        std::vector<std::uint32_t> fresh(pos_.size(), kNoIndex);
        std::uint32_t next = 0;
        for (std::size_t v = 0; v < pos_.size(); ++v) {
            if (input_[v] == kNoIndex) continue;
            fresh[v] = next;
            pos_[next] = pos_[v];
            input_[next] = input_[v];
            ++next;
        }
        pos_.resize(next);
        input_.resize(next);
        for (Tri& t : tris_)
            for (std::uint32_t& v : t.v)
                if (v != kGhost) v = fresh[v];
    }

    std::uint32_t slot_of(std::uint32_t v) const noexcept { return v == kGhost ? ghost_slot_ : v; }

    // Whether p lies strictly inside the triangle's circumcircle; for a ghost triangle,
    // strictly outside its hull edge or inside the open edge.
    bool conflicts(const Tri& t, const NodeXY& p) const noexcept {
        const NodeXY& a = pos_[t.v[0]];
        const NodeXY& b = pos_[t.v[1]];
        if (t.v[2] == kGhost) {
            const double o = orient(a, b, p);
            if (o != 0.0) return o > 0.0;
            // Collinear with the hull edge: inside the open segment?
            if (a[0] != b[0]) return (p[0] > a[0]) == (p[0] < b[0]) && p[0] != a[0] && p[0] != b[0];
            return (p[1] > a[1]) == (p[1] < b[1]) && p[1] != a[1] && p[1] != b[1];
        }
        const NodeXY& c = pos_[t.v[2]];
        return incircle(a, b, c, p) > 0.0;
    }

    // A triangle whose closure holds p (finite), or a ghost triangle whose hull edge p
    // lies strictly outside of. Visibility walk from the last triangle made: step
    // across any edge that has p strictly on its far side. On a Delaunay triangulation
    // this walk cannot cycle.
    std::uint32_t locate(const NodeXY& p) {
        std::uint32_t t = last_;
        if (tris_[t].v[2] == kGhost) t = tris_[t].n[2];
        std::uint32_t from = kNoIndex;
        const std::size_t limit = 4 * tris_.size() + 16;
        for (std::size_t steps = 0; steps < limit; ++steps) {
            const Tri& tri = tris_[t];
            if (tri.v[2] == kGhost) return t;
            std::uint32_t next = kNoIndex;
            // Rotating the first edge tested keeps the walk from favouring a direction.
            turn_ = next3(turn_);
            for (int s = 0, k = turn_; s < 3; ++s, k = next3(k)) {
                const std::uint32_t nb = tri.n[k];
                if (nb == from) continue;
                if (orient(pos_[tri.v[next3(k)]], pos_[tri.v[prev3(k)]], p) < 0.0) {
                    next = nb;
                    break;
                }
            }
            if (next == kNoIndex) return t;
            from = t;
            t = next;
        }
        throw InternalError("delaunay: point location did not terminate");
    }

    // Collects the triangles in conflict with p (a connected region starting at t0)
    // and the directed edges around them.
    void dig_cavity(std::uint32_t t0, const NodeXY& p) {
        cavity_.clear();
        boundary_.clear();
        tested_.clear();
        stack_.clear();
        state_[t0] = kInCavity;
        cavity_.push_back(t0);
        stack_.push_back(t0);
        while (!stack_.empty()) {
            const std::uint32_t c = stack_.back();
            stack_.pop_back();
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t nb = tris_[c].n[k];
                if (state_[nb] == kInCavity) continue;
                if (state_[nb] == kUntested) {
                    if (conflicts(tris_[nb], p)) {
                        state_[nb] = kInCavity;
                        cavity_.push_back(nb);
                        stack_.push_back(nb);
                        continue;
                    }
                    state_[nb] = kKept;
                    tested_.push_back(nb);
                }
                const Tri& o = tris_[nb];
                const int back = o.n[0] == c ? 0 : (o.n[1] == c ? 1 : 2);
                boundary_.push_back({tris_[c].v[next3(k)], tris_[c].v[prev3(k)], nb, back});
            }
        }
        for (const std::uint32_t t : tested_) state_[t] = kUntested;
    }

    // Replaces the cavity by the fan of triangles from vertex pv to its boundary edges.
    void fan(std::uint32_t pv) {
        const std::size_t m = boundary_.size();
        if (m != cavity_.size() + 2) throw InternalError("delaunay: cavity is not a disk");
        new_.resize(m);
        for (std::size_t i = 0; i < m; ++i) {
            std::uint32_t slot;
            if (i < cavity_.size()) {
                slot = cavity_[i];
                state_[slot] = kUntested;
            } else {
                slot = static_cast<std::uint32_t>(tris_.size());
                tris_.push_back({});
                state_.push_back(kUntested);
            }
            new_[i] = slot;
            const BoundaryEdge& e = boundary_[i];
            tris_[e.out].n[static_cast<std::size_t>(e.out_slot)] = slot;
            by_start_[slot_of(e.u)] = slot;
            by_end_[slot_of(e.w)] = slot;
        }
        std::uint32_t finite = kNoIndex;
        for (std::size_t i = 0; i < m; ++i) {
            const BoundaryEdge& e = boundary_[i];
            // (u, w, pv): across (w, pv) starts at w, across (pv, u) ends at u.
            Tri t{{e.u, e.w, pv}, {by_start_[slot_of(e.w)], by_end_[slot_of(e.u)], e.out}};
            if (e.u == kGhost) {
                t = {{e.w, pv, e.u}, {t.n[1], t.n[2], t.n[0]}};
            } else if (e.w == kGhost) {
                t = {{pv, e.u, e.w}, {t.n[2], t.n[0], t.n[1]}};
            } else if (finite == kNoIndex) {
                finite = new_[i];
            }
            tris_[new_[i]] = t;
        }
        last_ = finite != kNoIndex ? finite : new_[0];
    }

    static constexpr std::uint8_t kUntested = 0;
    static constexpr std::uint8_t kInCavity = 1;
    static constexpr std::uint8_t kKept = 2;

    std::vector<NodeXY> pos_;           // vertex positions, in insertion order
    std::vector<std::uint32_t> input_;  // input index each vertex stands for
    std::vector<Tri> tris_;
    std::vector<std::uint8_t> state_;  // per triangle, during one insertion
    std::vector<std::uint32_t> stack_, cavity_, tested_, new_;
    std::vector<BoundaryEdge> boundary_;
    // Per vertex (the ghost vertex in the last slot): the new triangle whose boundary
    // edge starts / ends there. Each insertion writes every entry it reads.
    std::vector<std::uint32_t> by_start_, by_end_;
    std::size_t ghost_slot_;
    std::span<const std::uint32_t> number_;
    std::size_t added_ = 0;  // vertices added under number_
    std::uint32_t last_ = 0;
    int turn_ = 0;
};

}  // namespace

namespace {

// The size limit and the first refused coordinate (x before y, in input order); the
// result carries the refusal, if any.
VertexTriangulation checked(std::span<const NodeXY> points) {
    if (points.size() > kNoIndex) {
        throw GeoError::out_of_range(
            fmt::format("triangulation: {} points exceed the 32-bit node index range", points.size()));
    }
    VertexTriangulation result;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (const double c : points[i]) {
            if (const auto reason = check_coordinate(c)) {
                result.refused = RefusedPoint{i, *reason};
                return result;
            }
        }
    }
    return result;
}

// The triangulation of checked points inserted in the given order.
VertexTriangulation build(std::span<const NodeXY> points, std::span<const std::uint32_t> order,
                          std::span<const std::uint32_t> number, bool neighbours);

}  // namespace

VertexTriangulation triangulate_vertices(std::span<const NodeXY> points, bool neighbours) {
    VertexTriangulation result = checked(points);
    if (result.refused || points.size() < 3) return result;
    return build(points, insertion_order(points), {}, neighbours);
}

namespace {

// Whether the list holds every index below n once.
bool is_permutation(std::span<const std::uint32_t> list, std::size_t n) {
    if (list.size() != n) return false;
    std::vector<bool> seen(n);
    for (const std::uint32_t i : list) {
        if (i >= n || seen[i]) return false;
        seen[i] = true;
    }
    return true;
}

}  // namespace

VertexTriangulation triangulate_in_order(std::span<const NodeXY> points, std::span<const std::uint32_t> order,
                                         std::span<const std::uint32_t> number, bool neighbours) {
    if (!is_permutation(order, points.size())) throw InternalError("delaunay: the insertion order is no permutation");
    if (!number.empty() && !is_permutation(number, points.size()))
        throw InternalError("delaunay: the vertex numbering is no permutation");
    VertexTriangulation result = checked(points);
    if (result.refused || points.size() < 3) return result;
    return build(points, order, number, neighbours);
}

namespace {

VertexTriangulation build(std::span<const NodeXY> points, std::span<const std::uint32_t> order,
                          std::span<const std::uint32_t> number, bool neighbours) {
    VertexTriangulation result;
    // The first triangle: the first point, the next one apart from it, and the next one
    // off their line.
    const NodeXY& a = points[order[0]];
    std::size_t ib = 1;
    while (ib < order.size() && same_point(points[order[ib]], a)) ++ib;
    if (ib == order.size()) return result;
    const NodeXY& b = points[order[ib]];
    std::size_t ic = ib + 1;
    double turn = 0.0;
    for (; ic < order.size(); ++ic) {
        turn = orient(a, b, points[order[ic]]);
        if (turn != 0.0) break;
    }
    if (ic == order.size()) return result;

    Builder builder(points.size(), number);
    if (turn > 0.0) {
        builder.start(a, order[0], b, order[ib], points[order[ic]], order[ic]);
    } else {
        builder.start(b, order[ib], a, order[0], points[order[ic]], order[ic]);
    }
    // The points come in curve order, scattered through the input: fetching each one
    // a few insertions ahead keeps the walk from waiting on memory.
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (k + kAhead < order.size()) __builtin_prefetch(&points[order[k + kAhead]]);
        if ((k & 0xffff) == 0) cancel::check();
        if (k == ib || k == ic) continue;
        builder.insert(points[order[k]], order[k]);
    }
    builder.finish(result, neighbours);
    return result;
}

}  // namespace

Triangulation triangulate(std::span<const NodeXY> points) {
    VertexTriangulation t = triangulate_vertices(points);
    for (Triangle& tri : t.triangles)
        for (std::uint32_t& v : tri) v = t.input[v];
    return {std::move(t.triangles), t.refused};
}

}  // namespace revazuv::delaunay
