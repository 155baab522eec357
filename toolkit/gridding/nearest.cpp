#include "toolkit/gridding/nearest.hpp"

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cmath>
#include <cstddef>
#include <iterator>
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

}  // namespace

Array2D<double> grid_nearest(std::span<const gridding::XyzPoint> points, const Lattice& lattice) {
    Array2D<double> out = gridding::nan_grid(lattice);
    if (out.empty()) return out;

    // Points at exactly the same position are one candidate for the index: the
    // first of them in input order. That keeps equal-distance ties rare and makes
    // the winner independent of the index's internal order.
    std::vector<std::size_t> order;
    order.reserve(points.size());
    for (std::size_t k = 0; k < points.size(); ++k)
        if (std::isfinite(points[k][0]) && std::isfinite(points[k][1])) order.push_back(k);
    if (order.empty()) return out;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& pa = points[a];
        const auto& pb = points[b];
        if (pa[0] != pb[0]) return pa[0] < pb[0];
        if (pa[1] != pb[1]) return pa[1] < pb[1];
        return a < b;
    });
    std::vector<Value> values;
    values.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto& p = points[order[k]];
        if (k > 0) {
            const auto& q = points[order[k - 1]];
            if (p[0] == q[0] && p[1] == q[1]) continue;
        }
        values.emplace_back(BPoint(p[0], p[1]), order[k]);
    }
    std::vector<std::size_t>().swap(order);
    const bgi::rtree<Value, bgi::quadratic<8>> tree(values.begin(), values.end());

    const gridding::LatticeFrame frame(lattice);
    const std::size_t ncol = out.ncol(), nrow = out.nrow();
    double* dst = out.data();

    for (std::size_t i = 0; i < ncol; ++i) {
        for (std::size_t j = 0; j < nrow; ++j) {
            // Plain variables, not structured bindings: the lambda below captures them,
            // which clang before 16 refuses for bindings.
            const std::pair<double, double> at = frame.node_xy(static_cast<double>(i), static_cast<double>(j));
            const double x = at.first, y = at.second;
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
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
            if (found == 0) continue;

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
            dst[i * nrow + j] = points[best][2];
        }
    }
    return out;
}

}  // namespace revazuv::nearest
