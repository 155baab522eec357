#include "core/topology/lattice_order.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>

#include "geometry/delaunay.hpp"

namespace revazuv::tri_surface {

namespace {

// The level of x in [0, span]: its trailing zero bits, the sides in the top level.
constexpr unsigned kSides = 63;
inline unsigned coordinate_level(std::uint32_t x, std::uint32_t span) noexcept {
    return x == 0 || x == span ? kSides : static_cast<unsigned>(std::countr_zero(x));
}

// The corners first, then per level from 31 down: its centres, then its side
// midpoints.
constexpr std::uint32_t kPasses = 1 + 2 * 32;
constexpr std::uint32_t kBackwards = 0x80000000u;

struct BlockSpan {
    std::uint64_t count = 0;
    std::int32_t clo = std::numeric_limits<std::int32_t>::max(), chi = std::numeric_limits<std::int32_t>::min();
    std::int32_t rlo = std::numeric_limits<std::int32_t>::max(), rhi = std::numeric_limits<std::int32_t>::min();
    std::uint64_t first_row = 0;  // the block's rows are first_row .. first_row + rhi - rlo
    bool ordered = false;
};

}  // namespace

std::optional<LatticeOrder> lattice_order(std::span<const OptLabel> labels, std::span<const NodeXY> uv) {
    const std::size_t n = labels.size();
    if (n == 0 || uv.size() != n || n >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // One pass: the labelled nodes, each block's count and bounds (summed in locals
    // over a run of one block, as nodes come block by block), and how often
    // consecutive nodes share i or j.
    std::vector<BlockSpan> blocks;
    std::size_t labelled = 0, same_i = 0, same_j = 0;
    BlockSpan run;  // in (i, j) until the axes are chosen
    std::uint32_t run_block = 0;
    const auto flush = [&] {
        if (run.count == 0) return;
        BlockSpan& b = blocks[run_block];
        b.count += run.count;
        b.clo = std::min(b.clo, run.clo);
        b.chi = std::max(b.chi, run.chi);
        b.rlo = std::min(b.rlo, run.rlo);
        b.rhi = std::max(b.rhi, run.rhi);
        run = {};
    };
    const OptLabel* previous = nullptr;
    for (const OptLabel& l : labels) {
        if (!l) {
            previous = nullptr;
            continue;
        }
        if (l->block >= 2 * n) return std::nullopt;
        if (l->block != run_block || run.count == 0) {
            flush();
            run_block = l->block;
            if (blocks.size() <= run_block) blocks.resize(std::size_t{run_block} + 1);
        }
        ++labelled;
        ++run.count;
        run.clo = std::min(run.clo, l->i);
        run.chi = std::max(run.chi, l->i);
        run.rlo = std::min(run.rlo, l->j);
        run.rhi = std::max(run.rhi, l->j);
        if (previous && (*previous)->block == l->block) {
            same_i += (*previous)->i == l->i;
            same_j += (*previous)->j == l->j;
        }
        previous = &l;
    }
    flush();
    if (2 * labelled < n) return std::nullopt;
    // The rows run along whichever axis the node order follows more often, so that a
    // cloud read row by row or column by column keeps its order in the numbering.
    // (column, row) of a label: (i, j), or (j, i) when the node order keeps i.
    const bool by_i = same_i > same_j;
    const auto place = [by_i](const NodeLabel& l) { return by_i ? std::pair{l.j, l.i} : std::pair{l.i, l.j}; };
    if (by_i) {
        for (BlockSpan& b : blocks) {
            std::swap(b.clo, b.rlo);
            std::swap(b.chi, b.rhi);
        }
    }
    // The rows are counted: a block takes part when its rows stay within a few times
    // the node count (a connected block's do).
    std::uint64_t rows = 0, ordered_nodes = 0;
    for (BlockSpan& b : blocks) {
        if (b.count < kOrderedBlock) continue;
        const std::uint64_t span_c = std::uint64_t(std::int64_t{b.chi} - b.clo);
        const std::uint64_t span_r = std::uint64_t(std::int64_t{b.rhi} - b.rlo);
        if (span_c >= std::numeric_limits<std::uint32_t>::max() || rows + span_r + 1 > 2 * n) continue;
        b.ordered = true;
        b.first_row = rows;
        rows += span_r + 1;
        ordered_nodes += b.count;
    }
    if (2 * ordered_nodes < n) return std::nullopt;

    // The ordered nodes along the rows: counted into their rows (block by block, b
    // ascending) in node order, then each row sorted by a unless it already is. Nodes
    // that already come in that order (a cloud read row by row) are listed as they
    // come.
    std::vector<std::uint32_t> row_start(rows + 1, 0);
    std::vector<std::uint32_t> rest, along;
    rest.reserve(n - ordered_nodes);
    along.reserve(ordered_nodes);
    const auto row_of = [&](const NodeLabel& l) {
        const BlockSpan& b = blocks[l.block];
        return b.first_row + std::uint64_t(std::int64_t{place(l).second} - b.rlo);
    };
    bool in_order = true;
    std::uint64_t last_row = 0;
    std::int32_t last_column = std::numeric_limits<std::int32_t>::min();
    for (std::size_t k = 0; k < n; ++k) {
        const OptLabel& l = labels[k];
        if (!l || !blocks[l->block].ordered) {
            rest.push_back(static_cast<std::uint32_t>(k));
            continue;
        }
        const std::uint64_t r = row_of(*l);
        const std::int32_t c = place(*l).first;
        in_order = in_order && (r > last_row || (r == last_row && c >= last_column));
        last_row = r;
        last_column = c;
        ++row_start[r + 1];
        along.push_back(static_cast<std::uint32_t>(k));
    }
    for (std::size_t r = 1; r <= rows; ++r) row_start[r] += row_start[r - 1];
    if (!in_order) {
        std::vector<std::uint32_t> fill(row_start.begin(), row_start.end() - 1);
        for (const std::uint32_t k : std::vector<std::uint32_t>(along)) along[fill[row_of(*labels[k])]++] = k;
        const auto column_before = [&](std::uint32_t x, std::uint32_t y) {
            const std::int32_t cx = place(*labels[x]).first, cy = place(*labels[y]).first;
            return cx != cy ? cx < cy : x < y;
        };
        for (std::size_t r = 0; r < rows; ++r) {
            const auto first = along.begin() + row_start[r], last = along.begin() + row_start[r + 1];
            if (!std::is_sorted(first, last, column_before)) std::sort(first, last, column_before);
        }
    }

    // Each ordered node's bucket (a pass of the whole lattice, or a pass within a band
    // of rows) and direction, then the buckets filled row by row, each row forwards or
    // backwards as its pass runs there. (Computed in node order: the labels are read
    // in place.)
    std::vector<std::uint64_t> band_base(blocks.size(), 0);
    std::uint64_t bands = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (!blocks[b].ordered) continue;
        band_base[b] = bands;
        const auto span_r = static_cast<std::uint64_t>(std::int64_t{blocks[b].rhi} - blocks[b].rlo);
        bands += span_r == 0 ? 1 : ((span_r - 1) >> kOrderBandLevel) + 1;
    }
    constexpr std::uint32_t kBandPasses = 2 * kOrderBandLevel;
    const std::uint64_t buckets = kPasses + bands * kBandPasses;
    if (buckets >= kBackwards) return std::nullopt;
    std::vector<std::uint32_t> bucket(n);
    std::vector<std::uint32_t> bucket_start(buckets + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const OptLabel& ol = labels[k];
        if (!ol || !blocks[ol->block].ordered) continue;
        const NodeLabel& l = *ol;
        const BlockSpan& b = blocks[l.block];
        const auto [c, r] = place(l);
        const auto a = static_cast<std::uint32_t>(std::int64_t{c} - b.clo);
        const auto v = static_cast<std::uint32_t>(std::int64_t{r} - b.rlo);
        const unsigned la = coordinate_level(a, static_cast<std::uint32_t>(std::int64_t{b.chi} - b.clo));
        const unsigned lb = coordinate_level(v, static_cast<std::uint32_t>(std::int64_t{b.rhi} - b.rlo));
        const unsigned level = std::min(la, lb);
        std::uint32_t p = 0;
        if (level != kSides) {
            const bool centre = la == lb;
            if (level >= kOrderBandLevel) {
                p = 1 + 2 * (31 - level) + (centre ? 0 : 1);
            } else {
                // A band holds the rows above one row of the band level up to the next
                // (row 0 with the first band).
                const std::uint64_t band = v == 0 ? 0 : (v - 1) >> kOrderBandLevel;
                p = static_cast<std::uint32_t>(kPasses + (band_base[l.block] + band) * kBandPasses +
                                               2 * (kOrderBandLevel - 1 - level) + (centre ? 0 : 1));
            }
            // Consecutive rows of a pass: centres lie on every other row of their
            // level, side midpoints on every row.
            if ((std::uint64_t{v} >> (level + (centre ? 1 : 0))) & 1) p |= kBackwards;
        }
        bucket[k] = p;
        ++bucket_start[(p & ~kBackwards) + 1];
    }
    for (std::size_t p = 1; p <= buckets; ++p) bucket_start[p] += bucket_start[p - 1];
    LatticeOrder out;
    out.insertion.resize(n);
    out.number.resize(n);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint32_t first = row_start[r], last = row_start[r + 1];
        for (std::uint32_t x = first; x < last; ++x) {
            const std::uint32_t k = along[x];
            out.number[k] = x;
            if (!(bucket[k] & kBackwards)) out.insertion[bucket_start[bucket[k]]++] = k;
        }
        for (std::uint32_t x = last; x-- > first;) {
            const std::uint32_t k = along[x];
            if (bucket[k] & kBackwards) out.insertion[bucket_start[bucket[k] & ~kBackwards]++] = k;
        }
    }
    if (!rest.empty()) {
        std::vector<NodeXY> positions;
        positions.reserve(rest.size());
        for (const std::uint32_t k : rest) positions.push_back(uv[k]);
        const std::vector<std::uint32_t> curve = delaunay::insertion_order(positions);
        for (std::size_t x = 0; x < curve.size(); ++x) {
            const std::uint32_t k = rest[curve[x]];
            out.insertion[ordered_nodes + x] = k;
            out.number[k] = static_cast<std::uint32_t>(ordered_nodes + x);
        }
    }
    return out;
}

}  // namespace revazuv::tri_surface
