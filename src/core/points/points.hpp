// The point set dataset: (x, y, z) points in load order, numeric attribute columns
// with one value per point, and an operation history.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/topology/point_index.hpp"
#include "core/derived_slot.hpp"
#include "foundation/history.hpp"
#include "foundation/point3.hpp"
#include "toolkit/stats/descriptive.hpp"
#include "io/point_data.hpp"
#include "io/serial.hpp"
#include "toolkit/container/format.hpp"

namespace revazuv {

struct PointSet {
    std::vector<Point3> points;
    AttrColumns attrs;
    OperationHistory history;
    // What the planar index was built from: the address and count of the points.
    struct IndexKey {
        const Point3* data = nullptr;
        std::size_t size = 0;
        bool operator==(const IndexKey&) const = default;
    };
    // The planar index of the points, built on the first nearest() and kept for this
    // object (core/derived_slot.hpp); empty in every copy, no part of the set's
    // value. Code that writes the points in place after a query calls
    // index_slot.clear().
    DerivedSlot<IndexKey, PointIndex> index_slot;

    // Takes the points as they are; no columns; history ["points.from_coords"].
    static PointSet from_coords(std::vector<Point3> points);
    // Points and columns of a reader's record, with a one-entry history.
    static PointSet from_point_data(PointData data, std::string history_entry);

    std::vector<std::string> attr_names() const;
    // The column's values, or null when no column has exactly that name.
    const std::vector<double>* attr(std::string_view name) const;
    // Replaces a column in place or appends it; throws GeoError::Parse
    // "point attribute '{}' has {} rows, expected {}" on a length mismatch.
    void set_attr(std::string name, std::vector<double> values);
    // Statistics of a column (NaN dropped), or none when it is absent.
    std::optional<Stats> stats(std::string_view name) const;
    Stats z_stats() const;
    // Index of the point nearest to (x, y) in the plane, the lowest index among
    // equally near ones; none for an empty set. Points with a non-finite x or y have
    // no distance and are never returned (nor is anything for a non-finite query).
    // The first query builds the index kept in index_slot; later ones only search it.
    std::optional<std::uint64_t> nearest(double x, double y) const;

    // Loaders: the reader's error unchanged; history names the path(s) as passed.
    // load_csv appends to `warnings`, when given, what the reader says about cells that
    // are not numbers (csv_points::load).
    static PointSet load_csv(const std::string& path, const std::string& x_column, const std::string& y_column,
                             const std::string& z_column, std::vector<std::string>* warnings = nullptr);
    static PointSet load_geojson(const std::string& path);
    static PointSet load_irap_points(const std::string& path);
    static PointSet load_earthvision_grid(const std::string& path);
    // IRAP points given lattice "column" and "row" columns from an EarthVision export
    // of the same grid, matched in order within 0.001 model units.
    static PointSet load_irap_points_with_topology(const std::string& path, const std::string& topology_path);

    // Persistence: section kind and element name "points", version 2 written,
    // versions 1 and 2 read.
    std::string element_name() const { return "points"; }
    format::Section to_section() const;
    static PointSet from_payload(std::uint32_t version, std::span<const std::uint8_t> payload);

    // Record: points (u64 count, x y z f64 each), columns (u64 count; name text,
    // values u64 count and f64 each), history (u64 count, texts).
    void encode(serial::Encoder& e) const;
    static PointSet decode(serial::Decoder& d);

    bool operator==(const PointSet&) const = default;
};

// The record hooks of serial::to_bytes and serial::from_bytes.
inline void encode_record(serial::Encoder& e, const PointSet& s) { s.encode(e); }
inline PointSet decode_record(serial::Decoder& d, std::type_identity<PointSet>) { return PointSet::decode(d); }

}  // namespace revazuv
