// A bulk-loaded spatial index over planar points. Queries answer in a fixed order: by
// distance, then by input index, so equally distant points always come back the same
// way.
//
// Why this and not NodeIndex (grid_detect.hpp), the folder's other nearest-point index:
// the two serve different lives. This one is kept with a point set (its derived-data
// cache) and queried through a const point set by whoever holds it, possibly from
// several threads at once; it owns its data, skips non-finite points, and its queries
// only read it (a packed R-tree). NodeIndex is built for one detection and serves the
// few million queries of that call from one thread: it borrows the nodes' storage,
// requires finite nodes, and its const queries write scratch buffers, per-size search
// hints and lazily built neighbour caches, which is what makes them fast and what makes
// sharing one unsafe. Folding either into the other would cost this one its thread
// safety or NodeIndex its per-query speed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "foundation/point3.hpp"

namespace revazuv {

class PointIndex {
public:
    // Indexes the points (xs[k], ys[k]); a point with a non-finite coordinate is left
    // out of the index (it has no defined distance). The arrays must have equal length.
    PointIndex(const std::vector<double>& xs, const std::vector<double>& ys);
    // Indexes the (x, y) of each point; z is ignored.
    explicit PointIndex(std::span<const Point3> points);
    ~PointIndex();
    PointIndex(PointIndex&&) noexcept;
    PointIndex& operator=(PointIndex&&) noexcept;

    // Number of indexed (finite) points.
    std::size_t size() const noexcept;

    // The k indexed points nearest to (x, y), ordered by (distance, index), into out
    // (cleared first). Fewer when fewer points are indexed; none for a non-finite query.
    void nearest(double x, double y, std::size_t k, std::vector<std::size_t>& out) const;

    // The nearest indexed point, the lowest index among equally near ones; none when
    // nothing is indexed or the query is not finite.
    std::optional<std::size_t> nearest_one(double x, double y) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace revazuv
