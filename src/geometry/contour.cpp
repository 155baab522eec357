#include "geometry/contour.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "foundation/error.hpp"
#include "foundation/predicates.hpp"

namespace revazuv::contour {
namespace {

// The working state of one level. The anchors, segments and adjacency lists are
// sorted vectors rather than tree maps: they hold the same keys in the same order,
// so the walk (and therefore the output) is the one an ordered map would give.
template <class Key>
struct LevelState {
    std::vector<Key> anchors;  // sorted, unique
    std::vector<NodeXY> pos;   // position of anchors[k]: the first triangle and edge that reached it
    std::vector<std::pair<std::uint32_t, std::uint32_t>> segs;  // (a, b) anchor ids, a < b, sorted, unique
    std::vector<bool> removed;                                  // per segment: walked already
    // Adjacency in compressed rows: neighbours of anchor k are adj[off[k] .. off[k+1]),
    // ascending by anchor; each entry carries the segment joining the two.
    std::vector<std::uint64_t> off;
    struct Link {
        std::uint32_t nb;
        std::uint32_t seg;
    };
    std::vector<Link> adj;
    std::vector<std::uint64_t> cursor;  // first entry of each list not yet known to be walked

    // The first neighbour of k whose segment is still present. Walked segments never
    // come back, so the cursor only moves forward.
    std::optional<Link> next_available(std::uint32_t k) {
        std::uint64_t& c = cursor[k];
        const std::uint64_t end = off[k + 1];
        while (c < end && removed[adj[c].seg]) ++c;
        if (c == end) return std::nullopt;
        return adj[c];
    }

    // Walks from anchor s along still-present segments, removing each one it takes.
    Polyline chain(std::uint32_t s) {
        Polyline line;
        line.push_back(pos[s]);
        std::uint32_t cur = s;
        while (auto link = next_available(cur)) {
            removed[link->seg] = true;
            line.push_back(pos[link->nb]);
            cur = link->nb;
        }
        return line;
    }
};

// The crossing parameter where the plain quotient is NaN, which only infinite values
// (or differences that overflow) produce: an infinite end draws the crossing onto the
// finite end, the limit of the quotient; overflowing finite ends are interpolated at
// half scale; two infinite ends cross midway. Without this the crossing would have a
// NaN position inside an otherwise valid line.
double nan_free_t(double vp, double vq, double level) noexcept {
    if (std::isinf(vp) != std::isinf(vq)) return std::isinf(vp) ? 1.0 : 0.0;
    const double t = (0.5 * level - 0.5 * vp) / (0.5 * vq - 0.5 * vp);
    return std::isnan(t) ? 0.5 : t;
}

template <class Key>
struct ReachedAt {
    Key anchor;
    NodeXY pos;
};
using Reached = ReachedAt<Anchor>;

// Anchors are keyed by Anchor itself, or by a number that orders as the Anchor would
// (keys.node(n), keys.edge(p, q)): the walk depends on nothing but that order.
struct AnchorKeys {
    static Anchor node(std::uint32_t n) noexcept { return Anchor::node(n); }
    static Anchor edge(std::uint32_t p, std::uint32_t q) noexcept { return Anchor::edge(p, q); }
};

// The crossings of one triangle (nodes idx with values v, none NaN, in the mesh's
// order) with the level: each crossing reached is recorded in reach order, and the
// segment joining the two, when they differ. pos(n) is the position of node n.
template <class Key, class Keys, class Pos>
inline void cross_triangle(const std::uint32_t idx[3], const double v[3], double level, const Keys& keys,
                           const Pos& pos, std::vector<ReachedAt<Key>>& reached,
                           std::vector<std::pair<Key, Key>>& raw) {
    const bool above[3] = {v[0] >= level, v[1] >= level, v[2] >= level};
    const int n_above = int(above[0]) + int(above[1]) + int(above[2]);
    if (n_above == 0 || n_above == 3) return;

    Key found[2];
    int n = 0;
    for (int e = 0; e < 3; ++e) {
        const int p = e;
        const int q = (e + 1) % 3;
        if (above[p] == above[q]) continue;
        double t = (level - v[p]) / (v[q] - v[p]);
        if (std::isnan(t)) t = nan_free_t(v[p], v[q], level);
        ReachedAt<Key> r;
        if (t <= 0) {
            r.anchor = keys.node(idx[p]);
            r.pos = pos(idx[p]);
        } else if (t >= 1) {
            r.anchor = keys.node(idx[q]);
            r.pos = pos(idx[q]);
        } else {
            const NodeXY a = pos(idx[p]);
            const NodeXY b = pos(idx[q]);
            r.anchor = keys.edge(idx[p], idx[q]);
            r.pos = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
        }
        reached.push_back(r);
        found[n++] = r.anchor;
    }
    // One vertex differs from the other two, so exactly two edges cross.
    if (found[0] == found[1]) return;
    raw.emplace_back(std::min(found[0], found[1]), std::max(found[0], found[1]));
}

// The polylines from the crossings and segments of one level, as found.
template <class Key>
std::vector<Polyline> assemble_lines(std::vector<ReachedAt<Key>>& reached, std::vector<std::pair<Key, Key>>& raw) {
    if (raw.empty()) return {};
    // Segment and anchor ids are 32-bit; a level that needs more is beyond any mesh
    // whose node indices are 32-bit (two crossings per triangle).
    if (reached.size() >= kNoIndex) throw GeoError::out_of_range("contouring: too many crossings for one level");

    LevelState<Key> st;
    // Positions: the first reach of each anchor wins (stable sort keeps reach order).
    std::stable_sort(reached.begin(), reached.end(),
                     [](const ReachedAt<Key>& x, const ReachedAt<Key>& y) { return x.anchor < y.anchor; });
    st.anchors.reserve(reached.size());
    st.pos.reserve(reached.size());
    for (const ReachedAt<Key>& r : reached) {
        if (!st.anchors.empty() && st.anchors.back() == r.anchor) continue;
        st.anchors.push_back(r.anchor);
        st.pos.push_back(r.pos);
    }
    std::vector<ReachedAt<Key>>().swap(reached);  // (assigning {} would keep the storage)

    std::sort(raw.begin(), raw.end());
    raw.erase(std::unique(raw.begin(), raw.end()), raw.end());
    auto id_of = [&](const Key& a) {
        auto it = std::lower_bound(st.anchors.begin(), st.anchors.end(), a);
        if (it == st.anchors.end() || *it != a) throw InternalError("contouring: segment anchor without a position");
        return static_cast<std::uint32_t>(it - st.anchors.begin());
    };
    st.segs.reserve(raw.size());
    for (const auto& [a, b] : raw) st.segs.emplace_back(id_of(a), id_of(b));
    std::vector<std::pair<Key, Key>>().swap(raw);

    const std::size_t na = st.anchors.size();
    st.off.assign(na + 1, 0);
    for (const auto& [a, b] : st.segs) {
        ++st.off[a + 1];
        ++st.off[b + 1];
    }
    for (std::size_t k = 0; k < na; ++k) st.off[k + 1] += st.off[k];
    st.adj.resize(st.off[na]);
    std::vector<std::uint64_t> fill(st.off.begin(), st.off.end() - 1);
    for (std::uint32_t s = 0; s < st.segs.size(); ++s) {
        const auto [a, b] = st.segs[s];
        st.adj[fill[a]++] = {b, s};
        st.adj[fill[b]++] = {a, s};
    }
    for (std::size_t k = 0; k < na; ++k)
        std::sort(st.adj.begin() + static_cast<std::ptrdiff_t>(st.off[k]),
                  st.adj.begin() + static_cast<std::ptrdiff_t>(st.off[k + 1]),
                  [](const typename LevelState<Key>::Link& x, const typename LevelState<Key>::Link& y) {
                      return x.nb < y.nb;
                  });
    st.cursor.assign(st.off.begin(), st.off.end() - 1);
    st.removed.assign(st.segs.size(), false);

    std::vector<Polyline> out;
    // Open lines start at the anchors of odd degree, in anchor order (listed before
    // any walking).
    std::vector<std::uint32_t> starts;
    for (std::uint32_t k = 0; k < na; ++k)
        if ((st.off[k + 1] - st.off[k]) % 2 == 1) starts.push_back(k);
    for (std::uint32_t s : starts)
        while (st.next_available(s)) out.push_back(st.chain(s));
    // What remains are closed loops: start each at the first remaining segment.
    for (std::size_t g = 0; g < st.segs.size(); ++g)
        if (!st.removed[g]) out.push_back(st.chain(st.segs[g].first));

    std::erase_if(out, [](const Polyline& p) { return p.size() < 2; });
    return out;
}

}  // namespace

std::vector<Polyline> contour_one(std::span<const NodeXY> nodes, std::span<const Triangle> triangles,
                                  std::span<const double> values, double level) {
    const std::size_t limit = std::min(nodes.size(), values.size());
    std::vector<Reached> reached;                // every crossing in the order reached
    std::vector<std::pair<Anchor, Anchor>> raw;  // segments as found, first < second
    auto pos = [&](std::uint32_t n) { return nodes[n]; };
    for (const Triangle& tri : triangles) {
        const std::uint32_t idx[3] = {tri[0], tri[1], tri[2]};
        if (idx[0] >= limit || idx[1] >= limit || idx[2] >= limit)
            throw InternalError("contouring: triangle index outside the nodes or values");
        const double v[3] = {values[idx[0]], values[idx[1]], values[idx[2]]};
        if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2])) continue;
        cross_triangle(idx, v, level, AnchorKeys{}, pos, reached, raw);
    }
    return assemble_lines(reached, raw);
}

namespace {

// The anchors of a lattice mesh as numbers in Anchor order: node n is n; the edge
// from n to its right (n + 1), upper (n + ncol) and diagonal (n + ncol + 1) neighbour
// N + 3n, N + 3n + 1 and N + 3n + 2 (N nodes): every node before every edge, edges
// by lower then higher node, as Anchor orders them.
struct LatticeKeys {
    std::uint64_t ncol, nodes;
    std::uint64_t node(std::uint32_t n) const noexcept { return n; }
    std::uint64_t edge(std::uint32_t p, std::uint32_t q) const noexcept {
        const std::uint64_t lo = std::min(p, q), hi = std::max(p, q);
        const std::uint64_t side = hi - lo == 1 ? 0 : hi - lo == ncol ? 1 : 2;
        return nodes + 3 * lo + side;
    }
};

}  // namespace

std::vector<Polyline> contour_lattice_one(const LatticeMesh& mesh, double level) {
    const std::uint64_t ncol = mesh.ncol, nrow = mesh.nrow;
    if (ncol < 2 || nrow < 2) return {};
    if (ncol * nrow > std::uint64_t{kNoIndex}) throw InternalError("contouring: lattice nodes beyond 32-bit indices");
    std::vector<ReachedAt<std::uint64_t>> reached;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> raw;
    const LatticeKeys keys{ncol, ncol * nrow};
    const double* values = mesh.values;
    auto pos = [&](std::uint32_t n) { return mesh.position(n % ncol, n / ncol); };
    // The values lie column by column; the cells are taken row by row. A first pass
    // in storage order marks the cells whose corners are not all on one side of the
    // level (only those can cross it; a NaN corner counts as below, and a triangle
    // with one is skipped below), in a bitmap numbered in row order.
    const std::uint64_t cols = ncol - 1, rows = nrow - 1;
    std::vector<std::uint64_t> marked((cols * rows + 63) / 64, 0);
    for (std::uint64_t i = 0; i < cols; ++i) {
        const double* c0 = values + i * nrow;
        const double* c1 = c0 + nrow;
        for (std::uint64_t j = 0; j < rows; ++j) {
            const bool sa = c0[j] >= level, sb = c1[j] >= level, sc = c0[j + 1] >= level, sd = c1[j + 1] >= level;
            if (sa == sb && sb == sc && sc == sd) continue;
            const std::uint64_t cell = j * cols + i;
            marked[cell >> 6] |= std::uint64_t{1} << (cell & 63);
        }
    }
    // The marked cells in the mesh's order (rows outer, columns inner), each split into
    // (a, b, d) then (a, d, c) and each triangle made counter-clockwise as the mesh
    // shell makes it; a triangle crossing no level is the same in any order.
    for (std::uint64_t w = 0; w < marked.size(); ++w) {
        for (std::uint64_t bits = marked[w]; bits != 0; bits &= bits - 1) {
            const std::uint64_t cell = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
            const std::uint64_t j = cell / cols, i = cell % cols;
            const double va = values[i * nrow + j], vb = values[(i + 1) * nrow + j];
            const double vc = values[i * nrow + j + 1], vd = values[(i + 1) * nrow + j + 1];
            if (std::isnan(va) || std::isnan(vd)) continue;
            const auto a = static_cast<std::uint32_t>(j * ncol + i), b = a + 1;
            const auto c = static_cast<std::uint32_t>((j + 1) * ncol + i), d = c + 1;
            auto one = [&](std::uint32_t p, std::uint32_t q, std::uint32_t r, double vp, double vq, double vr) {
                if (std::isnan(vq) || std::isnan(vr)) return;
                const bool up = vp >= level, uq = vq >= level, ur = vr >= level;
                if (up == uq && uq == ur) return;
                const NodeXY pp = pos(p), pq = pos(q), pr = pos(r);
                if (predicates::orient2d(pp[0], pp[1], pq[0], pq[1], pr[0], pr[1]) < 0) {
                    const std::uint32_t idx[3] = {p, r, q};
                    const double v[3] = {vp, vr, vq};
                    cross_triangle(idx, v, level, keys, pos, reached, raw);
                } else {
                    const std::uint32_t idx[3] = {p, q, r};
                    const double v[3] = {vp, vq, vr};
                    cross_triangle(idx, v, level, keys, pos, reached, raw);
                }
            };
            one(a, b, d, va, vb, vd);
            one(a, d, c, va, vd, vc);
        }
    }
    return assemble_lines(reached, raw);
}

IsoLines contour_lattice(const LatticeMesh& mesh, std::span<const double> levels) {
    IsoLines out;
    out.reserve(levels.size());
    for (double level : levels) out.push_back({level, contour_lattice_one(mesh, level)});
    return out;
}

IsoLines contour_trimesh(std::span<const NodeXY> nodes, std::span<const Triangle> triangles,
                         std::span<const double> values, std::span<const double> levels) {
    IsoLines out;
    out.reserve(levels.size());
    for (double level : levels) out.push_back({level, contour_one(nodes, triangles, values, level)});
    return out;
}

void dp_recurse(std::span<const NodeXY> points, std::size_t first, std::size_t last, std::vector<bool>& keep,
                double tolerance) {
    // Spans still to examine. Each span is independent of the others, so the order in
    // which they are taken does not change the flags; a stack keeps deep lines safe.
    std::vector<std::pair<std::size_t, std::size_t>> todo;
    todo.emplace_back(first, last);
    while (!todo.empty()) {
        const auto [s, e] = todo.back();
        todo.pop_back();
        if (s + 1 >= e) continue;
        const NodeXY& a = points[s];
        const double dx = points[e][0] - a[0];
        const double dy = points[e][1] - a[1];
        const double c = dx * dx + dy * dy;
        const double root = std::sqrt(c);
        double best = -1;
        std::size_t at = s;
        for (std::size_t k = s + 1; k < e; ++k) {
            const double px = points[k][0] - a[0];
            const double py = points[k][1] - a[1];
            const double d = c <= 0 ? std::sqrt(px * px + py * py) : std::fabs(px * dy - py * dx) / root;
            if (d > best) {
                best = d;
                at = k;
            }
        }
        if (!(best > tolerance)) continue;
        keep[at] = true;
        todo.emplace_back(at, e);
        todo.emplace_back(s, at);
    }
}

Polyline dp_open(std::span<const NodeXY> line, double tolerance) {
    const std::size_t n = line.size();
    if (n <= 2) return Polyline(line.begin(), line.end());
    std::vector<bool> keep(n, false);
    keep[0] = true;
    keep[n - 1] = true;
    dp_recurse(line, 0, n - 1, keep, tolerance);
    Polyline out;
    for (std::size_t k = 0; k < n; ++k)
        if (keep[k]) out.push_back(line[k]);
    return out;
}

Polyline douglas_peucker(std::span<const NodeXY> line, double tolerance) {
    const std::size_t n = line.size();
    if (n <= 2 || !std::isfinite(tolerance) || !(tolerance > 0)) return Polyline(line.begin(), line.end());
    const NodeXY& first = line.front();
    const NodeXY& last = line.back();
    // != is true for NaN, so a line with a NaN end counts as open.
    if (first[0] != last[0] || first[1] != last[1]) return dp_open(line, tolerance);

    if (n < 5) return Polyline(line.begin(), line.end());
    std::size_t far = 1;
    double best = -1;
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const double dx = line[k][0] - first[0];
        const double dy = line[k][1] - first[1];
        const double d = dx * dx + dy * dy;
        if (d > best) {
            best = d;
            far = k;
        }
    }
    Polyline joined = dp_open(line.subspan(0, far + 1), tolerance);
    joined.pop_back();
    Polyline tail = dp_open(line.subspan(far), tolerance);
    joined.insert(joined.end(), tail.begin(), tail.end());
    if (joined.size() < 4) return Polyline(line.begin(), line.end());
    return joined;
}

}  // namespace revazuv::contour
