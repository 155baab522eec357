#include "analysis/regular_edges.hpp"
#include "analysis/regular_lanes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>
#include <limits>
#include <vector>

namespace revazuv::surface_index {

namespace {

using namespace lanes;

template <class D>
struct Limits {
    REVAZUV_INLINE Limits(const Class& row, const Class& col, const Class& diag) {
        splat(row_below, row.below);
        splat(row_upto, row.upto);
        splat(col_below, col.below);
        splat(col_upto, col.upto);
        splat(diag_below, diag.below);
        splat(diag_upto, diag.upto);
        splat(max, kMax);
    }
    D row_below, row_upto, col_below, col_upto, diag_below, diag_upto, max;
};

// Running sums over the cells, in lanes.
template <class D, class I>
struct Lanes {
    REVAZUV_INLINE Lanes() {
        splat(lo, kInf);
        splat(hi, -kInf);
    }
    I below{}, triangles{};  // negated counts (masks are -1)
    D lo, hi;
};

// Cells j .. j + W - 1 between node columns z0 and z1 (corners a = z0[j], c = z0[j+1],
// b = z1[j], d = z1[j+1]; triangles t0 = (a, b, d) and t1 = (a, d, c)). Each usable
// triangle gives three squares: t0 the row edge a-b (r), the column edge b-d (k) and
// the diagonal a-d (g); t1 the diagonal, the row edge c-d (q) and the column edge a-c
// (m). Counts the usable triangles and their squares surely below the lower bound,
// and returns the lanes whose cell has a square near a threshold as bits.
template <class D, class I, bool Row, bool Col, bool Diag>
REVAZUV_INLINE unsigned cells(const double* z0, const double* z1, std::size_t j, const Limits<D>& t,
                              Lanes<D, I>& acc) noexcept {
    CellSquares<D> cell;
    load_cell(z0, z1, j, cell);
    const D &a = cell.a, &b = cell.b, &d = cell.d;
    const D &r2 = cell.r2, &q2 = cell.q2, &k2 = cell.k2, &m2 = cell.m2;
    // A sum of two squares is finite exactly when the three corners they join are (the
    // caller rules out overflow of finite values).
    const I t0 = (r2 + k2) <= t.max, t1 = (q2 + m2) <= t.max;
    I s0{}, s1{}, u{};
    if constexpr (Row) {
        const I br = r2 < t.row_below, bq = q2 < t.row_below;
        s0 += br;
        s1 += bq;
        u |= ((r2 <= t.row_upto) ^ br) | ((q2 <= t.row_upto) ^ bq);
    }
    if constexpr (Col) {
        const I bk = k2 < t.col_below, bm = m2 < t.col_below;
        s0 += bk;
        s1 += bm;
        u |= ((k2 <= t.col_upto) ^ bk) | ((m2 <= t.col_upto) ^ bm);
    }
    if constexpr (Diag) {
        const D g = d - a, g2 = g * g;
        const I bg = g2 < t.diag_below;
        s0 += bg;
        s1 += bg;
        u |= (g2 <= t.diag_upto) ^ bg;
    }
    acc.below += (t0 & s0) + (t1 & s1);
    acc.triangles += t0 + t1;
    widen(acc.lo, acc.hi, b);
    return lane_bits(u);
}

// The same cells when column z0 is known to hold finite values only and z1 is
// expected to, with fewer operations: the row edge a-b of cell j is the row edge c-d
// of cell j - 1, so it is classified once and counted twice (the caller corrects the
// first and adds the last row edge of the column pair), and the diagonal is counted
// in both triangles. A value of z1 that is not finite shows: as a marked cell whose
// squares are not finite (a NaN square is never surely below or above; where the row
// edges are not looked at, a square that is not finite is marked), or as an infinite
// value in the range. The caller then takes the pair through cells().
template <class D, class I>
struct FiniteLanes {
    REVAZUV_INLINE FiniteLanes() {
        splat(lo, kInf);
        splat(hi, -kInf);
    }
    I twice{}, once{};  // negated counts of squares below, counted twice and once
    D lo, hi;
};

template <class D, class I, bool Row, bool Col, bool Diag>
REVAZUV_INLINE unsigned finite_cells(const double* z0, const double* z1, std::size_t j, const Limits<D>& t,
                                     FiniteLanes<D, I>& acc) noexcept {
    D a, c, b, d;
    std::memcpy(&a, z0 + j, sizeof a);
    std::memcpy(&c, z0 + j + 1, sizeof c);
    std::memcpy(&b, z1 + j, sizeof b);
    std::memcpy(&d, z1 + j + 1, sizeof d);
    const D r = b - a, r2 = r * r;
    I u{};
    if constexpr (Row) {
        const I br = r2 < t.row_below;
        acc.twice += br;
        u |= ~(r2 > t.row_upto) ^ br;
    } else {
        u |= ~(r2 <= t.max);
    }
    if constexpr (Col) {
        const D k = d - b, m = c - a;
        const D k2 = k * k, m2 = m * m;
        const I bk = k2 < t.col_below, bm = m2 < t.col_below;
        acc.once += bk + bm;
        u |= ((k2 <= t.col_upto) ^ bk) | ((m2 <= t.col_upto) ^ bm);
    }
    if constexpr (Diag) {
        const D g = d - a, g2 = g * g;
        const I bg = g2 < t.diag_below;
        acc.twice += bg;
        u |= (g2 <= t.diag_upto) ^ bg;
    }
    widen(acc.lo, acc.hi, b);
    return lane_bits(u);
}

// Asks from memory for the nodes of cells j0 to j0 + rows of column pair (i, i + 1)
// of z (nrow values a column): both ends of both columns.
REVAZUV_INLINE void prefetch_piece(const double* z, std::size_t nrow, std::size_t i, std::size_t j0,
                                   std::size_t rows) noexcept {
    const double* a = z + i * nrow + j0;
    for (const double* q : {a, a + rows, a + nrow, a + nrow + rows}) __builtin_prefetch(q);
}

// What a pass counted.
struct PassCounts {
    std::uint64_t triangles = 0, below = 0, near = 0;
    double lo = kInf, hi = -kInf;
};

using PieceHook = std::function<void(const PassCounts&)>;

class Pass {
public:
    Pass(const IntersectionView& v, const RegularNodes& nodes, const Class& row, const Class& col, const Class& diag,
         SquaredLengthMedian& median)
        : z_(v.z->data()),
          ncol_(v.ncol),
          nrow_(v.nrow),
          nodes_(nodes),
          row_(row),
          col_(col),
          diag_(diag),
          median_(median),
          marks_((nrow_ + 63) / 64),
          sq_(6 * nrow_ + 8) {}

    // Only the pieces listed, (i, j0) for cells j0 to j0 + rows - 1 (at most kBlock, and
    // within the pair) of column pair (i, i + 1), in increasing order, with
    // after_piece(counts()) called after each once its counts are in.
    void only(const std::vector<std::pair<std::size_t, std::size_t>>* pieces, std::size_t rows,
              const PieceHook* after_piece) noexcept {
        pieces_ = pieces;
        piece_rows_ = rows;
        after_piece_ = after_piece;
    }

    template <bool Row, bool Col, bool Diag>
    void run(bool widest) {
#ifdef REVAZUV_X86_LANES
        if (widest && __builtin_cpu_supports("avx2")) return run_wide<Row, Col, Diag>();
#endif
        run_with<D2, I2, Row, Col, Diag>();
    }

    PassCounts counts() const noexcept {
        return PassCounts{static_cast<std::uint64_t>(triangles_), static_cast<std::uint64_t>(below_), near_, lo_, hi_};
    }

private:
#ifdef REVAZUV_X86_LANES
    // Everything it calls is built into it, with AVX2 (the helpers that use AVX2
    // cannot be built into the generic kernels on their own).
    template <bool Row, bool Col, bool Diag>
    REVAZUV_WIDE __attribute__((flatten)) void run_wide() {
        run_with<D4, I4, Row, Col, Diag>();
    }
#endif

    template <class D, class I, bool Row, bool Col, bool Diag>
    REVAZUV_INLINE void run_with() {
        constexpr std::size_t W = sizeof(D) / sizeof(double);
        const std::size_t cj = nrow_ - 1, blocks = (cj + kBlock - 1) / kBlock;
        const Limits<D> tw(row_, col_, diag_);
        const Limits<D1> t1(row_, col_, diag_);
        Lanes<D, I> accw;
        Lanes<D1, I1> acc1;
        // finite[b]: the values of node column i at the nodes of block b (rows j0 to
        // j1, both included) are all finite; then the block of the pair (i, i + 1) is
        // tried with finite_cells. After a block with an unusable triangle the next one
        // along the row most likely has one too, and goes through cells() at once.
        std::vector<unsigned char> finite(blocks, 1);
        if (!pieces_) {
            // Node column 0; each pass of the loop below does column i + 1.
            for (std::size_t j = 0; j < nrow_; ++j) {
                range(z_[j]);
                if (!std::isfinite(z_[j])) {
                    if (j / kBlock < blocks) finite[j / kBlock] = 0;
                    if (j > 0 && j % kBlock == 0) finite[j / kBlock - 1] = 0;
                }
            }
        }
        const std::size_t n_pieces = pieces_ ? pieces_->size() : ncol_ - 1;
        for (std::size_t p = 0; p < n_pieces; ++p) {
            // A listed piece is taken as a block of its own (finite[0]).
            std::size_t i = p, b_end = blocks, piece = 0;
            if (pieces_) {
                // Pieces lie far apart: each is asked from memory a few pieces ahead.
                if (p + kAheadPieces < n_pieces) {
                    const auto [ai, aj] = (*pieces_)[p + kAheadPieces];
                    prefetch_piece(z_, nrow_, ai, aj, piece_rows_);
                }
                std::tie(i, piece) = (*pieces_)[p];
                b_end = 1;
                // Whether column i is finite on the piece's nodes, rows j0 to j1.
                const double* z = z_ + i * nrow_;
                bool all = true;
                for (std::size_t j = piece, j1 = std::min(cj, piece + piece_rows_); j <= j1; ++j)
                    all &= std::isfinite(z[j]);
                finite[0] = all;
            }
            const double* z0 = z_ + i * nrow_;
            const double* z1 = z0 + nrow_;
            for (std::size_t b = 0; b < b_end; ++b) {
                const std::size_t j0 = pieces_ ? piece : b * kBlock;
                const std::size_t j1 = std::min(cj, j0 + (pieces_ ? piece_rows_ : kBlock));
                if (finite[b]) {
                    FiniteLanes<D, I> fw;
                    FiniteLanes<D1, I1> f1;
                    std::size_t j = marked<W>(j0, j1, [&](std::size_t at) {
                        __builtin_prefetch(z1 + at + kAhead);
                        return finite_cells<D, I, Row, Col, Diag>(z0, z1, at, tw, fw);
                    });
                    for (; j < j1; ++j)
                        marks_[j >> 6] |= std::uint64_t{finite_cells<D1, I1, Row, Col, Diag>(z0, z1, j, t1, f1)}
                                          << (j & 63);
                    double lo = std::min(f1.lo[0], z1[j1]), hi = std::max(f1.hi[0], z1[j1]);
                    std::int64_t twice = f1.twice[0], once = f1.once[0];
                    for (std::size_t l = 0; l < W; ++l) {
                        lo = std::min(lo, fw.lo[l]);
                        hi = std::max(hi, fw.hi[l]);
                        twice += fw.twice[l];
                        once += fw.once[l];
                    }
                    const double r0 = z1[j0] - z0[j0], rl = z1[j1] - z0[j1];
                    if (std::isfinite(lo) && std::isfinite(hi) && std::isfinite(rl) &&
                        exact_finite(i, z0, z1, j0, j1, rl)) {
                        // The first row edge of the block belongs to one of its
                        // triangles, not two; the last (rows j1) is added.
                        below_ +=
                            -2 * twice - once - std::int64_t(r0 * r0 < row_.below) + std::int64_t(rl * rl < row_.below);
                        triangles_ += static_cast<std::int64_t>(2 * (j1 - j0));
                        range(lo, hi);
                        continue;
                    }
                    std::fill(marks_.begin() + static_cast<std::ptrdiff_t>(j0 / 64),
                              marks_.begin() + static_cast<std::ptrdiff_t>((j1 + 63) / 64), 0);
                }
                const std::int64_t before = triangle_sum(accw, acc1);
                std::size_t j = marked<W>(j0, j1, [&](std::size_t at) {
                    __builtin_prefetch(z1 + at + kAhead);
                    return cells<D, I, Row, Col, Diag>(z0, z1, at, tw, accw);
                });
                for (; j < j1; ++j)
                    marks_[j >> 6] |= std::uint64_t{cells<D1, I1, Row, Col, Diag>(z0, z1, j, t1, acc1)} << (j & 63);
                finite[b] = triangle_sum(accw, acc1) - before == static_cast<std::int64_t>(2 * (j1 - j0));
                range(z1[j1]);
                exact(i, z0, z1, j0, j1);
            }
            if (after_piece_) {
                fold(accw, acc1);
                (*after_piece_)(counts());
            }
        }
        fold(accw, acc1);
    }

    // Calls f(j) for j = j0, j0 + W, ... while the W cells from j lie below j1 and in
    // the word of marks of j, f giving the lanes with a near square as bits; the bits
    // go into the marks a word at a time (the word held in a register, not in memory,
    // while its 64 cells are visited). Returns the first cell not visited (the
    // caller takes the rest one by one).
    template <std::size_t W, class F>
    REVAZUV_INLINE std::size_t marked(std::size_t j0, std::size_t j1, F&& f) noexcept {
        std::size_t j = j0;
        while (j + W <= j1) {
            const std::size_t w = j >> 6, stop = std::min(j1, (w + 1) * 64);
            if (j + W > stop) break;  // W cells across two words (j0 not a multiple of W)
            std::uint64_t word = 0;
            for (; j + W <= stop; j += W) word |= std::uint64_t{f(j)} << (j & 63);
            marks_[w] |= word;
        }
        return j;
    }

    // Moves the counts and range of the lanes into below_, triangles_ and the range.
    template <class D, class I>
    REVAZUV_INLINE void fold(Lanes<D, I>& accw, Lanes<D1, I1>& acc1) noexcept {
        constexpr std::size_t W = sizeof(D) / sizeof(double);
        below_ -= acc1.below[0];
        triangles_ -= acc1.triangles[0];
        range(acc1.lo[0], acc1.hi[0]);
        for (std::size_t l = 0; l < W; ++l) {
            below_ -= accw.below[l];
            triangles_ -= accw.triangles[l];
            range(accw.lo[l], accw.hi[l]);
        }
        accw = Lanes<D, I>();
        acc1 = Lanes<D1, I1>();
    }

    template <class D, class I>
    static std::int64_t triangle_sum(const Lanes<D, I>& w, const Lanes<D1, I1>& one) noexcept {
        std::int64_t t = -one.triangles[0];
        for (std::size_t l = 0; l < sizeof(D) / sizeof(double); ++l) t -= w.triangles[l];
        return t;
    }

    // The range of the values widened by [lo, hi] (an empty one, lo > hi, leaves it).
    void range(double lo, double hi) noexcept {
        lo_ = lo < lo_ ? lo : lo_;
        hi_ = hi > hi_ ? hi : hi_;
    }
    void range(double z) noexcept { range(z, z); }

    // Node positions as RegularNodes::x/y give them, the column terms computed once.
    struct Corners {
        Corners(const RegularNodes& n, std::size_t i)
            : n_(n),
              x0(n.xori + static_cast<double>(i) * n.ax),
              x1(n.xori + static_cast<double>(i + 1) * n.ax),
              y0(n.yori + static_cast<double>(i) * n.ay),
              y1(n.yori + static_cast<double>(i + 1) * n.ay) {}
        // Corners a = (i, j), b = (i + 1, j), c = (i, j + 1), d = (i + 1, j + 1).
        void at(std::size_t j) noexcept {
            const double fj = static_cast<double>(j), fj1 = static_cast<double>(j + 1);
            const double bj = fj * n_.bx, bj1 = fj1 * n_.bx, cj = fj * n_.by, cj1 = fj1 * n_.by;
            xa = x0 - bj, xb = x1 - bj, xc = x0 - bj1, xd = x1 - bj1;
            ya = y0 + cj, yb = y1 + cj, yc = y0 + cj1, yd = y1 + cj1;
        }
        const RegularNodes& n_;
        double x0, x1, y0, y1;
        double xa = 0, xb = 0, xc = 0, xd = 0, ya = 0, yb = 0, yc = 0, yd = 0;
    };

    // Calls f(j) for each marked cell j0 <= j < j1 (marks outside [j0, j1) are zero), in order, and
    // clears the marks.
    template <class F>
    void each_mark(std::size_t j0, std::size_t j1, F&& f) {
        for (std::size_t w = j0 / 64; w < (j1 + 63) / 64; ++w) {
            std::uint64_t m = marks_[w];
            marks_[w] = 0;
            for (; m; m &= m - 1) f(w * 64 + static_cast<std::size_t>(std::countr_zero(m)));
        }
    }

    // The squares near a threshold in the marked cells j0 <= j < j1 of column pair i, computed as
    // the straightforward pass does, each with its triangle. Every square of a cell is
    // computed and stored, and the count moves past those that are near a threshold
    // (no branch on them: they are not predictable).
    void exact(std::size_t i, const double* z0, const double* z1, std::size_t j0, std::size_t j1) {
        Corners p(nodes_, i);
        double* sq = sq_.data();
        std::size_t n = 0;
        const auto put = [&](double s, bool keep) {
            sq[n] = s;
            n += static_cast<std::size_t>(keep);
        };
        each_mark(j0, j1, [&](std::size_t j) {
            const double a = z0[j], c = z0[j + 1], b = z1[j], d = z1[j + 1];
            const double r = b - a, q = d - c, k = d - b, m = c - a, g = d - a;
            const double r2 = r * r, q2 = q * q, k2 = k * k, m2 = m * m, g2 = g * g;
            const bool t0 = r2 + k2 <= kMax, t1 = q2 + m2 <= kMax;
            p.at(j);
            const bool ng = diag_.near(g2);
            const double sg = sq3(p.xd - p.xa, p.yd - p.ya, g);
            put(sq3(p.xb - p.xa, p.yb - p.ya, r), t0 & row_.near(r2));
            put(sq3(p.xd - p.xb, p.yd - p.yb, k), t0 & col_.near(k2));
            put(sg, t0 & ng);
            put(sg, t1 & ng);
            put(sq3(p.xd - p.xc, p.yd - p.yc, q), t1 & row_.near(q2));
            put(sq3(p.xc - p.xa, p.yc - p.ya, m), t1 & col_.near(m2));
        });
        median_.add_ones(sq, n);
        near_ += n;
    }

    // The same for a block of a column pair as finite_cells counts it: the row edge
    // a-b twice (once for the block's first row), and the row edge at j1 (difference
    // `rl`) once. False, with nothing added and the marks cleared, when a marked cell has a
    // value that is not finite.
    bool exact_finite(std::size_t i, const double* z0, const double* z1, std::size_t j0, std::size_t j1, double rl) {
        Corners p(nodes_, i);
        double* sq = sq_.data();
        std::size_t n = 0;
        bool finite = true;
        const auto put = [&](double s, bool keep) {
            sq[n] = s;
            n += static_cast<std::size_t>(keep);
        };
        each_mark(j0, j1, [&](std::size_t j) {
            const double a = z0[j], c = z0[j + 1], b = z1[j], d = z1[j + 1];
            const double r = b - a, k = d - b, m = c - a, g = d - a;
            const double r2 = r * r, k2 = k * k, m2 = m * m, g2 = g * g;
            finite &= r2 + k2 <= kMax;
            p.at(j);
            const bool nr = row_.near(r2), ng = diag_.near(g2);
            const double sr = sq3(p.xb - p.xa, p.yb - p.ya, r), sg = sq3(p.xd - p.xa, p.yd - p.ya, g);
            put(sr, nr);
            put(sr, nr & (j != j0));
            put(sg, ng);
            put(sg, ng);
            put(sq3(p.xd - p.xb, p.yd - p.yb, k), col_.near(k2));
            put(sq3(p.xc - p.xa, p.yc - p.ya, m), col_.near(m2));
        });
        if (!finite) return false;
        if (row_.near(rl * rl)) {
            p.at(j1 - 1);
            put(sq3(p.xd - p.xc, p.yd - p.yc, rl), true);
        }
        median_.add_ones(sq, n);
        near_ += n;
        return true;
    }

    const double* z_;
    std::size_t ncol_, nrow_;
    const RegularNodes& nodes_;
    Class row_, col_, diag_;
    SquaredLengthMedian& median_;
    std::vector<std::uint64_t> marks_;  // bit j: cell j of the pair has a square near a threshold
    std::vector<double> sq_;
    std::int64_t below_ = 0, triangles_ = 0;
    std::uint64_t near_ = 0;
    const std::vector<std::pair<std::size_t, std::size_t>>* pieces_ = nullptr;
    std::size_t piece_rows_ = 0;
    const PieceHook* after_piece_ = nullptr;
    double lo_ = kInf, hi_ = -kInf;
};

}  // namespace

namespace {

// The pass over every column pair, or over the pieces of `rows` cells listed
// (Pass::only) with after_piece(counts so far) after each. None when the lattice lies outside what the pass handles exactly.
std::optional<PassCounts> run_pass(const IntersectionView& v, SquaredLengthMedian& median, bool widest,
                                   const std::vector<std::pair<std::size_t, std::size_t>>* pieces, std::size_t rows,
                                   const PieceHook* after_piece) {
    const double lo = median.lower(), hi = median.upper();
    if (!(lo > 0 && hi < kInf)) return std::nullopt;
    const std::optional<PlacedNodes> placed = place_nodes(v);
    if (!placed) return std::nullopt;
    const RegularNodes& nodes = placed->nodes;
    const std::optional<std::array<XyRange, 3>> xy = xy_ranges(*placed);
    if (!xy) return std::nullopt;
    Class classes[3];
    for (int c = 0; c < 3; ++c) classes[c] = class_for((*xy)[c].down, (*xy)[c].up, lo, hi);
    Pass pass(v, nodes, classes[0], classes[1], classes[2], median);
    if (pieces) pass.only(pieces, rows, after_piece);
    switch (int(classes[0].active()) | int(classes[1].active()) << 1 | int(classes[2].active()) << 2) {
        case 0: pass.run<false, false, false>(widest); break;
        case 1: pass.run<true, false, false>(widest); break;
        case 2: pass.run<false, true, false>(widest); break;
        case 3: pass.run<true, true, false>(widest); break;
        case 4: pass.run<false, false, true>(widest); break;
        case 5: pass.run<true, false, true>(widest); break;
        case 6: pass.run<false, true, true>(widest); break;
        default: pass.run<true, true, true>(widest); break;
    }
    return pass.counts();
}

}  // namespace

std::uint64_t sample_regular_blocks(const IntersectionView& v, SquaredLengthMedian& median) {
    const std::optional<PlacedNodes> placed = place_nodes(v);
    if (!placed) return 0;
    const RegularNodes& nodes = placed->nodes;
    const double* z = v.z->data();
    const std::size_t nrow = v.nrow, ci = v.ncol - 1, cj = nrow - 1;
    // About 2 * cells^(2/3) cells in blocks of up to kRows cells along a column pair, at
    // least kMinBlocks of them: block m is drawn at random from the m-th of as many equal
    // slices of all the blocks, taken column pair by pair.
    constexpr std::size_t kRows = 8, kMinBlocks = 16;
    const std::size_t per_pair = (cj + kRows - 1) / kRows, all = ci * per_pair;
    const double cells = static_cast<double>(ci) * static_cast<double>(cj);
    const double target = 2 * std::cbrt(cells * cells);
    const std::size_t n_blocks = std::min(
        all,
        std::max(kMinBlocks, static_cast<std::size_t>(std::ceil(target / static_cast<double>(std::min(cj, kRows))))));
    std::vector<std::pair<std::size_t, std::size_t>> blocks(n_blocks);
    {
        Draw draw;
        for (std::size_t m = 0; m < n_blocks; ++m) {
            const std::uint64_t r = draw.next();
            const std::size_t lo = m * all / n_blocks, hi = (m + 1) * all / n_blocks;
            const std::size_t u = lo + static_cast<std::size_t>(r % (hi - lo));
            blocks[m] = {u / per_pair, (u % per_pair) * kRows};  // (pair, first row)
        }
    }
    // The squares of the usable triangles of `len` cells j0, j0 + 1, ... of column
    // pair i, in e (six rows: t0's row, column and diagonal edge, t1's diagonal, row and
    // column edge), node positions as RegularNodes places them. A triangle whose three
    // values are not all finite gives NaN through 0 * z; e[c][q] counts when positive
    // and finite.
    double e[6][kRows];
    const auto chunk = [&](std::size_t i, std::size_t j0, std::size_t len) {
        const double* z0 = z + i * nrow;
        const double* z1 = z0 + nrow;
        for (std::size_t q = 0; q < len; ++q) {
            const std::size_t j = j0 + q;
            const double xa = nodes.x(i, j), xb = nodes.x(i + 1, j), xc = nodes.x(i, j + 1), xd = nodes.x(i + 1, j + 1);
            const double ya = nodes.y(i, j), yb = nodes.y(i + 1, j), yc = nodes.y(i, j + 1), yd = nodes.y(i + 1, j + 1);
            const double za = z0[j], zc = z0[j + 1], zb = z1[j], zd = z1[j + 1];
            const double n0 = 0 * (za + zb + zd), n1 = 0 * (za + zc + zd);
            const double g = sq3(xd - xa, yd - ya, zd - za);
            e[0][q] = sq3(xb - xa, yb - ya, zb - za) + n0;
            e[1][q] = sq3(xd - xb, yd - yb, zd - zb) + n0;
            e[2][q] = g + n0;
            e[3][q] = g + n1;
            e[4][q] = sq3(xd - xc, yd - yc, zd - zc) + n1;
            e[5][q] = sq3(xc - xa, yc - ya, zc - za) + n1;
        }
    };
    const auto valid = [](double x) { return x > 0 && x <= kMax; };
    // Batch means: the variance of the share below `mid` of the squares of the sample,
    // from the shares of its blocks.
    const auto share_variance = [&](const std::vector<std::uint32_t>& below, const std::vector<std::uint32_t>& count) {
        std::uint64_t b = 0, n = 0;
        for (std::size_t m = 0; m < n_blocks; ++m) {
            b += below[m];
            n += count[m];
        }
        if (n == 0) return 0.0;
        const double p = static_cast<double>(b) / static_cast<double>(n);
        double sum = 0;
        for (std::size_t m = 0; m < n_blocks; ++m) {
            const double d = static_cast<double>(below[m]) - p * static_cast<double>(count[m]);
            sum += d * d;
        }
        std::size_t batches = 0;
        for (std::size_t m = 0; m < n_blocks; ++m) batches += count[m] > 0;
        if (batches < 2) return 0.25 / static_cast<double>(n);
        const double k = static_cast<double>(batches);
        return sum * k / (k - 1) / (static_cast<double>(n) * static_cast<double>(n));
    };
    // First every kStride-th block (every block when there are few): a rough middle,
    // and from how much the share below it varies between those blocks, a window
    // around it wide enough to hold the bounds.
    const std::size_t stride = n_blocks >= 256 ? 8 : 1;
    std::vector<double> first;
    std::vector<std::uint32_t> below_mid(n_blocks), count(n_blocks);
    first.reserve(6 * kRows * (n_blocks / stride + 1));
    // The blocks are far apart in memory: each is asked for a few blocks before its visit.
    for (std::size_t m = 0; m < n_blocks; m += stride) {
        if (m + kAheadPieces * stride < n_blocks) {
            const auto [pi, pj] = blocks[m + kAheadPieces * stride];
            prefetch_piece(z, nrow, pi, pj, kRows);
        }
        const auto [i, j0] = blocks[m];
        const std::size_t len = std::min(cj, j0 + kRows) - j0;
        chunk(i, j0, len);
        const std::size_t before = first.size();
        for (std::size_t c = 0; c < 6; ++c)
            for (std::size_t q = 0; q < len; ++q)
                if (valid(e[c][q])) first.push_back(e[c][q]);
        count[m] = static_cast<std::uint32_t>(first.size() - before);
    }
    if (first.size() < 64) {
        // Too few squares for a window: the whole sample is kept, each block one draw.
        for (const auto& [i, j0] : blocks) {
            const std::size_t len = std::min(cj, j0 + kRows) - j0;
            chunk(i, j0, len);
            for (std::size_t c = 0; c < 6; ++c) median.sample_all(e[c], len);
        }
        return n_blocks;
    }
    const std::size_t s1 = first.size(), m1 = s1 / 2;
    std::vector<double> sorted = first;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(m1);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double mid = *middle;
    for (std::size_t m = 0, at = 0; m < n_blocks; m += stride) {
        std::uint32_t below = 0;
        for (const std::size_t end = at + count[m]; at < end; ++at) below += first[at] < mid;
        below_mid[m] = below;
    }
    std::vector<double>().swap(first);
    const double sigma1 =
        std::max(std::sqrt(share_variance(below_mid, count)), 0.5 / std::sqrt(static_cast<double>(s1)));
    const auto w1 = static_cast<std::size_t>(std::ceil(4 * sigma1 * static_cast<double>(s1))) + 1;
    // The window's edges: ranks m1 -+ w1, each in its half of the partitioned copy.
    double wlo = mid, whi = mid;
    if (m1 > 0) {
        const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(m1 > w1 ? m1 - w1 : 0);
        std::nth_element(sorted.begin(), at, middle);
        wlo = *at;
    }
    if (m1 + 1 < s1) {
        const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(std::min(s1 - 1, m1 + w1));
        std::nth_element(middle + 1, at, sorted.end());
        whi = *at;
    }
    std::vector<double>().swap(sorted);
    std::fill(below_mid.begin(), below_mid.end(), 0u);
    std::fill(count.begin(), count.end(), 0u);
    // Then every cell of the blocks through the pass with the window's edges as bounds:
    // the squares in the window kept, the others counted; and each block's share below
    // the rough middle, whose variance over the sample is var: worth 1 / (4 var)
    // independent draws.
    SquaredLengthMedian win;
    win.set_bounds(wlo, whi);
    std::uint64_t total = 0, below = 0;
    PassCounts last;
    SquaredLengthMedian::Tally seen;
    std::size_t m = 0, kept_seen = 0;
    const PieceHook after_block = [&](const PassCounts& c) {
        const SquaredLengthMedian::Tally t = win.tally();
        const std::uint64_t n = 3 * (c.triangles - last.triangles);
        const std::uint64_t b = (c.below - last.below) + (t.below - seen.below);  // below the window
        std::uint64_t b_mid = b + (wlo < mid ? t.at_lo - seen.at_lo : 0);
        const std::vector<double>& kept = win.kept();
        for (; kept_seen < kept.size(); ++kept_seen) b_mid += kept[kept_seen] < mid;
        below_mid[m] = static_cast<std::uint32_t>(b_mid);
        count[m] = static_cast<std::uint32_t>(n);
        total += n;
        below += b;
        ++m;
        last = c;
        seen = t;
    };
    if (!run_pass(v, win, true, &blocks, kRows, &after_block) || m != n_blocks) return 0;
    const SquaredLengthMedian::Tally t = win.tally();
    const std::uint64_t at_lo = t.at_lo, at_hi = whi != wlo ? t.at_hi : 0;
    const std::vector<double>& kept = win.kept();
    if (below + at_lo + at_hi + kept.size() > total) return 0;
    median.reserve_sample(kept.size() + at_lo + at_hi);
    median.sample_all(kept.data(), kept.size());
    // at_lo and at_hi are at most the sample's squares (checked above), 48 a block.
    median.sample(wlo, static_cast<unsigned>(at_lo));
    median.sample(whi, static_cast<unsigned>(at_hi));
    median.set_window(wlo, whi, below, total - below - at_lo - at_hi - kept.size());
    // Up to half the squares sampled: the squares of one cell are not independent
    // (the diagonal is counted twice), and the estimate of var is itself uncertain.
    const double var = share_variance(below_mid, count);
    const double drawn = std::max(static_cast<double>(n_blocks), static_cast<double>(total) / 2);
    const double worth = var > 0 ? 0.25 / var : drawn;
    return static_cast<std::uint64_t>(std::clamp(worth, static_cast<double>(n_blocks), drawn));
}

std::optional<RegularEdges> stream_regular_edges(const IntersectionView& v, SquaredLengthMedian& median, bool widest) {
    const std::optional<PassCounts> pass = run_pass(v, median, widest, nullptr, 0, nullptr);
    if (!pass) return std::nullopt;
    RegularEdges out;
    out.z_lo = pass->lo;
    out.z_hi = pass->hi;
    if (!(std::isfinite(out.z_lo) && std::isfinite(out.z_hi))) {
        // Infinite values (or none finite): the range of the finite ones, once more.
        out.z_lo = kInf;
        out.z_hi = -kInf;
        const double* z = v.z->data();
        for (std::size_t k = 0, n = v.ncol * v.nrow; k < n; ++k)
            if (std::isfinite(z[k])) {
                out.z_lo = std::min(out.z_lo, z[k]);
                out.z_hi = std::max(out.z_hi, z[k]);
            }
    }
    // Differences of finite values must not overflow: the usable triangles were told
    // by finite sums of squares, and a square surely above the bounds must be finite.
    if (out.z_lo <= out.z_hi && !((out.z_hi - out.z_lo) * (out.z_hi - out.z_lo) < 1e290)) {
        median.restart();
        return std::nullopt;
    }
    out.usable = pass->triangles > 0;
    median.add_counted(3 * pass->triangles - pass->near, pass->below);
    return out;
}

namespace {

// The range of the finite values of z[0, n) in lanes of D (I its mask type): a value
// that is not finite fails x - x == 0 and leaves the lane as it is. The values are
// read once, in order, four vectors a step into two sets of lanes.
template <class D, class I>
REVAZUV_INLINE std::pair<double, double> finite_range_lanes(const double* z, std::size_t n) noexcept {
    constexpr std::size_t W = sizeof(D) / sizeof(double);
    D lo[2], hi[2], inf, ninf, zero;
    splat(inf, kInf);
    splat(ninf, -kInf);
    splat(zero, 0.0);
    lo[0] = lo[1] = inf;
    hi[0] = hi[1] = ninf;
    std::size_t k = 0;
    for (; k + 4 * W <= n; k += 4 * W) {
        for (std::size_t q = 0; q < 4; ++q) {
            D x;
            std::memcpy(&x, z + k + q * W, sizeof x);
            const I finite = (x - x) == zero;
            const I lower = finite & (x < lo[q & 1]), higher = finite & (x > hi[q & 1]);
            lo[q & 1] = (D)(((I)x & lower) | ((I)lo[q & 1] & ~lower));
            hi[q & 1] = (D)(((I)x & higher) | ((I)hi[q & 1] & ~higher));
        }
    }
    double l = kInf, h = -kInf;
    for (int q = 0; q < 2; ++q)
        for (std::size_t c = 0; c < W; ++c) {
            l = std::min(l, lo[q][c]);
            h = std::max(h, hi[q][c]);
        }
    for (; k < n; ++k)
        if (std::isfinite(z[k])) {
            l = std::min(l, z[k]);
            h = std::max(h, z[k]);
        }
    return {l, h};
}

#ifdef REVAZUV_X86_LANES
REVAZUV_WIDE __attribute__((flatten)) std::pair<double, double> finite_range_wide(const double* z, std::size_t n) {
    return finite_range_lanes<D4, I4>(z, n);
}
#endif

}  // namespace

std::pair<double, double> finite_value_range(const double* z, std::size_t n, bool widest) {
#ifdef REVAZUV_X86_LANES
    if (widest && __builtin_cpu_supports("avx2")) return finite_range_wide(z, n);
#endif
    return finite_range_lanes<D2, I2>(z, n);
}

std::optional<double> regular_edge_floor(const IntersectionView& v) {
    const std::optional<PlacedNodes> placed = place_nodes(v);
    if (!placed) return std::nullopt;
    const std::optional<std::array<XyRange, 3>> xy = xy_ranges(*placed);
    if (!xy) return std::nullopt;
    // Every counted square is fl(xy + dz^2) >= xy >= the smallest class's lower bound,
    // and sqrt is monotone.
    return std::sqrt(std::min({(*xy)[0].down, (*xy)[1].down, (*xy)[2].down}));
}

}  // namespace revazuv::surface_index
