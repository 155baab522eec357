// Building the levels of the minimum-curvature system's multigrid hierarchy: level 0
// from the system's entries (build_fine) and each coarser level as the Galerkin
// operator of the one below (build_coarse). See docs/design/min_curvature_solver.md.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "toolkit/foundation/cancel.hpp"
#include "toolkit/gridding/min_curvature_level.hpp"

namespace revazuv::min_curvature_level_detail {

// Level 0 from the system's entries. Returns false when an entry lies beyond the
// stencil's reach of its row's node (the hierarchy cannot hold such a system).
// With `given` (a 5 x 5 box of 25 values, by rows), the rows of the unknowns at least kReach inside the lattice are that
// stencil on their unknown nodes and `entries` hold only the other rows: the same
// level as from every row's entries, without reading a million rows to find them
// all equal to the stencil.
bool build_fine(Level& g, const std::vector<SystemEntry>& entries, std::span<const std::size_t> unknown_nodes,
                const double* given) {
    const std::size_t n = unknown_nodes.size(), nodes = g.size(), nr = g.nr;
    g.kind.assign(nodes, kFixed);
    for (const std::size_t k : unknown_nodes) g.kind[k] = kException;
    // Entries by row: read in place when they come in row order (as a lattice's rows
    // are laid), otherwise from a copy sorted by row.
    std::vector<SystemEntry> sorted;
    const SystemEntry* ent = entries.data();
    for (std::size_t q = 1; q < entries.size(); ++q)
        if (entries[q].row < entries[q - 1].row) {
            sorted = entries;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const SystemEntry& a, const SystemEntry& b) { return a.row < b.row; });
            ent = sorted.data();
            break;
        }
    std::vector<std::uint32_t> start(n + 1, 0);
    for (std::size_t q = 0; q < entries.size(); ++q) ++start[ent[q].row + 1];
    for (std::size_t u = 0; u < n; ++u) start[u + 1] += start[u];
    // Column of entry q as a node.
    const auto col_of = [&](std::uint32_t q) { return unknown_nodes[ent[q].col]; };

    using Box = std::array<double, kBox * kBox>;
    // The row of unknown u as a box around its node; false when it reaches further.
    // Position in the box of each flat offset a row in the band can reach (-1 for
    // none): inside the band no offset of the box wraps past a column's end, so the
    // flat offset alone says where an entry sits.
    const auto reach = static_cast<std::ptrdiff_t>(kReach) * static_cast<std::ptrdiff_t>(nr) + kReach;
    std::vector<std::int8_t> box_at(nr > 2 * kReach ? static_cast<std::size_t>(2 * reach + 1) : 0, -1);
    if (!box_at.empty())
        for (int di = -kReach; di <= kReach; ++di)
            for (int dj = -kReach; dj <= kReach; ++dj)
                box_at[static_cast<std::size_t>(di * static_cast<std::ptrdiff_t>(nr) + dj + reach)] =
                    static_cast<std::int8_t>((di + kReach) * kBox + dj + kReach);
    const auto to_box = [&](std::size_t u, Box& box) {
        box.fill(0.0);
        const auto k = static_cast<std::ptrdiff_t>(unknown_nodes[u]);
        if (!box_at.empty() && g.interior(static_cast<std::size_t>(k))) {
            for (std::uint32_t q = start[u]; q < start[u + 1]; ++q) {
                const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(col_of(q)) - k + reach;
                if (d < 0 || d > 2 * reach || box_at[static_cast<std::size_t>(d)] < 0) return false;
                box[static_cast<std::size_t>(box_at[static_cast<std::size_t>(d)])] += ent[q].value;
            }
            return true;
        }
        const auto ki = k / static_cast<std::ptrdiff_t>(nr), kj = k % static_cast<std::ptrdiff_t>(nr);
        for (std::uint32_t q = start[u]; q < start[u + 1]; ++q) {
            const auto c = static_cast<std::ptrdiff_t>(col_of(q));
            const std::ptrdiff_t di = c / static_cast<std::ptrdiff_t>(nr) - ki,
                                 dj = c % static_cast<std::ptrdiff_t>(nr) - kj;
            if (std::abs(di) > kReach || std::abs(dj) > kReach) return false;
            box[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)] += ent[q].value;
        }
        return true;
    };
    const auto box_all_unknown = [&](std::size_t k) {
        for (int di = -kReach; di <= kReach; ++di)
            for (int dj = -kReach; dj <= kReach; ++dj)
                if (g.kind[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) +
                                                    di * static_cast<std::ptrdiff_t>(nr) + dj)] == kFixed)
                    return false;
        return true;
    };

    // The constant stencil: the row of the first interior unknown whose whole box is unknown.
    Box stencil{};
    for (std::size_t u = 0; u < n; ++u) {
        const std::size_t k = unknown_nodes[u];
        if (g.interior(k) && box_all_unknown(k)) {
            if (given) {
                std::copy_n(given, kBox * kBox, stencil.begin());
            } else if (!to_box(u, stencil)) {
                continue;
            }
            g.set_stencil(stencil);
            break;
        }
    }
    // A row is regular when it equals the stencil on its unknown nodes (anchored
    // nodes hold zero in every vector the iteration forms, so their taps do not count).
    std::vector<std::uint32_t> row_of(nodes, 0);
    Box box;
    for (std::size_t u = 0; u < n; ++u) {
        if (u % kPollRows == 0) cancel::check();
        const std::size_t k = unknown_nodes[u];
        row_of[k] = static_cast<std::uint32_t>(u);
        if (given && g.interior(k)) {
            // The stencil on its unknown nodes: the constant stencil when there is one.
            if (g.has_regular) g.kind[k] = kRegular;
            continue;
        }
        if (!to_box(u, box)) return false;
        if (!g.has_regular || !g.interior(k)) continue;
        bool same = true;
        for (int di = -kReach; di <= kReach && same; ++di)
            for (int dj = -kReach; dj <= kReach; ++dj) {
                const auto p = static_cast<std::size_t>((di + kReach) * kBox + dj + kReach);
                const std::size_t t = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) +
                                                               di * static_cast<std::ptrdiff_t>(nr) + dj);
                if (box[p] != (g.kind[t] == kFixed ? 0.0 : stencil[p])) {
                    same = false;
                    break;
                }
            }
        if (same) g.kind[k] = kRegular;
    }
    // The other rows explicitly, duplicates summed.
    g.exc_start.push_back(0);
    std::vector<std::pair<std::uint32_t, double>> rowbuf;
    for (std::size_t k = 0; k < nodes; ++k) {
        if (g.kind[k] != kException) continue;
        const std::uint32_t u = row_of[k];
        rowbuf.clear();
        if (given && g.interior(k))
            for_each_tap(given, k, nr, [&](std::size_t t, double v) {
                if (g.kind[t] != kFixed) rowbuf.emplace_back(static_cast<std::uint32_t>(t), v);
            });
        for (std::uint32_t q = start[u]; q < start[u + 1]; ++q)
            rowbuf.emplace_back(static_cast<std::uint32_t>(col_of(q)), ent[q].value);
        std::sort(rowbuf.begin(), rowbuf.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        g.exc_node.push_back(static_cast<std::uint32_t>(k));
        for (std::size_t q = 0; q < rowbuf.size(); ++q) {
            if (q > 0 && rowbuf[q].first == rowbuf[q - 1].first) {
                g.exc_val.back() += rowbuf[q].second;
            } else {
                g.exc_col.push_back(rowbuf[q].first);
                g.exc_val.push_back(rowbuf[q].second);
            }
        }
        g.exc_start.push_back(static_cast<std::uint32_t>(g.exc_col.size()));
    }
    g.finish_exceptions();
    return true;
}

GalerkinRows::GalerkinRows(const Level& f, const Level& c)
    : f_(f), wi_(f.wi), wj_(f.wj), fnr_(f.nr), both_coarsened_(f.nc != c.nc && f.nr != c.nr) {
    // The constant stencil of the finer level as a box.
    std::array<double, kBox * kBox> fstencil{};
    if (f.has_regular) {
        fstencil[kReach * kBox + kReach] = f.centre;
        for (std::size_t t = 0; t < f.tap_c.size(); ++t)
            fstencil[static_cast<std::size_t>((f.tap_di[t] + kReach) * kBox + f.tap_dj[t] + kReach)] = f.tap_c[t];
    }
    // Nonzero taps of the finer constant stencil: (position in a 7 x 7 box, value).
    std::vector<std::pair<int, double>> fnonzero;
    for (int di = 0; di < kBox; ++di)
        for (int dj = 0; dj < kBox; ++dj)
            if (fstencil[static_cast<std::size_t>(di * kBox + dj)] != 0.0)
                fnonzero.emplace_back(di * (2 * kReach + 3) + dj, fstencil[static_cast<std::size_t>(di * kBox + dj)]);
    // On a finer level held as stencil and explicit rows, the 7 x 7 box R A of an
    // interior coarse row whose nine children are all regular or anchored depends
    // only on which children are anchored: the 512 boxes are summed once, in the
    // order the rows would sum them (children in order, the stencil's nonzero taps
    // in order), so each row reads its box instead of summing 9 x 13 taps.
    if (both_coarsened_ && !f.dense && f.has_regular) {
        child_boxes_.assign(std::size_t{512} * (kF * kF), 0.0);
        for (std::size_t mask = 0; mask < 512; ++mask) {
            double* fbox = child_boxes_.data() + mask * (kF * kF);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    if (!(mask >> (a * 3 + b) & 1)) continue;
                    const double wf = kW[a] * kW[b];
                    double* out = fbox + a * kF + b;
                    for (const auto& [pos, v] : fnonzero) out[pos] += wf * v;
                }
        }
    }
}

bool GalerkinRows::interior(std::size_t ci, std::size_t cj) {
    const Level& f = f_;
    const std::size_t fnr = fnr_;
    if (!both_coarsened_ || ci < 2 || cj < 2 || 2 * ci + 3 + 1 >= f.nc || 2 * cj + 3 + 1 >= fnr) return false;
    const std::size_t fi0 = 2 * ci, fj0 = 2 * cj;
    double dense_box[kF * kF];
    const double* fbox = dense_box;
    if (f.dense) {
        std::fill(dense_box, dense_box + kF * kF, 0.0);
        for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b) {
                const std::size_t fk =
                    (fi0 + static_cast<std::size_t>(a + 1) - 1) * fnr + fj0 + static_cast<std::size_t>(b + 1) - 1;
                if (f.kind[fk] == kFixed) continue;
                const double wf = kW[a + 1] * kW[b + 1];
                double* out = dense_box + (a + 1) * kF + (b + 1);
                const float* cf = f.coef.data() + fk * (kBox * kBox);
                for (int di = 0; di < kBox; ++di)
                    for (int dj = 0; dj < kBox; ++dj) out[di * kF + dj] += wf * static_cast<double>(cf[di * kBox + dj]);
            }
    } else {
        // Regular children only (an explicit one takes the general path); the box
        // of this set of children from the table.
        if (child_boxes_.empty()) return false;
        std::size_t mask = 0;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const std::uint8_t kd =
                    f.kind[(fi0 + static_cast<std::size_t>(a) - 1) * fnr + fj0 + static_cast<std::size_t>(b) - 1];
                if (kd == kException) return false;
                mask |= static_cast<std::size_t>(kd == kRegular) << (a * 3 + b);
            }
        fbox = child_boxes_.data() + mask * (kF * kF);
    }
    // The fold reaches the central 5 x 5 of acc only: the rest is cleared once
    // after a row of the general path wrote there.
    if (acc_outer_dirty_) {
        acc_.fill(0.0);
        acc_outer_dirty_ = false;
    } else {
        for (int di = -kReach; di <= kReach; ++di)
            std::fill_n(acc_.data() + (di + kAcc) * kAccBox + kAcc - kReach, kBox, 0.0);
    }
    // P folds each finer column (p, q) of the 7 x 7 box onto the coarse nodes
    // around it, in the order of the loops over p and q; with p and q known at
    // compile time the parities and targets are constants.
    const std::uint8_t* kr0 = f.kind.data() + (fi0 - 3) * fnr + fj0 - 3;
    const auto fold = [&]<int P, int Q>() __attribute__((always_inline)) {
        constexpr int d = P - 3, e = Q - 3;
        constexpr int pa = (d - (d & 1)) / 2, pb = (e - (e & 1)) / 2;  // floor(d / 2), floor(e / 2)
        constexpr int at = (pa + kAcc) * kAccBox + pb + kAcc;
        const double v = fbox[P * kF + Q];
        if (v == 0.0 || kr0[static_cast<std::size_t>(P) * fnr + Q] == kFixed) return;
        double* a = acc_.data() + at;
        if constexpr ((d & 1) == 0 && (e & 1) == 0) {
            a[0] += v;
        } else if constexpr ((d & 1) == 0) {
            a[0] += 0.5 * v;
            a[1] += 0.5 * v;
        } else if constexpr ((e & 1) == 0) {
            a[0] += 0.5 * v;
            a[kAccBox] += 0.5 * v;
        } else {
            a[0] += 0.25 * v;
            a[1] += 0.25 * v;
            a[kAccBox] += 0.25 * v;
            a[kAccBox + 1] += 0.25 * v;
        }
    };
    [&]<int... PQ>(std::integer_sequence<int, PQ...>) { (fold.template operator()<PQ / kF, PQ % kF>(), ...); }
    (std::make_integer_sequence<int, kF * kF>{});
    return true;
}

void GalerkinRows::general(std::size_t ci, std::size_t cj) {
    const std::size_t fnr = fnr_;
    const AxisWeights &wi = wi_, &wj = wj_;
    acc_.fill(0.0);
    acc_outer_dirty_ = true;
    const auto visit = [&](std::size_t gi, std::size_t gj, double a) {
        if (f_.kind[gi * fnr + gj] == kFixed) return;
        for (int pa = 0; pa < 2; ++pa) {
            const double wa = wi.weight[gi][static_cast<std::size_t>(pa)];
            if (wa == 0.0) continue;
            const auto di = static_cast<std::ptrdiff_t>(wi.index[gi][static_cast<std::size_t>(pa)]) -
                            static_cast<std::ptrdiff_t>(ci);
            for (int pb = 0; pb < 2; ++pb) {
                const double wb = wj.weight[gj][static_cast<std::size_t>(pb)];
                if (wb == 0.0) continue;
                const auto dj = static_cast<std::ptrdiff_t>(wj.index[gj][static_cast<std::size_t>(pb)]) -
                                static_cast<std::ptrdiff_t>(cj);
                acc_[static_cast<std::size_t>((di + kAcc) * kAccBox + dj + kAcc)] += a * wa * wb;
            }
        }
    };
    for (std::uint32_t qa = wi.child_start[ci]; qa < wi.child_start[ci + 1]; ++qa)
        for (std::uint32_t qb = wj.child_start[cj]; qb < wj.child_start[cj + 1]; ++qb) {
            const std::size_t fi = wi.child[qa], fj = wj.child[qb], fk = fi * fnr + fj;
            const double wf = wi.child_weight[qa] * wj.child_weight[qb];
            // A fixed row's identity entry is dropped by visit() with every fixed column.
            f_.for_row(fk, [&](std::size_t col, double v) { visit(col / fnr, col % fnr, wf * v); });
        }
}

void GalerkinRows::row(std::size_t ci, std::size_t cj) {
    if (interior(ci, cj)) return;
    general(ci, cj);
}

namespace {

using Acc = std::array<double, GalerkinRows::kAccBox * GalerkinRows::kAccBox>;
constexpr int kAcc = GalerkinRows::kAcc, kAccBox = GalerkinRows::kAccBox;
constexpr std::size_t kAccCentre = static_cast<std::size_t>(kAcc * kAccBox + kAcc);

// Every coarse row's diagonal is raised by this fraction of its magnitude. The
// Galerkin operators of this system (folded edge rows, not symmetric; anchors held
// out of the transfers) have a few eigenvalues near zero, some with a negative real
// part, that do not match those of the finer level: a coarse correction then
// multiplies such a mode by a large factor of either sign, and the coarse levels'
// Gauss-Seidel sweeps let it grow: on clustered anchors the V-cycle as a
// stationary iteration diverged on smooth modes in the lattice's far corners, and
// GMRES needed hundreds of iterations or stalled. A shift of 1e-7 removes that; a
// tenth of it is too little, and ten times it leaves the refined solve of a long,
// narrow lattice off the direct one. Only the preconditioner changes: the finest
// level is the system itself.
constexpr double kCoarseDiagonalShift = 1e-7;

double shifted_diagonal(double diag) noexcept { return diag + kCoarseDiagonalShift * std::abs(diag); }

// The coarse rows that can take the constant stencil: inside the band, and every
// finer node within three of their centre regular.
class StencilRows {
public:
    StencilRows(const Level& f, const Level& c)
        : clean_(f.size(), 0),
          fnr_(f.nr),
          cnc_(c.nc),
          cnr_(c.nr),
          ri_(f.nc == c.nc ? 1 : 2),
          rj_(f.nr == c.nr ? 1 : 2) {
        constexpr std::size_t r = 3;
        const std::size_t fnr = f.nr;
        std::vector<std::uint8_t> along(f.size(), 0);
        for (std::size_t i = 0; i < f.nc; ++i) {
            const std::uint8_t* k = f.kind.data() + i * fnr;
            std::uint8_t* a = along.data() + i * fnr;
            std::size_t run = 0;  // regular nodes ending at j
            for (std::size_t j = 0; j < fnr; ++j) {
                run = k[j] == kRegular ? run + 1 : 0;
                if (run >= 2 * r + 1) a[j - r] = 1;
            }
        }
        for (std::size_t j = 0; j < fnr; ++j) {
            std::size_t run = 0;
            for (std::size_t i = 0; i < f.nc; ++i) {
                run = along[i * fnr + j] ? run + 1 : 0;
                if (run >= 2 * r + 1) clean_[(i - r) * fnr + j] = 1;
            }
        }
    }
    bool operator()(std::size_t ci, std::size_t cj) const noexcept {
        return ci >= kReach && ci + kReach < cnc_ && cj >= kReach && cj + kReach < cnr_ &&
               clean_[ci * ri_ * fnr_ + cj * rj_];
    }

private:
    std::vector<std::uint8_t> clean_;
    std::size_t fnr_, cnc_, cnr_, ri_, rj_;
};

// The constant stencil of level c from the first row that can take it, set when
// that row reaches no further than the stencil's box.
void set_constant_stencil(GalerkinRows& rows, Level& c, const StencilRows& candidate) {
    std::array<double, kBox * kBox> stencil{};
    for (std::size_t ci = 0; ci < c.nc; ++ci)
        for (std::size_t cj = 0; cj < c.nr; ++cj) {
            if (!candidate(ci, cj)) continue;
            rows.row(ci, cj);
            const Acc& acc = rows.acc();
            bool fits = true;
            for (int di = -kAcc; di <= kAcc; ++di)
                for (int dj = -kAcc; dj <= kAcc; ++dj) {
                    const double v = acc[static_cast<std::size_t>((di + kAcc) * kAccBox + dj + kAcc)];
                    if (std::abs(di) <= kReach && std::abs(dj) <= kReach)
                        stencil[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)] = v;
                    else if (v != 0.0)
                        fits = false;
                }
            stencil[kReach * kBox + kReach] = shifted_diagonal(stencil[kReach * kBox + kReach]);
            if (fits) c.set_stencil(stencil);
            return;
        }
}

// Whether anchors make level c mostly explicit (more than one row in kDenseRatio).
bool mostly_explicit(const Level& c, const StencilRows& candidate) {
    std::size_t explicit_rows = 0;
    for (std::size_t ci = 0; ci < c.nc; ++ci)
        for (std::size_t cj = 0; cj < c.nr; ++cj) explicit_rows += !(c.has_regular && candidate(ci, cj));
    return explicit_rows * kDenseRatio > c.size();
}

// Interior row k of a dense level c into its box (an interior coarse row reaches
// two nodes at most along each axis); a row nothing of the finer level reaches is
// fixed.
void store_dense_row(Level& c, std::size_t k, const Acc& acc) {
    float* box = c.coef.data() + k * (kBox * kBox);
    double largest = 0.0;
    const double diag = shifted_diagonal(acc[kAccCentre]);
    for (int di = -kReach; di <= kReach; ++di)
        for (int dj = -kReach; dj <= kReach; ++dj) {
            const double v =
                di == 0 && dj == 0 ? diag : acc[static_cast<std::size_t>((di + kAcc) * kAccBox + dj + kAcc)];
            box[(di + kReach) * kBox + dj + kReach] = static_cast<float>(v);
            largest = std::max(largest, std::abs(v));
        }
    if (largest == 0.0) {
        c.kind[k] = kFixed;  // nothing of the finer level reaches it
        box[kReach * kBox + kReach] = 1.0f;
        return;
    }
    c.coef_inv[k] = inverse_diagonal(diag, largest);  // largest > 0 here
}

// Row k of level c as an explicit row (its nonzero entries); a row nothing of the
// finer level reaches is fixed.
void store_explicit_row(Level& c, std::size_t k, const Acc& acc) {
    const std::size_t first = c.exc_col.size();
    for (int di = -kAcc; di <= kAcc; ++di)
        for (int dj = -kAcc; dj <= kAcc; ++dj) {
            const double v = di == 0 && dj == 0 ? shifted_diagonal(acc[kAccCentre])
                                                : acc[static_cast<std::size_t>((di + kAcc) * kAccBox + dj + kAcc)];
            if (v == 0.0) continue;
            c.exc_col.push_back(static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(k) +
                                                           di * static_cast<std::ptrdiff_t>(c.nr) + dj));
            c.exc_val.push_back(v);
        }
    if (c.exc_col.size() == first) {
        c.kind[k] = kFixed;  // nothing of the finer level reaches it
        return;
    }
    c.exc_node.push_back(static_cast<std::uint32_t>(k));
    c.exc_start.push_back(static_cast<std::uint32_t>(c.exc_col.size()));
}

}  // namespace

void build_coarse(const Level& f, Level& c, bool dense_allowed) {
    GalerkinRows rows(f, c);
    const StencilRows candidate(f, c);
    c.kind.assign(c.size(), kException);
    set_constant_stencil(rows, c, candidate);
    // A level that anchors make mostly explicit holds its interior rows dense: they
    // go straight into the boxes, the explicit rows keep the outer rings.
    const bool direct_dense = dense_allowed && mostly_explicit(c, candidate);
    if (direct_dense) c.init_dense();
    c.exc_start.assign(1, 0);
    for (std::size_t ci = 0; ci < c.nc; ++ci) {
        cancel::check();
        for (std::size_t cj = 0; cj < c.nr; ++cj) {
            const std::size_t k = ci * c.nr + cj;
            const bool boxed = direct_dense && c.interior(k);
            if (c.has_regular && candidate(ci, cj)) {
                c.kind[k] = kRegular;
                if (boxed) c.stencil_to_box(k);
                continue;
            }
            rows.row(ci, cj);
            if (boxed)
                store_dense_row(c, k, rows.acc());
            else
                store_explicit_row(c, k, rows.acc());
        }
    }
    c.finish_exceptions();
    c.dense = direct_dense;
}

}  // namespace revazuv::min_curvature_level_detail
