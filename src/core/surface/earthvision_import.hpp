// Placing the nodes of an EarthVision ASCII grid on a curvilinear (column, row)
// mesh: by their own column/row fields, or in file order by the Grid_size directive.
// Nothing is resampled and null nodes keep their place (value NaN).
#pragma once

#include <cstdint>
#include <string_view>

#include "io/earthvision.hpp"
#include "toolkit/foundation/array2d.hpp"

namespace revazuv {

// Node x, y and value arrays of shape (ncol, nrow), indexed [column, row]. A position
// that no node reaches is NaN in all three.
struct EarthVisionMesh {
    Array2D<double> x;
    Array2D<double> y;
    Array2D<double> z;
};

namespace earthvision {

// The index a column or row field stands for. The field must be finite, not below
// zero and whole up to 1e-9 above an integer (the index is then the value truncated);
// otherwise GeoError::GeometryInference "EarthVision {name} index must be a finite
// non-negative integer, got {value}". A value that no unsigned 64-bit index holds
// (2^64 or more) is GeoError::GeometryInference "EarthVision {name} index exceeds
// platform range: {value}".
std::uint64_t earthvision_index(std::string_view name, double value);

// The mesh of the grid's nodes. Every node carries both a column and a row field:
// the mesh spans the smallest to the largest index on each axis (a Grid_size, when
// present, must equal that span). No node carries either field: node k goes to
// column k mod gc, row k div gc of the Grid_size (gc, gr), whose product must equal
// the node count. Two nodes on one position, a mixture of indexed and unindexed
// nodes, no nodes, and an index span too large to hold for the file's node count
// are refused. Every refusal is a GeoError (GeometryInference or GeometryMismatch).
EarthVisionMesh place_nodes(const EarthVisionGridData& grid);

// Most mesh positions an index span may cover for a file of `nodes` nodes: the
// padding rule shared by the grid readers (grid_bounds::max_padded_nodes), so the
// mesh grows with the data, within the node budget.
std::uint64_t max_mesh_positions(std::uint64_t nodes) noexcept;

}  // namespace earthvision
}  // namespace revazuv
