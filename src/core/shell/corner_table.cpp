/*
 * Pairs up the sides of a triangle mesh so that each corner knows the corner facing it across the
 * opposite side. Building first asks for a side table and only on refusal scans the input for the
 * reason. From the table, one pass over the triangles finds each node's first corner, and a second
 * pass over the sides links the corners.
 */
#include "core/shell/corner_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/shell/side_table.hpp"
#include "foundation/error.hpp"

namespace revazuv {

std::variant<CornerTable, std::string> CornerTable::build(std::uint64_t node_count,
                                                          std::span<const Triangle> triangles) {
    if (const std::optional<SideTable> sides = SideTable::build(static_cast<std::size_t>(node_count), triangles))
        return from_sides(*sides, triangles);
    // The side table refuses exactly these two: the reason is looked up only then.
    // Corner numbers are 32-bit and all bits set means "none".
    if (triangles.size() > (std::uint64_t{kNoIndex} - 1) / 3)
        return fmt::format("{} triangles exceed the 32-bit corner numbering", triangles.size());
    for (std::size_t ti = 0; ti < triangles.size(); ++ti)
        for (const std::uint32_t node : triangles[ti])
            if (node >= node_count)
                return fmt::format("triangle {} references node {} outside the shell's {} nodes", ti, node, node_count);
    // Both known reasons for a refusal have been ruled out here, so this is an internal
    // inconsistency and not a fault in the input.
    throw InternalError("corner table: the side table refused triangles inside the nodes");
}

std::variant<CornerTable, std::string> CornerTable::from_sides(const SideTable& sides,
                                                               std::span<const Triangle> triangles) {
    CornerTable t;
    t.opposite.assign(triangles.size() * 3, kNoIndex);
    t.vertex_corner.assign(sides.node_count(), kNoIndex);
    for (std::size_t ti = 0; ti < triangles.size(); ++ti)
        for (int k = 0; k < 3; ++k) {
            // Corners are visited in ascending order, so the first write to an entry is the
            // smallest corner and later ones must leave it.
            std::uint32_t& first = t.vertex_corner[triangles[ti][k]];
            if (first == kNoIndex) first = static_cast<std::uint32_t>(3 * ti + k);
        }

    // Each side's corners come together and in corner order.
    std::uint32_t worst_first = kNoIndex;  // first corner of the earliest over-carried side
    std::uint64_t worst_side = 0;
    std::size_t worst_count = 0;
    for (std::size_t a = 0; a < sides.node_count(); ++a) {
        const std::span<const std::uint64_t> bucket = sides.sides_of(a);
        // Entries k to m - 1 carry the same side (a, b). For triangles (0, 1, 2) and (0, 2, 3),
        // side (0, 2) holds corners 1 and 5, which become each other's opposite; a lone corner
        // keeps kNoIndex.
        for (std::size_t k = 0; k < bucket.size();) {
            const std::uint64_t b = bucket[k] >> 32;
            std::size_t m = k + 1;
            while (m < bucket.size() && bucket[m] >> 32 == b) ++m;
            const std::size_t count = m - k;
            const auto first = static_cast<std::uint32_t>(bucket[k]);
            if (count == 2) {
                const auto second = static_cast<std::uint32_t>(bucket[k + 1]);
                t.opposite[first] = second;
                t.opposite[second] = first;
            } else if (count >= 3 && first < worst_first) {
                // Sides are visited by node, not by triangle, so the smallest first corner decides
                // which one is reported.
                worst_first = first;
                worst_side = (std::uint64_t{a} << 32) | b;
                worst_count = count;
            }
            k = m;
        }
    }
    if (worst_count > 0)
        return fmt::format("edge ({}, {}) is carried by {} triangles; a shell must be edge-manifold (at most two)",
                           worst_side >> 32, worst_side & 0xFFFFFFFFu, worst_count);
    return t;
}

}  // namespace revazuv
