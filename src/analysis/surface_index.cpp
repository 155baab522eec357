#include "analysis/surface_index.hpp"

#include "analysis/regular_edges.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <tuple>

#include "core/shell/mesh_shell.hpp"
#include "foundation/error.hpp"

namespace revazuv::surface_index {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kTile = 4;   // lattice cells per tile side
constexpr std::uint64_t kFanout = 8;  // boxes per box of the level above; triangles per leaf
constexpr int kLevelShift = 58;       // stack entries: level << kLevelShift | index

Box empty_box() noexcept { return {{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}}; }

void extend(Box& b, const Point3& p) noexcept {
    b.lo = {std::min(b.lo[0], p.x), std::min(b.lo[1], p.y), std::min(b.lo[2], p.z)};
    b.hi = {std::max(b.hi[0], p.x), std::max(b.hi[1], p.y), std::max(b.hi[2], p.z)};
}

void extend(Box& b, const Box& o) noexcept {
    for (int k = 0; k < 3; ++k) {
        b.lo[k] = std::min(b.lo[k], o.lo[k]);
        b.hi[k] = std::max(b.hi[k], o.hi[k]);
    }
}

bool is_empty(const Box& b) noexcept { return !(b.lo[0] <= b.hi[0]); }

bool meets(const Box& a, const Box& q) noexcept {
    return a.lo[0] <= q.hi[0] && a.hi[0] >= q.lo[0] && a.lo[1] <= q.hi[1] && a.hi[1] >= q.lo[1] &&
           a.lo[2] <= q.hi[2] && a.hi[2] >= q.lo[2];
}

bool meets(const Candidate& t, const Box& q) noexcept {
    Box b = empty_box();
    extend(b, t.a);
    extend(b, t.b);
    extend(b, t.c);
    return meets(b, q);
}

bool finite(const Point3& p) noexcept { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The squared length of edge a-b, as the plain path's length before its sqrt
// (a - b and b - a square to the same value).
inline double squared(const Point3& a, const Point3& b) noexcept {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The three edges of a usable triangle that enter the mesh scale.
template <class Sink>
inline void triangle_edges(const Candidate& t, Sink&& sink) {
    sink(squared(t.b, t.a), 1);
    sink(squared(t.c, t.b), 1);
    sink(squared(t.a, t.c), 1);
}

// The edges of the usable triangles of a complete cell with corners a = (i, j),
// b = (i + 1, j), c = (i, j + 1), d = (i + 1, j + 1): (a, b, d) and (a, d, c), each
// usable when its values are finite, share the diagonal a-d. Whatever the order
// the mesh stores a triangle's corners in, its three edges are these. Returns
// whether a triangle is usable.
template <class Sink>
inline bool cell_edges(const Point3& a, const Point3& b, const Point3& c, const Point3& d, Sink&& sink) {
    const bool ad = std::isfinite(a.z) && std::isfinite(d.z);
    const bool t0 = ad && std::isfinite(b.z), t1 = ad && std::isfinite(c.z);
    if (!t0 && !t1) return false;
    sink(squared(a, d), unsigned(t0) + unsigned(t1));
    if (t0) {
        sink(squared(b, a), 1);
        sink(squared(d, b), 1);
    }
    if (t1) {
        sink(squared(c, d), 1);
        sink(squared(a, c), 1);
    }
    return true;
}

// Below this many cells or triangles every edge is kept at once; above it a sample
// of about 2 * units^(2/3) of them, at random gaps along the storage order (so
// periodic patterns cannot line up with it), bounds the median first.
constexpr std::uint64_t kSampleFrom = 1u << 12;

// The units drawn, in increasing order.
std::vector<std::uint64_t> draws(std::uint64_t units) {
    const double target = 2 * std::cbrt(static_cast<double>(units) * static_cast<double>(units));
    const std::uint64_t stride = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(units) / target));
    Draw draw;
    std::vector<std::uint64_t> drawn;
    drawn.reserve(static_cast<std::size_t>(static_cast<double>(units) / static_cast<double>(stride)) + 1);
    for (std::uint64_t u = draw.next() % stride; u < units; u += 1 + draw.next() % (2 * stride - 1)) drawn.push_back(u);
    return drawn;
}

std::uint64_t spread_bits(std::uint64_t v) noexcept {
    v &= 0xFFFFFFFFu;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v << 2)) & 0x3333333333333333ull;
    v = (v | (v << 1)) & 0x5555555555555555ull;
    return v;
}

std::uint64_t morton(std::uint64_t a, std::uint64_t b) noexcept { return spread_bits(a) | (spread_bits(b) << 1); }

// The nodes of a lattice view. A regular lattice places node (i, j) exactly as
// Lattice::node_xy does, with its rotation terms computed once.
class LatticeNodes {
public:
    explicit LatticeNodes(const IntersectionView& v) noexcept : v_(v), r_(v.lattice) {}

    // The node's position and value; false when its x or y is not finite (the node
    // is absent from the mesh).
    __attribute__((always_inline)) bool node(std::uint64_t i, std::uint64_t j, Point3& p) const noexcept {
        double x, y;
        if (v_.regular) {
            x = r_.x(i, j);
            y = r_.y(i, j);
        } else {
            x = (*v_.x)(i, j);
            y = (*v_.y)(i, j);
        }
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        p = {x, y, (*v_.z)(i, j)};
        return true;
    }

    // The usable triangles of cell (i, j) in mesh order; `complete` is set when all
    // four corners are present.
    int cell(std::uint64_t i, std::uint64_t j, Candidate* out, bool& complete) const noexcept {
        Point3 a, b, c, d;
        if (!node(i, j, a) || !node(i + 1, j, b) || !node(i, j + 1, c) || !node(i + 1, j + 1, d)) return 0;
        complete = true;
        const std::uint64_t key = (j * (v_.ncol - 1) + i) * 2;
        int n = 0;
        const auto put = [&](std::uint64_t k, const Point3& p, const Point3& q, const Point3& r) {
            if (!std::isfinite(p.z) || !std::isfinite(q.z) || !std::isfinite(r.z)) return;
            Candidate& t = out[n++];
            t.key = key + k;
            t.a = p;
            if (lattice_mesh::clockwise(p.x, p.y, q.x, q.y, r.x, r.y)) {
                t.b = r;
                t.c = q;
            } else {
                t.b = q;
                t.c = r;
            }
        };
        put(0, a, b, d);
        put(1, a, d, c);
        return n;
    }

    // Node column i: positions, values and presence (finite x and y), each node
    // placed exactly as node() places it.
    void column(std::uint64_t i, double* x, double* y, double* z, unsigned char* present) const noexcept {
        const std::uint64_t n = v_.nrow;
        const double* zs = v_.z->data() + i * n;
        if (v_.regular) {
            const double fi = static_cast<double>(i);
            const double x0 = r_.xori + fi * r_.ax, y0 = r_.yori + fi * r_.ay;
            for (std::uint64_t j = 0; j < n; ++j) {
                const double fj = static_cast<double>(j);
                x[j] = x0 - fj * r_.bx;
                y[j] = y0 + fj * r_.by;
            }
        } else {
            const double* xs = v_.x->data() + i * n;
            const double* ys = v_.y->data() + i * n;
            for (std::uint64_t j = 0; j < n; ++j) {
                x[j] = xs[j];
                y[j] = ys[j];
            }
        }
        for (std::uint64_t j = 0; j < n; ++j) {
            z[j] = zs[j];
            present[j] = std::isfinite(x[j]) && std::isfinite(y[j]);
        }
    }

    // The same for cell (i, j) alone.
    template <class Sink>
    void one_cell_edges(std::uint64_t i, std::uint64_t j, Sink&& sink) const {
        Point3 a, b, c, d;
        if (node(i, j, a) && node(i + 1, j, b) && node(i, j + 1, c) && node(i + 1, j + 1, d))
            cell_edges(a, b, c, d, sink);
    }

private:
    const IntersectionView& v_;
    RegularNodes r_;  // regular lattice: node positions as Lattice::node_xy places them
};

// Every edge of the usable triangles of a lattice, each distinct edge once with the
// number of usable triangles it belongs to, streamed column pair by column pair
// from node columns computed once. With cells (i, j) split into t0 = (a, b, d) and
// t1 = (a, d, c) (a = (i, j), b = (i + 1, j), c = (i, j + 1), d = (i + 1, j + 1)):
// the diagonal a-d belongs to t0 and t1 of its cell, the row edge (i, j)-(i + 1, j)
// to t0 of cell (i, j) and t1 of cell (i, j - 1), the column edge (i, j)-(i, j + 1)
// to t1 of cell (i, j) and t0 of cell (i - 1, j).
class LatticeEdges {
public:
    LatticeEdges(const IntersectionView& v, const LatticeNodes& nodes) : v_(v), nodes_(nodes) {
        const std::size_t n = static_cast<std::size_t>(v.nrow);
        for (Col* c : {&c0_, &c1_}) {
            c->x.resize(n);
            c->y.resize(n);
            c->z.resize(n);
            c->present.resize(n);
            c->valued.resize(n);
        }
        t0_.assign(n, 0);
        t1_.assign(n, 0);
        t0_left_.assign(n, 0);
        sq_.resize(3 * n + 1);
        count_.resize(3 * n + 1);
    }

    // Passes every edge to `median` and each cell with a usable triangle to
    // on_cell(i, j, a, b, c, d, t0 usable, t1 usable); returns whether a cell is
    // complete, and sets `usable` when a triangle is. Each step is a plain loop over
    // the column arrays, which the compiler vectorizes.
    template <class OnCell>
    bool run(SquaredLengthMedian& median, bool& usable, OnCell&& on_cell) {
        const std::size_t ci = static_cast<std::size_t>(v_.ncol - 1), cj = static_cast<std::size_t>(v_.nrow - 1);
        unsigned char complete = 0;
        std::fill(t0_left_.begin(), t0_left_.end(), 0);
        load(0, c1_);
        for (std::size_t i = 0; i < ci; ++i) {
            std::swap(c0_, c1_);
            load(i + 1, c1_);
            const unsigned char *p0 = c0_.present.data(), *p1 = c1_.present.data();
            const unsigned char *q0 = c0_.valued.data(), *q1 = c1_.valued.data();
            unsigned char *t0 = t0_.data(), *t1 = t1_.data(), *left = t0_left_.data();
            // t0 = (a, b, d), t1 = (a, d, c): four corners present, three values finite.
            unsigned char any = 0;
            for (std::size_t j = 0; j < cj; ++j) {
                const unsigned char full = p0[j] & p1[j] & p0[j + 1] & p1[j + 1];
                complete |= full;
                t0[j] = full & q0[j] & q1[j + 1] & q1[j];
                t1[j] = full & q0[j] & q1[j + 1] & q0[j + 1];
                any |= t0[j] | t1[j];
            }
            if (!any) {
                // No usable triangle between these columns: only the column edges of
                // column i that t0 of the cells to their left gave a count.
                std::size_t e = 0;
                for (std::size_t j = 0; j < cj; ++j) {
                    sq_[e] = dist2(c0_, j + 1, c0_, j);
                    count_[e++] = left[j];
                    left[j] = 0;
                }
                median.add_run(sq_.data(), count_.data(), e);
                continue;
            }
            usable = true;
            double* sq = sq_.data();
            unsigned char* count = count_.data();
            // Diagonals a-d, then row edges (i, j)-(i + 1, j) for j = 0..cj, then
            // column edges (i, j)-(i, j + 1).
            for (std::size_t j = 0; j < cj; ++j) {
                sq[j] = dist2(c0_, j, c1_, j + 1);
                count[j] = static_cast<unsigned char>(t0[j] + t1[j]);
            }
            sq += cj;
            count += cj;
            for (std::size_t j = 0; j <= cj; ++j) sq[j] = dist2(c1_, j, c0_, j);
            count[0] = t0[0];
            for (std::size_t j = 1; j < cj; ++j) count[j] = static_cast<unsigned char>(t0[j] + t1[j - 1]);
            count[cj] = t1[cj - 1];
            sq += cj + 1;
            count += cj + 1;
            for (std::size_t j = 0; j < cj; ++j) {
                sq[j] = dist2(c0_, j + 1, c0_, j);
                count[j] = static_cast<unsigned char>(t1[j] + left[j]);
                left[j] = t0[j];
            }
            median.add_run(sq_.data(), count_.data(), 3 * cj + 1);
            for (std::size_t j = 0; j < cj; ++j)
                if (t0[j] | t1[j])
                    on_cell(i, j, at(c0_, j), at(c1_, j), at(c0_, j + 1), at(c1_, j + 1), t0[j] != 0, t1[j] != 0);
        }
        // The last column's edges belong to t0 of the cells left of them.
        std::size_t e = 0;
        for (std::size_t j = 0; j < cj; ++j) {
            sq_[e] = dist2(c1_, j + 1, c1_, j);
            count_[e++] = t0_left_[j];
        }
        median.add_run(sq_.data(), count_.data(), e);
        return complete != 0;
    }

private:
    struct Col {
        std::vector<double> x, y, z;
        std::vector<unsigned char> present, valued;  // x and y finite; and z too
    };
    void load(std::uint64_t i, Col& c) {
        nodes_.column(i, c.x.data(), c.y.data(), c.z.data(), c.present.data());
        double lo = z_lo_, hi = z_hi_;
        for (std::size_t j = 0; j < c.z.size(); ++j) {
            const double z = c.z[j];
            const bool ok = std::isfinite(z);
            c.valued[j] = c.present[j] & ok;
            lo = ok && z < lo ? z : lo;
            hi = ok && z > hi ? z : hi;
        }
        z_lo_ = lo;
        z_hi_ = hi;
    }
    static Point3 at(const Col& c, std::size_t j) noexcept { return {c.x[j], c.y[j], c.z[j]}; }
    // squared() of two nodes, term for term.
    static double dist2(const Col& a, std::size_t ja, const Col& b, std::size_t jb) noexcept {
        const double dx = a.x[ja] - b.x[jb], dy = a.y[ja] - b.y[jb], dz = a.z[ja] - b.z[jb];
        return dx * dx + dy * dy + dz * dz;
    }

public:
    // The range of the finite values read; it holds every usable triangle.
    double z_lo_ = kInf, z_hi_ = -kInf;

private:
    const IntersectionView& v_;
    const LatticeNodes& nodes_;
    Col c0_, c1_;
    std::vector<unsigned char> t0_, t1_, t0_left_;
    std::vector<double> sq_;
    std::vector<unsigned char> count_;
};

// Triangle k of a triangles view when usable: indices in range, corners finite.
bool usable_triangle(const IntersectionView& v, std::uint64_t k, Candidate& t) noexcept {
    const auto& tr = v.triangles[k];
    if (tr[0] >= v.vertex_count || tr[1] >= v.vertex_count || tr[2] >= v.vertex_count) return false;
    const auto vertex = [&](std::uint32_t n) {
        return Point3{v.xy[n * v.xy_stride], v.xy[n * v.xy_stride + 1], v.zs[n * v.z_stride]};
    };
    t.key = k;
    t.a = vertex(tr[0]);
    t.b = vertex(tr[1]);
    t.c = vertex(tr[2]);
    return finite(t.a) && finite(t.b) && finite(t.c);
}

bool lattice_shaped(const IntersectionView& v) noexcept {
    const auto shaped = [&](const Array2D<double>* a) { return a && a->ncol() == v.ncol && a->nrow() == v.nrow; };
    return shaped(v.z) && (v.regular || (shaped(v.x) && shaped(v.y)));
}

}  // namespace

namespace {

// Elements at positions k1 <= k2 of the sorted positive finite values v[0, n), which
// it leaves as they are. Positive doubles sort as their bit patterns, so a round
// counts the values in 2048 buckets of equal width in bits (between the smallest and
// the largest, or over `range` when given) and keeps only the buckets holding the two
// positions, until few are left.
std::pair<double, double> select_ranks(const double* v, std::size_t n, std::size_t k1, std::size_t k2,
                                       std::optional<std::pair<double, double>> range = std::nullopt) {
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<double> first, second;  // the values kept, for the two positions
    std::vector<std::uint32_t> count(kBuckets);
    bool split = false;                 // the positions are in different buckets
    const double* at = v;
    while (n > 4 * kBuckets) {
        std::uint64_t lo = ~std::uint64_t{0}, hi = 0;
        if (range) {
            lo = std::bit_cast<std::uint64_t>(range->first);
            hi = std::bit_cast<std::uint64_t>(range->second);
            range.reset();
        } else {
            // Four running extremes, so that each comparison need not wait for the last.
            std::uint64_t l[4] = {lo, lo, lo, lo}, h[4] = {0, 0, 0, 0};
            std::size_t k = 0;
            for (; k + 4 <= n; k += 4)
                for (int q = 0; q < 4; ++q) {
                    const std::uint64_t b = std::bit_cast<std::uint64_t>(at[k + q]);
                    l[q] = b < l[q] ? b : l[q];
                    h[q] = b > h[q] ? b : h[q];
                }
            for (; k < n; ++k) {
                const std::uint64_t b = std::bit_cast<std::uint64_t>(at[k]);
                l[0] = b < l[0] ? b : l[0];
                h[0] = b > h[0] ? b : h[0];
            }
            lo = std::min({l[0], l[1], l[2], l[3]});
            hi = std::max({h[0], h[1], h[2], h[3]});
        }
        if (lo == hi) break;
        const int shift = std::max(0, static_cast<int>(std::bit_width(hi - lo)) - kBits);
        std::fill(count.begin(), count.end(), 0u);
        for (std::size_t k = 0; k < n; ++k) ++count[(std::bit_cast<std::uint64_t>(at[k]) - lo) >> shift];
        std::size_t b1 = 0, before1 = 0;
        while (before1 + count[b1] <= k1) before1 += count[b1++];
        std::size_t b2 = b1, before2 = before1;
        while (before2 + count[b2] <= k2) before2 += count[b2++];
        // Each value is written to both outputs and kept where it belongs (no branch on
        // the bucket); one spare slot each takes the last write.
        std::vector<double> keep1(count[b1] + 1), keep2(b2 != b1 ? count[b2] + 1 : 1);
        {
            double *o1 = keep1.data(), *o2 = keep2.data();
            const std::uint64_t base = lo, c1 = b1, c2 = b2 != b1 ? b2 : kBuckets;
            const int sh = shift;
            for (std::size_t k = 0; k < n; ++k) {
                const double x = at[k];
                const std::uint64_t b = (std::bit_cast<std::uint64_t>(x) - base) >> sh;
                *o1 = x;
                o1 += b == c1;
                *o2 = x;
                o2 += b == c2;
            }
            keep1.pop_back();
            keep2.pop_back();
        }
        if (b2 != b1) {
            // Different buckets: each position alone.
            split = true;
            first.swap(keep1);
            second.swap(keep2);
            k1 -= before1;
            k2 -= before2;
            break;
        }
        first.swap(keep1);
        at = first.data();
        n = first.size();
        k1 -= before1;
        k2 -= before1;
    }
    if (split) {
        const double a = select_ranks(first.data(), first.size(), k1, k1).first;
        return {a, select_ranks(second.data(), second.size(), k2, k2).first};
    }
    if (at == v) {
        first.assign(v, v + n);
        at = first.data();
    }
    double* w = first.data();
    std::nth_element(w, w + k1, w + n);
    const double a = w[k1];
    std::nth_element(w + k1, w + k2, w + n);
    return {a, w[k2]};
}

}  // namespace

double upper_median_length(std::vector<double>& lengths) {
    if (lengths.empty()) return 1.0;
    // The element at position floor(k/2) of the sorted lengths.
    const auto mid = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), mid, lengths.end());
    return *mid;
}

void SquaredLengthMedian::set_bounds(std::uint64_t units) {
    if (sample_.empty() || units == 0) {
        collect_all();
        return;
    }
    units_ = units;
    sigmas_ = 2.5;
    place_bounds();
}

void SquaredLengthMedian::place_bounds() {
    // The sample's middle, give or take `sigmas_` standard deviations of a sample
    // median over `units_` draws (each draw counted once, however many edges it gave).
    const std::uint64_t w = sample_.size(), s = w + sample_below_ + sample_above_, mid = s / 2;
    const double sigma = 0.5 / std::sqrt(static_cast<double>(units_));
    const auto margin = static_cast<std::uint64_t>(std::ceil(sigmas_ * sigma * static_cast<double>(s))) + 1;
    const std::uint64_t lo = mid > margin ? mid - margin : 0, hi = std::min(s - 1, mid + margin);
    // Ranks in the part of the sample that is kept (all of it without a window); a rank
    // outside it takes the part's edge, which lies beyond it.
    const bool lo_in = lo >= sample_below_ && lo - sample_below_ < w;
    const bool hi_in = hi >= sample_below_ && hi - sample_below_ < w;
    if (lo_in && hi_in)
        std::tie(lo_, hi_) = select_ranks(sample_.data(), w, lo - sample_below_, hi - sample_below_);
    else {
        lo_ = lo_in ? select_ranks(sample_.data(), w, lo - sample_below_, lo - sample_below_).first : window_lo_;
        hi_ = hi_in ? select_ranks(sample_.data(), w, hi - sample_below_, hi - sample_below_).first : window_hi_;
    }
    whole_ = (lo == 0 || !lo_in) && (hi == s - 1 || !hi_in);
    // About as many squares lie between the bounds in the whole as in the sample.
    expected_ = static_cast<double>(hi - lo) / static_cast<double>(s);
}

bool SquaredLengthMedian::widen() {
    if (sample_.empty() || whole_) return false;
    sigmas_ *= 3;
    restart();
    place_bounds();
    return true;
}

void SquaredLengthMedian::add_run(double* sq, unsigned char* count, std::size_t n) {
    // Two squares at a time in vector registers (GCC/Clang vector extensions; a
    // comparison gives -1 or 0 per lane, and is false for NaN). A square counts when
    // positive and finite; the counts are small integers, summed exactly in 64 bits.
    using D2 = double __attribute__((vector_size(16)));
    using I2 = std::int64_t __attribute__((vector_size(16)));
    const D2 lo = {lo_, lo_}, hi = {hi_, hi_}, zero = {0, 0}, max = {kHuge, kHuge};
    I2 total = {0, 0}, below = {0, 0}, at_lo = {0, 0}, at_hi = {0, 0};
    std::size_t kept = 0;  // squares strictly between the bounds, moved to the front
    const auto keep = [&](double s, std::int64_t c) {
        sq[kept] = s;
        count[kept] = static_cast<unsigned char>(c);
        ++kept;
    };
    std::size_t k = 0;
    for (; k + 2 <= n; k += 2) {
        D2 s;
        std::memcpy(&s, sq + k, sizeof s);
        const I2 c = I2{count[k], count[k + 1]} & ((s > zero) & (s <= max));
        total += c;
        below += c & (s < lo);
        at_lo += c & (s == lo);
        at_hi += c & (s == hi);
        const I2 between = c & (s > lo) & (s < hi);
        if (between[0] | between[1]) [[unlikely]] {
            // k >= kept, and the entries at k and k + 1 are read before they can be
            // overwritten.
            const double s0 = s[0], s1 = s[1];
            const std::int64_t c0 = between[0], c1 = between[1];
            if (c0) keep(s0, c0);
            if (c1) keep(s1, c1);
        }
    }
    std::int64_t t = total[0] + total[1], b = below[0] + below[1], l = at_lo[0] + at_lo[1],
                 h = at_hi[0] + at_hi[1];
    for (; k < n; ++k) {
        const double s = sq[k];
        const std::int64_t c = (s > 0 && s <= kHuge) ? count[k] : 0;
        t += c;
        b += s < lo_ ? c : 0;
        l += s == lo_ ? c : 0;
        h += s == hi_ ? c : 0;
        if (c && s > lo_ && s < hi_) keep(s, c);
    }
    n_ += static_cast<std::uint64_t>(t);
    below_ += static_cast<std::uint64_t>(b);
    at_lo_ += static_cast<std::uint64_t>(l);
    at_hi_ += static_cast<std::uint64_t>(h);
    for (std::size_t j = 0; j < kept; ++j)
        for (unsigned c = 0; c < count[j]; ++c) kept_.push_back(sq[j]);
}

void SquaredLengthMedian::set_bounds(double lo, double hi) {
    std::vector<double>().swap(sample_);
    sample_below_ = sample_above_ = 0;
    whole_ = true;
    restart();
    lo_ = lo;
    hi_ = hi;
}

void SquaredLengthMedian::reserve_kept(std::uint64_t total) {
    if (expected_ > 0) kept_.reserve(static_cast<std::size_t>(expected_ * 1.25 * static_cast<double>(total)) + 64);
}

SquaredLengthMedian::Counts SquaredLengthMedian::counts() const {
    Counts c{n_, below_, at_lo_, at_hi_, kept_};
    std::sort(c.kept.begin(), c.kept.end());
    return c;
}

void SquaredLengthMedian::add_ones(double* sq, std::size_t n) {
    // Mostly squares near the bounds, nearly all between them: that case is the one
    // the branch expects.
    std::uint64_t t = 0, b = 0, l = 0, h = 0;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double s = sq[k];
        if (s > lo_ && s < hi_ && s <= kHuge) [[likely]] {
            sq[kept++] = s;
            continue;
        }
        const bool c = (s > 0) & (s <= kHuge);
        t += c;
        b += c & (s < lo_);
        l += c & (s == lo_);
        h += c & (s == hi_);
    }
    n_ += t + kept;
    below_ += b;
    at_lo_ += l;
    at_hi_ += h;
    kept_.insert(kept_.end(), sq, sq + kept);
}

void SquaredLengthMedian::collect_all() {
    std::vector<double>().swap(sample_);
    sample_below_ = sample_above_ = 0;
    whole_ = true;
    kept_.clear();
    lo_ = 0;
    hi_ = std::numeric_limits<double>::infinity();
    n_ = below_ = at_lo_ = at_hi_ = 0;
}

std::optional<double> SquaredLengthMedian::result() {
    if (n_ == 0) return 1.0;
    std::uint64_t k = n_ / 2;
    if (k < below_) return std::nullopt;
    k -= below_;
    if (k < at_lo_) return std::sqrt(lo_);
    k -= at_lo_;
    if (k < kept_.size()) {
        // The kept squares lie between the bounds (all of them when every one is kept).
        std::optional<std::pair<double, double>> range;
        if (lo_ > 0 && hi_ <= std::numeric_limits<double>::max()) range = std::make_pair(lo_, hi_);
        return std::sqrt(select_ranks(kept_.data(), kept_.size(), k, k, range).first);
    }
    k -= kept_.size();
    if (hi_ != lo_ && k < at_hi_) return std::sqrt(hi_);
    return std::nullopt;
}

Index::Source Index::source_of(const IntersectionView& v) noexcept {
    Source s;
    s.form = v.form;
    if (v.form == IntersectionView::Form::Lattice) {
        s.regular = v.regular;
        if (v.regular) s.lattice = v.lattice;
        s.ncol = v.ncol;
        s.nrow = v.nrow;
        const Array2D<double>* arrays[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k)
            if (arrays[k]) {
                s.data[k] = arrays[k]->data();
                s.size[k] = arrays[k]->size();
            }
    } else {
        s.data = {v.xy, v.zs, v.triangles.data(), nullptr};
        s.size = {v.vertex_count, v.triangles.size(), 0, 0};
        s.xy_stride = v.xy_stride;
        s.z_stride = v.z_stride;
    }
    return s;
}

bool Index::built_from(const IntersectionView& view) const noexcept { return source_ == source_of(view); }

void Index::set_walk(const IntersectionView& v, double z_lo, double z_hi) {
    walk_ = true;
    z_lo_ = z_lo;
    z_hi_ = z_hi;
    const Lattice& l = v.lattice;
    const double th = l.rotation * kDegToRad;
    const double c = std::cos(th), s = std::sin(th);
    const double f = l.yflip ? -1.0 : 1.0;
    u_x_ = c / l.xinc;
    u_y_ = s / l.xinc;
    v_x_ = -s / (f * l.yinc);
    v_y_ = c / (f * l.yinc);
    // Node positions and their inverse carry rounding errors of a few units in the
    // last place of the coordinates; a margin far above that, in cells.
    const double reach = std::abs(l.xori) + std::abs(l.yori) + static_cast<double>(v.ncol) * std::abs(l.xinc) +
                         static_cast<double>(v.nrow) * std::abs(l.yinc);
    margin_ = 1e-6 + 1e-12 * reach / std::min(std::abs(l.xinc), std::abs(l.yinc));
}

double Index::mesh_scale(const IntersectionView& view) const {
    if (deferred_) {
        if (!built_from(view)) throw InternalError("intersection index asked with another surface's view");
        std::call_once(scale_once_, [&] {
            const std::shared_ptr<const Index> full = build(view, false);
            scale_ = full->scale_;
            publish_range(full->z_lo_, full->z_hi_);
        });
    }
    return scale_;
}

void Index::publish_range(double z_lo, double z_hi) const {
    std::call_once(range_once_, [&] {
        known_lo_ = z_lo;
        known_hi_ = z_hi;
        range_known_.store(true, std::memory_order_release);
    });
}

void Index::begin_call(const IntersectionView& view) const {
    // One pass over the values costs about what walking the cells of out-of-range
    // pieces adds to a few calls: taken on the second call, not on the first.
    if (!deferred_ || range_known_.load(std::memory_order_acquire)) return;
    if (calls_.fetch_add(1, std::memory_order_relaxed) == 0) return;
    if (!built_from(view)) throw InternalError("intersection index asked with another surface's view");
    const auto [z_lo, z_hi] = finite_value_range(view.z->data(), view.z->size());
    publish_range(z_lo, z_hi);
}

namespace {

// Whether some usable triangle of the lattice has an edge the mesh scale counts (a
// positive finite length): then regular_edge_floor bounds the scale. Cells in memory
// order, so on a grid of mostly defined values the first cell answers.
bool has_counted_edge(const IntersectionView& v, const LatticeNodes& nodes) {
    bool found = false;
    const auto counted = [&](double sq, unsigned) { found |= sq > 0 && sq <= std::numeric_limits<double>::max(); };
    for (std::uint64_t i = 0; i + 1 < v.ncol; ++i)
        for (std::uint64_t j = 0; j + 1 < v.nrow; ++j) {
            nodes.one_cell_edges(i, j, counted);
            if (found) return true;
        }
    return false;
}

}  // namespace

std::shared_ptr<const Index> Index::build(const IntersectionView& v) { return build(v, true); }

std::shared_ptr<const Index> Index::build(const IntersectionView& v, bool defer) {
    auto index = std::make_shared<Index>();
    Index& ix = *index;
    ix.source_ = source_of(v);
    SquaredLengthMedian median;
    const auto sample = [&](double sq, unsigned count) { median.sample(sq, count); };
    const auto add = [&](double sq, unsigned count) { median.add(sq, count); };
    // Streams every edge again, keeping all, when the sample's bounds missed.
    std::function<void()> every_edge;

    if (v.form == IntersectionView::Form::Lattice) {
        if (!lattice_shaped(v)) throw InternalError("intersection view: arrays not shaped as the lattice");
        const LatticeNodes nodes(v);
        // Present nodes can only outnumber what a mesh numbers on a lattice that large.
        if (v.ncol * v.nrow > kMaxMeshNodes) {
            std::uint64_t present = 0;
            Point3 p;
            for (std::uint64_t j = 0; j < v.nrow; ++j)
                for (std::uint64_t i = 0; i < v.ncol; ++i) present += nodes.node(i, j, p);
            lattice_mesh::check_node_count(present);
        }
        if (v.ncol < 2 || v.nrow < 2) lattice_mesh::throw_no_complete_cell();
        if (v.regular && defer)
            if (const std::optional<double> floor = regular_edge_floor(v); floor && has_counted_edge(v, nodes)) {
                // The mesh scale waits until a path asks for it (mesh_scale): a piece
                // of a path no longer than a quarter of the floor is never split
                // for its length, whatever the scale. The range of the values, which
                // rejects a query at once, waits too (begin_call).
                ix.any_ = true;
                ix.deferred_ = true;
                ix.floor_ = *floor;
                ix.set_walk(v, -kInf, kInf);
                return index;
            }
        const std::uint64_t ci = v.ncol - 1, cj = v.nrow - 1;
        if (ci * cj >= kSampleFrom) {
            // A regular lattice is sampled in blocks of cells along column pairs, read
            // in memory order (analysis/regular_edges.hpp); other nodes cell by cell.
            std::uint64_t units = sample_regular_blocks(v, median);
            if (units == 0) {
                // Cell u is (u / cj, u % cj). The draws are far apart in memory: each
                // is announced a few draws before its visit, so that the visits do not
                // wait for the memory one after the other.
                const std::vector<std::uint64_t> drawn = draws(ci * cj);
                median.reserve_sample(6 * drawn.size());
                std::vector<std::pair<std::uint64_t, std::uint64_t>> cells(drawn.size());
                std::uint64_t i = 0, j = 0, at = 0;
                for (std::size_t k = 0; k < drawn.size(); ++k) {
                    j += drawn[k] - at;
                    at = drawn[k];
                    for (; j >= cj; j -= cj) ++i;
                    cells[k] = {i, j};
                }
                constexpr std::size_t kAhead = 32;
                for (std::size_t k = 0; k < cells.size(); ++k) {
                    if (k + kAhead < cells.size()) {
                        const auto [pi, pj] = cells[k + kAhead];
                        const std::size_t node = static_cast<std::size_t>(pi * v.nrow + pj);
                        for (const Array2D<double>* a : {v.z, v.x, v.y})
                            if (a) {
                                __builtin_prefetch(a->data() + node);
                                __builtin_prefetch(a->data() + node + v.nrow);
                            }
                    }
                    nodes.one_cell_edges(cells[k].first, cells[k].second, sample);
                }
                units = drawn.size();
            }
            median.set_bounds(units);
            median.reserve_kept(6 * ci * cj);
        }
        else
            median.collect_all();
        bool complete = false, usable = false;
        const auto no_cell = [](std::uint64_t, std::uint64_t, const Point3&, const Point3&, const Point3&,
                                const Point3&, bool, bool) {};
        every_edge = [&] { complete = LatticeEdges(v, nodes).run(median, usable, no_cell); };

        if (v.regular) {
            // A query outside the range of the finite values meets no triangle.
            double z0, z1;
            if (const std::optional<RegularEdges> fast = stream_regular_edges(v, median)) {
                complete = true;  // every node of a regular lattice is present
                usable = fast->usable;
                z0 = fast->z_lo;
                z1 = fast->z_hi;
            } else {
                LatticeEdges edges(v, nodes);
                complete = edges.run(median, usable, no_cell);
                z0 = edges.z_lo_;
                z1 = edges.z_hi_;
            }
            if (!complete) lattice_mesh::throw_no_complete_cell();
            ix.any_ = usable;
            ix.set_walk(v, z0, z1);
        } else {
            const std::uint64_t ti_n = (ci + kTile - 1) / kTile, tj_n = (cj + kTile - 1) / kTile;
            ix.tiles_j_ = tj_n;
            // Tile boxes from the corners of the usable triangles of their cells.
            std::vector<Box> all_boxes(static_cast<std::size_t>(ti_n * tj_n), empty_box());
            complete = LatticeEdges(v, nodes).run(
                median, usable,
                [&](std::uint64_t i, std::uint64_t j, const Point3& a, const Point3& b, const Point3& c,
                    const Point3& d, bool t0, bool t1) {
                    Box& box = all_boxes[(i / kTile) * tj_n + j / kTile];
                    extend(box, a);
                    extend(box, d);
                    extend(box, t0 ? b : a);
                    extend(box, t1 ? c : a);
                });
            std::vector<Box> tile_boxes;
            std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // (Morton key, leaf id)
            for (std::uint64_t ti = 0; ti < ti_n; ++ti)
                for (std::uint64_t tj = 0; tj < tj_n; ++tj) {
                    const Box& box = all_boxes[ti * tj_n + tj];
                    if (is_empty(box)) continue;
                    order.emplace_back(morton(ti, tj), ti * tj_n + tj);
                    tile_boxes.push_back(box);
                }
            std::vector<Box>().swap(all_boxes);
            if (!complete) lattice_mesh::throw_no_complete_cell();
            // Leaves in Morton order of their tiles.
            std::vector<std::uint64_t> rank(order.size());
            for (std::size_t k = 0; k < rank.size(); ++k) rank[k] = k;
            std::sort(rank.begin(), rank.end(), [&](std::uint64_t a, std::uint64_t b) { return order[a] < order[b]; });
            ix.leaves_.reserve(rank.size());
            ix.boxes_.reserve(rank.size() + rank.size() / (kFanout - 1) + 2);
            for (std::uint64_t r : rank) {
                ix.leaves_.push_back(order[r].second);
                ix.boxes_.push_back(tile_boxes[r]);
            }
            ix.any_ = !ix.boxes_.empty();
        }
        // Where the sample's bounds missed the median, every edge again (the regular pass
        // where it applies), with bounds farther out, then with every square kept.
        ix.scale_ = median.settle([&](bool all) {
            if (all || !(v.regular && stream_regular_edges(v, median))) every_edge();
        });
        ix.build_levels();
        return index;
    }

    // Usable triangles ordered along a Morton curve of their box centres.
    const std::uint64_t count = v.triangles.size();
    Candidate t;
    if (count >= kSampleFrom) {
        const std::vector<std::uint64_t> drawn = draws(count);
        for (std::uint64_t k : drawn)
            if (usable_triangle(v, k, t)) triangle_edges(t, sample);
        median.set_bounds(drawn.size());
    } else
        median.collect_all();
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    std::vector<std::uint64_t> usable;
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!usable_triangle(v, k, t)) continue;
        usable.push_back(k);
        triangle_edges(t, add);
        const double cx = (std::min({t.a.x, t.b.x, t.c.x}) + std::max({t.a.x, t.b.x, t.c.x})) / 2;
        const double cy = (std::min({t.a.y, t.b.y, t.c.y}) + std::max({t.a.y, t.b.y, t.c.y})) / 2;
        x0 = std::min(x0, cx);
        x1 = std::max(x1, cx);
        y0 = std::min(y0, cy);
        y1 = std::max(y1, cy);
    }
    ix.scale_ = median.settle([&](bool) {
        for (std::uint64_t k : usable) {
            usable_triangle(v, k, t);
            triangle_edges(t, add);
        }
    });
    const auto cell_of = [](double v, double lo, double hi) -> std::uint64_t {
        const double f = hi > lo ? (v - lo) / (hi - lo) : 0.0;
        if (!(f > 0)) return 0;
        if (f >= 1) return 0xFFFFFFFFu;
        return static_cast<std::uint64_t>(f * 4294967295.0);
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // (Morton key, triangle)
    order.reserve(usable.size());
    for (std::uint64_t k : usable) {
        usable_triangle(v, k, t);
        const double cx = (std::min({t.a.x, t.b.x, t.c.x}) + std::max({t.a.x, t.b.x, t.c.x})) / 2;
        const double cy = (std::min({t.a.y, t.b.y, t.c.y}) + std::max({t.a.y, t.b.y, t.c.y})) / 2;
        order.emplace_back(morton(cell_of(cx, x0, x1), cell_of(cy, y0, y1)), k);
    }
    std::vector<std::uint64_t>().swap(usable);
    std::sort(order.begin(), order.end());
    ix.leaves_.reserve(order.size());
    for (const auto& [key, k] : order) ix.leaves_.push_back(k);
    const std::size_t n_leaves = (order.size() + kFanout - 1) / kFanout;
    ix.boxes_.reserve(n_leaves + n_leaves / (kFanout - 1) + 2);
    for (std::size_t leaf = 0; leaf < n_leaves; ++leaf) {
        Box box = empty_box();
        for (std::size_t k = leaf * kFanout; k < std::min(order.size(), leaf * kFanout + kFanout); ++k) {
            usable_triangle(v, ix.leaves_[k], t);
            extend(box, t.a);
            extend(box, t.b);
            extend(box, t.c);
        }
        ix.boxes_.push_back(box);
    }
    ix.any_ = !ix.boxes_.empty();
    ix.build_levels();
    return index;
}

void Index::build_levels() {
    level_begin_.assign(1, 0);
    if (boxes_.empty()) return;
    std::size_t begin = 0, end = boxes_.size();
    while (end - begin > 1) {
        level_begin_.push_back(end);
        for (std::size_t k = begin; k < end; k += kFanout) {
            Box box = empty_box();
            for (std::size_t c = k; c < std::min(end, k + kFanout); ++c) extend(box, boxes_[c]);
            boxes_.push_back(box);
        }
        begin = end;
        end = boxes_.size();
    }
}

std::shared_ptr<const Index> Index::of(const IntersectableSurface& surface, const IntersectionView& view) {
    const IntersectionCache* cache = surface.intersection_cache();
    if (cache) {
        auto prep = std::dynamic_pointer_cast<const Index>(cache->load());
        if (prep && prep->built_from(view)) return prep;
    }
    std::shared_ptr<const Index> index = build(view);
    if (cache) cache->store(index);
    return index;
}

void Index::visit_leaf(const IntersectionView& v, std::uint64_t leaf, const Box& query,
                       std::vector<Candidate>& out) const {
    Candidate found[2];
    if (source_.form == IntersectionView::Form::Lattice) {
        const LatticeNodes nodes(v);
        const std::uint64_t tile = leaves_[leaf];
        const std::uint64_t ti = tile / tiles_j_, tj = tile % tiles_j_;
        const std::uint64_t ci = v.ncol - 1, cj = v.nrow - 1;
        bool complete = false;
        for (std::uint64_t j = tj * kTile; j < std::min(cj, tj * kTile + kTile); ++j)
            for (std::uint64_t i = ti * kTile; i < std::min(ci, ti * kTile + kTile); ++i) {
                const int n = nodes.cell(i, j, found, complete);
                for (int k = 0; k < n; ++k)
                    if (meets(found[k], query)) out.push_back(found[k]);
            }
        return;
    }
    for (std::size_t k = leaf * kFanout; k < std::min(leaves_.size(), leaf * kFanout + kFanout); ++k)
        if (usable_triangle(v, leaves_[k], found[0]) && meets(found[0], query)) out.push_back(found[0]);
}

void Index::walk_cells(const IntersectionView& v, const Box& query, std::vector<Candidate>& out) const {
    // The query's XY corners as fractional node indices; a cell (i, j) spans [i, i + 1]
    // x [j, j + 1] of them, so the cells that may meet the query are those whose span
    // meets the corners' range, widened by the rounding margin. A range that cannot be
    // mapped (not finite) is taken whole: the exact test below still decides.
    const double ox = v.lattice.xori, oy = v.lattice.yori;
    double u0 = kInf, u1 = -kInf, w0 = kInf, w1 = -kInf;
    const double x0 = query.lo[0] - ox, x1 = query.hi[0] - ox, y0 = query.lo[1] - oy, y1 = query.hi[1] - oy;
    if (std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)) {
        // Rounding is monotone: each extreme over the four corners is at the corner
        // the signs of the map's terms pick.
        u0 = (u_x_ < 0 ? x1 : x0) * u_x_ + (u_y_ < 0 ? y1 : y0) * u_y_;
        u1 = (u_x_ < 0 ? x0 : x1) * u_x_ + (u_y_ < 0 ? y0 : y1) * u_y_;
        w0 = (v_x_ < 0 ? x1 : x0) * v_x_ + (v_y_ < 0 ? y1 : y0) * v_y_;
        w1 = (v_x_ < 0 ? x0 : x1) * v_x_ + (v_y_ < 0 ? y0 : y1) * v_y_;
    } else
        for (const double dx : {x0, x1})
            for (const double dy : {y0, y1}) {
                const double u = dx * u_x_ + dy * u_y_, w = dx * v_x_ + dy * v_y_;
                u0 = std::min(u0, u);
                u1 = std::max(u1, u);
                w0 = std::min(w0, w);
                w1 = std::max(w1, w);
            }
    const auto span = [this](double lo, double hi, std::uint64_t cells, std::uint64_t& first, std::uint64_t& last) {
        const double n = static_cast<double>(cells);
        if (!(std::isfinite(lo) && std::isfinite(hi))) {
            first = 0;
            last = cells - 1;
            return true;
        }
        // floor(lo - margin) and floor(hi + margin) clamped to the cells, without
        // floor: for x >= 0 it is the conversion's truncation, below 0 the clamp.
        const double a = lo - margin_, b = hi + margin_;
        if (b < 0 || a >= n) return false;
        first = a > 0 ? static_cast<std::uint64_t>(a) : 0;
        last = b < n - 1 ? static_cast<std::uint64_t>(b) : cells - 1;
        return true;
    };
    std::uint64_t i0, i1, j0, j1;
    double z_lo = z_lo_, z_hi = z_hi_;
    if (deferred_ && range_known_.load(std::memory_order_acquire)) {
        z_lo = known_lo_;
        z_hi = known_hi_;
    }
    if (query.hi[2] < z_lo || query.lo[2] > z_hi) return;
    if (!span(u0, u1, v.ncol - 1, i0, i1) || !span(w0, w1, v.nrow - 1, j0, j1)) return;
    // Node positions (their rotation terms) only once a cell is read.
    std::optional<LatticeNodes> nodes;
    Candidate found[2];
    bool complete = false;
    const Array2D<double>& z = *v.z;
    for (std::uint64_t i = i0; i <= i1; ++i)
        for (std::uint64_t j = j0; j <= j1; ++j) {
            // A cell whose four values lie wholly above or below the query has no
            // triangle that meets it (a NaN value fails both tests: the cell is read).
            const double za = z(i, j), zb = z(i + 1, j), zc = z(i, j + 1), zd = z(i + 1, j + 1);
            if ((za < query.lo[2] && zb < query.lo[2] && zc < query.lo[2] && zd < query.lo[2]) ||
                (za > query.hi[2] && zb > query.hi[2] && zc > query.hi[2] && zd > query.hi[2]))
                continue;
            if (!nodes) nodes.emplace(v);
            const int n = nodes->cell(i, j, found, complete);
            for (int k = 0; k < n; ++k)
                if (meets(found[k], query)) out.push_back(found[k]);
        }
}

void Index::candidates(const IntersectionView& view, const Box& query, std::vector<Candidate>& out,
                       std::vector<std::uint64_t>& stack) const {
    if (walk_) {
        walk_cells(view, query, out);
        return;
    }
    if (boxes_.empty()) return;
    const std::size_t top = level_begin_.size() - 1;
    stack.clear();
    stack.push_back(static_cast<std::uint64_t>(top) << kLevelShift);
    constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kLevelShift) - 1;
    while (!stack.empty()) {
        const std::uint64_t e = stack.back();
        stack.pop_back();
        const std::size_t level = static_cast<std::size_t>(e >> kLevelShift);
        const std::uint64_t k = e & kIndexMask;
        if (!meets(boxes_[level_begin_[level] + k], query)) continue;
        if (level == 0) {
            visit_leaf(view, k, query, out);
            continue;
        }
        const std::size_t below = level_begin_[level] - level_begin_[level - 1];
        const std::uint64_t last = std::min<std::uint64_t>(below, k * kFanout + kFanout);
        for (std::uint64_t c = k * kFanout; c < last; ++c)
            stack.push_back((static_cast<std::uint64_t>(level - 1) << kLevelShift) | c);
    }
}

}  // namespace revazuv::surface_index
