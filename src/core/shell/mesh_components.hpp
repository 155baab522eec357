// Whole-mesh operations on triangle meshes: the wireframe handed out at a level of
// detail, the count of connected pieces, the coarse level-of-detail lattice and the
// outline rings of the triangles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/points/polygons.hpp"
#include "core/shell/mesh_shell.hpp"
#include "core/shell/side_table.hpp"
#include "geometry/mesh_types.hpp"

namespace revazuv {

// True when index is a multiple of stride (stride >= 1), by the non-negative
// remainder: -4 is a multiple of 2, -3 is not. Exact for every 64-bit stride.
bool is_multiple_of_stride(std::int32_t index, std::uint64_t stride) noexcept;

// The wireframe for a stride (none, 0 and 1 mean 1). Stride 1: the stored wireframe
// as stored, or every side of every triangle once ([min, max], ascending) when none is
// stored. Stride k >= 2: the outline, seams between blocks and unlabelled fringe, and
// every k-th grid line of each block; cell diagonals and the other grid lines dropped.
std::vector<WireEdge> wireframe_edges(std::span<const Triangle> triangles, std::span<const WireEdge> stored,
                                      std::span<const OptLabel> labels, std::optional<std::uint64_t> stride);

// The number of groups of triangles connected through shared nodes (a shared corner
// is enough). Nodes on no triangle count for nothing; no triangles give 0.
std::uint64_t count_components(std::span<const Triangle> triangles);

// The coarse level-of-detail lattice for stride k (0 taken as 1).
struct CoarseLattice {
    std::vector<NodeXY> nodes;          // positions of the kept nodes
    std::vector<Triangle> triangles;    // two counter-clockwise triangles per complete coarse cell
    std::vector<std::uint64_t> source;  // for each coarse node, the full-resolution node it copies
    bool operator==(const CoarseLattice&) const = default;
};

// One coarse node per labelled node whose i and j are both multiples of k (the first
// of equal labels wins), and two triangles for every coarse cell whose four corners
// exist in one block. Built from the labels alone, never from the triangles.
CoarseLattice strided_lattice(std::span<const NodeXY> nodes, std::span<const OptLabel> labels, std::uint64_t stride);

// The outline of the triangles traced into closed rings, each ring one polygon
// (holes included, as polygons of their own), in the order traced. Throws
// GeometryInference "triangulated surface has no boundary" and "triangulated surface
// boundary is not closed".
PolygonSet boundary_rings(std::span<const NodeXY> nodes, std::span<const Triangle> triangles);
// The same from the triangles' side table.
PolygonSet boundary_rings(std::span<const NodeXY> nodes, const SideTable& sides);
// The same from the outline's directed sides (a << 32 | b, ascending, as
// SideTable::boundary_sides gives them).
PolygonSet boundary_rings_from_sides(std::span<const NodeXY> nodes, const std::vector<std::uint64_t>& boundary);

// The same operations on a mesh shell's own nodes, triangles, wireframe and labels.
// Computed afresh on every call; nothing is cached in the shell.
std::vector<WireEdge> wireframe_edges(const MeshShell& shell, std::optional<std::uint64_t> stride);
std::uint64_t components(const MeshShell& shell);
CoarseLattice strided_lattice(const MeshShell& shell, std::uint64_t stride);

}  // namespace revazuv
