// The triangulated surface: one value per node of a triangle mesh held by a shared,
// immutable MeshShell, optional metadata for those primary values, named attribute
// lanes with one value per node, and an operation history.
//
// A surface is a plain value whose copies share the shell and copy everything else.
// The fields are open so that persistence and the kind lifts can rebuild a surface
// exactly; every operation here keeps the invariants: the shell is set, values and
// every lane hold one entry per shell node, every lane's metadata is valid with its id
// equal to the lane name, and the finite values of categorical layers are whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/contour.hpp"
#include "core/surface/attribute.hpp"
#include "core/surface/intersection.hpp"
#include "core/points/points.hpp"
#include "core/shell/mesh_shell.hpp"
#include "core/surface/surface_lanes.hpp"
#include "core/surface/value_layer.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "foundation/history.hpp"
#include "foundation/ordered_map.hpp"
#include "foundation/point3.hpp"
#include "toolkit/stats/descriptive.hpp"
#include "toolkit/container/format.hpp"

namespace revazuv {

class TriSurface : public IntersectableSurface,
                   public HasHistory,
                   public SurfaceLanes<TriSurface, std::vector<double>> {
public:
    std::shared_ptr<const MeshShell> shell;
    // One per shell node; NaN = undefined node.
    std::vector<double> values;
    // What the primary values are; present only for a promoted lane.
    std::optional<AttributeMetadata> primary_metadata;
    // Lanes in insertion order, keyed by name (= their metadata id).
    OrderedMap<std::string, ListLane> attributes;
    OperationHistory history;

    // Throws GeoError::GeometryMismatch "TriSurface::from_shell: {} lane values for {}
    // shell nodes" unless there is one value per node. No metadata, no lanes, history
    // ["tri_surface.from_shell"].
    static TriSurface from_shell(std::shared_ptr<const MeshShell> shell, std::vector<double> values);

    const MeshShell& mesh() const noexcept { return *shell; }
    std::size_t node_count() const noexcept { return shell->nodes().size(); }

    // ---- lanes ----
    // lane, attr_names, attr, attr_metadata, set_attr, set_attr_with_metadata and
    // as_attr_surface come from SurfaceLanes (surface_lanes.hpp): histories
    // "tri_surface.{op}(name={})", count refusals "TriSurface::{op}: {} lane values for
    // {} shell nodes" (GeoError::GeometryMismatch).
    static constexpr std::string_view kLaneHistory = "tri_surface";
    static constexpr std::string_view kLaneOwner = "TriSurface";
    // The count refusal above naming `op`.
    void check_lane(std::string_view op, const std::vector<double>& lane_values) const;
    // A surface on the same shell with nothing else set.
    TriSurface bare() const;

    // ---- nodes and summaries ----

    // (x, y, value) of every node in node order; positions as stored.
    std::vector<Point3> points() const;
    // xmin, ymin, xmax, ymax over every node whatever its value, NaN coordinates left
    // out; (+inf, +inf, -inf, -inf) when nothing remains.
    std::array<double, 4> bbox() const noexcept;
    // Statistics of the primary values, NaN left out.
    Stats stats() const;
    // Every node as a point (NaN values kept), no columns; history is this surface's
    // with "tri_surface.to_points()" appended.
    PointSet to_points() const;

    // ---- the shell ----

    // Connected groups of triangles; more than one means the mesh honours a fault.
    std::uint64_t components() const;
    // The stored wireframe (no stride or 1) or the coarse wireframe of the labelled
    // lattice (stride k >= 2).
    std::vector<WireEdge> wireframe_edges(std::optional<std::uint64_t> stride) const;
    // The regular lattice the nodes fit; the shell's error when they fit none.
    Lattice infer_grid(double tolerance) const;

    // ---- display products ----

    // The viewer layer of a lane (no name: the primary values, named "values").
    ValueLayer value_layer(std::optional<std::string_view> attr, std::optional<std::uint64_t> stride) const;
    // Iso-lines of a lane at the explicit levels or the multiples of the interval,
    // simplified with the tolerance when one is given.
    IsoLines iso_lines(std::optional<double> interval, std::optional<std::vector<double>> levels,
                       std::optional<std::string_view> attr, std::optional<double> simplify) const;

    // ---- persistence (surface_record.cpp) ----

    // "tri_surface": the section kind and the section name before the project names it.
    std::string element_name() const;
    // The version-2 record (the shell written in full), version 2, no tags.
    format::Section to_section() const;
    // Reads a version-1 or version-2 record; other versions are refused with
    // GeoError::Parse "unsupported tri_surface element schema v{}".
    static TriSurface from_payload(std::uint32_t version, std::span<const std::uint8_t> payload);

    // A copy: the shell shared, everything else copied.
    TriSurface clone() const { return *this; }
    void record_history(std::string entry) override { history.push(std::move(entry)); }

    // Vertices (x, y, value) of every node in node order (NaN values kept, the value
    // used as z unchanged) and the shell's triangles. Never fails.
    IntersectionMesh intersection_mesh() const override;
    // The same triangles read in place from the shell and the values.
    std::optional<IntersectionView> intersection_view() const override;
    const IntersectionCache* intersection_cache() const noexcept override { return &intersection_cache_; }

    // Equal shells (by content), values (NaN equal to NaN), metadata, lanes, history.
    bool operator==(const TriSurface& other) const;

private:
    // Work the well intersection prepared for this object; empty in every copy, no
    // part of the surface's value.
    IntersectionCache intersection_cache_;
};

}  // namespace revazuv
