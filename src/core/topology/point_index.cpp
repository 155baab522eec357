/*
 * Answers nearest-point queries over planar points with an R-tree, in an order that does not
 * depend on the tree's layout. Both constructors pack the finite points into the tree, each paired
 * with its input position. A query first asks the tree for k neighbours to learn how far they
 * reach, then collects all points within that distance and sorts them itself. Queries keep their
 * working vectors local and leave the tree unchanged.
 */
#include "core/topology/point_index.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace revazuv {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using Value = std::pair<BPoint, std::size_t>;
using Tree = bgi::rtree<Value, bgi::rstar<16>>;

struct Hit {
    double d2;
    std::size_t index;
};
}  // namespace

struct PointIndex::Impl {
    Tree tree;
};

namespace {
// The finite points as index values; the range constructor bulk-loads (packs) the tree.
template <class XY>
Tree pack(std::size_t n, XY&& xy) {
    std::vector<Value> values;
    values.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto [x, y] = xy(k);
        // k is the position in the input, so skipping a point does not shift the indices of those
        // after it.
        if (std::isfinite(x) && std::isfinite(y)) values.emplace_back(BPoint(x, y), k);
    }
    return Tree(values.begin(), values.end());
}
}  // namespace

PointIndex::PointIndex(const std::vector<double>& xs, const std::vector<double>& ys)
    : impl_(std::make_unique<Impl>(Impl{pack(std::min(xs.size(), ys.size()), [&](std::size_t k) {
          return std::pair{xs[k], ys[k]};
      })})) {}

PointIndex::PointIndex(std::span<const Point3> points)
    : impl_(std::make_unique<Impl>(Impl{pack(points.size(), [&](std::size_t k) {
          return std::pair{points[k].x, points[k].y};
      })})) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
PointIndex::~PointIndex() = default;
// A moved-from index holds no Impl: it may be destroyed or assigned to, but not queried.
PointIndex::PointIndex(PointIndex&&) noexcept = default;
PointIndex& PointIndex::operator=(PointIndex&&) noexcept = default;

std::size_t PointIndex::size() const noexcept { return impl_->tree.size(); }

void PointIndex::nearest(double x, double y, std::size_t k, std::vector<std::size_t>& out) const {
    out.clear();
    if (k == 0 || impl_->tree.empty() || !std::isfinite(x) || !std::isfinite(y)) return;
    const BPoint q(x, y);
    auto dist2 = [&](const Value& v) {
        const double dx = bg::get<0>(v.first) - x, dy = bg::get<1>(v.first) - y;
        return dx * dx + dy * dy;
    };
    std::vector<Value> found;
    found.reserve(k);
    impl_->tree.query(bgi::nearest(q, static_cast<unsigned>(std::min<std::size_t>(k, 1u << 30))),
                      std::back_inserter(found));
    // The index breaks ties at the k-th distance in its own way: gather every point
    // as near as the farthest one returned, then order by (distance, index).
    double reach = 0;
    for (const auto& v : found) reach = std::max(reach, dist2(v));
    // Slightly widened so that rounding in the root does not cut off the farthest point. The exact
    // test against reach follows below.
    const double r = std::sqrt(reach) * (1 + 1e-9) + 1e-300;
    std::vector<Value> near;
    impl_->tree.query(bgi::intersects(BBox(BPoint(x - r, y - r), BPoint(x + r, y + r))), std::back_inserter(near));
    std::vector<Hit> hits;
    hits.reserve(near.size());
    for (const auto& v : near) {
        const double d2 = dist2(v);
        // The box's corners lie beyond the circle, so points there are dropped. Both sides come
        // from dist2, so ties compare exactly.
        if (d2 <= reach) hits.push_back({d2, v.second});
    }
    std::sort(hits.begin(), hits.end(),
              [](const Hit& a, const Hit& b) { return a.d2 != b.d2 ? a.d2 < b.d2 : a.index < b.index; });
    // Ties can bring in more than k points. With k = 2 and indices 7, 2 and 5 equally near, 2 and
    // 5 remain.
    if (hits.size() > k) hits.resize(k);
    out.reserve(hits.size());
    for (const auto& h : hits) out.push_back(h.index);
}

std::optional<std::size_t> PointIndex::nearest_one(double x, double y) const {
    std::vector<std::size_t> out;
    nearest(x, y, 1, out);
    if (out.empty()) return std::nullopt;
    return out.front();
}

}  // namespace revazuv
