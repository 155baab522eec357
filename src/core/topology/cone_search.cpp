#include "core/topology/cone_search.hpp"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace revazuv::topology::detail {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The running minima of classify_entries, in locals while a run of entries is classified.
struct Minima {
    double stop, c0, c1, c2, c3;
};

// One entry through classify_step. Worked out without branches on the slot: which
// cone an entry falls in follows no pattern.
[[gnu::always_inline]] inline void classify_one(const Entry& e, double qx, double qy, const AxisCones& cones,
                                                ConeHit& out, Minima& m) {
    const double dx = e.x - qx, dy = e.y - qy;
    const double d2 = dx * dx + dy * dy;
    const StepClass st = classify_step(dx, dy, cones);
    std::int64_t s = st.cls + 3;
    // A class value that is not finite lowers no minimum and opens nothing.
    if (st.cls >= 0 && !(st.value < kInf)) [[unlikely]]
        s = kSlotNone;
    out = ConeHit{d2, st.value, e.index, s};
    const double ds = s == kSlotStop ? d2 : kInf, d0 = s == kFirstCone ? d2 : kInf;
    const double d1 = s == kFirstCone + 1 ? d2 : kInf, dd2 = s == kFirstCone + 2 ? d2 : kInf;
    const double d3 = s == kFirstCone + 3 ? d2 : kInf;
    m.stop = ds < m.stop ? ds : m.stop;
    m.c0 = d0 < m.c0 ? d0 : m.c0;
    m.c1 = d1 < m.c1 ? d1 : m.c1;
    m.c2 = dd2 < m.c2 ? dd2 : m.c2;
    m.c3 = d3 < m.c3 ? d3 : m.c3;
}

#if defined(__SSE2__)
// Entries e[0, count) two at a time, with exactly classify_step's arithmetic; a pair
// with a squared distance in compare_length's band (or a cone value that is not finite)
// goes through classify_one. Returns how many entries it classified (an even number).
std::size_t classify_pairs_sse2(const Entry* e, std::size_t count, const ConeQuery& q, double qx, double qy,
                                const AxisCones& cl, ConeHit* out, Minima& m) {
    const __m128d vqx = _mm_set1_pd(qx), vqy = _mm_set1_pd(qy);
    const __m128d ux = _mm_set1_pd(cl.u[0]), uy = _mm_set1_pd(cl.u[1]);
    const __m128d vx = _mm_set1_pd(cl.v[0]), vy = _mm_set1_pd(cl.v[1]);
    const __m128d lo = _mm_set1_pd(q.r2lo), hi = _mm_set1_pd(q.r2hi), k03 = _mm_set1_pd(0.3);
    const __m128d zero = _mm_setzero_pd(), vinf = _mm_set1_pd(kInf);
    const __m128d absmask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d vms = vinf, v0 = vinf, v1 = vinf, v2 = vinf, v3 = vinf;
    auto lower = [&](__m128d& acc, __m128d mask, __m128d d2) {
        acc = _mm_min_pd(_mm_or_pd(_mm_and_pd(mask, d2), _mm_andnot_pd(mask, vinf)), acc);
    };
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m128d pa = _mm_loadu_pd(&e[k].x), pb = _mm_loadu_pd(&e[k + 1].x);
        const __m128d dx = _mm_sub_pd(_mm_unpacklo_pd(pa, pb), vqx);
        const __m128d dy = _mm_sub_pd(_mm_unpackhi_pd(pa, pb), vqy);
        const __m128d d2 = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
        const __m128d zs = _mm_and_pd(_mm_cmpeq_pd(dx, zero), _mm_cmpeq_pd(dy, zero));
        const __m128d far = _mm_andnot_pd(zs, _mm_cmpgt_pd(d2, hi));
        const __m128d unsure = _mm_andnot_pd(zs, _mm_and_pd(_mm_cmpge_pd(d2, lo), _mm_cmple_pd(d2, hi)));
        const __m128d p = _mm_add_pd(_mm_mul_pd(dx, ux), _mm_mul_pd(dy, uy));
        const __m128d qv = _mm_add_pd(_mm_mul_pd(dx, vx), _mm_mul_pd(dy, vy));
        const __m128d ap = _mm_and_pd(p, absmask), aq = _mm_and_pd(qv, absmask);
        const __m128d in_u = _mm_and_pd(_mm_cmple_pd(aq, _mm_mul_pd(k03, ap)), _mm_cmpneq_pd(p, zero));
        const __m128d in_v =
            _mm_andnot_pd(in_u, _mm_and_pd(_mm_cmple_pd(ap, _mm_mul_pd(k03, aq)), _mm_cmpneq_pd(qv, zero)));
        const __m128d live = _mm_andnot_pd(_mm_or_pd(zs, far), _mm_cmpeq_pd(zero, zero));
        const __m128d pos_p = _mm_cmpgt_pd(p, zero), pos_q = _mm_cmpgt_pd(qv, zero);
        const __m128d cu = _mm_and_pd(live, in_u), cv = _mm_and_pd(live, in_v);
        const __m128d c0 = _mm_and_pd(cu, pos_p), c1 = _mm_andnot_pd(pos_p, cu);
        const __m128d c2 = _mm_and_pd(cv, pos_q), c3 = _mm_andnot_pd(pos_q, cv);
        const __m128d value = _mm_or_pd(_mm_and_pd(in_u, ap), _mm_andnot_pd(in_u, aq));
        const __m128d odd = _mm_or_pd(unsure, _mm_and_pd(_mm_or_pd(cu, cv), _mm_cmpnlt_pd(value, vinf)));
        if (_mm_movemask_pd(odd) != 0) [[unlikely]] {
            classify_one(e[k], qx, qy, cl, out[k], m);
            classify_one(e[k + 1], qx, qy, cl, out[k + 1], m);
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
        const int slot =
            2 * 0x11 - 2 * spread(bz) - spread(bf) + spread(b0) + 2 * spread(b1) + 3 * spread(b2) + 4 * spread(b3);
        out[k] = ConeHit{_mm_cvtsd_f64(d2), _mm_cvtsd_f64(value), e[k].index, slot & 0xf};
        out[k + 1] = ConeHit{_mm_cvtsd_f64(_mm_unpackhi_pd(d2, d2)), _mm_cvtsd_f64(_mm_unpackhi_pd(value, value)),
                             e[k + 1].index, slot >> 4};
    }
    auto fold = [](__m128d acc, double& into) {
        const double l0 = _mm_cvtsd_f64(acc), l1 = _mm_cvtsd_f64(_mm_unpackhi_pd(acc, acc));
        into = std::min(into, std::min(l0, l1));
    };
    fold(vms, m.stop);
    fold(v0, m.c0);
    fold(v1, m.c1);
    fold(v2, m.c2);
    fold(v3, m.c3);
    return k;
}
#endif

Minima minima_of(const ConeNearest& n) { return {n.stop, n.cone[0], n.cone[1], n.cone[2], n.cone[3]}; }

void store(const Minima& m, ConeNearest& n) {
    n.stop = m.stop;
    n.cone[0] = m.c0;
    n.cone[1] = m.c1;
    n.cone[2] = m.c2;
    n.cone[3] = m.c3;
}

std::size_t clip(std::ptrdiff_t v, std::size_t count) {
    return std::size_t(std::clamp<std::ptrdiff_t>(v, 0, std::ptrdiff_t(count) - 1));
}

}  // namespace

// Everything the loops update or read is copied into locals first: the stores into
// the hits could otherwise alias it, and the compiler would reload it for every entry.
void classify_entries(const Entry* e, std::size_t count, const ConeQuery& q, ConeHit* out, ConeNearest& nearest) {
    const AxisCones cl = q.cones;
    const double qx = q.x, qy = q.y;
    Minima m = minima_of(nearest);
    std::size_t k = 0;
#if defined(__SSE2__)
    if (q.plain_reach) k = classify_pairs_sse2(e, count, q, qx, qy, cl, out, m);
#endif
    for (; k < count; ++k) classify_one(e[k], qx, qy, cl, out[k], m);
    store(m, nearest);
}

void classify_entries_plain(const Entry* e, std::size_t count, const ConeQuery& q, ConeHit* out, ConeNearest& nearest) {
    Minima m = minima_of(nearest);
    for (std::size_t k = 0; k < count; ++k) classify_one(e[k], q.x, q.y, q.cones, out[k], m);
    store(m, nearest);
}

void ConeSearch::start(const BucketGrid& grid, double x, double y, const AxisCones& cones) {
    grid_ = &grid;
    query_ = ConeQuery(x, y, cones);
    bx_ = BucketGrid::bucket(x, grid.xmin, grid.inv, grid.nx);
    by_ = BucketGrid::bucket(y, grid.ymin, grid.inv, grid.ny);
    if (hits_.size() < 256) hits_.resize(256);
    n_ = 0;
    nearest_ = ConeNearest{};
    taken_n_ = 0;
}

void ConeSearch::take_run(std::uint32_t from, std::uint32_t to) {
    const std::size_t count = to - from;
    if (taken_n_ + count > taken_.size()) taken_.resize(2 * (taken_n_ + count));
    // A few entries at a time: a plain loop beats a call to memmove.
    const Entry* src = grid_->entries.data() + from;
    Entry* dst = taken_.data() + taken_n_;
    for (std::size_t k = 0; k < count; ++k) dst[k] = src[k];
    taken_n_ += count;
}

// Buckets [c0, c1] of row r, split where the storage leaves a tile.
void ConeSearch::take_row(std::size_t r, std::size_t c0, std::size_t c1) {
    const BucketGrid& g = *grid_;
    for (std::size_t col = c0; col <= c1;) {
        const std::size_t last = std::min(c1, col | BucketGrid::kTileMask);
        const std::size_t sl = g.slot(r, col);
        take_run(g.start[sl], g.start[sl + (last - col) + 1]);
        col = last + 1;
    }
}

// The square of buckets within `ring` of the query's bucket, clipped to the grid.
void ConeSearch::take_square(std::size_t ring) {
    const BucketGrid& g = *grid_;
    for (std::size_t r = clip(std::ptrdiff_t(by_) - std::ptrdiff_t(ring), g.ny),
                     r1 = clip(std::ptrdiff_t(by_ + ring), g.ny);
         r <= r1; ++r)
        take_row(r, clip(std::ptrdiff_t(bx_) - std::ptrdiff_t(ring), g.nx), clip(std::ptrdiff_t(bx_ + ring), g.nx));
}

// The ring of buckets at Chebyshev distance `ring`, clipped to the grid.
void ConeSearch::take_ring(std::size_t ring) {
    const BucketGrid& g = *grid_;
    const std::ptrdiff_t x0 = std::ptrdiff_t(bx_) - std::ptrdiff_t(ring), x1 = std::ptrdiff_t(bx_ + ring);
    const std::ptrdiff_t y0 = std::ptrdiff_t(by_) - std::ptrdiff_t(ring), y1 = std::ptrdiff_t(by_ + ring);
    const std::size_t c0 = clip(x0, g.nx), c1 = clip(x1, g.nx), r0 = clip(y0, g.ny), r1 = clip(y1, g.ny);
    for (std::size_t r = r0; r <= r1; ++r) {
        if (std::ptrdiff_t(r) == y0 || std::ptrdiff_t(r) == y1) {
            take_row(r, c0, c1);
        } else {
            if (x0 >= 0) take_row(r, c0, c0);
            if (x1 < std::ptrdiff_t(g.nx)) take_row(r, c1, c1);
        }
    }
}

void ConeSearch::classify_taken() {
    if (n_ + taken_n_ > hits_.size()) hits_.resize(2 * (n_ + taken_n_));
    classify_entries(taken_.data(), taken_n_, query_, hits_.data() + n_, nearest_);
    n_ += taken_n_;
    taken_n_ = 0;
}

ConeSearch::Stop ConeSearch::find_stop(std::size_t max) {
    const BucketGrid& g = *grid_;
    Stop stop;
    std::size_t ring = std::min(std::size_t(std::max<std::ptrdiff_t>(0, (ring_mean_ + 4) / 16)), std::max(g.nx, g.ny));
    take_square(ring);
    classify_taken();
    for (;; ++ring) {
        stop.ring = ring;
        const bool all = g.covers(bx_, by_, ring);
        const double s2 = all ? kInf : g.safe_dist2(query_.x, query_.y, bx_, by_, ring);
        auto known = [&](double m) { return m < kInf && m <= s2; };
        const ConeNearest& nn = nearest_;
        if (known(nn.cone[0]) && known(nn.cone[1]) && known(nn.cone[2]) && known(nn.cone[3])) {
            stop.found = stop.taken = true;
            stop.d2 = std::max(std::max(nn.cone[0], nn.cone[1]), std::max(nn.cone[2], nn.cone[3]));
            if (known(nn.stop) && nn.stop < stop.d2) {
                stop.taken = false;
                stop.d2 = nn.stop;
            }
            return stop;
        }
        if (known(nn.stop)) {
            stop.found = true;
            stop.d2 = nn.stop;
            return stop;
        }
        if (all) return stop;
        if (n_ >= max) {
            std::size_t final_count = 0;
            for (std::size_t e = 0; e < n_; ++e) final_count += hits_[e].d2 <= s2;
            if (final_count >= max) {
                stop.capped = true;
                return stop;
            }
        }
        take_ring(ring + 1);
        classify_taken();
    }
}

// The next query starts at the ring the recent ones needed (a running mean in
// sixteenths, rounded down from a quarter above): gathering a ring too few costs one
// more step, a ring too many a whole ring of entries. A query that found its stop
// needed only the rings whose safe distance reaches the stop.
void ConeSearch::remember_rings(const Stop& stop) {
    std::size_t needed = stop.ring;
    if (stop.found)
        for (needed = 0; needed < stop.ring && !(stop.d2 <= grid_->safe_dist2(query_.x, query_.y, bx_, by_, needed));)
            ++needed;
    ring_mean_ += (std::ptrdiff_t(needed) * 16 - ring_mean_) / 8;
}

bool ConeSearch::walk_to_stop(Stop stop, std::size_t max, double* m) {
    const std::vector<ConeHit>& c = hits_;
    const std::size_t n = n_;
    // Minima over the entries nearer than the stop, counting them; the entries at the
    // stop's own distance are set apart.
    std::size_t ahead = 0;
    std::array<std::uint32_t, 16> tie;
    std::size_t ties = 0;
    for (std::size_t e = 0; e < n; ++e) {
        const ConeHit& h = c[e];
        const bool in = h.d2 < stop.d2;
        ahead += in;
        const double val = in ? h.value : kInf;
        m[h.slot] = val < m[h.slot] ? val : m[h.slot];
        if (h.d2 == stop.d2) [[unlikely]] {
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
        std::size_t stop_at = 0;
        bool found = false;
        if (stop.taken) {
            // The last class to open: the latest first entry among the classes whose
            // first entry lies at this distance (the others opened before it).
            std::uint64_t latest = 0;
            for (std::int64_t sl = kFirstCone; sl < kFirstCone + 4; ++sl)
                if (first[sl] != kNone && (!found || first[sl] > latest)) {
                    latest = first[sl];
                    stop_at = at[sl];
                    found = true;
                }
            // A stop entry at the same distance and of a lower index ends the walk first.
            if (first[kSlotStop] != kNone && first[kSlotStop] < latest) {
                stop_at = at[kSlotStop];
                stop.taken = false;
            }
        } else {
            stop_at = at[kSlotStop];
            found = first[kSlotStop] != kNone;
        }
        if (found) {
            const std::uint64_t ti = c[stop_at].index;
            for (std::size_t t = 0; t < ties; ++t) {
                const ConeHit& h = c[tie[t]];
                if (h.index < ti) {
                    ++ahead;
                    m[h.slot] = std::min(m[h.slot], h.value);
                }
            }
            if (stop.taken) m[c[stop_at].slot] = std::min(m[c[stop_at].slot], c[stop_at].value);
            if (ahead + (stop.taken ? 1 : 0) <= max) return true;
        }
    }
    // The walk ends at the max-th entry first (or too many entries share the stop's
    // distance): take the first entries in order.
    for (int k = 0; k < 8; ++k) m[k] = kInf;
    if (ties <= tie.size()) return false;
    // The stop in full order, from the sorted prefix.
    std::sort(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(n),
              [](const ConeHit& a, const ConeHit& b) { return a.d2 < b.d2 || (a.d2 == b.d2 && a.index < b.index); });
    double open[4] = {kInf, kInf, kInf, kInf};
    for (std::size_t e = 0; e < n && e < max; ++e) {
        const ConeHit& h = c[e];
        if (h.slot == kSlotStop) break;
        m[h.slot] = std::min(m[h.slot], h.value);
        if (h.slot >= kFirstCone) open[h.slot - kFirstCone] = 0;
        if (open[0] == 0 && open[1] == 0 && open[2] == 0 && open[3] == 0) break;
    }
    return true;
}

// The first `max` entries of the sequence (all of them lie in the final prefix): the
// max-th smallest squared distance k2 is selected among the distances alone; the
// entries nearer than k2 are in, and of those at k2 the lowest indices fill the rest.
void ConeSearch::minima_of_first(std::size_t max, double* m) {
    const std::vector<ConeHit>& c = hits_;
    const std::size_t n = n_;
    std::vector<double>& d = d2_;
    d.resize(n);
    for (std::size_t e = 0; e < n; ++e) d[e] = c[e].d2;
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(max - 1), d.end());
    const double k2 = d[max - 1];
    std::size_t nearer = 0;
    std::vector<std::uint32_t>& at_k2 = ties_;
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

void ConeSearch::minima_of_all(double* m) const {
    for (std::size_t e = 0; e < n_; ++e) m[hits_[e].slot] = std::min(m[hits_[e].slot], hits_[e].value);
}

bool ConeSearch::minima(const BucketGrid& grid, double x, double y, std::size_t max, const AxisCones& cones,
                        double* mins) {
    {
        const double w = grid.xmax - grid.xmin, h = grid.ymax - grid.ymin;
        if (!(w * w + h * h < 1e300)) return false;
    }
    start(grid, x, y, cones);
    const Stop stop = find_stop(max);
    remember_rings(stop);
    double m[8] = {kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf};
    bool capped = stop.capped;
    if (stop.found) {
        if (walk_to_stop(stop, max, m)) {
            for (int k = 0; k < 4; ++k) mins[k] = m[kFirstCone + k];
            return true;
        }
        capped = true;
    }
    if (!capped && n_ > max) capped = true;
    if (capped)
        minima_of_first(max, m);
    else
        minima_of_all(m);
    for (int k = 0; k < 4; ++k) mins[k] = m[kFirstCone + k];
    return true;
}

}  // namespace revazuv::topology::detail
