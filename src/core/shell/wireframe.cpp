/*
 * Counts how many triangles share each undirected side, then drops the sides that split a lattice
 * cell in two, so that complete cells draw as squares. Counting tries a SideTable first and falls
 * back to sorting when none is returned. Both roads hand their sides to the same filter through a
 * callback, so the diagonal rule is written once. The filter keeps the order it receives, which
 * means ascending output depends on an ascending source. The counter-clockwise append at the end
 * works on positions and shares no state with the counting.
 */
#include "core/shell/wireframe.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/shell/side_table.hpp"
#include "foundation/error.hpp"

namespace revazuv {

namespace {

// The sorting road: every side once as [min, max], sorted, then counted in runs.
std::vector<std::pair<WireEdge, std::uint32_t>> sorted_multiplicities(std::span<const Triangle> triangles) {
    std::vector<WireEdge> sides;
    sides.reserve(triangles.size() * 3);
    for (const auto& t : triangles) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            // Ordering the two ends makes a shared side equal from both triangles: (0, 1, 2) walks
            // it as 2 to 0 and (0, 2, 3) as 0 to 2, yet both store [0, 2].
            sides.push_back(a < b ? WireEdge{a, b} : WireEdge{b, a});
        }
    }
    std::sort(sides.begin(), sides.end());
    std::vector<std::pair<WireEdge, std::uint32_t>> out;
    for (std::size_t k = 0; k < sides.size();) {
        std::size_t m = k + 1;
        while (m < sides.size() && sides[m] == sides[k]) ++m;
        // The run spans k up to but not including m: for [0, 1] [0, 2] [0, 2], the second run has
        // k = 1 and m = 3, so 2 triangles.
        out.emplace_back(sides[k], static_cast<std::uint32_t>(m - k));
        k = m;
    }
    return out;
}

}  // namespace

std::vector<std::pair<WireEdge, std::uint32_t>> edge_multiplicities(std::span<const Triangle> triangles) {
    if (const auto sides = SideTable::for_triangles(triangles)) return sides->multiplicities();
    return sorted_multiplicities(triangles);
}

bool is_cell_diagonal(const WireEdge& edge, std::uint32_t multiplicity, std::span<const OptLabel> labels) {
    if (multiplicity != 2) return false;
    // Reached only at multiplicity 2, so an outline edge with an uncovered node returns false
    // above instead of throwing.
    if (edge[0] >= labels.size() || edge[1] >= labels.size())
        throw InternalError(
            fmt::format("wireframe edge ({}, {}) outside the {} node labels", edge[0], edge[1], labels.size()));
    const OptLabel& a = labels[edge[0]];
    const OptLabel& b = labels[edge[1]];
    if (!a || !b || a->block != b->block) return false;
    // Widening to signed 64 bits lets a downward step come out negative: i of 4 against 5 gives
    // -1, which the last line accepts as it does 1.
    const std::int64_t di = static_cast<std::int64_t>(a->i) - b->i;
    const std::int64_t dj = static_cast<std::int64_t>(a->j) - b->j;
    return (di == 1 || di == -1) && (dj == 1 || dj == -1);
}

namespace {

// The sides each_side(f) hands to f(a, b, multiplicity), ascending, except the cell
// diagonals; `expected` sides are room reserved.
template <class EachSide>
std::vector<WireEdge> without_cell_diagonals(std::size_t expected, EachSide&& each_side,
                                             std::span<const OptLabel> labels) {
    std::vector<WireEdge> out;
    out.reserve(expected);
    each_side([&](std::uint32_t a, std::uint32_t b, std::uint32_t mult) {
        const WireEdge edge{a, b};
        if (!is_cell_diagonal(edge, mult, labels)) out.push_back(edge);
    });
    return out;
}

}  // namespace

std::vector<WireEdge> quad_wireframe(std::span<const Triangle> triangles, std::span<const OptLabel> labels) {
    if (const auto sides = SideTable::for_triangles(triangles)) return quad_wireframe_from_sides(*sides, labels);
    const auto counted = sorted_multiplicities(triangles);
    return without_cell_diagonals(
        counted.size(),
        [&](auto&& f) {
            for (const auto& [edge, mult] : counted) f(edge[0], edge[1], mult);
        },
        labels);
}

std::vector<WireEdge> quad_wireframe_from_sides(const SideTable& sides, std::span<const OptLabel> labels) {
    // The first argument only reserves room; a low figure costs a reallocation, not a side.
    return without_cell_diagonals(
        sides.side_count() / 2 + 2, [&](auto&& f) { sides.for_each_side(f); }, labels);
}

void push_ccw_edge(std::vector<Triangle>& target, std::span<const NodeXY> positions, const Triangle& tri) {
    const std::uint32_t a = tri[0], b = tri[1], c = tri[2];
    if (a >= positions.size() || b >= positions.size() || c >= positions.size())
        throw InternalError(
            fmt::format("triangle ({}, {}, {}) outside the {} node positions", a, b, c, positions.size()));
    const NodeXY& pa = positions[a];
    const NodeXY& pb = positions[b];
    const NodeXY& pc = positions[c];
    const double ux = pb[0] - pa[0], uy = pb[1] - pa[1];
    const double vx = pc[0] - pa[0], vy = pc[1] - pa[1];
    // For pa (0, 0), pb (0, 1), pc (1, 0) the products are 1 and 0, so b and c swap. The strict
    // comparison is false for equal products and for NaN, which sends both to the else branch.
    if (vx * uy > vy * ux)
        target.push_back({a, c, b});
    else
        target.push_back({a, b, c});
}

}  // namespace revazuv
