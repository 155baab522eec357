#include "core/shell/side_table.hpp"

#include <algorithm>

namespace revazuv {

std::optional<SideTable> SideTable::build(std::size_t node_count, std::span<const Triangle> triangles) {
    if (triangles.size() > (std::uint64_t{kNoIndex} - 1) / 3) return std::nullopt;
    for (const Triangle& t : triangles)
        if (t[0] >= node_count || t[1] >= node_count || t[2] >= node_count) return std::nullopt;
    return build_unchecked(node_count, triangles);
}

SideTable SideTable::build_unchecked(std::size_t node_count, std::span<const Triangle> triangles) {
    SideTable table;
    // Corner 3t + k faces the side from corner k + 1 to corner k + 2 of triangle t.
    table.facing_ = node_buckets::build<std::uint64_t>(node_count, [&](auto put) {
        std::uint64_t corner = 0;
        for (const Triangle& t : triangles) {
            put(std::min(t[1], t[2]), (std::uint64_t{std::max(t[1], t[2])} << 32) | corner);
            put(std::min(t[2], t[0]), (std::uint64_t{std::max(t[2], t[0])} << 32) | (corner + 1));
            put(std::min(t[0], t[1]), (std::uint64_t{std::max(t[0], t[1])} << 32) | (corner + 2));
            corner += 3;
        }
    });
    for (std::size_t a = 0; a < node_count; ++a) node_buckets::sort_small(table.facing_.bucket(a));
    table.ascending_.assign((triangles.size() * 3 + 63) / 64, 0);
    std::uint64_t corner = 0;
    for (const Triangle& t : triangles) {
        const std::uint64_t bits =
            std::uint64_t{t[1] < t[2]} | std::uint64_t{t[2] < t[0]} << 1 | std::uint64_t{t[0] < t[1]} << 2;
        // Three bits per triangle; a word boundary may split them.
        table.ascending_[corner / 64] |= bits << (corner % 64);
        if (corner % 64 > 61) table.ascending_[corner / 64 + 1] |= bits >> (64 - corner % 64);
        corner += 3;
    }
    return table;
}

std::optional<SideTable> SideTable::for_triangles(std::span<const Triangle> triangles) {
    std::uint32_t top = 0;
    for (const auto& t : triangles) top = std::max({top, t[0], t[1], t[2]});
    if (!node_buckets::dense_enough(top, triangles.size() * 3)) return std::nullopt;
    if (triangles.size() > (std::uint64_t{kNoIndex} - 1) / 3) return std::nullopt;
    // Every corner is at most top, so build's range check would find nothing.
    return build_unchecked(triangles.empty() ? 0 : std::size_t{top} + 1, triangles);
}

std::vector<std::pair<WireEdge, std::uint32_t>> SideTable::multiplicities() const {
    std::vector<std::pair<WireEdge, std::uint32_t>> out;
    out.reserve(side_count() / 2 + 2);
    for_each_side([&](std::uint32_t a, std::uint32_t b, std::uint32_t count) {
        out.push_back({WireEdge{a, b}, count});
    });
    return out;
}

std::vector<std::uint64_t> SideTable::boundary_sides() const {
    std::vector<std::uint64_t> out;
    for (std::size_t a = 0; a < node_count(); ++a) {
        const std::span<const std::uint64_t> sides = sides_of(a);
        for (std::size_t k = 0; k < sides.size();) {
            const auto b = static_cast<std::uint32_t>(sides[k] >> 32);
            bool up = false, down = false;  // a -> b present, b -> a present
            std::size_t m = k;
            for (; m < sides.size() && sides[m] >> 32 == b; ++m) {
                const auto corner = static_cast<std::uint32_t>(sides[m]);
                ((ascending_[corner / 64] >> (corner % 64)) & 1 ? up : down) = true;
            }
            // A side from a node to itself is its own reverse.
            if (b != a && up != down) out.push_back(up ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a);
            k = m;
        }
    }
    // Sides starting at a node above their end were met in the end node's bucket.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace revazuv
