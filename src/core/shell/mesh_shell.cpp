/*
 * Writes and reads the binary record of a planar triangle mesh, builds the immutable shell from
 * its parts, and fits a regular lattice to its nodes. A stored record goes through
 * MeshShellData::decode, then MeshShell::try_from, which hands its lists to make. Both make
 * overloads run check_parts first and end in assemble, where a failed corner table becomes an
 * exception, so a caller gets either a complete shell or a throw. The two encode methods share one
 * writer, which keeps their records identical for equal parts.
 */
#include "core/shell/mesh_shell.hpp"

#include <fmt/format.h>

#include "core/topology/lattice_fit.hpp"
#include "foundation/error.hpp"

namespace revazuv {

namespace {

// Field order and widths here are the record format: a change must be mirrored in
// MeshShellData::decode, and records already stored would no longer read back. Each list is
// preceded by its own count, so the reader knows where the next one starts.
void encode_parts(serial::Encoder& e, const std::vector<NodeXY>& nodes, const std::vector<Triangle>& triangles,
                  const std::vector<WireEdge>& wireframe, const PolygonSet& edge, const std::vector<OptLabel>& labels) {
    e.u64(nodes.size());
    for (const auto& n : nodes) {
        e.f64(n[0]);
        e.f64(n[1]);
    }
    e.u64(triangles.size());
    for (const auto& t : triangles)
        for (std::uint32_t v : t) e.u32(v);
    e.u64(wireframe.size());
    for (const auto& w : wireframe) {
        e.u32(w[0]);
        e.u32(w[1]);
    }
    edge.encode(e);
    e.u64(labels.size());
    for (const auto& l : labels) {
        // An unlabelled node still writes its tag, which keeps label k matched to node k. It takes
        // 1 byte, a labelled one 1 + 4 + 4 + 4 = 13.
        e.opt_tag(l.has_value());
        if (l) {
            e.u32(l->block);
            e.i32(l->i);
            e.i32(l->j);
        }
    }
}

}  // namespace

void MeshShellData::encode(serial::Encoder& e) const { encode_parts(e, nodes, triangles, wireframe, edge, labels); }

// Reads the fields in the order encode_parts writes them. The list lengths are not compared with
// each other here, nor are indices checked against the node count; that happens when try_from
// passes the record to make.
MeshShellData MeshShellData::decode(serial::Decoder& d) {
    MeshShellData m;
    // The argument is the encoded size of one node, two f64 of 8 bytes. The later calls follow
    // suit: 12 for three u32, 8 for two.
    const std::uint64_t nn = d.count(16);
    m.nodes.reserve(serial::reserve_hint<NodeXY>(nn));
    for (std::uint64_t k = 0; k < nn; ++k) {
        const double x = d.f64();
        const double y = d.f64();
        m.nodes.push_back({x, y});
    }
    const std::uint64_t nt = d.count(12);
    m.triangles.reserve(serial::reserve_hint<Triangle>(nt));
    for (std::uint64_t k = 0; k < nt; ++k) {
        Triangle t;
        for (auto& v : t) v = d.u32();
        m.triangles.push_back(t);
    }
    const std::uint64_t nw = d.count(8);
    m.wireframe.reserve(serial::reserve_hint<WireEdge>(nw));
    for (std::uint64_t k = 0; k < nw; ++k) {
        WireEdge w;
        w[0] = d.u32();
        w[1] = d.u32();
        m.wireframe.push_back(w);
    }
    m.edge = PolygonSet::decode(d);
    // Labels vary in length, so this is the smallest one: a lone tag byte.
    const std::uint64_t nl = d.count(1);
    m.labels.reserve(serial::reserve_hint<OptLabel>(nl));
    for (std::uint64_t k = 0; k < nl; ++k) {
        if (!d.opt_tag()) {
            // The empty entry holds the node's place; skipping it would shift every later label
            // onto the wrong node.
            m.labels.emplace_back();
            continue;
        }
        NodeLabel l;
        l.block = d.u32();
        l.i = d.i32();
        l.j = d.i32();
        m.labels.emplace_back(l);
    }
    return m;
}

namespace {

// The checks before the corner table: one label per node, addressable nodes, wireframe
// inside the nodes.
void check_parts(std::uint64_t n, const std::vector<WireEdge>& wireframe, const std::vector<OptLabel>& labels) {
    if (labels.size() != n)
        throw GeoError::geometry_mismatch(fmt::format("MeshShell::new: {} labels for {} nodes", labels.size(), n));
    // Node indices are 32-bit with all bits set reserved: more nodes cannot be addressed.
    if (n > kMaxMeshNodes)
        throw GeoError::geometry_mismatch(
            fmt::format("MeshShell::new: {} nodes exceed the {} that 32-bit node indices address", n, kMaxMeshNodes));
    // Indices start at 0, so with 4 nodes an edge (2, 3) passes and (3, 4) throws.
    for (const auto& w : wireframe)
        if (w[0] >= n || w[1] >= n)
            throw GeoError::geometry_mismatch(
                fmt::format("MeshShell::new: wireframe edge ({}, {}) outside {} nodes", w[0], w[1], n));
}

}  // namespace

MeshShell MeshShell::make(std::vector<NodeXY> nodes, std::vector<Triangle> triangles, std::vector<WireEdge> wireframe,
                          PolygonSet edge, std::vector<OptLabel> labels) {
    // Both this check and the build need nodes and triangles intact, so they come before the moves
    // below; a moved-from vector could report no nodes.
    check_parts(nodes.size(), wireframe, labels);
    auto built = CornerTable::build(nodes.size(), triangles);
    return assemble(std::move(nodes), std::move(triangles), std::move(wireframe), std::move(edge), std::move(labels),
                    std::move(built));
}

MeshShell MeshShell::make(std::vector<NodeXY> nodes, std::vector<Triangle> triangles, std::vector<WireEdge> wireframe,
                          PolygonSet edge, std::vector<OptLabel> labels,
                          std::variant<CornerTable, std::string> corners) {
    // A failure reason carried in corners is left for assemble, so a wrong label count or
    // wireframe index is reported ahead of it.
    check_parts(nodes.size(), wireframe, labels);
    return assemble(std::move(nodes), std::move(triangles), std::move(wireframe), std::move(edge), std::move(labels),
                    std::move(corners));
}

MeshShell MeshShell::assemble(std::vector<NodeXY> nodes, std::vector<Triangle> triangles,
                              std::vector<WireEdge> wireframe, PolygonSet edge, std::vector<OptLabel> labels,
                              std::variant<CornerTable, std::string> corners) {
    // Must precede the std::get below, which would throw std::bad_variant_access if corners held
    // the reason instead of a table.
    if (auto* reason = std::get_if<std::string>(&corners))
        throw GeoError::geometry_inference(fmt::format("MeshShell::new: {}", *reason));

    MeshShell s;
    s.nodes_ = std::move(nodes);
    s.triangles_ = std::move(triangles);
    s.wireframe_ = std::move(wireframe);
    s.edge_ = std::move(edge);
    s.labels_ = std::move(labels);
    s.corners_ = std::move(std::get<CornerTable>(corners));
    return s;
}

MeshShell MeshShell::try_from(MeshShellData data) {
    // Only a wholly empty list is filled in: 3 nodes with no labels become 3 empty labels, while 2
    // labels for 3 nodes stay as they are and make throws.
    if (data.labels.empty()) data.labels.resize(data.nodes.size());
    return make(std::move(data.nodes), std::move(data.triangles), std::move(data.wireframe), std::move(data.edge),
                std::move(data.labels));
}

Lattice MeshShell::infer_grid(double tolerance) const {
    // A shell without nodes takes the coordinate path, which also keeps labels_[0] below from
    // reading an empty vector.
    bool labelled = !nodes_.empty() && labels_.size() == nodes_.size();
    if (labelled) {
        // The 0 is just a filler: if the first label is empty, the loop stops at that same label
        // before comparing blocks.
        const std::uint32_t block = labels_[0] ? labels_[0]->block : 0;
        for (const auto& l : labels_) {
            if (!l || l->block != block) {
                labelled = false;
                break;
            }
        }
    }
    if (labelled) {
        std::vector<IndexedPoint> indexed;
        indexed.reserve(nodes_.size());
        // Every label is known to hold a value here, so it can be dereferenced. The block is
        // dropped because all nodes share it: a node at (500, 20) labelled i 3, j 2 becomes {3, 2,
        // 500, 20}.
        for (std::size_t k = 0; k < nodes_.size(); ++k)
            indexed.push_back({labels_[k]->i, labels_[k]->j, nodes_[k][0], nodes_[k][1]});
        return fit_grid_from_indexed(indexed, tolerance);
    }
    // One missing label or a second block is enough to end up here, and then all labels are
    // ignored, not just the odd ones. Nodes are planar, so the third coordinate is 0.
    std::vector<Point3> pts;
    pts.reserve(nodes_.size());
    for (const auto& n : nodes_) pts.push_back({n[0], n[1], 0});
    return fit_grid_from_coords(pts, tolerance).geometry;
}

void MeshShell::encode(serial::Encoder& e) const { encode_parts(e, nodes_, triangles_, wireframe_, edge_, labels_); }

}  // namespace revazuv
