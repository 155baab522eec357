#include "core/topology/bucket_grid.hpp"

#include <bit>
#include <memory>

#include "core/topology/huge_pages.hpp"
#include "toolkit/foundation/cancel.hpp"

namespace revazuv::topology::detail {

std::optional<BucketGrid> make_grid(std::span<const Node> nodes, const GridExtras& extras) {
    const std::size_t n = nodes.size();
    if (n < 64 || n >= std::numeric_limits<std::uint32_t>::max() / 8) return std::nullopt;
    NodeBox box{nodes[0][0], nodes[0][1], nodes[0][0], nodes[0][1]};
    if (extras.box) {
        box = *extras.box;
    } else {
        for (const Node& p : nodes) {
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
            box.add(p);
        }
    }
    const double xmin = box.xmin, ymin = box.ymin, xmax = box.xmax, ymax = box.ymax;
    const double w = xmax - xmin, h = ymax - ymin;
    // About one node per bucket when they cover the box evenly.
    const double side = std::sqrt(w * h / static_cast<double>(n));
    if (!(side > 0) || !std::isfinite(side) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    BucketGrid g;
    g.xmin = xmin;
    g.ymin = ymin;
    g.inv = 1 / side;
    const double cols = std::floor(w * g.inv) + 1, rows = std::floor(h * g.inv) + 1;
    if (!(cols * rows <= 4.0 * static_cast<double>(n))) return std::nullopt;
    // Bucket positions (v - xmin) * inv are rounded a few ulps of the coordinates off
    // the exact ones; a generous allowance keeps the ring searches' bounds safe.
    g.margin = 1e-7 + 1e-13 * (std::fabs(xmin) + std::fabs(ymin) + std::fabs(xmax) + std::fabs(ymax)) * g.inv;
    g.nx = static_cast<std::size_t>(cols);
    g.ny = static_cast<std::size_t>(rows);
    g.tiles_x = (g.nx + BucketGrid::kTileMask) >> BucketGrid::kTileBits;
    const std::size_t tiles_y = (g.ny + BucketGrid::kTileMask) >> BucketGrid::kTileBits;
    // Storage position of each node's bucket (every one written before it is read).
    const auto cell = std::make_unique_for_overwrite<std::uint32_t[]>(n);
    advise_huge_pages(cell.get(), n * sizeof(std::uint32_t));
    g.start.assign((g.tiles_x * tiles_y << (2 * BucketGrid::kTileBits)) + 1, 0);
    // Whether the nodes already come in a spatially coherent order (a lattice read
    // row by row, say): then per-node loops run best in node order.
    std::size_t close = 0;
    std::int64_t prev_r = 0, prev_c = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if ((k & kPollMask) == 0) cancel::check();
        const std::size_t r = BucketGrid::bucket(nodes[k][1], ymin, g.inv, g.ny);
        const std::size_t c = BucketGrid::bucket(nodes[k][0], xmin, g.inv, g.nx);
        const std::size_t at = g.slot(r, c);
        cell[k] = static_cast<std::uint32_t>(at);
        ++g.start[at + 1];
        const std::int64_t dc = prev_c - std::int64_t(c), dr = prev_r - std::int64_t(r);
        close += k > 0 && (dc >= -2 && dc <= 2 && dr >= -2 && dr <= 2);
        prev_r = std::int64_t(r);
        prev_c = std::int64_t(c);
    }
    g.coherent = close * 4 >= 3 * (n - 1);
    // Crowded buckets make every query slow: the sum of squared bucket sizes is the
    // work of querying each node's own bucket once.
    double crowding = 0;
    for (std::size_t b = 1; b < g.start.size(); ++b) crowding += double(g.start[b]) * double(g.start[b]);
    if (crowding > 8.0 * static_cast<double>(n)) return std::nullopt;
    for (std::size_t b = 1; b < g.start.size(); ++b) g.start[b] += g.start[b - 1];
    reserve_huge(g.entries, n);
    g.entries.resize(n);
    std::vector<std::uint32_t> fill(g.start.begin(), g.start.end() - 1);
    if (std::vector<std::uint32_t>* first_of = extras.first_of) {
        // A bucket's entries come in ascending node order, so the first of the entries
        // already placed in it with the same bits is the node's first occurrence (an
        // earlier twin of that one would come before it).
        for (std::size_t k = 0; k < n; ++k) {
            if ((k & kPollMask) == 0) cancel::check();
            const std::uint32_t b = cell[k];
            const std::uint64_t bx = std::bit_cast<std::uint64_t>(nodes[k][0]);
            const std::uint64_t by = std::bit_cast<std::uint64_t>(nodes[k][1]);
            for (std::uint32_t e = g.start[b]; e < fill[b]; ++e)
                if (std::bit_cast<std::uint64_t>(g.entries[e].x) == bx &&
                    std::bit_cast<std::uint64_t>(g.entries[e].y) == by) {
                    if (first_of->empty()) first_of->assign(n, extras.none);
                    (*first_of)[k] = static_cast<std::uint32_t>(g.entries[e].index);
                    break;
                }
            g.entries[fill[b]++] = Entry{nodes[k][0], nodes[k][1], k};
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            if ((k & kPollMask) == 0) cancel::check();
            g.entries[fill[cell[k]]++] = Entry{nodes[k][0], nodes[k][1], k};
        }
    }
    g.xmax = xmax;
    g.ymax = ymax;
    return g;
}

}  // namespace revazuv::topology::detail
