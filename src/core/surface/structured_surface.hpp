// The structured mesh surface: one value per node of a curvilinear (column, row)
// mesh whose nodes each carry their own world x and y (a shared, immutable
// StructuredShell), optional metadata for those primary values, named attribute
// lanes of the same shape, and an operation history.
//
// A surface is a plain value whose copies share the shell and copy everything else.
// The fields are open so that persistence and the kind lifts can rebuild a surface
// exactly; every operation here keeps the invariants: the shell is set, values and
// every lane are shaped (ncol, nrow) of the shell, every lane's metadata is valid
// with its id equal to the lane name, and the finite values of categorical layers
// are whole numbers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/surface/attribute.hpp"
#include "core/surface/intersection.hpp"
#include "core/points/points.hpp"
#include "core/points/polygons.hpp"
#include "core/shell/structured_shell.hpp"
#include "core/surface/surface_lanes.hpp"
#include "core/surface/value_layer.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "foundation/history.hpp"
#include "foundation/ordered_map.hpp"
#include "toolkit/stats/descriptive.hpp"
#include "toolkit/container/format.hpp"
#include "toolkit/foundation/array2d.hpp"

namespace revazuv {

class TriSurface;

class StructuredMeshSurface : public IntersectableSurface,
                              public HasHistory,
                              public SurfaceLanes<StructuredMeshSurface, Array2D<double>> {
public:
    std::shared_ptr<const StructuredShell> shell;
    // Shape (ncol, nrow) of the shell, indexed [column, row]; NaN = undefined node.
    Array2D<double> values;
    // What the primary values are; present only for a promoted lane.
    std::optional<AttributeMetadata> primary_metadata;
    // Lanes in insertion order, keyed by name (= their metadata id).
    OrderedMap<std::string, GridLane> attributes;
    OperationHistory history;

    // ---- construction ----

    // Builds the shell (its errors unchanged) and the surface on it; history
    // ["structured_surface.new"].
    static StructuredMeshSurface make(Array2D<double> x, Array2D<double> y, Array2D<double> values,
                                      std::optional<Lattice> nominal, PolygonSet edge);
    // Throws GeoError::GeometryMismatch "StructuredMeshSurface::from_shell: lane shape
    // (a, b) != shell (ncol={}, nrow={})" unless the values have the shell's shape. No
    // metadata, no lanes, history ["structured_surface.from_shell"].
    static StructuredMeshSurface from_shell(std::shared_ptr<const StructuredShell> shell, Array2D<double> values);
    // An EarthVision ASCII grid, every data row one node at its column and row (by
    // its index fields, or in file order by the Grid_size), null nodes kept as NaN;
    // the edge is the outline of the occupied cells and the nominal geometry the
    // regular lattice the nodes fit within 0.001, if any. History
    // ["structured_surface.load_earthvision_grid(path={})"].
    static StructuredMeshSurface load_earthvision_grid(const std::string& path);

    const StructuredShell& mesh() const noexcept { return *shell; }
    std::uint64_t ncol() const noexcept { return shell->ncol(); }
    std::uint64_t nrow() const noexcept { return shell->nrow(); }

    // ---- nodes and summaries ----

    // The primary value at node (i, j), NaN included; GeoError::OutOfRange
    // "structured surface node ({}, {}) outside shape (ncol={}, nrow={})" outside.
    double z(std::uint64_t i, std::uint64_t j) const;
    // The node's world (x, y); the same refusal outside the shape.
    std::pair<double, double> node_xy(std::uint64_t i, std::uint64_t j) const;
    // xmin, ymin, xmax, ymax over the nodes with finite x and y; four NaN without any.
    std::array<double, 4> bbox() const noexcept;
    // Statistics of the primary values, NaN left out.
    Stats stats() const;

    // ---- lanes ----
    // lane, attr_names, attr, attr_metadata, set_attr, set_attr_with_metadata and
    // as_attr_surface come from SurfaceLanes (surface_lanes.hpp): histories
    // "structured_surface.{op}(name={})", shape refusals "StructuredMeshSurface::{op}:
    // lane shape (a, b) != shell (ncol={}, nrow={})" (GeoError::GeometryMismatch).
    static constexpr std::string_view kLaneHistory = "structured_surface";
    static constexpr std::string_view kLaneOwner = "StructuredMeshSurface";
    // The shape refusal above naming `op`.
    void check_lane(std::string_view op, const Array2D<double>& lane_values) const;
    // A surface on the same shell with nothing else set.
    StructuredMeshSurface bare() const;

    // ---- conversions ----

    // One point (x, y, value) per node with finite x and y, rows outer and columns
    // inner, NaN values kept; columns "column" = i + 1 and "row" = j + 1; history +
    // "structured_surface.to_points()".
    PointSet to_points() const;
    // The lossless lift onto the shell's triangle mesh (surface_convert.cpp).
    TriSurface to_tri_surface() const;
    // The regular lattice the nodes fit within the tolerance; the shell's error when
    // they fit none. The surface is unchanged.
    Lattice infer_grid(double tolerance) const;

    // ---- display products ----

    // The viewer layer of a lane (no name: the primary values, named "values") on the
    // shell's triangle mesh, coarsened by the stride.
    ValueLayer value_layer(std::optional<std::string_view> attr, std::optional<std::uint64_t> stride) const;
    // Iso-lines of a lane at the explicit levels or the multiples of the interval,
    // simplified with the tolerance when one is given.
    IsoLines iso_lines(std::optional<double> interval, std::optional<std::vector<double>> levels,
                       std::optional<std::string_view> attr, std::optional<double> simplify) const;

    // ---- persistence (surface_record.cpp) ----

    // "structured_mesh": the section kind and the section name before the project names it.
    std::string element_name() const;
    // The version-2 record (the shell written in full), version 2, no tags.
    format::Section to_section() const;
    // Reads a version-1 or version-2 record; other versions are refused with
    // GeoError::Parse "unsupported structured_mesh element schema v{}".
    static StructuredMeshSurface from_payload(std::uint32_t version, std::span<const std::uint8_t> payload);

    void record_history(std::string entry) override { history.push(std::move(entry)); }

    // The mesh of the lift to a TriSurface, made afresh on every call; the lift's
    // error unchanged (a shell without a complete cell).
    IntersectionMesh intersection_mesh() const override;
    // The same triangles read in place from the shell and the values.
    std::optional<IntersectionView> intersection_view() const override;
    const IntersectionCache* intersection_cache() const noexcept override { return &intersection_cache_; }

    // Equal shells (by content), values (NaN equal to NaN), metadata, lanes, history.
    bool operator==(const StructuredMeshSurface& other) const;

private:
    // Work the well intersection prepared for this object; empty in every copy, no
    // part of the surface's value.
    IntersectionCache intersection_cache_;
};

}  // namespace revazuv
