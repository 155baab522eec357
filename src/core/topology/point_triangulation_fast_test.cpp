// The lattice triangulation and the whole-mesh passes it uses (wireframe, outline,
// corner table) group triangle sides by node in linear time. These tests hold them
// to a plain reference built the obvious way (hash set, ordered maps, one global
// sort) on a table of clouds and meshes: every output, order included, must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/topology/cell_triangulation.hpp"
#include "core/topology/point_triangulation.hpp"
#include "core/topology/topology.hpp"
#include "core/shell/corner_table.hpp"
#include "core/shell/mesh_components.hpp"
#include "core/shell/wireframe.hpp"
#include "foundation/error.hpp"
#include "io/irap.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"
#include "testing/scale.hpp"

namespace revazuv::tri_surface {
namespace {

// ---------------------------------------------------------------------------------
// The reference: each step as plainly as it can be written.

std::vector<Triangle> ref_filter(std::span<const Triangle> tris, std::span<const NodeXY> uv,
                                 std::span<const OptLabel> labels,
                                 std::span<const std::pair<std::uint64_t, std::uint64_t>> stalled, double max_link,
                                 std::optional<double> max_bridge) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> refused;
    for (const auto& [a, b] : stalled) refused.insert({std::min(a, b), std::max(a, b)});
    auto ok = [&](std::uint32_t a, std::uint32_t b) {
        const double du = uv[a][0] - uv[b][0], dv = uv[a][1] - uv[b][1];
        const double d2 = du * du + dv * dv;
        const bool pair_refused = refused.contains({std::min(a, b), std::max(a, b)});
        const bool near =
            d2 <= max_link * max_link ||
            (!labels.empty() && labels[a] && labels[b] &&
             std::hypot(du - (labels[a]->i - labels[b]->i), dv - (labels[a]->j - labels[b]->j)) <= kLabelledSlack);
        if (!pair_refused && index_adjacent(labels, a, b) && near) return true;
        return max_bridge && d2 <= *max_bridge * *max_bridge;
    };
    std::vector<Triangle> kept;
    for (const Triangle& t : tris)
        if (ok(t[0], t[1]) && ok(t[1], t[2]) && ok(t[2], t[0])) kept.push_back(t);
    return kept;
}

std::vector<Triangle> ref_islands(std::span<const Triangle> tris) {
    std::map<std::uint32_t, std::uint32_t> parent;
    std::function<std::uint32_t(std::uint32_t)> find = [&](std::uint32_t x) {
        if (!parent.contains(x)) parent[x] = x;
        return parent[x] == x ? x : parent[x] = find(parent[x]);
    };
    for (const Triangle& t : tris) {
        parent[find(t[1])] = find(t[0]);
        parent[find(t[2])] = find(t[0]);
    }
    std::map<std::uint32_t, std::size_t> count;
    for (const Triangle& t : tris) ++count[find(t[0])];
    bool any_large = false;
    for (const auto& [root, c] : count) any_large |= c > 7;
    if (!any_large) return {tris.begin(), tris.end()};
    std::vector<Triangle> kept;
    for (const Triangle& t : tris)
        if (count[find(t[0])] > 7) kept.push_back(t);
    return kept;
}

Compacted ref_compact(std::span<const Triangle> tris, const LatticeNodes& l) {
    std::unordered_map<std::uint32_t, std::uint32_t> renumber;
    Compacted out;
    for (const Triangle& t : tris) {
        Triangle nt;
        for (int k = 0; k < 3; ++k) {
            auto [it, fresh] = renumber.try_emplace(t[k], static_cast<std::uint32_t>(out.nodes.size()));
            if (fresh) {
                out.nodes.push_back(l.nodes[t[k]]);
                out.values.push_back(l.z[t[k]]);
                out.labels.push_back(l.labels.empty() ? OptLabel{} : l.labels[t[k]]);
            }
            nt[k] = it->second;
        }
        out.triangles.push_back(nt);
    }
    return out;
}

std::map<WireEdge, std::uint32_t> ref_multiplicities(std::span<const Triangle> tris) {
    std::map<WireEdge, std::uint32_t> m;
    for (const Triangle& t : tris)
        for (int k = 0; k < 3; ++k) ++m[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}];
    return m;
}

std::vector<WireEdge> ref_quad_wireframe(std::span<const Triangle> tris, std::span<const OptLabel> labels) {
    std::vector<WireEdge> out;
    for (const auto& [e, mult] : ref_multiplicities(tris)) {
        const OptLabel &a = labels[e[0]], &b = labels[e[1]];
        const bool diagonal =
            mult == 2 && a && b && a->block == b->block && std::abs(a->i - b->i) == 1 && std::abs(a->j - b->j) == 1;
        if (!diagonal) out.push_back(e);
    }
    return out;
}

// The outline traced with an ordered map from node to its ascending successors, or the
// error text.
std::variant<PolygonSet, std::string> ref_rings(std::span<const NodeXY> nodes, std::span<const Triangle> tris) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> directed;
    for (const Triangle& t : tris)
        for (int k = 0; k < 3; ++k) directed.insert({t[k], t[(k + 1) % 3]});
    std::map<std::uint32_t, std::vector<std::uint32_t>> succ;
    for (const auto& [a, b] : directed)
        if (!directed.contains({b, a})) succ[a].push_back(b);
    if (succ.empty()) return std::string("geometry inference failed: triangulated surface has no boundary");
    RingList rings;
    for (;;) {
        auto it = std::find_if(succ.begin(), succ.end(), [](const auto& e) { return !e.second.empty(); });
        if (it == succ.end()) break;
        const std::uint32_t h = it->first;
        Ring ring{{nodes[h][0], nodes[h][1], 0}};
        std::uint32_t cur = h;
        for (;;) {
            auto s = succ.find(cur);
            if (s == succ.end() || s->second.empty())
                return std::string("geometry inference failed: triangulated surface boundary is not closed");
            const std::uint32_t next = s->second.back();
            s->second.pop_back();
            ring.push_back({nodes[next][0], nodes[next][1], 0});
            if (next == h) break;
            cur = next;
        }
        rings.push_back(std::move(ring));
    }
    return PolygonSet::from_rings(std::move(rings));
}

std::variant<CornerTable, std::string> ref_corners(std::uint64_t node_count, std::span<const Triangle> tris) {
    CornerTable t;
    t.opposite.assign(tris.size() * 3, kNoIndex);
    t.vertex_corner.assign(node_count, kNoIndex);
    std::map<WireEdge, std::vector<std::uint32_t>> facing;
    for (std::size_t ti = 0; ti < tris.size(); ++ti) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t node = tris[ti][k];
            if (node >= node_count)
                return "triangle " + std::to_string(ti) + " references node " + std::to_string(node) +
                       " outside the shell's " + std::to_string(node_count) + " nodes";
            const auto corner = static_cast<std::uint32_t>(3 * ti + k);
            if (t.vertex_corner[node] == kNoIndex) t.vertex_corner[node] = corner;
            const std::uint32_t p = tris[ti][(k + 1) % 3], q = tris[ti][(k + 2) % 3];
            facing[{std::min(p, q), std::max(p, q)}].push_back(corner);
        }
    }
    std::optional<std::pair<WireEdge, std::vector<std::uint32_t>>> worst;
    for (const auto& [side, corners] : facing) {
        if (corners.size() == 2) {
            t.opposite[corners[0]] = corners[1];
            t.opposite[corners[1]] = corners[0];
        } else if (corners.size() >= 3 && (!worst || corners[0] < worst->second[0])) {
            worst = {side, corners};
        }
    }
    if (worst)
        return "edge (" + std::to_string(worst->first[0]) + ", " + std::to_string(worst->first[1]) +
               ") is carried by " + std::to_string(worst->second.size()) +
               " triangles; a shell must be edge-manifold (at most two)";
    return t;
}

template <class F>
auto outcome(F&& f) -> std::variant<decltype(f()), std::string> {
    try {
        return f();
    } catch (const GeoError& e) {
        return std::string(e.what());
    }
}

// Two outcomes agree: the same value, or failures with the same message.
template <class T>
void expect_same_outcome(const std::variant<T, std::string>& a, const std::variant<T, std::string>& b) {
    ASSERT_EQ(a.index(), b.index());
    if (a.index() == 0)
        EXPECT_EQ(std::get<0>(a), std::get<0>(b));
    else
        EXPECT_EQ(std::get<1>(a), std::get<1>(b));
}

// The reference road from a detected lattice to the shell's parts and values.
struct RefMesh {
    Compacted mesh;
    std::vector<WireEdge> wire;
    PolygonSet edge;
    CornerTable corners;
};

RefMesh ref_triangulate(const LatticeNodes& l, double max_link, std::optional<double> max_bridge) {
    const double c = std::cos(l.azimuth), s = std::sin(l.azimuth);
    std::vector<NodeXY> uv;
    for (const NodeXY& p : l.nodes) uv.push_back({(c * p[0] + s * p[1]) / l.step_i, (-s * p[0] + c * p[1]) / l.step_j});
    // The Delaunay triangles: a scattered lattice's cells come in the cells' order
    // (their triangles are held to the builder's in cell_triangulation_test), anything
    // else in the builder's.
    std::vector<Triangle> delaunay_tris;
    if (auto cells = max_bridge ? std::nullopt : cell_triangulation(uv, l.labels)) {
        for (Triangle t : cells->triangles) {
            for (std::uint32_t& v : t) v = cells->input[v];
            delaunay_tris.push_back(t);
        }
    } else {
        delaunay_tris = lattice_delaunay(uv, l.labels);
    }
    std::vector<Triangle> tris = ref_filter(delaunay_tris, uv, l.labels, l.stalled_frontier, max_link, max_bridge);
    if (tris.empty())
        throw GeoError::geometry_inference("triangulation retained no triangles at the requested max_link");
    RefMesh r{ref_compact(ref_islands(tris), l), {}, {}, {}};
    std::vector<OptLabel> labels = r.mesh.labels;
    r.wire = ref_quad_wireframe(r.mesh.triangles, labels);
    auto rings = ref_rings(r.mesh.nodes, r.mesh.triangles);
    if (auto* e = std::get_if<std::string>(&rings)) throw GeoError::geometry_inference(e->substr(e->find(": ") + 2));
    r.edge = std::get<PolygonSet>(std::move(rings));
    r.corners = std::get<CornerTable>(ref_corners(r.mesh.nodes.size(), r.mesh.triangles));
    return r;
}

void expect_same(const LatticeMesh& fast, const RefMesh& ref) {
    const MeshShell& s = fast.shell;
    EXPECT_EQ(s.nodes(), ref.mesh.nodes);
    EXPECT_EQ(s.triangles(), ref.mesh.triangles);
    EXPECT_EQ(s.labels(), ref.mesh.labels);
    EXPECT_EQ(fast.values, ref.mesh.values);
    EXPECT_EQ(s.wireframe(), ref.wire);
    EXPECT_EQ(s.edge(), ref.edge);
    EXPECT_EQ(s.corners(), ref.corners);
}

// ---------------------------------------------------------------------------------
// Clouds

struct Cloud {
    std::string name;
    std::vector<NodeXY> nodes;
    std::vector<double> z;
    std::vector<OptLabel> labels;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stalled;
    double azimuth = 0.3;
    double step_i = 25.0;
    double step_j = 20.0;
    double max_link = kDefaultMaxLink;
    std::optional<double> max_bridge;

    LatticeNodes view() const { return {nodes, z, labels, stalled, azimuth, step_i, step_j}; }
};

// block(i, j): the node's block, -1 for no node, -2 for a node without a label.
Cloud lattice_cloud(std::string name, int ncol, int nrow, const std::function<int(int, int)>& block,
                    double shift_j_beyond = 1e9) {
    Cloud c;
    c.name = std::move(name);
    const double cs = std::cos(c.azimuth), sn = std::sin(c.azimuth);
    for (int j = 0; j < nrow; ++j) {
        for (int i = 0; i < ncol; ++i) {
            const int b = block(i, j);
            if (b == -1) continue;
            const double u = i * c.step_i, v = (j + (i > shift_j_beyond ? 0.3 : 0.0)) * c.step_j;
            c.nodes.push_back({4.5e5 + u * cs - v * sn, 6.7e6 + u * sn + v * cs});
            c.z.push_back(1000.0 + i + 100.0 * j);
            c.labels.push_back(b == -2 ? OptLabel{} : OptLabel{NodeLabel{static_cast<std::uint32_t>(b), i, j}});
        }
    }
    return c;
}

// A whole lattice whose nodes move by up to amp cells along both axes (the cells are
// built directly when they are clearly off a common circle), listed row by row or
// shuffled.
Cloud jittered_cloud(std::string name, int ncol, int nrow, double amp, std::uint64_t seed, bool shuffled = false) {
    Cloud c = lattice_cloud(std::move(name), ncol, nrow, [](int, int) { return 0; });
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jitter(-amp, amp);
    const double cs = std::cos(c.azimuth), sn = std::sin(c.azimuth);
    for (NodeXY& p : c.nodes) {
        const double du = jitter(rng) * c.step_i, dv = jitter(rng) * c.step_j;
        p = {p[0] + du * cs - dv * sn, p[1] + du * sn + dv * cs};
    }
    if (shuffled) {
        std::vector<std::size_t> order(c.nodes.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::shuffle(order.begin(), order.end(), rng);
        Cloud s = c;
        for (std::size_t k = 0; k < order.size(); ++k) {
            s.nodes[k] = c.nodes[order[k]];
            s.z[k] = c.z[order[k]];
            s.labels[k] = c.labels[order[k]];
        }
        return s;
    }
    return c;
}

std::vector<Cloud> clouds() {
    std::vector<Cloud> out;
    // Whole jittered lattices: every triangle kept, in the nodes' order or another;
    // then a few cells refused by stalled pairs (a row side, a column side, a
    // diagonal either way), which keeps the other triangles.
    out.push_back(jittered_cloud("jittered", 40, 30, 0.25, 3));
    out.push_back(jittered_cloud("jittered, shuffled", 23, 31, 0.2, 4, true));
    out.push_back(jittered_cloud("jittered, shortest link", 2, 9, 0.25, 5));
    out.back().max_link = std::sqrt(2.0);
    out.push_back(jittered_cloud("jittered, two rows", 9, 2, 0.25, 7, true));
    Cloud refused = jittered_cloud("jittered, stalled", 40, 30, 0.25, 6);
    for (const std::uint64_t v : {41ull, 300ull, 777ull})
        refused.stalled.insert(refused.stalled.end(), {{v, v + 1}, {v + 40, v}, {v, v + 41}, {v + 1, v + 40}});
    out.push_back(refused);
    out.push_back(lattice_cloud("lattice", 40, 30, [](int, int) { return 0; }));
    // Two fault blocks apart by a gap, the far one shifted along the trace; bridged.
    Cloud fault = lattice_cloud(
        "fault", 40, 30, [](int i, int) { return i < 18   ? 0
                                                 : i > 20 ? 1
                                                          : -1; }, 19);
    fault.max_bridge = 3.6;
    out.push_back(fault);
    Cloud fault_apart = fault;
    fault_apart.name = "fault without bridge";
    fault_apart.max_bridge.reset();
    out.push_back(fault_apart);
    // Holes of several shapes and a notch from the border.
    out.push_back(lattice_cloud("holes", 40, 30, [](int i, int j) {
        const bool hole = (i >= 5 && i <= 8 && j >= 5 && j <= 7) || (i == 20 && j == 15) ||
                          (std::abs(i - 30) + std::abs(j - 20) <= 3) || (i >= 12 && i <= 14 && j >= 26);
        return hole ? -1 : 0;
    }));
    // A large piece, a small island (dropped) and a mid-sized one (kept).
    out.push_back(lattice_cloud("islands", 40, 30, [](int i, int j) {
        if (i < 20) return 0;
        if (i >= 23 && i <= 24 && j >= 2 && j <= 4) return 0;    // 2 cells: 4 triangles
        if (i >= 28 && i <= 33 && j >= 10 && j <= 14) return 0;  // 20 cells
        return -1;
    }));
    // Only small islands: every triangle stays.
    out.push_back(lattice_cloud("small islands only", 12, 12, [](int i, int j) {
        return (i <= 1 && j <= 2) || (i >= 6 && i <= 7 && j >= 6 && j <= 7) ? 0 : -1;
    }));
    // Unlabelled nodes on a stripe, refused pairs across a line.
    Cloud stalled = lattice_cloud("stalled and unlabelled", 30, 25, [](int, int j) { return j == 20 ? -2 : 0; });
    for (std::uint64_t j = 0; j < 15; ++j) {
        const std::uint64_t a = j * 30 + 10, b = j * 30 + 11;
        stalled.stalled.push_back(j % 2 ? std::pair{a, b} : std::pair{b, a});
        stalled.stalled.push_back({a, b + 30});
    }
    stalled.stalled.push_back({5, 5'000'000'000ull});  // beyond the nodes: never an edge
    out.push_back(stalled);
    Cloud bridged_stalls = stalled;
    bridged_stalls.name = "stalled, bridged";
    bridged_stalls.max_bridge = 1.9;
    bridged_stalls.max_link = std::sqrt(2.0);
    out.push_back(bridged_stalls);
    // No labels at all: every pair is adjacent, only lengths count.
    Cloud bare = lattice_cloud("no labels", 25, 25, [](int i, int j) { return (i * 7 + j * 3) % 11 == 0 ? -1 : 0; });
    bare.labels.clear();
    out.push_back(bare);
    return out;
}

TEST(LatticeTriangulationFast, MatchesTheReferenceOnATableOfClouds) {
    for (const Cloud& c : clouds()) {
        SCOPED_TRACE(c.name);
        const auto fast = outcome([&] { return triangulate_lattice(c.view(), c.max_link, c.max_bridge); });
        const auto ref = outcome([&] { return ref_triangulate(c.view(), c.max_link, c.max_bridge); });
        ASSERT_EQ(fast.index(), ref.index());
        if (fast.index() == 1) {
            EXPECT_EQ(std::get<1>(fast), std::get<1>(ref));
            continue;
        }
        expect_same(std::get<0>(fast), std::get<0>(ref));
    }
}

// The points road: detection, then the same comparison, and the surface's values and
// history.
void expect_points_road(const PointSet& set, double max_link, std::optional<double> max_bridge) {
    const topology::GridDetection d = topology::detect_grid(set, std::nullopt);
    std::vector<OptLabel> labels;
    for (const NodeLabel& l : d.labels) labels.push_back(l.block == kNoIndex ? OptLabel{} : OptLabel{l});
    const LatticeNodes lattice{d.nodes, d.z, labels, d.stalled_frontier, d.azimuth, d.cell_i, d.cell_j};
    const RefMesh ref = ref_triangulate(lattice, max_link, max_bridge);
    const TriSurface surf = to_tri_surface(set, max_link, max_bridge);
    expect_same(LatticeMesh{*surf.shell, surf.values}, ref);
    std::vector<std::string> history = set.history.entries();
    history.push_back(to_tri_surface_entry(max_link, max_bridge));
    EXPECT_EQ(surf.history.entries(), history);
}

TEST(LatticeTriangulationFast, PointsRoadMatchesOnTheRealRotatedGrid) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const SurfaceData grid = irap::load_irap_classic(path);
    const Lattice& g = grid.geometry;
    // The whole grid in the release run; under the sanitizers a 120 x 100 window that
    // the fault gap below crosses.
    const std::uint64_t i0 = test_support::full_or_small<std::uint64_t>(0, 240),
                        i1 = test_support::full_or_small<std::uint64_t>(g.ncol, 360),
                        j0 = test_support::full_or_small<std::uint64_t>(0, 150),
                        j1 = test_support::full_or_small<std::uint64_t>(g.nrow, 250);
    std::vector<Point3> pts;
    for (std::uint64_t j = j0; j < j1; ++j)
        for (std::uint64_t i = i0; i < i1; ++i)
            if (!std::isnan(grid.values(i, j))) {
                const auto [x, y] = g.node_xy(i, j);
                pts.push_back({x, y, grid.values(i, j)});
            }
    expect_points_road(PointSet::from_coords(pts), kDefaultMaxLink, std::nullopt);
    // Cut by a fault: a gap three nodes wide across the grid, bridged.
    std::vector<Point3> cut;
    for (std::uint64_t j = j0; j < j1; ++j)
        for (std::uint64_t i = i0; i < i1; ++i) {
            const double d = double(i) - 250.0 - 0.3 * double(j);
            if (!std::isnan(grid.values(i, j)) && std::abs(d) >= 1.5) {
                const auto [x, y] = g.node_xy(i, j);
                cut.push_back({x, y, grid.values(i, j)});
            }
        }
    expect_points_road(PointSet::from_coords(cut), 1.6, 4.5);
}

// The Delaunay core keeps its face order: on the real rotated grid, read in cell
// units, its triangles and their order match a fingerprint taken from the
// straightforward builder (bit-by-bit curve, comparison sort, one exact predicate
// call per test), whole and cut by a fault gap.
TEST(LatticeTriangulationFast, DelaunayFaceOrderOnTheRealRotatedGrid) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const SurfaceData grid = irap::load_irap_classic(path);
    const Lattice& g = grid.geometry;
    const double a = g.rotation * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    std::vector<NodeXY> whole, cut;
    for (std::uint64_t j = 0; j < g.nrow; ++j)
        for (std::uint64_t i = 0; i < g.ncol; ++i) {
            if (std::isnan(grid.values(i, j))) continue;
            const auto [x, y] = g.node_xy(i, j);
            const NodeXY uv{(c * x + s * y) / g.xinc, (-s * x + c * y) / g.yinc};
            whole.push_back(uv);
            if (std::abs(double(i) - 250.0 - 0.3 * double(j)) >= 1.5) cut.push_back(uv);
        }
    const auto fingerprint = [](const std::vector<Triangle>& tris) {
        std::uint64_t h = 1469598103934665603ULL;
        for (const Triangle& t : tris)
            for (const std::uint32_t v : t) h = (h ^ v) * 1099511628211ULL;
        return h ^ tris.size();
    };
    EXPECT_EQ(fingerprint(delaunay(whole)), 13035447229579598087ULL);
    EXPECT_EQ(fingerprint(delaunay(cut)), 7120161454454955572ULL);
}

TEST(LatticeTriangulationFast, PointsRoadMatchesOnAJitteredCloud) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> jitter(-0.04, 0.04);
    std::vector<Point3> pts;
    for (int j = 0; j < 60; ++j)
        for (int i = 0; i < 70; ++i)
            if ((i - 35) * (i - 35) + (j - 30) * (j - 30) > 36)
                pts.push_back({1000 + 10 * (i + jitter(rng)), 2000 + 10 * (j + jitter(rng)), double(i * j)});
    expect_points_road(PointSet::from_coords(pts), kDefaultMaxLink, std::nullopt);
}

// A scattered cloud: detection finds many small blocks and the filter drops most
// triangles, leaving islands of every size (the drop of small islands); bridged, most
// triangles survive in one piece and the adjacency is renamed around the dropped ones.
TEST(LatticeTriangulationFast, PointsRoadMatchesOnAScatteredCloud) {
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> u(0.0, 500.0);
    std::vector<Point3> pts;
    for (int k = 0; k < 2500; ++k) {
        const double x = u(rng), y = u(rng);
        pts.push_back({x, y, x - 0.5 * y});
    }
    const PointSet set = PointSet::from_coords(pts);
    expect_points_road(set, kDefaultMaxLink, std::nullopt);
    expect_points_road(set, kDefaultMaxLink, 3.0);
}

// ---------------------------------------------------------------------------------
// The whole-mesh passes on meshes that are no triangulation: repeated and
// reversed triangles, over-carried sides, a crowded fan, sparse node numbers.

struct Mesh {
    std::string name;
    std::vector<Triangle> tris;
};

std::vector<Mesh> meshes() {
    std::vector<Mesh> out;
    out.push_back({"empty", {}});
    out.push_back({"one", {{0, 1, 2}}});
    out.push_back({"two sharing a side", {{0, 1, 2}, {2, 1, 3}}});
    out.push_back({"same orientation on a shared side", {{0, 1, 2}, {1, 2, 3}}});
    out.push_back({"repeated triangle", {{0, 1, 2}, {0, 1, 2}, {2, 1, 3}}});
    out.push_back({"side carried thrice", {{4, 5, 6}, {0, 1, 2}, {2, 1, 3}, {1, 2, 4}, {5, 4, 7}, {4, 5, 8}}});
    out.push_back({"degenerate", {{0, 0, 1}, {1, 2, 3}}});
    Mesh fan{"crowded fan", {}};
    for (std::uint32_t k = 1; k <= 60; ++k) fan.tris.push_back({0, k, k % 60 + 1});
    out.push_back(fan);
    Mesh open_fan{"open fan, shuffled", {}};
    for (std::uint32_t k = 1; k < 40; ++k) open_fan.tris.push_back({(k * 17) % 41 + 1, 0, (k * 17) % 41 + 2});
    out.push_back(open_fan);
    out.push_back({"sparse nodes", {{3, 4'000'000'000u, 9}, {9, 4'000'000'000u, 70'000'000}}});
    // Too sparse for bucketing yet small enough for labels: the sorting roads, with a
    // cell diagonal (4000, 4008) to leave out of the wireframe.
    out.push_back({"spread nodes", {{4000, 4001, 4008}, {4000, 4008, 4007}, {3, 4001, 4000}}});
    // A strip of quads, corners reused out of order.
    Mesh strip{"strip", {}};
    for (std::uint32_t k = 0; k < 30; ++k) {
        const std::uint32_t a = (k * 7) % 31;
        strip.tris.push_back({a, a + 31, a + 1});
        strip.tris.push_back({a + 1, a + 31, a + 32});
    }
    out.push_back(strip);
    return out;
}

TEST(MeshPassesFast, MatchTheReferenceOnATableOfMeshes) {
    for (const Mesh& m : meshes()) {
        SCOPED_TRACE(m.name);
        std::uint32_t top = 0;
        for (const Triangle& t : m.tris) top = std::max({top, t[0], t[1], t[2]});
        const std::map<WireEdge, std::uint32_t> mult = ref_multiplicities(m.tris);
        EXPECT_EQ(edge_multiplicities(m.tris),
                  (std::vector<std::pair<WireEdge, std::uint32_t>>(mult.begin(), mult.end())));
        if (top > 100'000) continue;  // positions and corner tables for the dense meshes only
        std::vector<NodeXY> nodes;
        std::vector<OptLabel> labels;
        for (std::uint32_t k = 0; k <= top; ++k) {
            nodes.push_back({double(k % 7), double(k / 7) + 0.5 * k});
            labels.push_back(k % 5 == 4 ? OptLabel{} : OptLabel{NodeLabel{k % 2, int(k % 7), int(k / 7)}});
        }
        EXPECT_EQ(quad_wireframe(m.tris, labels), ref_quad_wireframe(m.tris, labels));
        const auto rings = outcome([&] { return boundary_rings(nodes, m.tris); });
        expect_same_outcome(rings, ref_rings(nodes, m.tris));
        for (const std::uint64_t count : {std::uint64_t{top} + 1, std::uint64_t{top}}) {
            expect_same_outcome(CornerTable::build(count, m.tris), ref_corners(count, m.tris));
        }
    }
}

}  // namespace
}  // namespace revazuv::tri_surface
