#include "core/shell/corner_table.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace revazuv {

namespace {
// One corner and the undirected side it faces, packed as (smaller << 32 | larger).
struct Facing {
    std::uint64_t side;
    std::uint32_t corner;
};
}  // namespace

std::variant<CornerTable, std::string> CornerTable::build(std::uint64_t node_count,
                                                          std::span<const Triangle> triangles) {
    // Corner numbers are 32-bit and all bits set means "none".
    if (triangles.size() > (std::uint64_t{kNoIndex} - 1) / 3)
        return fmt::format("{} triangles exceed the 32-bit corner numbering", triangles.size());

    CornerTable t;
    t.opposite.assign(triangles.size() * 3, kNoIndex);
    t.vertex_corner.assign(static_cast<std::size_t>(node_count), kNoIndex);
    std::vector<Facing> facing;
    facing.reserve(triangles.size() * 3);

    for (std::size_t ti = 0; ti < triangles.size(); ++ti) {
        const Triangle& tri = triangles[ti];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t node = tri[k];
            if (node >= node_count)
                return fmt::format("triangle {} references node {} outside the shell's {} nodes", ti, node, node_count);
            const auto corner = static_cast<std::uint32_t>(3 * ti + k);
            if (t.vertex_corner[node] == kNoIndex) t.vertex_corner[node] = corner;
            const std::uint32_t p = tri[(k + 1) % 3], q = tri[(k + 2) % 3];
            const std::uint64_t side = p < q ? (std::uint64_t{p} << 32 | q) : (std::uint64_t{q} << 32 | p);
            facing.push_back({side, corner});
        }
    }

    // Group the corners by the side they face; within a side, in corner order.
    std::sort(facing.begin(), facing.end(), [](const Facing& a, const Facing& b) {
        return a.side != b.side ? a.side < b.side : a.corner < b.corner;
    });
    std::uint32_t worst_first = kNoIndex;  // first corner of the earliest over-carried side
    std::uint64_t worst_side = 0;
    std::size_t worst_count = 0;
    for (std::size_t k = 0; k < facing.size();) {
        std::size_t m = k + 1;
        while (m < facing.size() && facing[m].side == facing[k].side) ++m;
        const std::size_t count = m - k;
        if (count == 2) {
            t.opposite[facing[k].corner] = facing[k + 1].corner;
            t.opposite[facing[k + 1].corner] = facing[k].corner;
        } else if (count >= 3 && facing[k].corner < worst_first) {
            worst_first = facing[k].corner;
            worst_side = facing[k].side;
            worst_count = count;
        }
        k = m;
    }
    if (worst_count > 0)
        return fmt::format("edge ({}, {}) is carried by {} triangles; a shell must be edge-manifold (at most two)",
                           worst_side >> 32, worst_side & 0xFFFFFFFFu, worst_count);
    return t;
}

}  // namespace revazuv
