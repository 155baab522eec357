// Display products of one value lane of a surface: iso-lines at chosen levels
// (optionally simplified) and the viewer's value layer (a triangle mesh with one
// value per node and the lane's value range).
//
// Every surface kind presents its lane as values on the nodes of a mesh shell, so
// the pieces here serve all of them: level choice, the simplification pass, the
// transfer of a grid onto a labelled mesh and the (optionally coarse) layer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/contour.hpp"
#include "core/shell/mesh_shell.hpp"
#include "geometry/mesh_types.hpp"
#include "toolkit/foundation/array2d.hpp"

namespace revazuv {

struct Surface;
class StructuredShell;

// The viewer layer of one lane.
struct ValueLayer {
    std::string name;  // the lane's name; "values" for the primary layer
    std::vector<NodeXY> nodes;
    std::vector<Triangle> triangles;
    std::vector<double> values;  // one per node of `nodes`
    // Minimum and maximum of the finite values of the lane at full resolution (also
    // for a coarse layer); both NaN when it has none.
    std::array<double, 2> range{};

    bool operator==(const ValueLayer&) const = default;
};

// Most levels an interval may ask for; more is refused before anything is allocated.
inline constexpr std::uint64_t kMaxIsoLevels = 100000;

// The levels to contour. Explicit levels are the answer as given (order, duplicates
// and NaN kept; the interval is then ignored). Otherwise the interval must be given
// (OutOfRange "iso_lines: provide an interval or explicit levels") and be finite and
// positive (OutOfRange "iso-line interval must be a finite positive number, got {}");
// the levels are then aligned_levels over the finite values, or none when there is
// no finite value.
std::vector<double> resolve_levels(std::span<const double> values, std::optional<double> interval,
                                   std::optional<std::vector<double>> levels);

// Every multiple k * interval from ceil((min - margin) / interval) to
// floor((max + margin) / interval), margin = max(interval, |max|, |min|) * 1e-9,
// each computed as one product. OutOfRange when that is more than kMaxIsoLevels.
// min and max are finite, interval finite and positive.
std::vector<double> aligned_levels(double min, double max, double interval);

// Every polyline replaced by its Douglas-Peucker simplification; unchanged without a
// tolerance.
IsoLines simplify_iso_lines(IsoLines lines, std::optional<double> tolerance);

// The grid value [i, j] at every mesh node labelled (block, i, j); NaN at unlabelled
// nodes. The block is not used. A label outside the grid is a broken invariant.
std::vector<double> grid_lane_on_mesh(const MeshShell& shell, const Array2D<double>& grid);

// The layer of a lane given per node at full resolution. A stride above 1 takes the
// coarse lattice of the labelled mesh (its values picked from the full list); no
// stride, 0 or 1 gives the full mesh. The range always covers the full list.
ValueLayer build_layer_strided(const MeshShell& shell, std::string name, std::vector<double> values,
                               std::optional<std::uint64_t> stride);

// The regular surface's entry points. Both give what the quad-split mesh of the
// lattice would give (its error passes through: a lattice of one column or one row
// has no cell), with the lane picked (no name: the primary values, named "values"; a
// missing lane is GeoError::NotFound "no attribute layer '{}'") and carried onto the
// mesh; but they read the lattice directly (contour::contour_lattice, the strided
// nodes only), building no mesh, unless a node position could be non-finite or the
// shell would refuse the lattice.
ValueLayer value_layer(const Surface& surface, std::optional<std::string_view> attr,
                       std::optional<std::uint64_t> stride);
IsoLines iso_lines(const Surface& surface, std::optional<double> interval, std::optional<std::vector<double>> levels,
                   std::optional<std::string_view> attr, std::optional<double> simplify);
// The same through the full-resolution mesh shell: the reference the direct paths
// are tested against.
ValueLayer value_layer_via_mesh_shell(const Surface& surface, std::optional<std::string_view> attr,
                                      std::optional<std::uint64_t> stride);
IsoLines iso_lines_via_mesh_shell(const Surface& surface, std::optional<double> interval,
                                  std::optional<std::vector<double>> levels, std::optional<std::string_view> attr,
                                  std::optional<double> simplify);

// The structured surface's display products read the shell's node arrays as a
// lattice when the shell's mesh would hold every node (all present; at least two
// columns and rows; within the mesh's size limits): the same layer and lines as
// through StructuredShell::to_mesh_shell, to the bit, without building the mesh.
bool shell_serves_as_mesh(const StructuredShell& shell);
// The layer of a lane grid (the shell's shape) on such a shell; a stride above 1
// keeps every stride-th column of every stride-th row.
ValueLayer shell_value_layer(const StructuredShell& shell, const Array2D<double>& grid, std::string label,
                             std::optional<std::uint64_t> stride);
// The iso-lines of a lane grid on such a shell at the given levels.
IsoLines shell_iso_lines(const StructuredShell& shell, const Array2D<double>& grid, std::span<const double> levels,
                         std::optional<double> simplify);

// Smallest and largest finite value; (NaN, NaN) when there is none.
std::array<double, 2> finite_range(std::span<const double> values) noexcept;

}  // namespace revazuv
