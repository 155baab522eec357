#include "toolkit/gridding/nearest.hpp"

#include "toolkit/foundation/cancel.hpp"

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace revazuv::nearest {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using Value = std::pair<BPoint, std::size_t>;  // position, lowest input index at that position

// Output iterator that hands each query result to a callable, so no result
// container is allocated per node.
template <class F>
struct CallbackOut {
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;
    F* f;
    CallbackOut& operator*() { return *this; }
    CallbackOut& operator++() { return *this; }
    CallbackOut operator++(int) { return *this; }
    CallbackOut& operator=(const Value& v) {
        (*f)(v);
        return *this;
    }
};
template <class F>
CallbackOut<F> callback_out(F& f) {
    return CallbackOut<F>{&f};
}

struct Candidate {
    double x, y;
    std::size_t index;  // lowest input index at this position
};

// The candidate points: finite positions, one per position (the lowest input index
// there), so equal-distance ties are rare and the winner does not depend on any
// index's internal order.
std::vector<Candidate> candidates(std::span<const gridding::XyzPoint> points) {
    std::vector<std::size_t> order;
    order.reserve(points.size());
    for (std::size_t k = 0; k < points.size(); ++k)
        if (std::isfinite(points[k][0]) && std::isfinite(points[k][1])) order.push_back(k);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& pa = points[a];
        const auto& pb = points[b];
        if (pa[0] != pb[0]) return pa[0] < pb[0];
        if (pa[1] != pb[1]) return pa[1] < pb[1];
        return a < b;
    });
    std::vector<Candidate> out;
    out.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto& p = points[order[k]];
        if (k > 0) {
            const auto& q = points[order[k - 1]];
            if (p[0] == q[0] && p[1] == q[1]) continue;
        }
        out.push_back({p[0], p[1], order[k]});
    }
    return out;
}

// Visits every lattice node with a finite position, columns outer, rows inner, and
// writes the z of the point that `nearest_of(x, y)` names.
template <class NearestOf>
void fill_nodes(Array2D<double>& out, std::span<const gridding::XyzPoint> points, const Lattice& lattice,
                NearestOf&& nearest_of) {
    const gridding::LatticeFrame frame(lattice);
    const std::size_t ncol = out.ncol(), nrow = out.nrow();
    double* dst = out.data();
    for (std::size_t i = 0; i < ncol; ++i) {
        cancel::check();
        for (std::size_t j = 0; j < nrow; ++j) {
            const std::pair<double, double> at = frame.node_xy(static_cast<double>(i), static_cast<double>(j));
            if (!std::isfinite(at.first) || !std::isfinite(at.second)) continue;
            dst[i * nrow + j] = points[nearest_of(at.first, at.second)][2];
        }
    }
}

// The straightforward search: an R-tree over the candidates, the two nearest per
// node, and a box query to settle exact ties.
void fill_by_tree(Array2D<double>& out, std::span<const gridding::XyzPoint> points, const Lattice& lattice,
                  const std::vector<Candidate>& cands) {
    std::vector<Value> values;
    values.reserve(cands.size());
    for (const Candidate& c : cands) values.emplace_back(BPoint(c.x, c.y), c.index);
    const bgi::rtree<Value, bgi::quadratic<8>> tree(values.begin(), values.end());

    fill_nodes(out, points, lattice, [&](double x, double y) {
        const BPoint node(x, y);
        // The two nearest candidates decide the node unless they are equally far.
        double best_d2 = 0, second_d2 = 0;
        std::size_t best = 0, found = 0;
        auto take = [&](const Value& v) {
            const double dx = bg::get<0>(v.first) - x, dy = bg::get<1>(v.first) - y;
            const double d2 = dx * dx + dy * dy;
            if (found == 0) {
                best_d2 = d2;
                best = v.second;
            } else if (d2 < best_d2 || (d2 == best_d2 && v.second < best)) {
                second_d2 = best_d2;
                best_d2 = d2;
                best = v.second;
            } else {
                second_d2 = d2;
            }
            ++found;
        };
        tree.query(bgi::nearest(node, 2), callback_out(take));
        if (found == 2 && second_d2 == best_d2) {
            // A tie: gather every candidate within the tied distance (the box is
            // widened a little against rounding in the square root and the bounds)
            // and keep the lowest input index among those exactly at the smallest
            // distance.
            const double r = std::sqrt(best_d2);
            const double pad = (r + std::abs(x) + std::abs(y)) * 1e-12 + 1e-300;
            const BBox box(BPoint(x - r - pad, y - r - pad), BPoint(x + r + pad, y + r + pad));
            found = 0;
            tree.query(bgi::intersects(box), callback_out(take));
        }
        return best;
    });
}

// Candidates sorted into square buckets over their bounding box, about two per
// bucket. A node searches rings of buckets outward from its own (the nearest bucket
// when it lies outside the box) and stops once every bucket not yet searched lies
// farther away than the best candidate; so it returns exactly the (squared distance,
// input index) minimum, as the tree does, at a fraction of its cost on the lattice.
class BucketGrid {
public:
    // Builds the grid, or leaves it unusable (`ok()` false) for inputs it would serve
    // badly: extents that overflow, or points so clustered that a few buckets hold
    // most of them.
    explicit BucketGrid(const std::vector<Candidate>& cands) {
        double x0 = cands[0].x, x1 = x0, y0 = cands[0].y, y1 = y0;
        for (const Candidate& c : cands) {
            x0 = std::min(x0, c.x);
            x1 = std::max(x1, c.x);
            y0 = std::min(y0, c.y);
            y1 = std::max(y1, c.y);
        }
        const double w = x1 - x0, h = y1 - y0;
        if (!std::isfinite(w) || !std::isfinite(h)) return;
        const double target = std::max(1.0, static_cast<double>(cands.size()) / 2.0);
        double side;
        if (w > 0 && h > 0)
            side = std::sqrt(w * h / target);
        else
            side = std::max(w, h) / target;  // collinear along an axis, or a single position
        if (!(side > 0) || !std::isfinite(side)) side = 1.0;
        side = std::max(side, std::max(w, h) / 4096.0);  // at most 4096 buckets along a side
        nx_ = static_cast<std::size_t>(std::min(w / side, 4095.0)) + 1;
        ny_ = static_cast<std::size_t>(std::min(h / side, 4095.0)) + 1;
        x0_ = x0;
        y0_ = y0;
        x1_ = x1;
        y1_ = y1;
        side_ = side;
        inv_ = 1.0 / side;

        start_.assign(nx_ * ny_ + 1, 0);
        for (const Candidate& c : cands) ++start_[bucket_of(c.x, c.y) + 1];
        std::size_t sum_sq = 0;
        for (std::size_t b = 1; b < start_.size(); ++b) sum_sq += start_[b] * start_[b];
        // The expected work per node grows with the sum of squared bucket counts;
        // clustered inputs go to the tree instead.
        if (sum_sq > 16 * cands.size() + 1024) return;
        for (std::size_t b = 1; b < start_.size(); ++b) start_[b] += start_[b - 1];
        entries_.resize(cands.size());
        std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
        for (const Candidate& c : cands) entries_[fill[bucket_of(c.x, c.y)]++] = c;
        ok_ = true;
    }

    bool ok() const { return ok_; }

    std::size_t nearest(double x, double y) const {
        const std::size_t ci = clamp_cell((x - x0_) * inv_, nx_), cj = clamp_cell((y - y0_) * inv_, ny_);
        double best_d2 = std::numeric_limits<double>::infinity();
        std::size_t best = 0;
        // A bucket's bounds are computed as x0 + k * side, while points were placed by
        // (x - x0) / side: the slack covers the rounding between the two.
        const double slack = 1e-9 * side_ + 1e-12 * (std::abs(x) + std::abs(y) + std::abs(x0_) + std::abs(y0_));
        for (std::size_t r = 0;; ++r) {
            const std::size_t ilo = ci >= r ? ci - r : 0, ihi = std::min(ci + r, nx_ - 1);
            const std::size_t jlo = cj >= r ? cj - r : 0, jhi = std::min(cj + r, ny_ - 1);
            for (std::size_t i = ilo; i <= ihi; ++i) {
                const bool edge_col = (i + r == ci) || (i == ci + r);
                if (edge_col) {
                    for (std::size_t j = jlo; j <= jhi; ++j) scan(i, j, x, y, best_d2, best);
                } else {
                    if (cj >= r) scan(i, cj - r, x, y, best_d2, best);
                    if (r > 0 && cj + r < ny_) scan(i, cj + r, x, y, best_d2, best);
                }
            }
            // Every bucket not yet searched lies in one of the slabs beyond the
            // square's sides (within the points' box); stop once the nearest slab is
            // farther than the best candidate.
            double bound2 = std::numeric_limits<double>::infinity();
            if (ci > r)
                bound2 = std::min(bound2, box_d2(x, y, x0_, x0_ + static_cast<double>(ci - r) * side_, y0_, y1_));
            if (ci + r + 1 < nx_)
                bound2 = std::min(bound2, box_d2(x, y, x0_ + static_cast<double>(ci + r + 1) * side_, x1_, y0_, y1_));
            if (cj > r)
                bound2 = std::min(bound2, box_d2(x, y, x0_, x1_, y0_, y0_ + static_cast<double>(cj - r) * side_));
            if (cj + r + 1 < ny_)
                bound2 = std::min(bound2, box_d2(x, y, x0_, x1_, y0_ + static_cast<double>(cj + r + 1) * side_, y1_));
            if (bound2 == std::numeric_limits<double>::infinity()) return best;  // the whole grid is searched
            const double gap = std::sqrt(bound2) - slack;
            if (gap > 0 && gap * gap > best_d2) return best;
        }
    }

private:
    // Squared distance from (x, y) to the box [bx0, bx1] x [by0, by1].
    static double box_d2(double x, double y, double bx0, double bx1, double by0, double by1) {
        const double dx = std::max({bx0 - x, x - bx1, 0.0});
        const double dy = std::max({by0 - y, y - by1, 0.0});
        return dx * dx + dy * dy;
    }
    static std::size_t clamp_cell(double f, std::size_t n) {
        if (!(f > 0)) return 0;  // also NaN, which never reaches here
        if (f >= static_cast<double>(n - 1)) return n - 1;
        return static_cast<std::size_t>(f);
    }
    std::size_t bucket_of(double x, double y) const {
        return clamp_cell((x - x0_) * inv_, nx_) * ny_ + clamp_cell((y - y0_) * inv_, ny_);
    }
    void scan(std::size_t i, std::size_t j, double x, double y, double& best_d2, std::size_t& best) const {
        const std::size_t b = i * ny_ + j;
        for (std::size_t k = start_[b]; k < start_[b + 1]; ++k) {
            const Candidate& c = entries_[k];
            const double dx = c.x - x, dy = c.y - y;
            const double d2 = dx * dx + dy * dy;
            if (d2 < best_d2 || (d2 == best_d2 && c.index < best)) {
                best_d2 = d2;
                best = c.index;
            }
        }
    }

    bool ok_ = false;
    std::size_t nx_ = 0, ny_ = 0;
    double x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0, side_ = 1, inv_ = 1;
    std::vector<std::size_t> start_;
    std::vector<Candidate> entries_;
};

}  // namespace

Array2D<double> grid_nearest(std::span<const gridding::XyzPoint> points, const Lattice& lattice) {
    Array2D<double> out = gridding::nan_grid(lattice);
    if (out.empty()) return out;
    const std::vector<Candidate> cands = candidates(points);
    if (cands.empty()) return out;
    const BucketGrid grid(cands);
    if (grid.ok())
        fill_nodes(out, points, lattice, [&](double x, double y) { return grid.nearest(x, y); });
    else
        fill_by_tree(out, points, lattice, cands);
    return out;
}

Array2D<double> grid_nearest_by_tree(std::span<const gridding::XyzPoint> points, const Lattice& lattice) {
    Array2D<double> out = gridding::nan_grid(lattice);
    if (out.empty()) return out;
    const std::vector<Candidate> cands = candidates(points);
    if (!cands.empty()) fill_by_tree(out, points, lattice, cands);
    return out;
}

}  // namespace revazuv::nearest
