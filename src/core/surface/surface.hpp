// The regular grid surface: one value per node of a rotatable regular lattice (NaN
// for an undefined node), optional metadata for those primary values, named
// attribute lanes of the same shape and an operation history.
//
// A surface is a plain value: copying it copies everything. The fields are open so
// that persistence and the conversions can rebuild a surface exactly; every
// operation here keeps the invariants: values and every lane shaped (ncol, nrow) of
// geom, every lane's metadata valid with its id equal to the lane name, and the
// finite values of categorical layers whole numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/surface/attribute.hpp"
#include "core/derived_slot.hpp"
#include "core/surface/grid_method.hpp"
#include "core/surface/intersection_cache.hpp"
#include "core/points/polygons.hpp"
#include "core/surface/surface_lanes.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "foundation/history.hpp"
#include "foundation/ordered_map.hpp"
#include "toolkit/stats/descriptive.hpp"
#include "toolkit/container/format.hpp"
#include "io/surface_data.hpp"
#include "toolkit/foundation/array2d.hpp"

namespace revazuv {

struct Surface : SurfaceLanes<Surface, Array2D<double>> {
    Lattice geom;
    // Shape (geom.ncol, geom.nrow), indexed [column, row]; NaN = undefined node.
    Array2D<double> values;
    // What the primary values are; absent for surfaces built from files or values.
    std::optional<AttributeMetadata> primary_metadata;
    // Lanes in insertion order, keyed by name (= their metadata id).
    OrderedMap<std::string, GridLane> attributes;
    OperationHistory history;
    // Work the well intersection prepared for this object (core/surface/intersection_cache.hpp);
    // empty in every copy, no part of the surface's value.
    IntersectionCache intersection_cache;
    // What the outline of the defined nodes was computed from: the lattice and the
    // address and shape of the primary values.
    struct OutlineKey {
        Lattice geom;
        const double* data = nullptr;
        std::size_t ncol = 0, nrow = 0;
        bool operator==(const OutlineKey&) const = default;
    };
    // edge() as computed once for this object (core/derived_slot.hpp); empty
    // in every copy, no part of the surface's value. Code that writes the primary
    // values in place after edge() may have run calls edge_slot.clear().
    DerivedSlot<OutlineKey, std::optional<PolygonSet>> edge_slot;

    // ---- construction and loading ----

    // Throws GeoError::GeometryMismatch "Surface::new: values shape (a, b) != grid
    // (ncol={}, nrow={})" when the values are not shaped (ncol, nrow).
    // History ["surface.new"].
    static Surface make(const Lattice& geom, Array2D<double> values);
    // Every node holds `value`; history ["surface.constant(value={})"].
    static Surface constant(const Lattice& geom, double value);
    // A reader's record: geometry and values taken over, history ["surface.import"],
    // then each attribute grid in order through set_attr (one entry each).
    static Surface from_surface_data(SurfaceData data);
    // The readers' records with the single history entry naming the path as given;
    // reader errors pass through unchanged.
    static Surface load_cps3_grid(const std::string& path);
    static Surface load_irap_classic(const std::string& path);

    // ---- lanes ----
    // lane, attr_names, attr, attr_metadata, set_attr, set_attr_with_metadata and
    // as_attr_surface come from SurfaceLanes (surface_lanes.hpp): histories
    // "surface.{op}(name={})", shape refusals "Surface::{op}: values shape ...".
    static constexpr std::string_view kLaneHistory = "surface";
    static constexpr std::string_view kLaneOwner = "Surface";
    // The shape refusal of surface::check_shape naming `op`.
    void check_lane(std::string_view op, const Array2D<double>& lane_values) const;
    // A surface on this lattice with nothing else set.
    Surface bare() const;

    // ---- sampling and resampling ----

    // Bilinear value at world (x, y) (also for categorical surfaces); none outside
    // the lattice, at an undefined or infinite value, or when the lattice cannot be
    // sampled at all.
    std::optional<double> sample(double x, double y) const;
    // The primary values carried onto `target` (nearest node when the primary
    // metadata is categorical, bilinear otherwise); keeps the primary metadata, drops
    // every lane, history + "surface.resample(ncol={}, nrow={})". Toolkit refusals
    // are thrown as GeoError::Tools.
    Surface resample(const Lattice& target) const;

    // ---- analysis (surface_filter.cpp, surface_stats.cpp) ----
    // Derived surfaces keep the lattice, carry no metadata and no lanes, and append
    // one history entry to the source's.

    // Square-window moving average of the defined values; undefined nodes stay
    // undefined. "surface.smooth(radius={})".
    Surface smooth(std::uint64_t radius) const;
    // Fills the undefined nodes from the finite ones gridded with `method`; every
    // other node keeps its value. "surface.extrapolate(method={name})". Throws
    // GeoError::OutOfRange "surface.extrapolate requires at least one finite source
    // node" when there are holes but nothing finite, and the gridding's error as
    // GeoError::Tools.
    Surface extrapolate(GridMethod method) const;
    // Convex hull of the defined nodes (infinite values count as defined); none for
    // fewer than three nodes or when they all lie on one line. Computed once per
    // object and kept in edge_slot while the lattice and the values stay the same.
    std::optional<PolygonSet> edge() const;
    // The same outline computed afresh from every defined node, nothing kept: the
    // reference the kept, row-ends computation is tested against.
    std::optional<PolygonSet> edge_of_every_node() const;
    // Statistics of the primary values, NaN left out.
    Stats stats() const;
    // Dip angle (degrees from horizontal) and dip azimuth (bearing of steepest
    // descent, degrees clockwise from north) of the primary values over the lattice;
    // histories "surface.dip_angle()" and "surface.dip_azimuth()".
    std::pair<Surface, Surface> dip_surfaces() const;
    Surface dip_angle() const;
    Surface dip_azimuth() const;

    // ---- arithmetic (surface_ops.cpp) and volumetrics (surface_stats.cpp) ----
    // Results have the left (or only) operand's lattice, no metadata and no lanes.
    // Node values follow plain IEEE arithmetic: NaN propagates, nothing checks a
    // domain. Two-surface operations require equal geometry (all eight fields, the
    // floats by ==) and throw GeoError::GeometryMismatch "Surface::{op}: operands have
    // differing geometry — resample first" otherwise; their history is the left
    // operand's, then the right one's entries prefixed "rhs.", then
    // "surface.{op}(surface)".

    Surface plus(const Surface& rhs) const;
    Surface minus(const Surface& rhs) const;
    Surface times(const Surface& rhs) const;
    Surface divided_by(const Surface& rhs) const;
    // Node-wise functions: history + "surface.{op}()".
    Surface ln() const;
    Surface log10() const;
    Surface exp() const;
    Surface sqrt() const;
    Surface abs() const;
    // With a number: history + "surface.{op}_scalar({s})".
    Surface add(double s) const;
    Surface sub(double s) const;
    Surface mul(double s) const;
    Surface div(double s) const;
    Surface powf(double n) const;
    // lo wherever the value is below lo; NaN stays NaN. A NaN bound is refused with
    // GeoError::OutOfRange.
    Surface clamp_min(double lo) const;
    // Values limited to [lo, hi]; history + "surface.clamp({lo}, {hi})". A NaN bound
    // or lo > hi is refused with GeoError::OutOfRange.
    Surface clamp(double lo, double hi) const;

    // The generic routines behind the operations above (defined in surface_ops.hpp):
    // f(v, w) node by node with the two-surface rule, and f(v) with the scalar
    // entry "surface.{op}_scalar({s})".
    template <class F>
    Surface binary(std::string_view op, const Surface& rhs, F f) const;
    template <class F>
    Surface map_scalar(std::string_view op, double s, F f) const;

    // Base minus top (this surface is the top), on the base's lattice; with
    // clamp_zero negative thicknesses become 0. History: the base's, the top's
    // prefixed "rhs.", "surface.minus(surface)", ["surface.clamp_min_scalar(0)"],
    // "surface.thickness(clamp_zero={true|false})".
    Surface thickness(const Surface& base, bool clamp_zero) const;
    // xinc * yinc as stored; rotation and y-flip do not enter it.
    double cell_area() const noexcept { return geom.xinc * geom.yinc; }
    // (number of nodes with value >= depth, resp. <= depth) * cell area; NaN counts
    // nothing.
    double area_above(double depth) const;
    double area_below(double depth) const;
    // (value, area at or below it) per defined node, values ascending in IEEE total
    // order, the k-th area (k + 1) * cell area.
    std::vector<std::pair<double, double>> hypsometry() const;
    // Sum of |this - base| * cell area over the nodes defined in both, from -0.
    // Throws GeoError::GeometryMismatch "Surface::volume_between: operands have
    // differing geometry — resample first".
    double volume_between(const Surface& base) const;

    // ---- persistence (surface_record.cpp) ----

    // "surface": the section kind and the section name before the project names it.
    std::string element_name() const;
    // The version-2 record of the surface as it is, in a section of version 2 without
    // tags. Throws GeoError::Parse "serialize: {}" when a text is not valid UTF-8.
    format::Section to_section() const;
    // Reads a version-1 or version-2 record; other versions are refused with
    // GeoError::Parse "unsupported surface element schema v{}".
    static Surface from_payload(std::uint32_t version, std::span<const std::uint8_t> payload);

    void record_history(std::string entry) { history.push(std::move(entry)); }

    bool operator==(const Surface&) const = default;
};

namespace surface {

// Throws GeoError::GeometryMismatch "{op}: values shape (a, b) != grid (ncol={},
// nrow={})" unless the values are shaped (ncol, nrow) of the geometry.
void check_shape(std::string_view op, const Lattice& geom, const Array2D<double>& values);

// An (ncol, nrow) grid filled with `fill`; throws std::bad_alloc when ncol * nrow
// cannot exist as an array.
Array2D<double> filled_grid(const Lattice& geom, double fill);

// A surface derived from `source`: its lattice, the given values, no metadata, no
// lanes, and its history with `entry` appended.
Surface derived(const Surface& source, Array2D<double> values, std::string entry);

}  // namespace surface

}  // namespace revazuv
