// The side passes from a triangulation's adjacency against the same passes over the
// side table, on triangulations with triangles taken out here and there.
#include "core/shell/mesh_sides.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/shell/mesh_components.hpp"
#include "core/shell/side_table.hpp"
#include "core/shell/wireframe.hpp"
#include "foundation/error.hpp"
#include "geometry/delaunay.hpp"

namespace revazuv {
namespace {

struct Case {
    std::string name;
    std::vector<NodeXY> points;
    double drop;  // share of triangles taken out
};

TEST(MeshSides, MatchTheSideTablePasses) {
    std::vector<Case> cases;
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Case lattice{"lattice, a few triangles out", {}, 0.03};
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 50; ++i) lattice.points.push_back({double(i), double(j)});
    cases.push_back(lattice);
    Case holes = lattice;
    holes.name = "lattice, many triangles out";
    holes.drop = 0.4;
    cases.push_back(holes);
    Case scattered{"scattered", {}, 0.1};
    for (int k = 0; k < 3000; ++k) scattered.points.push_back({100 * u(rng), 100 * u(rng)});
    cases.push_back(scattered);
    cases.push_back({"whole", scattered.points, 0.0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const delaunay::VertexTriangulation dt = delaunay::triangulate_vertices(c.points, true);
        ASSERT_EQ(dt.neighbours.size(), dt.triangles.size());
        // Take triangles out; the neighbours of the rest are renumbered, the removed
        // ones become outline.
        std::vector<std::uint32_t> fresh(dt.triangles.size(), kNoIndex);
        std::vector<Triangle> tris;
        std::vector<std::uint32_t> from;
        for (std::uint32_t t = 0; t < dt.triangles.size(); ++t) {
            if (u(rng) < c.drop) continue;
            fresh[t] = static_cast<std::uint32_t>(tris.size());
            tris.push_back(dt.triangles[t]);
            from.push_back(t);
        }
        std::vector<std::array<std::uint32_t, 3>> neighbours;
        for (const std::uint32_t t : from) {
            std::array<std::uint32_t, 3> nb{};
            for (int k = 0; k < 3; ++k) nb[k] = dt.neighbours[t][k] == kNoIndex ? kNoIndex : fresh[dt.neighbours[t][k]];
            neighbours.push_back(nb);
        }
        // Labels: the lattice's (i, j) on most nodes, none on some, two blocks (the
        // cell diagonals between them stay in the wireframe).
        std::vector<OptLabel> labels(dt.positions.size());
        for (std::size_t v = 0; v < labels.size(); ++v)
            if (v % 7 != 3)
                labels[v] = NodeLabel{dt.positions[v][0] + dt.positions[v][1] < 40 ? 0u : 1u, int(dt.positions[v][0]),
                                      int(dt.positions[v][1])};
        const AdjacentSides fast = sides_from_neighbours(dt.positions.size(), tris, neighbours, labels);
        const auto table = SideTable::build(dt.positions.size(), tris);
        ASSERT_TRUE(table);
        EXPECT_EQ(fast.wireframe, quad_wireframe_from_sides(*table, labels));
        EXPECT_EQ(fast.boundary, table->boundary_sides());
        const CornerTable corners = std::get<CornerTable>(CornerTable::from_sides(*table, tris));
        EXPECT_EQ(fast.corners, corners);
        // The first corners handed in, as a caller that numbered the nodes has them.
        const AdjacentSides given =
            sides_from_neighbours(dt.positions.size(), tris, neighbours, labels, corners.vertex_corner);
        EXPECT_EQ(given.wireframe, fast.wireframe);
        EXPECT_EQ(given.boundary, fast.boundary);
        EXPECT_EQ(given.corners, corners);
        // Handed over, with and without first corners: the same sides, and the
        // neighbours' storage released.
        for (const bool with_corners : {false, true}) {
            auto handed = neighbours;
            std::vector<std::uint32_t> first = with_corners ? corners.vertex_corner : std::vector<std::uint32_t>{};
            const AdjacentSides owned =
                sides_from_neighbours(dt.positions.size(), tris, std::move(handed), labels, std::move(first));
            EXPECT_EQ(owned.wireframe, fast.wireframe);
            EXPECT_EQ(owned.boundary, fast.boundary);
            EXPECT_EQ(owned.corners, corners);
            EXPECT_EQ(handed.capacity(), 0u);
        }
        EXPECT_EQ(boundary_rings_from_sides(dt.positions, fast.boundary), boundary_rings(dt.positions, *table));
    }
}

TEST(MeshSides, AdjacencyThatDoesNotHoldTogetherIsAnInternalError) {
    const std::vector<Triangle> tris = {{0, 1, 2}, {2, 1, 3}};
    const std::vector<OptLabel> labels(4);
    using Nb = std::vector<std::array<std::uint32_t, 3>>;
    // The real adjacency first: triangle 1 lies across the side facing corner 0 of 0.
    EXPECT_NO_THROW(sides_from_neighbours(4, tris, Nb{{1, kNoIndex, kNoIndex}, {kNoIndex, kNoIndex, 0}}, labels));
    EXPECT_THROW(sides_from_neighbours(4, tris, Nb{{1, kNoIndex, kNoIndex}, {kNoIndex, kNoIndex, kNoIndex}}, labels),
                 InternalError);
    EXPECT_THROW(sides_from_neighbours(4, tris, Nb{{5, kNoIndex, kNoIndex}, {kNoIndex, kNoIndex, 0}}, labels),
                 InternalError);
    EXPECT_THROW(sides_from_neighbours(4, tris, Nb{{1, kNoIndex, kNoIndex}}, labels), InternalError);
    EXPECT_THROW(sides_from_neighbours(3, tris, Nb{{1, kNoIndex, kNoIndex}, {kNoIndex, kNoIndex, 0}}, labels),
                 InternalError);
    const std::vector<std::uint32_t> three_corners = {0, 1, 2};
    EXPECT_THROW(
        sides_from_neighbours(4, tris, Nb{{1, kNoIndex, kNoIndex}, {kNoIndex, kNoIndex, 0}}, labels, three_corners),
        InternalError);
}

}  // namespace
}  // namespace revazuv
