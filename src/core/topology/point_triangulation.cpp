#include "core/topology/point_triangulation.hpp"
#include "toolkit/foundation/cancel.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include <fmt/format.h>

#include "geometry/delaunay.hpp"
#include "core/shell/mesh_components.hpp"
#include "core/shell/mesh_sides.hpp"
#include "core/shell/node_buckets.hpp"
#include "core/shell/side_table.hpp"
#include "core/shell/wireframe.hpp"
#include "core/topology/cell_triangulation.hpp"
#include "core/topology/lattice_order.hpp"
#include "core/topology/topology.hpp"
#include "foundation/error.hpp"
#include "toolkit/foundation/num_text.hpp"

namespace revazuv::tri_surface {

namespace {

// Triangles of at most this many per island are dropped when a larger island exists.
constexpr std::size_t kSmallIsland = 7;

}  // namespace

bool labelled_within_slack(const OptLabel& a, const OptLabel& b, double du, double dv) noexcept {
    if (!a || !b) return false;
    const double ei = du - (static_cast<double>(a->i) - static_cast<double>(b->i));
    const double ej = dv - (static_cast<double>(a->j) - static_cast<double>(b->j));
    return ei * ei + ej * ej <= kLabelledSlack * kLabelledSlack;
}

void check_limits(double max_link, std::optional<double> max_bridge) {
    if (!(max_link >= std::numbers::sqrt2 && max_link < 2.0)) {
        throw GeoError::geometry_inference(fmt::format(
            "max_link must lie in ({}, {}) cells: below the cell diagonal the mesh shreds, at two cells a triangle "
            "skips a node (got {})",
            fmt_fixed(std::numbers::sqrt2, 4), fmt_num(2.0), fmt_num(max_link)));
    }
    if (max_bridge && !(std::isfinite(*max_bridge) && *max_bridge >= max_link)) {
        throw GeoError::geometry_inference(
            fmt::format("max_bridge must be a finite length in cells >= max_link ({}), got {}", fmt_num(max_link),
                        fmt_num(*max_bridge)));
    }
}

namespace {

// The Delaunay triangulation in vertex numbering, its refusals as GeoErrors.
// order, when given, is the insertion order and the vertex numbering (the curve's
// otherwise).
delaunay::VertexTriangulation checked_delaunay(std::span<const NodeXY> nodes, bool neighbours = false,
                                               const std::optional<LatticeOrder>& order = {}) {
    delaunay::VertexTriangulation t =
        order ? delaunay::triangulate_in_order(nodes, order->insertion, order->number, neighbours)
              : delaunay::triangulate_vertices(nodes, neighbours);
    if (t.refused) {
        throw GeoError::geometry_inference(
            fmt::format("triangulation rejected a point: {}", delaunay::refusal_name(t.refused->reason)));
    }
    if (t.triangles.empty())
        throw GeoError::geometry_inference("triangulation produced no triangles (are the points collinear?)");
    return t;
}

}  // namespace

std::vector<Triangle> delaunay(std::span<const NodeXY> nodes) {
    delaunay::VertexTriangulation t = checked_delaunay(nodes);
    for (Triangle& tri : t.triangles)
        for (std::uint32_t& v : tri) v = t.input[v];
    return std::move(t.triangles);
}

std::vector<Triangle> lattice_delaunay(std::span<const NodeXY> nodes, std::span<const OptLabel> labels) {
    delaunay::VertexTriangulation t = checked_delaunay(nodes, false, lattice_order(labels, nodes));
    for (Triangle& tri : t.triangles)
        for (std::uint32_t& v : tri) v = t.input[v];
    return std::move(t.triangles);
}

namespace {

// index_adjacent, inline for the triangle filter, which asks it for every side.
inline bool labels_adjacent(std::span<const OptLabel> labels, std::uint64_t a, std::uint64_t b) noexcept {
    if (labels.empty() || a >= labels.size() || b >= labels.size()) return true;
    const OptLabel& la = labels[a];
    const OptLabel& lb = labels[b];
    if (!la || !lb) return true;
    if (la->block != lb->block) return false;
    const std::int64_t di = std::abs(std::int64_t{la->i} - lb->i);
    const std::int64_t dj = std::abs(std::int64_t{la->j} - lb->j);
    return std::max(di, dj) == 1;
}

}  // namespace

bool index_adjacent(std::span<const OptLabel> labels, std::uint64_t a, std::uint64_t b) {
    return labels_adjacent(labels, a, b);
}

namespace {

// One slot per node of the triangles' numbering: its number by first use (kNoIndex
// until then) and, beside it so that one read serves both, its parent among the
// islands' sets.
struct NodeSlot {
    std::uint32_t fresh = kNoIndex;
    std::uint32_t parent = 0;
};

// The islands of triangles (groups joined through shared nodes, a shared corner is
// enough) as disjoint sets over the nodes, grown as the nodes appear: a new node joins
// the set of its triangle's earlier corners directly, and of two sets met at a node the
// smaller joins the larger. Each root holds its set's node and triangle counts. The
// parents live in the nodes' slots, beside the numbers by first use that are read for
// the same corner anyway.
class Islands {
public:
    explicit Islands(std::span<NodeSlot> slots)
        : slots_(slots),
          size_(std::make_unique_for_overwrite<std::uint32_t[]>(slots.size())),
          count_(std::make_unique_for_overwrite<std::uint32_t[]>(slots.size())) {}
    // Both return the set of a triangle's corners so far (root: kNoIndex before its
    // first corner) once the next corner is added: add_fresh for a node met for the
    // first time, add_known for a node met before.
    std::uint32_t add_fresh(std::uint32_t root, std::uint32_t node) {
        if (root == kNoIndex) {
            slots_[node].parent = node;
            size_[node] = 1;
            count_[node] = 0;
            return node;
        }
        slots_[node].parent = root;
        ++size_[root];
        return root;
    }
    std::uint32_t add_known(std::uint32_t root, std::uint32_t node) {
        std::uint32_t r = find(node);
        if (root == kNoIndex || r == root) return r;
        if (size_[r] > size_[root]) std::swap(r, root);
        slots_[r].parent = root;
        size_[root] += size_[r];
        count_[root] += count_[r];
        return root;
    }
    void count_triangle(std::uint32_t root) { ++count_[root]; }
    // The root of a node's set, halving the path on the way.
    std::uint32_t find(std::uint32_t x) noexcept {
        while (slots_[x].parent != x) {
            slots_[x].parent = slots_[slots_[x].parent].parent;
            x = slots_[x].parent;
        }
        return x;
    }
    bool large(std::uint32_t root) const noexcept { return count_[root] > kSmallIsland; }
    // Whether some island has more than kSmallIsland triangles, and whether some has
    // at most that many; used lists every node met.
    std::pair<bool, bool> large_and_small(std::span<const std::uint32_t> used) const noexcept {
        bool large = false, small = false;
        for (const std::uint32_t x : used)
            if (slots_[x].parent == x) (count_[x] > kSmallIsland ? large : small) = true;
        return {large, small};
    }

private:
    std::span<NodeSlot> slots_;
    std::unique_ptr<std::uint32_t[]> size_, count_;  // written at roots only
};

// Numbers the triangles' nodes by first use, triangles in the order given, corners a,
// b, c: slots (one per node, all fresh) get each node's new number, renumbered the
// triangles in the new numbers and used the node behind each new number. The islands
// come with the numbering, where the lookups follow the triangles and stay close
// together. Fed one triangle at a time, so a filter can number its survivors as it
// finds them. first_corners, when given, gets the corner (3 t + c) where each new
// number was given: the node's first corner, the corner table's vertex_corner.
class FirstUseNumbering {
public:
    FirstUseNumbering(std::span<NodeSlot> slots, std::vector<std::uint32_t>& used, std::vector<Triangle>& renumbered,
                      std::size_t triangles, std::vector<std::uint32_t>* first_corners = nullptr)
        : slots_(slots), used_(used), renumbered_(renumbered), first_corners_(first_corners), islands_(slots) {
        const std::size_t expect = std::min(slots.size(), triangles * 3);
        used_.reserve(expect);
        if (first_corners_) first_corners_->reserve(expect);
        // Every buffer here is written in full: reserved, not filled first.
        renumbered_.clear();
        renumbered_.reserve(triangles);
    }
    void add(const Triangle& t) {
        const std::size_t n = slots_.size();
        std::uint32_t root = kNoIndex;
        const std::size_t corner0 = 3 * renumbered_.size();
        Triangle& fresh_triangle = renumbered_.emplace_back();
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t old = t[c];
            if (old >= n) throw InternalError(fmt::format("compact: node {} outside {} nodes", old, n));
            std::uint32_t& fresh = slots_[old].fresh;
            if (fresh == kNoIndex) {
                fresh = static_cast<std::uint32_t>(used_.size());
                used_.push_back(old);
                if (first_corners_) first_corners_->push_back(static_cast<std::uint32_t>(corner0 + c));
                root = islands_.add_fresh(root, old);
            } else {
                root = islands_.add_known(root, old);
            }
            fresh_triangle[c] = fresh;
        }
        islands_.count_triangle(root);
    }
    Islands& islands() noexcept { return islands_; }

private:
    std::span<NodeSlot> slots_;
    std::vector<std::uint32_t>& used_;
    std::vector<Triangle>& renumbered_;
    std::vector<std::uint32_t>* first_corners_;
    Islands islands_;
};

Islands number_by_first_use(std::span<const Triangle> triangles, std::span<NodeSlot> slots,
                            std::vector<std::uint32_t>& used, std::vector<Triangle>& renumbered) {
    FirstUseNumbering numbering(slots, used, renumbered, triangles.size());
    for (const Triangle& t : triangles) numbering.add(t);
    return std::move(numbering.islands());
}

// Whether some island is small while another is large (drop_small_islands would drop
// some triangles); used lists every node met, before gather_used renames them.
bool small_beside_large(const Islands& islands, std::span<const std::uint32_t> used) {
    const auto [large, small] = islands.large_and_small(used);
    return large && small;
}

// The second half of compaction: the used nodes (in the numbering's terms, standing for
// source[u] when source is given) checked and their data gathered into out.
void gather_used(Compacted& out, std::vector<std::uint32_t>& used, const LatticeNodes& lattice,
                 std::span<const std::uint32_t> source) {
    const std::size_t nodes = lattice.nodes.size();
    if (!source.empty())
        for (std::uint32_t& u : used) u = source[u];
    for (const std::uint32_t node : used)
        if (node >= nodes) throw InternalError(fmt::format("compact: node {} outside {} nodes", node, nodes));
    // Reserved, not filled first: every entry is written below (no label where the
    // lattice has none).
    const bool labelled = !lattice.labels.empty();
    out.nodes.reserve(used.size());
    out.values.reserve(used.size());
    if (labelled)
        out.labels.reserve(used.size());
    else
        out.labels.resize(used.size());
    // The reads follow the triangles, not the node order: each is fetched a few nodes
    // ahead.
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 0; k < used.size(); ++k) {
        if ((k & 0xffff) == 0) cancel::check();
        if (k + kAhead < used.size()) {
            const std::uint32_t ahead = used[k + kAhead];
            __builtin_prefetch(&lattice.nodes[ahead]);
            __builtin_prefetch(&lattice.z[ahead]);
            if (labelled) __builtin_prefetch(&lattice.labels[ahead]);
        }
        const std::uint32_t node = used[k];
        out.nodes.push_back(lattice.nodes[node]);
        out.values.push_back(lattice.z[node]);
        if (labelled) out.labels.push_back(lattice.labels[node]);
    }
}

}  // namespace

std::vector<Triangle> drop_small_islands(std::span<const Triangle> triangles) {
    std::uint32_t top = 0;
    for (const Triangle& t : triangles) top = std::max({top, t[0], t[1], t[2]});
    std::vector<NodeSlot> slots(triangles.empty() ? 0 : std::size_t{top} + 1);
    std::vector<std::uint32_t> used;
    std::vector<Triangle> renumbered;
    Islands islands = number_by_first_use(triangles, slots, used, renumbered);
    if (!islands.large_and_small(used).first) return {triangles.begin(), triangles.end()};
    std::vector<Triangle> kept;
    kept.reserve(triangles.size());
    for (std::size_t k = 0; k < triangles.size(); ++k)
        if (islands.large(islands.find(triangles[k][0]))) kept.push_back(triangles[k]);
    return kept;
}

// Each node stands for itself when source is empty.
Compacted compact(std::span<const Triangle> triangles, const LatticeNodes& lattice,
                  std::span<const std::uint32_t> source) {
    const std::size_t nodes = lattice.nodes.size();
    if (lattice.z.size() != nodes || (!lattice.labels.empty() && lattice.labels.size() != nodes))
        throw InternalError("compact: node values or labels do not match the nodes");
    // First the numbering (the used nodes in order of first use), then the node data
    // gathered in one plain pass each.
    std::vector<NodeSlot> slots(source.empty() ? nodes : source.size());
    std::vector<std::uint32_t> used;
    Compacted out;
    // The numbering's arrays are released on return, after the node data is gathered:
    // released before it, they left the allocator serving the later large arrays from
    // fresh pages (some 70% more page faults over a 1M-node to_tri_surface).
    const Islands islands = number_by_first_use(triangles, slots, used, out.triangles);
    out.small_islands = small_beside_large(islands, used);
    gather_used(out, used, lattice, source);
    return out;
}

Compacted compact(std::span<const Triangle> triangles, const LatticeNodes& lattice) {
    return compact(triangles, lattice, {});
}

namespace {

// Frees a vector's storage now (assigning {} would keep it).
template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// The filter's test of one triangle side: acceptable(a, b) for vertices a and b
// (symmetric in a and b).
class SideFilter {
public:
    SideFilter(std::span<const NodeXY> uv, std::span<const OptLabel> labels,
               std::span<const std::pair<std::uint64_t, std::uint64_t>> stalled, double max_link,
               std::optional<double> max_bridge)
        : uv_(uv),
          labels_(labels),
          refused_(refused_pairs(uv.size(), stalled)),
          any_refused_(refused_.size() != 0),
          link2_(max_link * max_link),
          bridged_(max_bridge.has_value()),
          bridge2_(max_bridge ? *max_bridge * *max_bridge : 0.0) {}

    bool acceptable(std::uint32_t a, std::uint32_t b) const noexcept {
        const double du = uv_[a][0] - uv_[b][0];
        const double dv = uv_[a][1] - uv_[b][1];
        const double d2 = du * du + dv * dv;
        if (labels_adjacent(labels_, a, b) && !(any_refused_ && is_refused(a, b)) &&
            (d2 <= link2_ ||
             (a < labels_.size() && b < labels_.size() && labelled_within_slack(labels_[a], labels_[b], du, dv))))
            return true;
        return bridged_ && d2 <= bridge2_;
    }

    // acceptable(a, b) for two nodes of one block whose labels differ by (di, dj)
    // (the label of a minus that of b), Chebyshev distance 1: the lattice cells know
    // their corners' labels from the vertex numbers, so none is read.
    bool acceptable_in_block(std::uint32_t a, std::uint32_t b, int di, int dj) const noexcept {
        const double du = uv_[a][0] - uv_[b][0];
        const double dv = uv_[a][1] - uv_[b][1];
        const double d2 = du * du + dv * dv;
        if (!(any_refused_ && is_refused(a, b))) {
            if (d2 <= link2_) return true;
            const double ei = du - di, ej = dv - dj;
            if (ei * ei + ej * ej <= kLabelledSlack * kLabelledSlack) return true;
        }
        return bridged_ && d2 <= bridge2_;
    }

private:
    // The refused pairs as each node's list of larger partners: a lookup scans the few
    // pairs of one node. A pair naming a node beyond the positions cannot be a triangle
    // edge (triangle corners index the positions). No pairs, no offsets to fill.
    static node_buckets::Buckets<std::uint32_t> refused_pairs(
        std::size_t n, std::span<const std::pair<std::uint64_t, std::uint64_t>> stalled) {
        if (stalled.empty()) return {};
        return node_buckets::build<std::uint32_t>(n, [&](auto put) {
            for (const auto& [a, b] : stalled)
                if (a < n && b < n)
                    put(static_cast<std::uint32_t>(std::min(a, b)), static_cast<std::uint32_t>(std::max(a, b)));
        });
    }

    bool is_refused(std::uint32_t a, std::uint32_t b) const noexcept {
        if (a > b) std::swap(a, b);
        const std::span<const std::uint32_t> partners = refused_.bucket(a);
        return std::find(partners.begin(), partners.end(), b) != partners.end();
    }

    std::span<const NodeXY> uv_;
    std::span<const OptLabel> labels_;
    node_buckets::Buckets<std::uint32_t> refused_;
    bool any_refused_;
    double link2_;
    bool bridged_;
    double bridge2_;
};

// Calls keep(k, triangle) for every triangle that keep_lattice_triangles keeps, in
// order; returns how many.
template <class Keep>
std::size_t each_lattice_triangle(std::span<const Triangle> triangles, const SideFilter& filter, Keep&& keep) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < triangles.size(); ++k) {
        if ((k & 0xffff) == 0) cancel::check();
        const Triangle& t = triangles[k];
        if (filter.acceptable(t[0], t[1]) && filter.acceptable(t[1], t[2]) && filter.acceptable(t[2], t[0])) {
            keep(k, t);
            ++kept;
        }
    }
    if (kept == 0) throw GeoError::geometry_inference("triangulation retained no triangles at the requested max_link");
    return kept;
}

// keep_lattice_triangles, and when kept_from is given, the input index of every kept
// triangle.
std::vector<Triangle> filter_lattice(std::span<const Triangle> triangles, std::span<const NodeXY> uv,
                                     std::span<const OptLabel> labels,
                                     std::span<const std::pair<std::uint64_t, std::uint64_t>> stalled, double max_link,
                                     std::optional<double> max_bridge, std::vector<std::uint32_t>* kept_from) {
    std::vector<Triangle> kept;
    kept.reserve(triangles.size());
    if (kept_from) kept_from->reserve(triangles.size());
    const SideFilter filter(uv, labels, stalled, max_link, max_bridge);
    each_lattice_triangle(triangles, filter, [&](std::size_t k, const Triangle& t) {
        kept.push_back(t);
        if (kept_from) kept_from->push_back(static_cast<std::uint32_t>(k));
    });
    return kept;
}

// The mesh of a complete scattered lattice: the cells' triangulation (vertex v at
// column v % w and row v / w of the labels' rectangle, two triangles per cell, cells row
// by row) when the filter keeps every triangle; nothing otherwise, dt untouched. What
// the general road finds with the filter, the islands and the side passes follows here
// from the rows: every side is tested once (the rows' and columns' sides from each
// vertex, each cell's diagonal) instead of once per triangle carrying it; the triangles
// form one piece, so there are no islands to find; the wireframe is the rows' and
// columns' sides (the cells' diagonals are left out), each node's read off its four
// lattice neighbours. The output is the general road's (numbering by first use, the
// same wireframe, outline and corner table), as the tests against the reference hold.
std::optional<LatticeMesh> whole_cells(delaunay::VertexTriangulation& dt, std::size_t w, const LatticeNodes& lattice,
                                       const SideFilter& filter, bool in_place) {
    const std::size_t m = dt.positions.size(), nt = dt.triangles.size();
    if (w < 2 || m % w != 0 || m / w < 2 || nt != 2 * (w - 1) * (m / w - 1) || dt.neighbours.size() != nt)
        throw InternalError("lattice cells: the triangles do not match the rows");
    const std::size_t h = m / w;
    // Vertex v carries the label (i0 + v % w, j0 + v / w): the label of a minus that of
    // b is the difference of their columns and rows.
    for (std::size_t row = 0; row < h; ++row) {
        cancel::check();
        const auto first = static_cast<std::uint32_t>(row * w);
        for (std::uint32_t v = first; v + 1 < first + w; ++v)
            if (!filter.acceptable_in_block(v, v + 1, -1, 0)) return std::nullopt;
        if (row + 1 < h)
            for (std::uint32_t v = first; v < first + w; ++v)
                if (!filter.acceptable_in_block(v, static_cast<std::uint32_t>(v + w), 0, -1)) return std::nullopt;
    }
    for (std::size_t k = 0; k < nt; k += 2) {
        if ((k & 0xffff) == 0) cancel::check();
        // The cell's first triangle: (v00, v10, v11) when the diagonal leaves its first
        // corner, (v00, v10, v01) otherwise; the diagonal is the side its second
        // triangle shares.
        const Triangle& t = dt.triangles[k];
        const bool from_first = t[2] == t[0] + w + 1;
        const bool kept =
            from_first ? filter.acceptable_in_block(t[0], t[2], -1, -1) : filter.acceptable_in_block(t[1], t[2], 1, -1);
        if (!kept) return std::nullopt;
    }

    // Numbered by first use (every vertex is used), with each node's first corner.
    Compacted mesh;
    std::vector<std::uint32_t> fresh(m, kNoIndex), used, first_corners;
    used.reserve(m);
    first_corners.reserve(m);
    // The arrays written in order, in full, are reserved, not filled first.
    mesh.triangles.reserve(nt);
    for (std::size_t k = 0; k < nt; ++k) {
        if ((k & 0xffff) == 0) cancel::check();
        Triangle renamed;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = dt.triangles[k][c];
            std::uint32_t& f = fresh[v];
            if (f == kNoIndex) {
                f = static_cast<std::uint32_t>(used.size());
                used.push_back(v);
                first_corners.push_back(static_cast<std::uint32_t>(3 * k + c));
            }
            renamed[c] = f;
        }
        mesh.triangles.push_back(renamed);
    }
    if (used.size() != m) throw InternalError("lattice cells: a vertex in no cell");
    // The wireframe by smaller node, then larger: each node's lattice neighbours
    // numbered after it.
    std::vector<WireEdge> wire;
    wire.reserve(2 * m - w - h);
    // (Vertex numbers and w fit 32 bits: the 32-bit division is the cheaper one.)
    const auto w32 = static_cast<std::uint32_t>(w);
    for (std::size_t a = 0; a < m; ++a) {
        if ((a & 0xffff) == 0) cancel::check();
        const std::uint32_t v = used[a];
        const std::uint32_t row = v / w32, col = v - row * w32;
        std::array<std::uint32_t, 4> later;
        std::size_t count = 0;
        const auto take = [&](std::size_t u) {
            const std::uint32_t f = fresh[u];
            if (f > a) later[count++] = f;
        };
        if (col > 0) take(v - 1);
        if (col + 1 < w) take(v + 1);
        if (row > 0) take(v - w);
        if (row + 1 < h) take(v + w);
        std::sort(later.begin(), later.begin() + static_cast<std::ptrdiff_t>(count));
        for (std::size_t e = 0; e < count; ++e) wire.push_back({static_cast<std::uint32_t>(a), later[e]});
    }
    release(fresh);
    mesh.small_islands = false;
    gather_used(mesh, used, lattice, in_place ? std::span<const std::uint32_t>() : dt.input);
    release(used);
    release(dt.triangles);
    release(dt.positions);
    release(dt.input);
    cancel::check();
    // The corner table from the adjacency (each corner finds the corner of its
    // neighbour that names it back) and the outline sides, directed as their triangles
    // run, in order.
    CornerTable corners;
    corners.opposite.reserve(3 * nt);
    std::vector<std::uint64_t> boundary;
    for (std::size_t k = 0; k < nt; ++k) {
        if ((k & 0xffff) == 0) cancel::check();
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t o = dt.neighbours[k][c];
            if (o == kNoIndex) {
                corners.opposite.push_back(kNoIndex);
                const Triangle& t = mesh.triangles[k];
                boundary.push_back(std::uint64_t{t[(c + 1) % 3]} << 32 | t[(c + 2) % 3]);
                continue;
            }
            if (o >= nt) throw InternalError("lattice cells: neighbour outside the triangles");
            const auto& back = dt.neighbours[o];
            const unsigned c2 = unsigned{back[1] == k} + 2 * unsigned{back[2] == k};
            if (c2 > 2 || back[c2] != k) throw InternalError("lattice cells: neighbours do not name each other");
            corners.opposite.push_back(static_cast<std::uint32_t>(3 * o + c2));
        }
    }
    release(dt.neighbours);
    std::sort(boundary.begin(), boundary.end());
    corners.vertex_corner = std::move(first_corners);
    PolygonSet edge = boundary_rings_from_sides(mesh.nodes, boundary);
    cancel::check();
    MeshShell shell = MeshShell::make(std::move(mesh.nodes), std::move(mesh.triangles), std::move(wire),
                                      std::move(edge), std::move(mesh.labels), std::move(corners));
    return LatticeMesh{std::move(shell), std::move(mesh.values)};
}

}  // namespace

std::vector<Triangle> keep_lattice_triangles(std::span<const Triangle> triangles, std::span<const NodeXY> uv,
                                             std::span<const OptLabel> labels,
                                             std::span<const std::pair<std::uint64_t, std::uint64_t>> stalled,
                                             double max_link, std::optional<double> max_bridge,
                                             std::vector<std::uint32_t>& kept_from) {
    kept_from.clear();
    return filter_lattice(triangles, uv, labels, stalled, max_link, max_bridge, &kept_from);
}

LatticeMesh triangulate_lattice(const LatticeNodes& lattice, double max_link, std::optional<double> max_bridge) {
    const std::size_t n = lattice.nodes.size();
    if (lattice.z.size() != n || (!lattice.labels.empty() && lattice.labels.size() != n))
        throw InternalError("triangulate_lattice: node values or labels do not match the nodes");
    // Lattice units: one cell becomes a unit square, so edge limits read in cells.
    const double c = std::cos(lattice.azimuth);
    const double s = std::sin(lattice.azimuth);
    // The buffers below that are written in full are reserved, not filled first.
    std::vector<NodeXY> uv;
    uv.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double x = lattice.nodes[k][0], y = lattice.nodes[k][1];
        uv.push_back({(c * x + s * y) / lattice.step_i, (-s * x + c * y) / lattice.step_j});
    }
    // The filter reads node data along the triangles. It works in the triangulation's
    // vertex numbering (insertion order, along a space-filling curve), where those
    // reads stay close together; the node data is gathered into that numbering once.
    // Which triangles survive, and in what order, does not depend on the numbering,
    // and compaction renumbers by first use, so the mesh is the same.
    cancel::check();
    // A scattered lattice filling a rectangle of addresses: its cells' triangles built
    // directly and checked to be Delaunay. A bridge keeps triangles beyond the cells.
    std::optional<delaunay::VertexTriangulation> cells;
    std::size_t cell_width = 0;
    if (!max_bridge) cells = cell_triangulation(uv, lattice.labels, &cell_width);
    delaunay::VertexTriangulation dt;
    if (cells) {
        dt = std::move(*cells);
        release(uv);  // the positions are the triangulation's now
    } else {
        cell_width = 0;
        std::optional<LatticeOrder> order = lattice_order(lattice.labels, uv);
        cancel::check();
        dt = checked_delaunay(uv, true, order);
    }
    cells.reset();
    cancel::check();
    const std::size_t m = dt.input.size();
    // The vertices stand for the nodes in their own order when the numbering along the
    // lattice rows is the node order (a cloud read row by row): the labels are then
    // read in place.
    bool in_place = m == n;
    for (std::size_t v = 0; v < m && in_place; ++v) in_place = dt.input[v] == v;
    std::vector<OptLabel> gathered;
    // The gathers read the input in curve order, scattered: each read is fetched a few
    // iterations ahead.
    constexpr std::size_t kAhead = 16;
    if (!lattice.labels.empty() && !in_place) {
        std::vector<OptLabel>& labels = gathered;
        labels.reserve(m);
        for (std::size_t v = 0; v < m; ++v) {
            if (v + kAhead < m) __builtin_prefetch(&lattice.labels[dt.input[v + kAhead]]);
            labels.push_back(lattice.labels[dt.input[v]]);
        }
    }
    const std::span<const OptLabel> labels = in_place ? lattice.labels : std::span<const OptLabel>(gathered);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stalled;
    if (!lattice.stalled_frontier.empty()) {
        // A repeated position keeps only its last index as a vertex; a pair naming
        // another index names no triangle side, as before.
        std::vector<std::uint32_t> vertex_of(n, kNoIndex);
        for (std::size_t v = 0; v < m; ++v) {
            if (v + kAhead < m) __builtin_prefetch(&vertex_of[dt.input[v + kAhead]], 1);
            vertex_of[dt.input[v]] = static_cast<std::uint32_t>(v);
        }
        const auto frontier = lattice.stalled_frontier;
        stalled.reserve(frontier.size());
        for (std::size_t k = 0; k < frontier.size(); ++k) {
            if (k + kAhead < frontier.size()) {
                const auto& [a, b] = frontier[k + kAhead];
                if (a < n && b < n) {
                    __builtin_prefetch(&vertex_of[a]);
                    __builtin_prefetch(&vertex_of[b]);
                }
            }
            const auto& [a, b] = frontier[k];
            if (a < n && b < n && vertex_of[a] != kNoIndex && vertex_of[b] != kNoIndex)
                stalled.emplace_back(vertex_of[a], vertex_of[b]);
        }
    }
    // The vectors the filter and the numbering read are released once the survivors
    // are gathered (see release()): their pages go back to the system and the later
    // arrays fault in fresh ones (some 80,000 page faults a call instead of 43,000 on
    // the 1M lattice), a few tens of milliseconds against some 60 MiB off the peak.
    // The filter and compaction's numbering in one pass: each kept triangle is numbered
    // as it is found, so no list of survivors is written and read back. Islands depend
    // only on which triangles share nodes, not on the node numbers, so the numbering
    // finds them too, where it follows the triangles and keeps the lookups close
    // together. fresh is each triangle's place among the survivors (kNoIndex for a
    // dropped one), written in order for the adjacency below.
    const SideFilter filter(dt.positions, labels, stalled, max_link, max_bridge);
    if (cell_width != 0) {
        std::optional<LatticeMesh> whole = whole_cells(dt, cell_width, lattice, filter, in_place);
        if (whole) return std::move(*whole);
    }
    const std::size_t nt = dt.triangles.size();
    Compacted mesh;
    std::vector<NodeSlot> slots(m);
    std::vector<std::uint32_t> fresh, used, first_corners;
    fresh.reserve(nt);
    FirstUseNumbering numbering(slots, used, mesh.triangles, nt, &first_corners);
    const std::size_t kept = each_lattice_triangle(dt.triangles, filter, [&](std::size_t k, const Triangle& t) {
        fresh.resize(k, kNoIndex);
        fresh.push_back(static_cast<std::uint32_t>(mesh.triangles.size()));
        numbering.add(t);
    });
    fresh.resize(nt, kNoIndex);
    cancel::check();
    mesh.small_islands = small_beside_large(numbering.islands(), used);
    gather_used(mesh, used, lattice, in_place ? std::span<const std::uint32_t>() : dt.input);
    if (!mesh.small_islands) {
        // What the filter and the numbering read is done with: released before the
        // adjacency and the sides are built, where the call's peak memory falls.
        release(uv);
        release(gathered);
        release(slots);
        release(used);
        release(dt.triangles);
        release(dt.positions);
        release(dt.input);
        // The triangulation's adjacency, carried over to the kept triangles (compaction
        // keeps their order), names each side's partner: the wireframe, the outline
        // and the corner table follow without grouping the sides by node; each node's
        // first corner comes from the numbering, which gave the node its number there.
        // When every
        // triangle survives, the numbers of the triangles are unchanged.
        std::vector<std::array<std::uint32_t, 3>> neighbours;
        if (kept == nt) {
            neighbours = std::move(dt.neighbours);
        } else {
            neighbours.reserve(kept);
            for (std::size_t k = 0; k < nt; ++k) {
                if (fresh[k] == kNoIndex) continue;
                const auto& nb = dt.neighbours[k];
                auto& renamed = neighbours.emplace_back();
                for (int c = 0; c < 3; ++c) renamed[c] = nb[c] == kNoIndex ? kNoIndex : fresh[nb[c]];
            }
        }
        release(fresh);
        dt = {};
        cancel::check();
        // The neighbours are released inside, before the wireframe's buckets are
        // filled, and the first corners become the corner table's: the call's peak
        // memory falls here.
        AdjacentSides sides = sides_from_neighbours(mesh.nodes.size(), mesh.triangles, std::move(neighbours),
                                                    mesh.labels, std::move(first_corners));
        cancel::check();
        PolygonSet edge = boundary_rings_from_sides(mesh.nodes, sides.boundary);
        cancel::check();
        MeshShell shell = MeshShell::make(std::move(mesh.nodes), std::move(mesh.triangles), std::move(sides.wireframe),
                                          std::move(edge), std::move(mesh.labels), std::move(sides.corners));
        return {std::move(shell), std::move(mesh.values)};
    }
    // The rare drop of small islands: the survivors listed again, the small islands
    // dropped, and the sides grouped by node instead. Compacting the survivors of the
    // drop gives the same numbering as compacting them in the first place.
    std::vector<Triangle> tris;
    tris.reserve(kept);
    for (std::size_t k = 0; k < nt; ++k)
        if (fresh[k] != kNoIndex) tris.push_back(dt.triangles[k]);
    mesh = compact(drop_small_islands(tris), lattice, dt.input);
    dt = {};
    // The wireframe, the outline and the shell's corner table all read the sides of the
    // triangles: group them once.
    std::optional<SideTable> sides = SideTable::build(mesh.nodes.size(), mesh.triangles);
    if (!sides) {
        std::vector<WireEdge> wire = quad_wireframe(mesh.triangles, mesh.labels);
        PolygonSet edge = boundary_rings(mesh.nodes, mesh.triangles);
        MeshShell shell = MeshShell::make(std::move(mesh.nodes), std::move(mesh.triangles), std::move(wire),
                                          std::move(edge), std::move(mesh.labels));
        return {std::move(shell), std::move(mesh.values)};
    }
    std::vector<WireEdge> wire = quad_wireframe_from_sides(*sides, mesh.labels);
    PolygonSet edge = boundary_rings(mesh.nodes, *sides);
    auto corners = CornerTable::from_sides(*sides, mesh.triangles);
    sides.reset();
    MeshShell shell = MeshShell::make(std::move(mesh.nodes), std::move(mesh.triangles), std::move(wire),
                                      std::move(edge), std::move(mesh.labels), std::move(corners));
    return {std::move(shell), std::move(mesh.values)};
}

LatticeMesh triangulate_points(const PointSet& set, double max_link, std::optional<double> max_bridge,
                               std::uint64_t* distinct_points) {
    check_limits(max_link, max_bridge);
    topology::GridDetection d = topology::detect_grid(set, std::nullopt);
    if (distinct_points) *distinct_points = d.nodes.size();
    std::vector<OptLabel> labels;
    labels.reserve(d.labels.size());
    for (const NodeLabel& l : d.labels) {
        // The walk marks a node it never reached with the all-ones block.
        labels.push_back(l.block == kNoIndex ? OptLabel{} : OptLabel{l});
    }
    release(d.labels);  // copied into `labels`
    const LatticeNodes lattice{d.nodes, d.z, labels, d.stalled_frontier, d.azimuth, d.cell_i, d.cell_j};
    return triangulate_lattice(lattice, max_link, max_bridge);
}

std::string to_tri_surface_entry(double max_link, std::optional<double> max_bridge) {
    if (max_bridge)
        return fmt::format("points.to_tri_surface(max_link={}, max_bridge={})", fmt_num(max_link),
                           fmt_num(*max_bridge));
    return fmt::format("points.to_tri_surface(max_link={})", fmt_num(max_link));
}

}  // namespace revazuv::tri_surface

namespace revazuv {

TriSurface to_tri_surface(const PointSet& set, std::optional<double> max_link, std::optional<double> max_bridge,
                          std::uint64_t* distinct_points) {
    const double link = max_link.value_or(tri_surface::kDefaultMaxLink);
    tri_surface::LatticeMesh mesh = tri_surface::triangulate_points(set, link, max_bridge, distinct_points);
    TriSurface surface =
        TriSurface::from_shell(std::make_shared<const MeshShell>(std::move(mesh.shell)), std::move(mesh.values));
    surface.history = set.history.with_entry(tri_surface::to_tri_surface_entry(link, max_bridge));
    return surface;
}

}  // namespace revazuv
