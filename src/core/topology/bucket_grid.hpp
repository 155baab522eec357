// The uniform bucket grid of the node index (NodeIndex, grid_detect.hpp): the nodes
// sorted into square buckets, tile by tile, and the ring arithmetic of the searches
// over it. Internal to the index and its searches.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/topology/grid_detect.hpp"

namespace revazuv::topology {

// The per-node loops poll the cancel check once every this many nodes plus one (a
// few milliseconds of work).
inline constexpr std::size_t kPollMask = (std::size_t{1} << 15) - 1;

}  // namespace revazuv::topology

namespace revazuv::topology::detail {

// One node as the box queries return it. Left uninitialised when default-constructed
// (the bucket grid sizes its entries before it fills every one).
struct Entry {
    Entry() noexcept {}  // NOLINT: no initialisation, on purpose
    Entry(double x_, double y_, std::uint64_t index_) noexcept : x(x_), y(y_), index(index_) {}
    double x, y;
    std::uint64_t index;
};

// Uniform bucket grid over the nodes' bounding box: the entries sorted by bucket,
// ascending node index within a bucket, and each bucket's first entry. The buckets are
// stored tile by tile (8 x 8 buckets, row-major inside a tile and tiles row-major), so
// the searches around nearby points, whichever way a loop over them runs, keep reading
// the same few tiles of memory rather than a few far-apart rows of the whole grid.
struct BucketGrid {
    static constexpr std::size_t kTileBits = 3;
    static constexpr std::size_t kTileMask = (std::size_t{1} << kTileBits) - 1;
    double xmin = 0, ymin = 0, inv = 0;  // inv: buckets per model unit
    double xmax = 0, ymax = 0;           // the nodes' bounding box with xmin, ymin
    double margin = 0;                   // rounding allowance of bucket positions, in buckets
    bool coherent = false;               // the node order itself is spatially coherent
    std::size_t nx = 0, ny = 0;
    std::size_t tiles_x = 0;           // tiles per row of tiles
    std::vector<std::uint32_t> start;  // one offset into entries per stored bucket, and the end
    std::vector<Entry> entries;

    // Storage position of bucket (row r, column c).
    std::size_t slot(std::size_t r, std::size_t c) const noexcept {
        return ((((r >> kTileBits) * tiles_x + (c >> kTileBits)) << kTileBits | (r & kTileMask)) << kTileBits) |
               (c & kTileMask);
    }

    // Bucket column or row of a coordinate. Monotone in v, so a box's end buckets
    // bracket the buckets of every node inside it; NaN goes to bucket 0 and matches
    // no node.
    static std::size_t bucket(double v, double lo, double inv, std::size_t count) noexcept {
        // floor() is left out: for t >= 0 the conversion truncates to the same integer,
        // and t >= count - 1 exactly when floor(t) is.
        const double t = (v - lo) * inv;
        if (!(t >= 0)) return 0;
        if (t >= static_cast<double>(count - 1)) return count - 1;
        return static_cast<std::size_t>(t);
    }

    // Bucket columns [c0, c1] and rows [r0, r1] covering the box [x0, x1] x [y0, y1].
    struct BucketBox {
        std::size_t c0, c1, r0, r1;
    };
    BucketBox box_buckets(double x0, double y0, double x1, double y1) const noexcept {
        return {bucket(x0, xmin, inv, nx), bucket(x1, xmin, inv, nx), bucket(y0, ymin, inv, ny),
                bucket(y1, ymin, inv, ny)};
    }

    // Every node of buckets [c0, c1] of row r, through f(entry).
    template <class F>
    void each_in_row(std::size_t r, std::size_t c0, std::size_t c1, F&& f) const {
        // The buckets of a row that share a tile are stored one after the other.
        for (std::size_t c = c0; c <= c1;) {
            const std::size_t last = std::min(c1, c | kTileMask);
            const std::size_t s = slot(r, c);
            for (std::uint32_t e = start[s], end = start[s + (last - c) + 1]; e < end; ++e) f(entries[e]);
            c = last + 1;
        }
    }

    // Every node of the ring of buckets at Chebyshev distance `ring` from bucket
    // (bx, by), clipped to the grid, through f(entry). Ring 0 is the bucket itself.
    template <class F>
    void each_in_ring(std::size_t bx, std::size_t by, std::size_t ring, F&& f) const {
        const std::ptrdiff_t x0 = std::ptrdiff_t(bx) - std::ptrdiff_t(ring), x1 = std::ptrdiff_t(bx + ring);
        const std::ptrdiff_t y0 = std::ptrdiff_t(by) - std::ptrdiff_t(ring), y1 = std::ptrdiff_t(by + ring);
        const std::size_t c0 = std::size_t(std::max<std::ptrdiff_t>(x0, 0));
        const std::size_t c1 = std::size_t(std::min<std::ptrdiff_t>(x1, std::ptrdiff_t(nx) - 1));
        const std::size_t r0 = std::size_t(std::max<std::ptrdiff_t>(y0, 0));
        const std::size_t r1 = std::size_t(std::min<std::ptrdiff_t>(y1, std::ptrdiff_t(ny) - 1));
        if (c0 > c1 || r0 > r1) return;
        for (std::size_t r = r0; r <= r1; ++r) {
            if (std::ptrdiff_t(r) == y0 || std::ptrdiff_t(r) == y1) {
                each_in_row(r, c0, c1, f);
            } else {
                if (x0 >= 0) each_in_row(r, c0, c0, f);
                if (x1 < std::ptrdiff_t(nx) && (x1 != x0)) each_in_row(r, c1, c1, f);
            }
        }
    }

    // Whether the square of buckets within `ring` of (bx, by) covers the whole grid.
    bool covers(std::size_t bx, std::size_t by, std::size_t ring) const noexcept {
        return bx <= ring && by <= ring && bx + ring >= nx - 1 && by + ring >= ny - 1;
    }

    // A squared distance s2 such that every node at squared distance at most s2 from
    // (x, y) lies in the square of buckets within `ring` of (bx, by): the distance to
    // the square's nearest open side, shrunk by a margin that covers the rounding of
    // the bucket arithmetic. Negative when no distance is safe yet; infinite when the
    // square covers the grid.
    double safe_dist2(double x, double y, std::size_t bx, std::size_t by, std::size_t ring) const noexcept {
        const double inf = std::numeric_limits<double>::infinity();
        const double fx = (x - xmin) * inv, fy = (y - ymin) * inv;
        double s = inf;
        if (bx > ring) s = std::min(s, fx - double(bx - ring));
        if (bx + ring < nx - 1) s = std::min(s, double(bx + ring + 1) - fx);
        if (by > ring) s = std::min(s, fy - double(by - ring));
        if (by + ring < ny - 1) s = std::min(s, double(by + ring + 1) - fy);
        if (s == inf) return inf;
        s -= margin + 1e-13 * (std::fabs(x) + std::fabs(y)) * inv;
        if (!(s > 0)) return -1;
        const double d = s / inv;
        return d * d * (1 - 1e-12);
    }

    // Every node in the closed box [x0, x1] x [y0, y1], bucket by bucket.
    void query(double x0, double y0, double x1, double y1, std::vector<Entry>& out) const {
        const auto [c0, c1, r0, r1] = box_buckets(x0, y0, x1, y1);
        for (std::size_t r = r0; r <= r1; ++r)
            each_in_row(r, c0, c1, [&](const Entry& v) {
                if (v.x >= x0 && v.x <= x1 && v.y >= y0 && v.y <= y1) out.push_back(v);
            });
    }
};

// The nodes' bounding box, as make_grid finds it.
struct NodeBox {
    double xmin, ymin, xmax, ymax;
    void add(const Node& p) noexcept {
        xmin = std::min(xmin, p[0]);
        xmax = std::max(xmax, p[0]);
        ymin = std::min(ymin, p[1]);
        ymax = std::max(ymax, p[1]);
    }
};

// What make_grid can do besides for the distinct-node search: take the bounding box of
// the nodes (all finite) from the caller, and find each node's first earlier node with
// the same (x, y) bits as it places the nodes in their buckets (first_of[k], left as
// it is for a node with no earlier twin; sized and filled with `none` on the first).
struct GridExtras {
    const NodeBox* box = nullptr;
    std::vector<std::uint32_t>* first_of = nullptr;
    std::uint32_t none = 0;
};

// A bucket grid over the nodes when they spread evenly enough for box queries to
// touch few buckets and few entries per bucket; none otherwise (the R-tree serves).
std::optional<BucketGrid> make_grid(std::span<const Node> nodes, const GridExtras& extras = {});

}  // namespace revazuv::topology::detail
