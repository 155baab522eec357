// The small value types of triangle meshes: node positions, triangles, wireframe
// edges and the optional lattice label of a node.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace revazuv {

// A node's planar position [x, y].
using NodeXY = std::array<double, 2>;
// Three node indices, counter-clockwise by the convention of every producer.
using Triangle = std::array<std::uint32_t, 3>;
// Two node indices; built edges are written [min, max].
using WireEdge = std::array<std::uint32_t, 2>;

// "No corner" / "no node" in corner tables and node numberings.
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// The lattice address of a node: block, column i and row j.
struct NodeLabel {
    std::uint32_t block = 0;
    std::int32_t i = 0;
    std::int32_t j = 0;
    bool operator==(const NodeLabel&) const = default;
};

using OptLabel = std::optional<NodeLabel>;

}  // namespace revazuv
