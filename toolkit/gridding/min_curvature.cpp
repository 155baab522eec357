#include "toolkit/gridding/min_curvature.hpp"

#include <Eigen/Dense>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include <unistd.h>

#include "toolkit/foundation/cancel.hpp"
#include "toolkit/foundation/error.hpp"
#include "toolkit/gridding/idw.hpp"

namespace revazuv {

namespace {

constexpr const char* kTooSmall = "MinCurvatureOperator::factor: lattice must be at least 2x2";
constexpr const char* kSingular =
    "MinCurvatureOperator: conditioning system is singular (too few / collinear hard anchors to pin the surface)";

// A size in bytes for a message: GiB from one GiB, else MiB, else bytes.
std::string byte_size(double bytes) {
    constexpr double mib = 1024.0 * 1024.0, gib = 1024.0 * mib;
    if (bytes >= gib) return fmt::format("{:.1f} GiB", bytes / gib);
    if (bytes >= mib) return fmt::format("{:.0f} MiB", bytes / mib);
    return fmt::format("{:.0f} bytes", bytes);
}

// The refusal of a system the solver cannot hold, with what it would need.
AlgoError over_budget(std::size_t ncol, std::size_t nrow, double needed, double budget) {
    return AlgoError::invalid_geometry(
        fmt::format("MinCurvatureOperator::factor: a {} x {} lattice needs about {} for the solver, over its "
                    "memory budget of {}; grid on a coarser lattice",
                    ncol, nrow, byte_size(needed), byte_size(budget)));
}

AlgoError allocation_failed(std::size_t ncol, std::size_t nrow, double needed) {
    return AlgoError::invalid_geometry(
        fmt::format("MinCurvatureOperator::factor: a {} x {} lattice needs about {} for the solver, which could "
                    "not be allocated; grid on a coarser lattice",
                    ncol, nrow, byte_size(needed)));
}

// Physical memory of the machine (0 when unknown): no budget reaches past it.
double physical_memory() noexcept {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) return static_cast<double>(pages) * static_cast<double>(page);
#endif
    return 0.0;
}

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Points or unknowns between two polls of the cancellation.
constexpr std::size_t kPollCount = std::size_t{1} << 16;
constexpr std::size_t kAnchorBit = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);

// Stencil of the tensioned (tension 0.25) minimum-curvature equation, in the order
// its coefficients are laid: the node, its edge neighbours, its diagonal
// neighbours, and the neighbours two steps away along the axes.
struct StencilTap {
    int di, dj;
    double w;
};
constexpr StencilTap kStencil[13] = {
    {0, 0, 16.0}, {-1, 0, -6.25}, {1, 0, -6.25}, {0, -1, -6.25}, {0, 1, -6.25}, {-1, -1, 1.5}, {1, -1, 1.5},
    {-1, 1, 1.5}, {1, 1, 1.5},    {-2, 0, 0.75}, {2, 0, 0.75},   {0, -2, 0.75}, {0, 2, 0.75},
};

// Snapping of points to nodes with the lattice's trigonometry taken once.
class Snapper {
public:
    explicit Snapper(const Lattice& lat)
        : frame_(lat), ok_(gridding::lattice_maps_points(lat)), ncol_(lat.ncol), nrow_(lat.nrow) {}

    std::optional<std::pair<std::uint64_t, std::uint64_t>> operator()(double x, double y) const noexcept {
        if (!ok_ || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
        const auto [fi, fj] = frame_.to_ij(x, y);
        if (!std::isfinite(fi) || !std::isfinite(fj)) return std::nullopt;
        const double ri = std::round(fi), rj = std::round(fj);
        constexpr double two64 = 18446744073709551616.0;
        if (!(ri >= 0.0) || !(rj >= 0.0) || ri >= two64 || rj >= two64) return std::nullopt;
        const auto i = static_cast<std::uint64_t>(ri), j = static_cast<std::uint64_t>(rj);
        if (i >= ncol_ || j >= nrow_) return std::nullopt;
        return std::make_pair(i, j);
    }

private:
    gridding::LatticeFrame frame_;
    bool ok_;
    std::uint64_t ncol_, nrow_;
};

// Anchors of a point set: `role` maps every node (flat index) to kNone or to
// kAnchorBit | anchor number; anchors are numbered by their first point.
struct Anchors {
    std::vector<std::size_t> role;
    std::vector<std::size_t> nodes;         // flat node of each anchor
    std::vector<std::size_t> point_anchor;  // anchor of each point, kNone when it snaps to nothing
};

template <class XyOf>
Anchors collect_anchors(const Lattice& lat, std::size_t node_count, std::size_t npoints, XyOf xy_of) {
    Anchors a;
    a.role.assign(node_count, kNone);
    a.point_anchor.assign(npoints, kNone);
    const Snapper snap(lat);
    const std::size_t nrow = static_cast<std::size_t>(lat.nrow);
    for (std::size_t p = 0; p < npoints; ++p) {
        if (p % kPollCount == 0) cancel::check();
        const auto [x, y] = xy_of(p);
        const auto node = snap(x, y);
        if (!node) continue;
        const std::size_t flat = static_cast<std::size_t>(node->first) * nrow + static_cast<std::size_t>(node->second);
        if (a.role[flat] == kNone) {
            a.role[flat] = kAnchorBit | a.nodes.size();
            a.nodes.push_back(flat);
        }
        a.point_anchor[p] = a.role[flat] & ~kAnchorBit;
    }
    return a;
}

// Mean z of each anchor's points, summed in input order.
std::vector<double> anchor_means(const Anchors& a, std::span<const double> z) {
    std::vector<double> sum(a.nodes.size(), 0.0), count(a.nodes.size(), 0.0);
    for (std::size_t p = 0; p < a.point_anchor.size(); ++p) {
        const std::size_t k = a.point_anchor[p];
        if (k == kNone) continue;
        sum[k] += z[p];
        count[k] += 1.0;
    }
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] /= count[k];
    return sum;
}

// Whether some bilinear function a + b i + c j + d i j, not zero everywhere,
// vanishes at every anchored node: the anchors' rows of (1, u, v, u v), with u and v
// the indices scaled to [-1, 1], are then of rank below four. Integer nodes make a
// dependent set exactly dependent, so the cut-off only has to separate rounding
// from the smallest genuine singular value a lattice of this size can give.
bool leaves_bilinear_free(std::span<const std::size_t> anchor_nodes, std::size_t ncol, std::size_t nrow) {
    if (anchor_nodes.size() < 4) return true;
    Eigen::MatrixXd m(static_cast<Eigen::Index>(anchor_nodes.size()), 4);
    const double si = 2.0 / static_cast<double>(ncol - 1), sj = 2.0 / static_cast<double>(nrow - 1);
    for (std::size_t a = 0; a < anchor_nodes.size(); ++a) {
        const double u = static_cast<double>(anchor_nodes[a] / nrow) * si - 1.0;
        const double v = static_cast<double>(anchor_nodes[a] % nrow) * sj - 1.0;
        const auto r = static_cast<Eigen::Index>(a);
        m(r, 0) = 1.0;
        m(r, 1) = u;
        m(r, 2) = v;
        m(r, 3) = u * v;
    }
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(m);
    const auto& sv = svd.singularValues();
    return !(sv(3) > 1e-12 * sv(0));
}

// Ghost-rule value at (i, j) with column i inside the lattice.
double z_in_column(const double* g, std::int64_t nrow, std::int64_t i, std::int64_t j) noexcept {
    const double* col = g + i * nrow;
    if (j >= 0 && j < nrow) return col[j];
    if (nrow < 2) return std::numeric_limits<double>::quiet_NaN();
    // Walk outward from the edge: each step is 2 * (nearer) - (farther), the same
    // operations as applying the rule recursively.
    double nearer, farther;
    std::int64_t steps;
    if (j < 0) {
        nearer = col[0];
        farther = col[1];
        steps = -j;
    } else {
        nearer = col[nrow - 1];
        farther = col[nrow - 2];
        steps = j - (nrow - 1);
    }
    if (steps > 64) {
        // Far beyond anything the stencil reaches: the same linear extrapolation in closed form.
        return static_cast<double>(steps + 1) * nearer - static_cast<double>(steps) * farther;
    }
    for (std::int64_t s = 0; s < steps; ++s) {
        const double next = 2.0 * nearer - farther;
        farther = nearer;
        nearer = next;
    }
    return nearer;
}

// Replaces the grid by the bilinear function a + b u + c v + d u v (u, v: the
// node indices scaled to [-1, 1]) that takes the anchors' values at their nodes and
// is otherwise closest to the grid in least squares (the minimum-norm solution of
// the constrained problem's KKT system, so dependent anchors are fine). A NaN
// anchor or grid value makes the whole grid NaN.
void bilinear_fixed_point(Array2D<double>& grid, std::span<const std::size_t> anchor_nodes,
                          std::span<const double> values) {
    const std::size_t ncol = grid.ncol(), nrow = grid.nrow(), m = anchor_nodes.size();
    const double si = 2.0 / static_cast<double>(ncol - 1), sj = 2.0 / static_cast<double>(nrow - 1);
    const auto basis = [&](std::size_t flat) {
        const double u = static_cast<double>(flat / nrow) * si - 1.0, v = static_cast<double>(flat % nrow) * sj - 1.0;
        return Eigen::Vector4d(1.0, u, v, u * v);
    };
    Eigen::Matrix4d normal = Eigen::Matrix4d::Zero();
    Eigen::Vector4d rhs = Eigen::Vector4d::Zero();
    double* g = grid.data();
    for (std::size_t k = 0; k < grid.size(); ++k) {
        const Eigen::Vector4d f = basis(k);
        normal += f * f.transpose();
        rhs += f * g[k];
    }
    Eigen::MatrixXd kkt = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(4 + m), static_cast<Eigen::Index>(4 + m));
    Eigen::VectorXd right(static_cast<Eigen::Index>(4 + m));
    // Rows scaled by the node count so that both blocks are of order one.
    const double scale = 1.0 / static_cast<double>(grid.size());
    kkt.topLeftCorner(4, 4) = normal * scale;
    right.head(4) = rhs * scale;
    for (std::size_t a = 0; a < m; ++a) {
        const Eigen::Vector4d f = basis(anchor_nodes[a]);
        const auto r = static_cast<Eigen::Index>(4 + a);
        kkt.block(r, 0, 1, 4) = f.transpose();
        kkt.block(0, r, 4, 1) = f;
        right(r) = values[a];
    }
    const Eigen::VectorXd c = kkt.completeOrthogonalDecomposition().solve(right);
    for (std::size_t k = 0; k < grid.size(); ++k) g[k] = basis(k).dot(c.head(4));
    // The anchors keep their own values exactly.
    for (std::size_t a = 0; a < m; ++a) g[anchor_nodes[a]] = values[a];
}

}  // namespace

// ---------------------------------------------------------------------------
// The operator

double MinCurvatureOperator::estimated_bytes(const Lattice& lattice, const MinCurvatureSystem::Options& options,
                                             bool laid_whole) {
    const double ncol = static_cast<double>(lattice.ncol), nrow = static_cast<double>(lattice.nrow);
    const double nodes = ncol * nrow;
    const auto n = static_cast<std::size_t>(std::min(nodes, 1e18));
    // Rows laid out as entries: all of them for the direct LU or when asked, else
    // the band within the stencil's reach of an edge, which the ghost rule folds.
    const bool direct = n <= options.direct_limit;
    const double band = std::min(nodes, 4.0 * (ncol + nrow));
    const double entries = static_cast<double>(std::size(kStencil)) * (direct || laid_whole ? nodes : band);
    // Per node beside the solver: the node roles and the unknowns' numbering while
    // building, the right-hand side and the grid returned while solving.
    return 32.0 * nodes + entries * static_cast<double>(sizeof(SystemEntry)) +
           MinCurvatureSystem::estimated_bytes(n, static_cast<std::size_t>(std::min(entries, 1e18)),
                                               static_cast<std::size_t>(lattice.ncol),
                                               static_cast<std::size_t>(lattice.nrow), options);
}

MinCurvatureOperator MinCurvatureOperator::factor(const Lattice& lattice, std::span<const gridding::XyPoint> positions,
                                                  std::size_t memory_budget_bytes,
                                                  const MinCurvatureSystem::Options& options) {
    if (lattice.ncol < 2 || lattice.nrow < 2) throw AlgoError::invalid_geometry(kTooSmall);
    const std::size_t node_count = gridding::checked_node_count(lattice);
    const std::size_t ncol = static_cast<std::size_t>(lattice.ncol), nrow = static_cast<std::size_t>(lattice.nrow);

    // The solver's storage must fit the budget before anything large is allocated
    // (every node counted as an unknown, which anchors only make smaller), and
    // cannot reach past the machine's memory.
    double budget = static_cast<double>(memory_budget_bytes);
    if (const double physical = physical_memory(); physical > 0.0) budget = std::min(budget, physical);
    const double needed = estimated_bytes(lattice, options);
    if (node_count >= (std::size_t{1} << 31) || needed > budget) throw over_budget(ncol, nrow, needed, budget);

    MinCurvatureOperator op;
    op.lattice_ = lattice;
    op.npoints_ = positions.size();

    Anchors anchors = collect_anchors(lattice, node_count, positions.size(),
                                      [&](std::size_t p) { return std::make_pair(positions[p][0], positions[p][1]); });
    {
        // Points of each anchor in input order.
        const std::size_t na = anchors.nodes.size();
        op.anchor_offsets_.assign(na + 1, 0);
        for (std::size_t k : anchors.point_anchor)
            if (k != kNone) ++op.anchor_offsets_[k + 1];
        for (std::size_t k = 0; k < na; ++k) op.anchor_offsets_[k + 1] += op.anchor_offsets_[k];
        op.anchor_points_.resize(op.anchor_offsets_[na]);
        std::vector<std::size_t> fill(op.anchor_offsets_.begin(), op.anchor_offsets_.end() - 1);
        for (std::size_t p = 0; p < anchors.point_anchor.size(); ++p)
            if (anchors.point_anchor[p] != kNone) op.anchor_points_[fill[anchors.point_anchor[p]]++] = p;
        op.anchor_nodes_ = std::move(anchors.nodes);
        std::vector<std::size_t>().swap(anchors.point_anchor);
    }

    std::vector<std::size_t>& role = anchors.role;
    const std::size_t n = node_count - op.anchor_nodes_.size();
    if (n == 0) return op;

    // A bilinear function that vanishes at every anchor satisfies the stencil and the
    // ghost rule at every unknown, so it solves the homogeneous system: the system is
    // singular. Fewer than four anchors always leave one free; more leave one free
    // when the anchors' rows of (1, i, j, i j) are linearly dependent.
    if (op.anchor_nodes_.size() < 4) throw AlgoError::invalid_argument(kSingular);
    const bool bilinear_free = leaves_bilinear_free(op.anchor_nodes_, ncol, nrow);
    // A system for the multigrid takes the rows of nodes two or more inside the
    // lattice as the stencil itself (only the rows the ghost rule folds are laid out
    // as entries); a small one, or one that needs the ridge, is laid out whole.
    const bool by_stencil = !bilinear_free && n > options.direct_limit;
    if (!by_stencil && n > options.direct_limit) {
        if (const double whole = estimated_bytes(lattice, options, true); whole > budget)
            throw over_budget(ncol, nrow, whole, budget);
    }

    // Number the unknowns: for the direct LU along the shorter side first, which keeps
    // the band narrow. The multigrid solves on the whole lattice whatever the
    // numbering, so there they are numbered in the lattice's own order, in which
    // numbering them and laying their rows read the node roles in sequence rather
    // than a column apart.
    op.unknown_nodes_.reserve(n);
    op.unknown_count_ = n;
    op.lattice_order_ = nrow < ncol || by_stencil;
    if (op.lattice_order_) op.anchors_in_order_.reserve(op.anchor_nodes_.size());
    auto number = [&](std::size_t flat) {
        if (role[flat] == kNone) {
            role[flat] = op.unknown_nodes_.size();
            op.unknown_nodes_.push_back(flat);
        } else if (op.lattice_order_) {
            op.anchors_in_order_.push_back(static_cast<std::uint32_t>(flat));
        }
    };
    // In the lattice's order the unknowns are the nodes that are not anchors, in
    // turn: once the system is built, the anchors in that order tell where each
    // unknown sits, and the numbering (8 bytes an unknown) is given back.
    const auto release_numbering = [&] {
        if (op.lattice_order_) std::vector<std::size_t>().swap(op.unknown_nodes_);
    };
    if (op.lattice_order_) {
        for (std::size_t i = 0; i < ncol; ++i) {
            cancel::check();
            for (std::size_t j = 0; j < nrow; ++j) number(i * nrow + j);
        }
    } else {
        for (std::size_t j = 0; j < nrow; ++j) {
            cancel::check();
            for (std::size_t i = 0; i < ncol; ++i) number(i * nrow + j);
        }
    }

    // Lays every unknown's stencil, calling on_unknown(row, col, w, laid) for entries
    // of the matrix (laid: the row is laid out as entries) and on_anchor(row, anchor,
    // w) for entries that meet an anchor.
    const auto lay = [&](auto&& on_unknown, auto&& on_anchor) {
        const auto ic = static_cast<std::int64_t>(ncol), jr = static_cast<std::int64_t>(nrow);
        for (std::size_t u = 0; u < n; ++u) {
            if (u % kPollCount == 0) cancel::check();
            const std::size_t flat = op.unknown_nodes_[u];
            const auto i = static_cast<std::int64_t>(flat / nrow), j = static_cast<std::int64_t>(flat % nrow);
            if (i >= 2 && i + 2 < ic && j >= 2 && j + 2 < jr) {
                // No tap leaves the lattice: no ghost rule to apply.
                for (const StencilTap& t : kStencil) {
                    const std::size_t r =
                        role[static_cast<std::size_t>(static_cast<std::int64_t>(flat) + t.di * jr + t.dj)];
                    if (r & kAnchorBit)
                        on_anchor(u, r & ~kAnchorBit, t.w);
                    else
                        on_unknown(u, r, t.w, !by_stencil);
                }
            } else {
                auto sink = [&](std::uint64_t ii, std::uint64_t jj, double w) {
                    const std::size_t r = role[static_cast<std::size_t>(ii) * nrow + static_cast<std::size_t>(jj)];
                    if (r & kAnchorBit)
                        on_anchor(u, r & ~kAnchorBit, w);
                    else
                        on_unknown(u, r, w, true);
                };
                for (const StencilTap& t : kStencil)
                    mincurv_operator::accumulate(i + t.di, j + t.dj, t.w, ic, jr, sink);
            }
            on_anchor.end_row(u);
        }
    };

    // One pass lays the matrix entries, the anchor terms, the half-bandwidth and the
    // largest diagonal.
    std::vector<SystemEntry> entries;
    double max_diag = 0.0;
    try {
        entries.reserve(by_stencil ? 4 * (ncol + nrow) * std::size(kStencil) : n * std::size(kStencil));
        std::size_t k = 0;
        double diag = 0.0;
        struct OnAnchor {
            MinCurvatureOperator& op;
            double& diag;
            double& max_diag;
            void operator()(std::size_t, std::size_t a, double w) {
                // The offsets are 32-bit: more terms than they reach is over budget.
                if (op.term_anchor_.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
                op.term_anchor_.push_back(static_cast<std::uint32_t>(a));
                op.term_coefficient_.push_back(w);
            }
            void end_row(std::size_t u) {
                if (op.term_anchor_.size() > op.term_offsets_.back()) {
                    op.term_rows_.push_back(static_cast<std::uint32_t>(u));
                    op.term_offsets_.push_back(static_cast<std::uint32_t>(op.term_anchor_.size()));
                }
                if (std::abs(diag) > max_diag) max_diag = std::abs(diag);
                diag = 0.0;
            }
        } on_anchor{op, diag, max_diag};
        // An anchor meets at most the twelve other taps of the stencil around it (more
        // only where the ghost rule folds taps onto it, near an edge): reserving that
        // spares the copies and fresh pages of a growing array (dense anchors make
        // millions of terms).
        const std::size_t most_terms = std::min(n * std::size(kStencil), op.anchor_nodes_.size() * std::size(kStencil));
        op.term_anchor_.reserve(most_terms);
        op.term_coefficient_.reserve(most_terms);
        const std::size_t most_rows = std::min(n, most_terms);
        op.term_rows_.reserve(most_rows);
        op.term_offsets_.reserve(most_rows + 1);
        op.term_offsets_.push_back(0);
        lay(
            [&](std::size_t r, std::size_t c, double w, bool laid) {
                const std::size_t d = r > c ? r - c : c - r;
                if (d > k) k = d;
                if (r == c) diag += w;
                if (laid) entries.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), w});
            },
            on_anchor);
        op.half_bandwidth_ = k;
    } catch (const std::bad_alloc&) {
        throw allocation_failed(ncol, nrow, needed);
    }

    try {
        if (by_stencil) {
            std::array<double, 25> stencil{};
            for (const StencilTap& t : kStencil) stencil[static_cast<std::size_t>((t.di + 2) * 5 + t.dj + 2)] = t.w;
            op.system_ =
                MinCurvatureSystem::build_stencil(stencil, std::move(entries), op.unknown_nodes_, ncol, nrow, options);
            if (!op.system_) throw AlgoError::invalid_argument(kSingular);
            release_numbering();
            return op;
        }
        if (!bilinear_free) {
            std::vector<SystemEntry> copy;
            // Keep the entries for a ridge retry only when the system is small enough
            // for the direct LU, the one path that can still meet a zero pivot.
            if (n <= options.direct_limit) copy = entries;
            op.system_ = MinCurvatureSystem::build(std::move(entries), op.unknown_nodes_, ncol, nrow, options);
            if (op.system_) {
                release_numbering();
                return op;
            }
            if (copy.empty()) throw AlgoError::invalid_argument(kSingular);
            entries = std::move(copy);
        }
        // A singular system: a small ridge on the diagonal gives the regularised
        // surface (the smoothest one the anchors allow).
        op.ridge_ = 1e-8 * max_diag;
        for (std::size_t u = 0; u < n; ++u)
            entries.push_back({static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(u), op.ridge_});
        op.system_ = MinCurvatureSystem::build(std::move(entries), op.unknown_nodes_, ncol, nrow, options);
        if (!op.system_) throw AlgoError::invalid_argument(kSingular);
    } catch (const std::bad_alloc&) {
        throw allocation_failed(ncol, nrow, needed);
    }
    release_numbering();
    return op;
}

Array2D<double> MinCurvatureOperator::solve(std::span<const double> z) {
    if (z.size() != npoints_)
        throw AlgoError::invalid_argument(
            fmt::format("MinCurvatureOperator::solve: expected {} z-values, got {}", npoints_, z.size()));

    cancel::check();
    const std::size_t na = anchor_nodes_.size();
    anchor_values_.resize(na);
    for (std::size_t a = 0; a < na; ++a) {
        double sum = 0.0;
        for (std::size_t q = anchor_offsets_[a]; q < anchor_offsets_[a + 1]; ++q) sum += z[anchor_points_[q]];
        anchor_values_[a] = sum / static_cast<double>(anchor_offsets_[a + 1] - anchor_offsets_[a]);
    }

    Array2D<double> grid = gridding::nan_grid(lattice_);
    double* g = grid.data();
    for (std::size_t a = 0; a < na; ++a) g[anchor_nodes_[a]] = anchor_values_[a];

    if (system_) {
        const std::size_t n = unknown_count_;
        std::vector<double> rhs(n, 0.0);
        for (std::size_t t = 0; t < term_rows_.size(); ++t) {
            double sum = 0.0;
            for (std::size_t q = term_offsets_[t]; q < term_offsets_[t + 1]; ++q)
                sum += term_coefficient_[q] * anchor_values_[term_anchor_[q]];
            rhs[term_rows_[t]] = -sum;
        }
        // Unknowns numbered in the lattice's own order (always on the multigrid)
        // have unknown u at a node >= u: the solution is then solved into the front
        // of the grid and spread to its nodes in place, from the last unknown back
        // (each moves to a node at or past its own place, which no unknown still to
        // move occupies), instead of through a vector of its own.
        std::vector<double> apart;
        if (!lattice_order_) apart.resize(n);
        const std::span<double> solution = lattice_order_ ? std::span<double>(g, n) : std::span<double>(apart);
        // The bound on the error at every node: a fraction of the data's range (of
        // the anchors' values; 1 when they are all equal).
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const double v : anchor_values_)
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        const double range = hi > lo ? hi - lo : 1.0;
        last_residual_ = system_->solve(rhs, solution, kMinCurvatureErrorBound * range);
        last_refinements_ = system_->last_refinements();
        last_error_estimate_ = system_->last_correction();
        last_iterations_ = system_->last_iterations();
        // NaN anchors spread NaN through the solution; anything else must solve the system.
        const bool finite_input =
            std::all_of(anchor_values_.begin(), anchor_values_.end(), [](double v) { return std::isfinite(v); });
        // The refinement's last correction bounds the error left before it: one
        // still above the accuracy owed (ten times the bound the refinement aims
        // at) means the solve failed.
        // Where the surface itself reaches far beyond the data (track-like sets
        // extrapolate to many times the data's range), double precision
        // cannot resolve 1e-6 of the data's range: a correction within 1e-10 of the
        // surface's largest magnitude is then at the rounding floor and accepted.
        const bool refined = system_->last_refinements() > 0;
        double largest = 0.0;
        for (const double v : solution) largest = std::max(largest, std::abs(v));
        const double owed = std::max(10.0 * kMinCurvatureErrorBound * range, 1e-10 * largest);
        if (finite_input &&
            (!(last_residual_ <= kMinCurvatureTolerance) || (refined && !(last_error_estimate_ <= owed))))
            throw AlgoError::invalid_argument(
                fmt::format("MinCurvatureOperator::solve: the system did not converge (relative residual {}, last "
                            "correction {} of the data's range)",
                            last_residual_, last_error_estimate_ / range));
        if (lattice_order_) {
            std::size_t u = n, a = anchors_in_order_.size();
            for (std::size_t k = grid.size(); k-- > 0 && u > 0;) {
                if (a > 0 && anchors_in_order_[a - 1] == k) {
                    --a;
                    continue;
                }
                g[k] = g[--u];
            }
            for (std::size_t q = 0; q < na; ++q) g[anchor_nodes_[q]] = anchor_values_[q];
        } else {
            for (std::size_t u = 0; u < n; ++u) g[unknown_nodes_[u]] = apart[u];
        }
    }
    return grid;
}

// ---------------------------------------------------------------------------
// Snapping, the ghost rule and the gridding itself

namespace min_curvature {

std::optional<std::pair<std::uint64_t, std::uint64_t>> classify_sample(const Lattice& lattice, double x, double y) {
    return Snapper(lattice)(x, y);
}

double z_at(std::span<const double> grid, std::uint64_t ncol, std::uint64_t nrow, std::int64_t i, std::int64_t j) {
    const auto nc = static_cast<std::int64_t>(ncol), nr = static_cast<std::int64_t>(nrow);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (nc <= 0 || nr <= 0 || ncol > grid.size() / nrow) return nan;
    const double* g = grid.data();
    if (i >= 0 && i < nc) return z_in_column(g, nr, i, j);
    if (nc < 2) return nan;
    double nearer, farther;
    std::int64_t steps;
    if (i < 0) {
        nearer = z_in_column(g, nr, 0, j);
        farther = z_in_column(g, nr, 1, j);
        steps = -i;
    } else {
        nearer = z_in_column(g, nr, nc - 1, j);
        farther = z_in_column(g, nr, nc - 2, j);
        steps = i - (nc - 1);
    }
    if (steps > 64) return static_cast<double>(steps + 1) * nearer - static_cast<double>(steps) * farther;
    for (std::int64_t s = 0; s < steps; ++s) {
        const double next = 2.0 * nearer - farther;
        farther = nearer;
        nearer = next;
    }
    return nearer;
}

Array2D<double> grid_min_curvature(std::span<const gridding::XyzPoint> points, const Lattice& lattice,
                                   std::size_t memory_budget_bytes) {
    std::vector<double> z(points.size());
    for (std::size_t p = 0; p < points.size(); ++p) z[p] = points[p][2];

    if (lattice.ncol >= 2 && lattice.nrow >= 2) {
        std::vector<gridding::XyPoint> xy(points.size());
        for (std::size_t p = 0; p < points.size(); ++p) xy[p] = {points[p][0], points[p][1]};
        std::optional<MinCurvatureOperator> op;
        try {
            op.emplace(MinCurvatureOperator::factor(lattice, xy, memory_budget_bytes));
        } catch (const AlgoError& e) {
            // A singular system is relaxed instead; one that cannot be held is the
            // caller's to hear of (relaxing a large lattice would run for minutes
            // and stop unconverged).
            if (e.kind() != AlgoKind::InvalidArgument) throw;
        }
        // A regular system is solved to the error bound. Should the multigrid solve
        // not reach it, the direct sparse LU of the whole system (exact, but slow and
        // large on big lattices) solves it where it fits the budget; where it does
        // not, or where it fails too, the caller hears why.
        if (op) {
            if (!op->has_matrix() || op->solver_levels() == 1) return op->solve(z);
            std::optional<AlgoError> failure;
            try {
                return op->solve(z);
            } catch (const AlgoError& e) {
                failure = e;
            }
            MinCurvatureSystem::Options direct;
            direct.direct_limit = std::numeric_limits<std::size_t>::max();
            op.reset();
            try {
                op.emplace(MinCurvatureOperator::factor(lattice, xy, memory_budget_bytes, direct));
            } catch (const AlgoError& e) {
                if (e.kind() == AlgoKind::InvalidGeometry) throw *failure;
                throw;
            }
            return op->solve(z);
        }
    }

    // Fallback: the inverse-distance grid, anchors fixed at their means, relaxed.
    Array2D<double> grid = idw::grid_idw(points, lattice);
    const std::size_t node_count = grid.size();
    const Anchors anchors = collect_anchors(lattice, node_count, points.size(),
                                            [&](std::size_t p) { return std::make_pair(points[p][0], points[p][1]); });
    const std::vector<double> means = anchor_means(anchors, z);
    double* g = grid.data();
    for (std::size_t a = 0; a < anchors.nodes.size(); ++a) g[anchors.nodes[a]] = means[a];
    if (lattice.ncol < 2 || lattice.nrow < 2) return grid;

    const std::size_t ncol = grid.ncol(), nrow = grid.nrow();
    // Fewer than four anchors: every bilinear function through the anchors satisfies
    // the stencil and the ghost rule at every free node, so each is a fixed point of
    // the sweeps, and the sweeps only drift (for tens of seconds on a few hundred
    // nodes a side) from the inverse-distance start towards one of them. That fixed
    // point is reached at once: the bilinear function through the anchors closest to the
    // start in least squares (see bilinear_fixed_point); the sweeps below then
    // confirm it within a sweep or two.
    if (anchors.nodes.size() < 4) bilinear_fixed_point(grid, anchors.nodes, means);
    // Free nodes in sweep order (row by row, columns within a row); interior nodes
    // (two or more steps from every edge) read their neighbours directly.
    struct Free {
        std::size_t flat;
        bool interior;
    };
    std::vector<Free> free_nodes;
    free_nodes.reserve(node_count - anchors.nodes.size());
    for (std::size_t j = 0; j < nrow; ++j)
        for (std::size_t i = 0; i < ncol; ++i) {
            const std::size_t flat = i * nrow + j;
            if (anchors.role[flat] != kNone) continue;
            const bool interior = i >= 2 && i + 2 < ncol && j >= 2 && j + 2 < nrow;
            free_nodes.push_back({flat, interior});
        }
    if (free_nodes.empty()) return grid;

    // Convergence is judged against the data's range, so that large values and
    // large lattices stop as soon as no node moves by a meaningful amount.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double v : z)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    const double tolerance = 1e-6 * (hi - lo > 1.0 ? hi - lo : 1.0);

    const std::span<const double> all(g, node_count);
    const std::size_t s = nrow;  // one column step in flat indices
    for (int sweep = 0; sweep < 20000; ++sweep) {
        cancel::check();
        double max_change = 0.0;
        for (const Free& f : free_nodes) {
            double s4, sd, sf;
            if (f.interior) {
                const double* c = g + f.flat;
                s4 = c[-static_cast<std::ptrdiff_t>(s)] + c[s] + c[-1] + c[1];
                sd = c[-static_cast<std::ptrdiff_t>(s) - 1] + c[s - 1] + c[-static_cast<std::ptrdiff_t>(s) + 1] +
                     c[s + 1];
                sf = c[-2 * static_cast<std::ptrdiff_t>(s)] + c[2 * s] + c[-2] + c[2];
            } else {
                const auto i = static_cast<std::int64_t>(f.flat / nrow), j = static_cast<std::int64_t>(f.flat % nrow);
                auto at = [&](std::int64_t di, std::int64_t dj) { return z_at(all, ncol, nrow, i + di, j + dj); };
                s4 = at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1);
                sd = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
                sf = at(-2, 0) + at(2, 0) + at(0, -2) + at(0, 2);
            }
            const double old = g[f.flat];
            const double target = (0.25 * s4 + 0.75 * (8.0 * s4 - 2.0 * sd - sf)) / 16.0;
            const double now = old + 1.5 * (target - old);
            g[f.flat] = now;
            const double change = std::abs(now - old);
            if (change > max_change) max_change = change;  // NaN compares false and is skipped
        }
        if (max_change < tolerance) break;
    }
    return grid;
}

}  // namespace min_curvature

}  // namespace revazuv
