// The planar support of a triangulated surface: free XY nodes, counter-clockwise
// triangles, the quad-dominant wireframe, an edge polygon, per-node lattice labels
// and the corner table. Immutable once built; surfaces share it by reference.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/points/polygons.hpp"
#include "core/shell/corner_table.hpp"
#include "geometry/mesh_types.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "io/serial.hpp"

namespace revazuv {

// Most nodes a mesh shell can number: indices are 32-bit, all bits set means none.
inline constexpr std::uint64_t kMaxMeshNodes = 4294967294u;

// The persisted form of a mesh shell (no corner table; it is rebuilt on reading).
// Record: nodes (u64 count, x f64 y f64 each), triangles (u64 count, three u32 each),
// wireframe (u64 count, two u32 each), the edge's polygon-set record, labels (u64
// count, each a tag byte then, when 1, block u32, i i32, j i32).
struct MeshShellData {
    std::vector<NodeXY> nodes;
    std::vector<Triangle> triangles;
    std::vector<WireEdge> wireframe;
    PolygonSet edge;
    std::vector<OptLabel> labels;

    void encode(serial::Encoder& e) const;
    static MeshShellData decode(serial::Decoder& d);
    bool operator==(const MeshShellData&) const = default;
};

class MeshShell {
public:
    // Checks, in order: one label per node (GeometryMismatch "MeshShell::new: {} labels
    // for {} nodes"), wireframe indices below the node count (GeometryMismatch
    // "MeshShell::new: wireframe edge ({}, {}) outside {} nodes"), then builds the
    // corner table (GeometryInference "MeshShell::new: {}" with its reason).
    // Orientation, duplicate triangles and unused nodes are not checked.
    static MeshShell make(std::vector<NodeXY> nodes, std::vector<Triangle> triangles, std::vector<WireEdge> wireframe,
                          PolygonSet edge, std::vector<OptLabel> labels);
    // The same with the corner table already built: `corners` must be what
    // CornerTable::build gives for nodes.size() and these triangles. The checks run in
    // the same order; its reason, if any, is reported where building it would be.
    static MeshShell make(std::vector<NodeXY> nodes, std::vector<Triangle> triangles, std::vector<WireEdge> wireframe,
                          PolygonSet edge, std::vector<OptLabel> labels,
                          std::variant<CornerTable, std::string> corners);
    // From a stored record; an empty label list means every node is unlabelled.
    static MeshShell try_from(MeshShellData data);

    const std::vector<NodeXY>& nodes() const noexcept { return nodes_; }
    const std::vector<Triangle>& triangles() const noexcept { return triangles_; }
    const std::vector<WireEdge>& wireframe() const noexcept { return wireframe_; }
    const PolygonSet& edge() const noexcept { return edge_; }
    const std::vector<OptLabel>& labels() const noexcept { return labels_; }
    const CornerTable& corners() const noexcept { return corners_; }

    // The regular lattice of the nodes: from their labels when every node carries one
    // of a single block, else from bare coordinates.
    Lattice infer_grid(double tolerance) const;

    // The record of MeshShellData, written from the shell.
    void encode(serial::Encoder& e) const;

    bool operator==(const MeshShell&) const = default;

private:
    MeshShell() = default;
    // The shell from checked parts and their corner table (or the reason it failed).
    static MeshShell assemble(std::vector<NodeXY> nodes, std::vector<Triangle> triangles,
                              std::vector<WireEdge> wireframe, PolygonSet edge, std::vector<OptLabel> labels,
                              std::variant<CornerTable, std::string> corners);
    std::vector<NodeXY> nodes_;
    std::vector<Triangle> triangles_;
    std::vector<WireEdge> wireframe_;
    PolygonSet edge_;
    std::vector<OptLabel> labels_;
    CornerTable corners_;
};

}  // namespace revazuv
