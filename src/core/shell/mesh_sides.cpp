#include "core/shell/mesh_sides.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "core/shell/node_buckets.hpp"
#include "foundation/error.hpp"
#include "toolkit/foundation/cancel.hpp"

namespace revazuv {

namespace {

// The passes of sides_from_neighbours. When owned_neighbours is given (the vector the
// neighbours view), it is released once the corners are paired: the later passes read
// the pairs from the corner table instead. When owned_first_corners is given, its
// storage becomes the corner table's first corners instead of a copy.
AdjacentSides sides_impl(std::size_t node_count, std::span<const Triangle> triangles,
                         std::span<const std::array<std::uint32_t, 3>> neighbours, std::span<const OptLabel> labels,
                         std::span<const std::uint32_t> first_corners,
                         std::vector<std::array<std::uint32_t, 3>>* owned_neighbours,
                         std::vector<std::uint32_t>* owned_first_corners) {
    if (neighbours.size() != triangles.size() || triangles.size() > (std::uint64_t{kNoIndex} - 1) / 3)
        throw InternalError("mesh sides: one neighbour triple per triangle, within 32-bit corners");
    if (labels.size() != node_count) throw InternalError("mesh sides: one label per node");
    const bool find_corners = first_corners.empty();
    if (!find_corners && first_corners.size() != node_count)
        throw InternalError("mesh sides: one first corner per node");
    for (const Triangle& t : triangles)
        if (t[0] >= node_count || t[1] >= node_count || t[2] >= node_count)
            throw InternalError(fmt::format("mesh sides: triangle node outside {} nodes", node_count));
    AdjacentSides out;
    CornerTable& ct = out.corners;
    ct.opposite.assign(triangles.size() * 3, kNoIndex);
    if (find_corners)
        ct.vertex_corner.assign(node_count, kNoIndex);
    else if (owned_first_corners)
        ct.vertex_corner = std::move(*owned_first_corners);
    else
        ct.vertex_corner.assign(first_corners.begin(), first_corners.end());
    // Every side once: an outline side, or a shared one met from the lower-numbered of
    // its two triangles, which pairs the two corners facing it. Each is counted under
    // its smaller node for the wireframe's buckets (counts two slots up, as in
    // node_buckets::build).
    // 32-bit offsets: fewer than 3 * 2^32 / 3 sides, and half the cache footprint.
    std::vector<std::uint32_t> begin(node_count + 2, 0);
    // Node numbers within a triangle lie far apart (nodes are numbered by first use),
    // so the reads by node miss the near caches: they are prefetched a few triangles
    // ahead, as is the neighbour whose corners are paired.
    constexpr std::size_t kAhead = 12;
    // The passes poll the cancel check every 2^16 triangles or nodes: on a large mesh
    // each is a noticeable share of a triangulation.
    constexpr std::size_t kPoll = 0xffff;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        if ((t & kPoll) == 0) cancel::check();
        const Triangle& tri = triangles[t];
        if (t + kAhead < triangles.size()) {
            const Triangle& ahead = triangles[t + kAhead];
            for (int k = 0; k < 3; ++k) {
                if (find_corners) __builtin_prefetch(&ct.vertex_corner[ahead[k]], 1);
                __builtin_prefetch(&begin[std::size_t{ahead[k]} + 2], 1);
                const std::uint32_t o = neighbours[t + kAhead][k];
                if (o < triangles.size()) __builtin_prefetch(&neighbours[o]);
            }
        }
        for (int k = 0; k < 3; ++k) {
            if (find_corners) {
                std::uint32_t& first = ct.vertex_corner[tri[k]];
                if (first == kNoIndex) first = static_cast<std::uint32_t>(3 * t + k);
            }
            const std::uint32_t o = neighbours[t][k];
            const std::uint32_t a = tri[(k + 1) % 3], b = tri[(k + 2) % 3];
            if (o == kNoIndex) {
                // An outline side, directed as its triangle runs.
                out.boundary.push_back(std::uint64_t{a} << 32 | b);
            } else {
                if (o >= triangles.size()) throw InternalError("mesh sides: neighbour outside the triangles");
                // Each corner finds its partner itself (no branch on which triangle
                // comes first): the corner of o whose neighbour is t.
                const auto& back = neighbours[o];
                const unsigned k2 = unsigned{back[1] == t} + 2 * unsigned{back[2] == t};
                if (k2 > 2 || back[k2] != t) throw InternalError("mesh sides: neighbours do not name each other");
                ct.opposite[3 * t + k] = static_cast<std::uint32_t>(3 * o + k2);
            }
            // Counted once: as an outline side, or from the lower-numbered triangle.
            begin[std::size_t{std::min(a, b)} + 2] += o > t ? 1 : 0;
        }
    }
    // From here on the pairs are read from the corner table (the corner facing a side
    // names its partner's triangle as corner / 3), so the neighbours' memory is free
    // for the arrays below.
    if (owned_neighbours) {
        neighbours = {};
        std::vector<std::array<std::uint32_t, 3>>().swap(*owned_neighbours);
    }
    std::sort(out.boundary.begin(), out.boundary.end());
    // A side carried twice between nodes of one block one step apart in both i and j
    // is a cell diagonal, left out of the wireframe. That is decided here, walking the
    // triangles, whose nodes' labels sit close together in memory (nodes are numbered
    // by first use), rather than per bucket, where the far node's label is a scattered
    // read. The sides are bucketed by smaller node as (larger node << 32 | diagonal).
    for (std::size_t k = 2; k < begin.size(); ++k) begin[k] += begin[k - 1];
    std::unique_ptr<std::uint64_t[]> items(new std::uint64_t[std::size_t{begin.back()}]);
    const NodeLabel none{kNoIndex, 0, 0};
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        if ((t & kPoll) == 0) cancel::check();
        const Triangle& tri = triangles[t];
        if (t + kAhead < triangles.size()) {
            const Triangle& ahead = triangles[t + kAhead];
            for (int k = 0; k < 3; ++k) {
                __builtin_prefetch(&labels[ahead[k]]);
                __builtin_prefetch(&begin[std::size_t{ahead[k]} + 1], 1);
            }
        }
        const bool labelled[3] = {labels[tri[0]].has_value(), labels[tri[1]].has_value(), labels[tri[2]].has_value()};
        const NodeLabel* lab[3] = {labelled[0] ? &*labels[tri[0]] : &none, labelled[1] ? &*labels[tri[1]] : &none,
                                   labelled[2] ? &*labels[tri[2]] : &none};
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t across = ct.opposite[3 * t + k];
            const std::uint32_t o = across == kNoIndex ? kNoIndex : across / 3;
            if (o != kNoIndex && o < t) continue;
            const int ka = (k + 1) % 3, kb = (k + 2) % 3;
            const std::uint32_t a = tri[ka], b = tri[kb];
            const NodeLabel &la = *lab[ka], &lb = *lab[kb];
            const std::int64_t di = std::int64_t{la.i} - lb.i, dj = std::int64_t{la.j} - lb.j;
            const bool diagonal = (o != kNoIndex) & labelled[ka] & labelled[kb] & (la.block == lb.block) &
                                  ((di == 1) | (di == -1)) & ((dj == 1) | (dj == -1));
            items[begin[std::size_t{std::min(a, b)} + 1]++] = std::uint64_t{std::max(a, b)} << 32 | unsigned{diagonal};
        }
    }
    // Each side at most once per bucket, so the flag does not change the order. The
    // kept test is written without branches (diagonals and grid lines alternate
    // unpredictably): every side is written, and the end advances past the kept ones.
    out.wireframe.resize(begin[node_count]);
    WireEdge* end = out.wireframe.data();
    for (std::size_t a = 0; a < node_count; ++a) {
        if ((a & kPoll) == 0) cancel::check();
        const std::span<std::uint64_t> sides(items.get() + begin[a], items.get() + begin[a + 1]);
        node_buckets::sort_small(sides);
        for (const std::uint64_t s : sides) {
            *end = {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(s >> 32)};
            end += 1 - (s & 1);
        }
    }
    out.wireframe.resize(static_cast<std::size_t>(end - out.wireframe.data()));
    return out;
}

}  // namespace

AdjacentSides sides_from_neighbours(std::size_t node_count, std::span<const Triangle> triangles,
                                    std::span<const std::array<std::uint32_t, 3>> neighbours,
                                    std::span<const OptLabel> labels, std::span<const std::uint32_t> first_corners) {
    return sides_impl(node_count, triangles, neighbours, labels, first_corners, nullptr, nullptr);
}

AdjacentSides sides_from_neighbours(std::size_t node_count, std::span<const Triangle> triangles,
                                    std::vector<std::array<std::uint32_t, 3>>&& neighbours,
                                    std::span<const OptLabel> labels, std::vector<std::uint32_t>&& first_corners) {
    return sides_impl(node_count, triangles, neighbours, labels, first_corners, &neighbours,
                      first_corners.empty() ? nullptr : &first_corners);
}

}  // namespace revazuv
