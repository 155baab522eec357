// The planar support of a structured mesh surface: explicit XY per (i, j) node, so
// the lattice may be curvilinear; absent nodes are NaN. Carries an optional nominal
// regular geometry (metadata only) and an edge polygon. Immutable once built.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/points/polygons.hpp"
#include "core/shell/mesh_shell.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "io/serial.hpp"
#include "toolkit/foundation/array2d.hpp"

namespace revazuv {

// The persisted form of a structured shell. Record: ncol u64, nrow u64, x and y as
// dense 2-D arrays, the optional nominal geometry, the edge's polygon-set record.
struct StructuredShellData {
    std::uint64_t ncol = 0;
    std::uint64_t nrow = 0;
    Array2D<double> x;
    Array2D<double> y;
    std::optional<Lattice> nominal_geometry;
    PolygonSet edge;

    void encode(serial::Encoder& e) const;
    static StructuredShellData decode(serial::Decoder& d);
};

class StructuredShell {
public:
    // GeometryMismatch "StructuredShell::new: shape must be non-empty" when x has a zero
    // dimension, "StructuredShell::new: x/y shapes differ: x=(a, b), y=(c, d)" when the
    // shapes differ. The nominal geometry is not compared with the nodes.
    static StructuredShell make(Array2D<double> x, Array2D<double> y, std::optional<Lattice> nominal_geometry,
                                PolygonSet edge);
    // From a stored record; its ncol and nrow must match the arrays.
    static StructuredShell try_from(StructuredShellData data);

    std::uint64_t ncol() const noexcept { return ncol_; }
    std::uint64_t nrow() const noexcept { return nrow_; }
    const Array2D<double>& x() const noexcept { return x_; }
    const Array2D<double>& y() const noexcept { return y_; }
    const std::optional<Lattice>& nominal_geometry() const noexcept { return nominal_; }
    const PolygonSet& edge() const noexcept { return edge_; }

    // (x, y) of node (i, j), NaN for an absent node; OutOfRange outside the shape.
    std::pair<double, double> node_xy(std::uint64_t i, std::uint64_t j) const;
    // (xmin, ymin, xmax, ymax) over present nodes; four NaN when none is present.
    std::array<double, 4> bbox() const noexcept;
    // The regular lattice through the present nodes, from their (i, j) indices.
    Lattice infer_grid(double tolerance) const;
    // One mesh node per present node (labelled block 0, i, j; rows outer), two
    // counter-clockwise triangles per complete cell, the quad-dominant wireframe and a
    // copy of the edge.
    MeshShell to_mesh_shell() const;

    void encode(serial::Encoder& e) const;

    bool operator==(const StructuredShell&) const = default;

private:
    StructuredShell() = default;
    std::uint64_t ncol_ = 0;
    std::uint64_t nrow_ = 0;
    Array2D<double> x_;
    Array2D<double> y_;
    std::optional<Lattice> nominal_;
    PolygonSet edge_;
};

// The lattice as a structured shell: every node at its lattice position, the
// geometry as the nominal geometry, its outline as the edge. A geometry without
// nodes (0 columns or rows) is refused with GeometryMismatch
// "grid geometry has no nodes (ncol={}, nrow={})".
StructuredShell to_structured_shell(const Lattice& geometry);
// The refusals of to_structured_shell that its counts alone decide: no nodes, or more
// nodes than two coordinate arrays can hold (GeometryMismatch).
void check_lattice_nodes(const Lattice& geometry);
// GeoError::GeometryInference "structured shell has no complete cell to triangulate"
// when the lattice has fewer than two columns or rows (none included).
void require_lattice_cell(const Lattice& geometry);
// to_structured_shell, then StructuredShell::to_mesh_shell; a lattice without a cell
// (fewer than two columns or rows, none included) is refused by require_lattice_cell
// before any node is built.
MeshShell to_mesh_shell(const Lattice& geometry);

}  // namespace revazuv
