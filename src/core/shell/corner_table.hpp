// The corner table of a triangle mesh: for every corner, the corner across the
// opposite side, and for every node, its first corner.
//
// Corner c is corner c mod 3 of triangle c div 3 (its first, second or third node).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "geometry/mesh_types.hpp"

namespace revazuv {
class SideTable;
}

namespace revazuv {

struct CornerTable {
    // Per corner: the neighbouring triangle's corner across the side facing it, or
    // kNoIndex on the border.
    std::vector<std::uint32_t> opposite;
    // Per node: the first corner (in triangle order) at that node, or kNoIndex.
    std::vector<std::uint32_t> vertex_corner;

    // Builds the table for node_count nodes, or returns the reason it cannot: a node
    // index outside the nodes (reported at once, in triangle and corner order), or a
    // side carried by three or more triangles (the first such side in triangle order).
    static std::variant<CornerTable, std::string> build(std::uint64_t node_count, std::span<const Triangle> triangles);
    // The same from the triangles' side table (SideTable::build over the same node
    // count and triangles, which leaves only the over-carried side to report).
    static std::variant<CornerTable, std::string> from_sides(const SideTable& sides,
                                                             std::span<const Triangle> triangles);

    bool operator==(const CornerTable&) const = default;
};

}  // namespace revazuv
