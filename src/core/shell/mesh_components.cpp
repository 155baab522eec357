/*
 * Derives wireframes, connected pieces, coarse lattices and outline rings from plain triangle,
 * node and label arrays, with thin overloads that unpack a mesh shell. Wireframes and coarse
 * lattices both choose grid lines through the same stride test. Outlines take two steps: directed
 * sides without a reverse are gathered in ascending order, then consumed one by one while rings
 * are traced. The tracer depends on that order to group sides by their start node.
 */
#include "core/shell/mesh_components.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "core/shell/side_table.hpp"
#include "core/shell/wireframe.hpp"
#include "foundation/error.hpp"

namespace revazuv {

namespace {

// Null means the node is unlabelled, while a node beyond the labels throws. The pointer refers to
// the caller's label array and must not outlive it.
const NodeLabel* label_of(std::span<const OptLabel> labels, std::uint32_t node) {
    if (node >= labels.size())
        throw InternalError(fmt::format("node {} outside the {} node labels", node, labels.size()));
    const OptLabel& l = labels[node];
    return l ? &*l : nullptr;
}

// Packs (block, i, j) into one hash key.
struct LabelKey {
    std::uint32_t block;
    std::int64_t i, j;
    bool operator==(const LabelKey&) const = default;
};
// Equality on all three fields settles a lookup, so colliding hashes cost time but cannot merge
// two labels. Negative i and j wrap to unsigned values, which is well defined.
struct LabelKeyHash {
    std::size_t operator()(const LabelKey& k) const noexcept {
        std::uint64_t h = k.block * 0x9E3779B97F4A7C15ULL;
        h ^= static_cast<std::uint64_t>(k.i) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(k.j) + 0x94D049BB133111EBULL + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

}  // namespace

bool is_multiple_of_stride(std::int32_t index, std::uint64_t stride) noexcept {
    // |index| fits in 64 bits for every 32-bit index, so the remainder is exact.
    const std::uint64_t magnitude = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(index)));
    // The zero test must come first, since a remainder by 0 is undefined; stride 0 gives false.
    return stride != 0 && magnitude % stride == 0;
}

std::vector<WireEdge> wireframe_edges(std::span<const Triangle> triangles, std::span<const WireEdge> stored,
                                      std::span<const OptLabel> labels, std::optional<std::uint64_t> stride) {
    const std::uint64_t k = stride.value_or(1);
    // The stored wireframe serves stride 1 only; larger strides are worked out from triangles and
    // labels even when one is stored.
    if (k <= 1 && !stored.empty()) return {stored.begin(), stored.end()};
    const auto counted = edge_multiplicities(triangles);
    std::vector<WireEdge> out;
    if (k <= 1) {
        out.reserve(counted.size());
        for (const auto& [edge, mult] : counted) out.push_back(edge);
        return out;
    }
    out.reserve(counted.size());
    for (const auto& [edge, mult] : counted) {
        // Both labels are looked up before the multiplicity is tested, so a node outside the
        // labels throws even on an outline edge. At stride 1 the labels are not read at all.
        const NodeLabel* la = label_of(labels, edge[0]);
        const NodeLabel* lb = label_of(labels, edge[1]);
        bool keep = true;
        if (mult == 1 || !la || !lb || la->block != lb->block) {
            keep = true;  // outline, fringe or seam
        } else {
            // The subtraction is done in 64 bits so that labels at opposite ends of the 32-bit
            // range do not overflow.
            const std::int64_t di = std::llabs(static_cast<std::int64_t>(la->i) - lb->i);
            const std::int64_t dj = std::llabs(static_cast<std::int64_t>(la->j) - lb->j);
            // With k = 2, the edge (1, 2)-(2, 2) lies on line j = 2 and stays, while (1, 1)-(2, 1)
            // on line j = 1 goes. A pair matching no branch, such as di = 2 and dj = 0, stays
            // because keep starts out true.
            if (mult == 2 && di == 1 && dj == 1)
                keep = false;  // cell diagonal
            else if (dj == 0 && di == 1)
                keep = is_multiple_of_stride(la->j, k);  // a segment of grid line j
            else if (di == 0 && dj == 1)
                keep = is_multiple_of_stride(la->i, k);  // a segment of grid line i
        }
        if (keep) out.push_back(edge);
    }
    return out;
}

std::uint64_t count_components(std::span<const Triangle> triangles) {
    if (triangles.empty()) return 0;
    std::uint32_t max_node = 0;
    // The largest node used sizes the parent array; it is widened before 1 is added, so the top
    // 32-bit value cannot wrap to 0.
    for (const auto& t : triangles) max_node = std::max({max_node, t[0], t[1], t[2]});
    // Union-find over node indices with path halving.
    std::vector<std::uint32_t> parent(static_cast<std::size_t>(max_node) + 1);
    for (std::size_t k = 0; k < parent.size(); ++k) parent[k] = static_cast<std::uint32_t>(k);
    auto find = [&](std::uint32_t a) {
        // Each step points a at its grandparent and jumps there. With the chain 3 -> 2 -> 1 -> 0,
        // find(3) links 3 to 1, moves to 1 and then reaches 0.
        while (parent[a] != a) {
            parent[a] = parent[parent[a]];
            a = parent[a];
        }
        return a;
    };
    for (const auto& t : triangles) {
        const std::uint32_t ra = find(t[0]);
        const std::uint32_t rb = find(t[1]);
        // Only rb and rc are ever attached, so ra remains a root through both unions. The root of
        // t[2] is looked up after the first union and therefore already reflects it.
        if (rb != ra) parent[rb] = ra;
        const std::uint32_t rc = find(t[2]);
        if (rc != ra) parent[rc] = ra;
    }
    std::vector<std::uint32_t> roots;
    roots.reserve(triangles.size());
    // A triangle's three nodes share one root by now, so its first node stands for all. Going
    // through triangles and not through parent leaves out unused nodes, which are still their own
    // roots.
    for (const auto& t : triangles) roots.push_back(find(t[0]));
    std::sort(roots.begin(), roots.end());
    return static_cast<std::uint64_t>(std::unique(roots.begin(), roots.end()) - roots.begin());
}

CoarseLattice strided_lattice(std::span<const NodeXY> nodes, std::span<const OptLabel> labels, std::uint64_t stride) {
    const std::uint64_t k = stride == 0 ? 1 : stride;
    if (labels.size() != nodes.size())
        throw InternalError(fmt::format("{} node labels for {} nodes", labels.size(), nodes.size()));
    CoarseLattice out;
    std::unordered_map<LabelKey, std::uint32_t, LabelKeyHash> index;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const OptLabel& l = labels[n];
        if (!l || !is_multiple_of_stride(l->i, k) || !is_multiple_of_stride(l->j, k)) continue;
        // The stored value is the position the node is about to take in out.nodes, so this must
        // run before the push_back below.
        const auto [it, inserted] =
            index.try_emplace(LabelKey{l->block, l->i, l->j}, static_cast<std::uint32_t>(out.nodes.size()));
        if (!inserted) continue;  // the first node with a label wins
        if (out.nodes.size() >= kNoIndex) throw InternalError("coarse lattice exceeds 32-bit node indices");
        out.nodes.push_back(nodes[n]);
        out.source.push_back(n);
    }
    // Corner labels lie k apart; beyond the 32-bit index range none can exist.
    if (k > std::uint64_t{std::numeric_limits<std::uint32_t>::max()}) return out;
    // k fits in 32 bits here, so the cast is exact and label plus step stays within 64 bits. A sum
    // past the 32-bit range is simply not found in the index.
    const auto step = static_cast<std::int64_t>(k);
    auto find = [&](std::uint32_t block, std::int64_t i, std::int64_t j) -> std::optional<std::uint32_t> {
        auto it = index.find(LabelKey{block, i, j});
        if (it == index.end()) return std::nullopt;
        return it->second;
    };
    // Each coarse node is tried as the low-i, low-j corner of a cell. At stride 2, node (0, 0)
    // needs (2, 0), (0, 2) and (2, 2) of its own block, or the cell is left out.
    for (std::size_t c = 0; c < out.nodes.size(); ++c) {
        const NodeLabel& l = *labels[out.source[c]];
        const auto right = find(l.block, l.i + step, l.j);
        const auto up = find(l.block, l.i, l.j + step);
        const auto diag = find(l.block, l.i + step, l.j + step);
        if (!right || !up || !diag) continue;
        const auto cc = static_cast<std::uint32_t>(c);
        push_ccw_edge(out.triangles, out.nodes, Triangle{cc, *right, *diag});
        push_ccw_edge(out.triangles, out.nodes, Triangle{cc, *diag, *up});
    }
    return out;
}

namespace {

// The sorting road: every directed side once, sorted, the reverse looked up by binary
// search.
std::vector<std::uint64_t> sorted_boundary_sides(std::span<const Triangle> triangles) {
    std::vector<std::uint64_t> sides;
    sides.reserve(triangles.size() * 3);
    for (const auto& t : triangles)
        for (int s = 0; s < 3; ++s) sides.push_back((std::uint64_t{t[s]} << 32) | t[(s + 1) % 3]);
    std::sort(sides.begin(), sides.end());
    // Two triangles may run the same side in the same direction; it must be listed once, or the
    // ring tracer would get the same successor twice.
    sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
    std::vector<std::uint64_t> boundary;
    for (std::uint64_t s : sides) {
        // Swapping the halves turns a -> b into b -> a. The sides kept are copied in sorted order,
        // so the result is ascending too.
        const std::uint64_t rev = (s << 32) | (s >> 32);
        if (!std::binary_search(sides.begin(), sides.end(), rev)) boundary.push_back(s);
    }
    return boundary;
}

// Every directed side a -> b of the triangles whose reverse b -> a no triangle has, each
// once, ascending by (a, b), packed as a << 32 | b.
std::vector<std::uint64_t> boundary_sides(std::span<const Triangle> triangles) {
    if (const auto table = SideTable::for_triangles(triangles)) return table->boundary_sides();
    return sorted_boundary_sides(triangles);
}

}  // namespace

// The rings are traced along the boundary sides, ascending by (start, end), so each
// node's successors come out ascending.
PolygonSet boundary_rings_from_sides(std::span<const NodeXY> nodes, const std::vector<std::uint64_t>& boundary) {
    if (boundary.empty()) throw GeoError::geometry_inference("triangulated surface has no boundary");

    // Group the successors by start node: starts[g] with successors
    // succ[begin[g] .. end[g]); the largest remaining is taken first.
    std::vector<std::uint32_t> starts, succ;
    std::vector<std::size_t> begin, end;
    for (std::size_t k = 0; k < boundary.size(); ++k) {
        const auto a = static_cast<std::uint32_t>(boundary[k] >> 32);
        // Sides with the same start are adjacent in ascending input, so a change of start opens a
        // new, empty group at k.
        if (starts.empty() || starts.back() != a) {
            starts.push_back(a);
            begin.push_back(k);
            end.push_back(k);
        }
        succ.push_back(static_cast<std::uint32_t>(boundary[k]));
        ++end.back();
    }
    auto group_of = [&](std::uint32_t node) -> std::optional<std::size_t> {
        auto it = std::lower_bound(starts.begin(), starts.end(), node);
        if (it == starts.end() || *it != node) return std::nullopt;
        return static_cast<std::size_t>(it - starts.begin());
    };
    auto vertex = [&](std::uint32_t node) -> Point3 {
        if (node >= nodes.size())
            throw InternalError(fmt::format("triangle node {} outside the {} nodes", node, nodes.size()));
        return {nodes[node][0], nodes[node][1], 0};
    };

    RingList rings;
    // Groups only shrink, so the cursor never has to go back. Each ring starts at the lowest node
    // that still has an unused side.
    std::size_t cursor = 0;
    for (;;) {
        while (cursor < starts.size() && begin[cursor] == end[cursor]) ++cursor;
        if (cursor == starts.size()) break;
        const std::uint32_t h = starts[cursor];
        Ring ring{vertex(h)};
        std::uint32_t cur = h;
        for (;;) {
            const auto g = group_of(cur);
            // Sides 0->1, 1->2, 2->0, 2->3 and 3->1 end here: the trace goes 0, 1, 2, 3, 1, and
            // node 1 has no side left.
            if (!g || begin[*g] == end[*g])
                throw GeoError::geometry_inference("triangulated surface boundary is not closed");
            // Lowering the end uses the side up, so every pass consumes one side and the trace
            // must finish.
            const std::uint32_t next = succ[--end[*g]];
            ring.push_back(vertex(next));
            // The start has been pushed again, so the ring's first and last points are equal.
            // Other sides still left at h begin a later ring.
            if (next == h) break;
            cur = next;
        }
        rings.push_back(std::move(ring));
    }
    return PolygonSet::from_rings(std::move(rings));
}

PolygonSet boundary_rings(std::span<const NodeXY> nodes, std::span<const Triangle> triangles) {
    return boundary_rings_from_sides(nodes, boundary_sides(triangles));
}

PolygonSet boundary_rings(std::span<const NodeXY> nodes, const SideTable& sides) {
    return boundary_rings_from_sides(nodes, sides.boundary_sides());
}

std::vector<WireEdge> wireframe_edges(const MeshShell& shell, std::optional<std::uint64_t> stride) {
    return wireframe_edges(shell.triangles(), shell.wireframe(), shell.labels(), stride);
}

std::uint64_t components(const MeshShell& shell) { return count_components(shell.triangles()); }

CoarseLattice strided_lattice(const MeshShell& shell, std::uint64_t stride) {
    return strided_lattice(shell.nodes(), shell.labels(), stride);
}

}  // namespace revazuv
