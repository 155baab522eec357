// The undirected sides of a triangle list with the corners facing them, grouped in
// linear time. One table serves the three whole-mesh passes a new shell needs (the
// side multiplicities of the wireframe, the outline's boundary sides and the corner
// table), so a mesh built from a triangulation groups its sides once.
//
// Design notes and the measurements behind them: docs/design/mesh_sides.md.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/shell/node_buckets.hpp"
#include "geometry/mesh_types.hpp"

namespace revazuv {

class SideTable {
public:
    // The table of the triangles over node_count nodes, or none when it cannot be
    // built: a corner index at or beyond node_count, or more corners than 32-bit corner
    // numbers hold.
    static std::optional<SideTable> build(std::size_t node_count, std::span<const Triangle> triangles);
    // The table over the nodes up to the largest the triangles name, or none when those
    // numbers are too sparse for bucketing (node_buckets::dense_enough) or the table
    // cannot be built: the caller then takes its sorting road, which gives the same result.
    static std::optional<SideTable> for_triangles(std::span<const Triangle> triangles);

    // Node a's sides (a, b) with a <= b, each entry b << 32 | corner for a corner
    // facing that side (the corner opposite it in its triangle), ascending: by b, then
    // by corner.
    std::span<const std::uint64_t> sides_of(std::size_t a) const noexcept { return facing_.bucket(a); }
    std::size_t node_count() const noexcept { return facing_.node_count(); }

    // The number of corner entries: three per triangle.
    std::size_t side_count() const noexcept { return facing_.size(); }

    // Calls f(a, b, count) for every side [a, b] (a <= b) with the number of triangles
    // carrying it, ascending by (a, b).
    template <class F>
    void for_each_side(F&& f) const {
        for (std::size_t a = 0; a < node_count(); ++a) {
            const std::span<const std::uint64_t> sides = sides_of(a);
            for (std::size_t k = 0; k < sides.size();) {
                const std::uint64_t b = sides[k] >> 32;
                std::size_t m = k + 1;
                while (m < sides.size() && sides[m] >> 32 == b) ++m;
                f(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(m - k));
                k = m;
            }
        }
    }

    // Every side as [min, max] with the number of triangles carrying it, ascending.
    std::vector<std::pair<WireEdge, std::uint32_t>> multiplicities() const;

    // Every directed side a -> b (a triangle's corners in order) whose reverse b -> a no
    // triangle has, each once, ascending by (a, b), packed as a << 32 | b.
    std::vector<std::uint64_t> boundary_sides() const;

private:
    // build without its checks, for triangles known to fit them.
    static SideTable build_unchecked(std::size_t node_count, std::span<const Triangle> triangles);
    node_buckets::Buckets<std::uint64_t> facing_;
    // Bit c: corner c faces its side from the side's smaller node to its larger one
    // (the triangle runs a -> b along it). A small array the outline reads instead of
    // the triangles.
    std::vector<std::uint64_t> ascending_;
};

}  // namespace revazuv
