// Triangulated meshes from lattice-like point clouds: the nodes of a gridded surface
// exported as points, possibly cut by faults.
//
// The detected lattice (directions, cell sizes, per-node (block, i, j) labels and the
// node pairs the lattice walk refused to link) drives everything: the nodes are
// triangulated in lattice units, only triangles whose edges join lattice neighbours
// no longer than a limit survive, small islands are dropped, the used nodes are
// renumbered in order of first use and the outline is traced into rings. No node is
// moved.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/points/points.hpp"
#include "core/points/polygons.hpp"
#include "core/shell/mesh_shell.hpp"
#include "geometry/mesh_types.hpp"
#include "core/surface/tri_surface.hpp"

namespace revazuv::tri_surface {

// Longest lattice-neighbour edge kept by default, in cells.
inline constexpr double kDefaultMaxLink = 1.8;

// Throws GeometryInference unless sqrt(2) <= max_link < 2 and, when given, max_bridge
// is finite and at least max_link.
void check_limits(double max_link, std::optional<double> max_bridge);

// The Delaunay triangles of the positions, counter-clockwise, as indices into them.
// Throws GeometryInference "triangulation rejected a point: {reason}" ("NAN",
// "TooSmall", "TooLarge") and "triangulation produced no triangles (are the points
// collinear?)".
std::vector<Triangle> delaunay(std::span<const NodeXY> nodes);

// The Delaunay triangles the lattice triangulation starts from: the same as delaunay
// gives, except for the diagonal of exactly cocircular cells and the order, when the
// labels (one per node, or empty) give a lattice order (lattice_order.hpp) to insert
// the positions in: counter-clockwise, as indices into the positions, ordered by their
// node first along the lattice's rows. The curve's otherwise, as delaunay. Throws as
// delaunay.
std::vector<Triangle> lattice_delaunay(std::span<const NodeXY> nodes, std::span<const OptLabel> labels);

// Whether nodes a and b are lattice neighbours: always when no node is labelled
// (labels empty) or either has no label; otherwise same block and Chebyshev distance 1
// in (i, j), so a cell diagonal is adjacent and two nodes with equal (i, j) are not.
bool index_adjacent(std::span<const OptLabel> labels, std::uint64_t a, std::uint64_t b);

// The triangles of every island (triangles joined through shared nodes, a shared
// corner is enough) with more than 7 triangles, in their order; every triangle when
// no island is that large.
std::vector<Triangle> drop_small_islands(std::span<const Triangle> triangles);

// The detected lattice as the triangulation reads it.
struct LatticeNodes {
    std::span<const NodeXY> nodes;     // distinct positions
    std::span<const double> z;         // one value per node
    std::span<const OptLabel> labels;  // one per node, or empty when none is labelled
    std::span<const std::pair<std::uint64_t, std::uint64_t>> stalled_frontier;  // refused adjacencies
    double azimuth = 0;  // radians; column axis (cos, sin), row axis (-sin, cos)
    double step_i = 1;   // cell size along the column axis
    double step_j = 1;   // cell size along the row axis
};

// The used nodes renumbered by first use (triangles in order, corners a, b, c), with
// their values and labels (no label where the lattice has none), and the triangles
// rewritten with the new indices.
struct Compacted {
    std::vector<NodeXY> nodes;
    std::vector<double> values;
    std::vector<OptLabel> labels;
    std::vector<Triangle> triangles;
    // Whether drop_small_islands would drop some of the triangles: an island of at
    // most 7 triangles beside a larger one (found while renumbering).
    bool small_islands = false;
};
Compacted compact(std::span<const Triangle> triangles, const LatticeNodes& lattice);
// The same for triangles naming vertices that stand for lattice nodes source[v] (the
// triangulation's vertex numbering).
Compacted compact(std::span<const Triangle> triangles, const LatticeNodes& lattice,
                  std::span<const std::uint32_t> source);

// How far (in cells) an edge between two labelled lattice neighbours may differ from
// the offset of their labels and still be kept whatever its length. The walk labels a
// node only where it lay within its capture radius (0.42 of a step, wider on scattered
// clouds) of the place the lattice predicted, so each end of such an edge may sit about
// that far off its place: twice the base radius. A lattice jittered by a quarter cell
// in both axes has cell diagonals up to 2.1 cells long, beyond any max_link, yet their
// ends are lattice neighbours that deviate at most 0.71 cells from their offset.
inline constexpr double kLabelledSlack = 1.2;
// Whether nodes labelled a and b (both present) lie, du and dv apart in lattice units,
// within kLabelledSlack of the offset of their labels.
bool labelled_within_slack(const OptLabel& a, const OptLabel& b, double du, double dv) noexcept;

// Keeps the triangles whose three edges are acceptable: a lattice-neighbour edge that
// is no stalled pair and at most max_link cells long or, between labelled nodes, within
// kLabelledSlack of their labels' offset; or, when max_bridge is given, any edge at
// most max_bridge cells long. uv are the nodes in lattice units. Throws
// GeometryInference when nothing survives. Lists the index of every kept triangle in
// kept_from.
std::vector<Triangle> keep_lattice_triangles(std::span<const Triangle> triangles, std::span<const NodeXY> uv,
                                             std::span<const OptLabel> labels,
                                             std::span<const std::pair<std::uint64_t, std::uint64_t>> stalled,
                                             double max_link, std::optional<double> max_bridge,
                                             std::vector<std::uint32_t>& kept_from);

// The whole road from a detected lattice to a mesh shell and its node values: lattice
// units, Delaunay (the cells' triangles where cell_triangulation builds them, without a
// bridge; lattice_delaunay's triangles and order otherwise), edge filter, islands,
// compaction, quad wireframe, outline rings (boundary_rings), shell. The sides' partners come from the triangulation's
// adjacency (sides_from_neighbours) unless small islands were dropped.
// The limits must already be checked.
struct LatticeMesh {
    MeshShell shell;
    std::vector<double> values;
};
LatticeMesh triangulate_lattice(const LatticeNodes& lattice, double max_link, std::optional<double> max_bridge);

// A point set's nodes triangulated on the lattice that grid detection finds in them
// (no nominal cell): the limits are checked first, then detection runs and its errors
// pass through unchanged, then triangulate_lattice.
// `distinct_points`, when given, receives the number of distinct points detection saw.
LatticeMesh triangulate_points(const PointSet& set, double max_link, std::optional<double> max_bridge,
                               std::uint64_t* distinct_points = nullptr);

// "points.to_tri_surface(max_link={})", with ", max_bridge={}" when a bridge is given.
std::string to_tri_surface_entry(double max_link, std::optional<double> max_bridge);

}  // namespace revazuv::tri_surface

namespace revazuv {

// A point set's nodes as a triangulated surface, no point moved: triangulate_points
// with max_link defaulting to 1.8 cells, the shell shared by the surface, the node
// values as its primary layer, and the point set's history followed by
// to_tri_surface_entry. The point set is not changed; every refusal is a GeoError and
// no partial surface is returned.
// `distinct_points`, when given, receives the number of distinct points detection saw
// (those in a kept triangle are the surface's nodes).
TriSurface to_tri_surface(const PointSet& set, std::optional<double> max_link, std::optional<double> max_bridge,
                          std::uint64_t* distinct_points = nullptr);

}  // namespace revazuv
