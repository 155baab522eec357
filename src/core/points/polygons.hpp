// The polygon set dataset: planar polygons with holes, numeric attribute columns
// (one value per polygon) and an operation history. Also the edge polygon of
// lattice geometries and shells.
//
// Every ring built here is closed (last vertex equal to the first) and has no z.
// Holes come from GeoJSON and shapefile polygons and from records read back from
// storage; every operation honours them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "geometry/mesh_types.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "foundation/history.hpp"
#include "io/point_data.hpp"
#include "io/serial.hpp"
#include "core/derived_slot.hpp"
#include "io/vector_events.hpp"
#include "toolkit/container/format.hpp"

namespace revazuv {

// A ring of planar vertices.
using PlanarRing = std::vector<NodeXY>;

struct Polygon {
    PlanarRing exterior;
    std::vector<PlanarRing> holes;
    bool operator==(const Polygon&) const = default;
};

// Where a point lies with respect to one ring.
enum class RingSide : std::uint8_t { Outside, Inside, Boundary };

// Winding-number classification with exact orientation tests; a point on an edge or
// a vertex is on the boundary. An open ring is read as closed by its last-to-first
// side; an empty ring contains nothing.
RingSide classify_point(std::span<const NodeXY> ring, double x, double y) noexcept;

// Signed shoelace area (positive counter-clockwise); 0 for a ring of fewer than three
// vertices or one whose last vertex differs from its first.
double signed_ring_area(std::span<const NodeXY> ring) noexcept;

// The containment index of a polygon set: the polygons' boxes in a spatial index and
// an edge index over every long ring. Built from the polygons, read only afterwards.
struct PolygonIndex;

struct PolygonSet {
    std::vector<Polygon> polygons;
    AttrColumns attrs;
    OperationHistory history;
    // What the containment index was built from: the address and count of the polygons.
    struct IndexKey {
        const Polygon* data = nullptr;
        std::size_t size = 0;
        bool operator==(const IndexKey&) const = default;
    };
    // The containment index, built on the first containment query and kept for this
    // object (core/derived_slot.hpp); empty in every copy, no part of the set's value.
    // The operations of this library never change the rings of a set in place; code
    // that does calls geometry_changed().
    DerivedSlot<IndexKey, PolygonIndex> index_slot;

    // Each ring of three or more vertices becomes a polygon without holes (z dropped),
    // closed by a copy of its first vertex when needed; shorter rings are dropped.
    static PolygonSet from_rings(RingList rings);
    // What the ring readers (IRAP, CPS-3) hand over: exactly from_rings.
    static PolygonSet from_polygon_data(RingList rings) { return from_rings(std::move(rings)); }
    // What the vector readers hand over: polygons with holes. A polygon whose exterior
    // has two vertices or fewer is dropped with its holes; such a hole is dropped
    // alone; every kept ring is closed as in from_rings. History as from_rings.
    static PolygonSet from_polygon_data(RingPolygons polygons);
    // One ring through the lattice's four corner nodes.
    static PolygonSet from_grid_geometry(const Lattice& geometry);
    // Counter-clockwise convex hull from the lowest-x (then lowest-y) point, collinear
    // points left out; none for fewer than two distinct points.
    static std::optional<PolygonSet> convex_hull_xy(std::vector<NodeXY> points);

    // Total unsigned area; per-polygon unsigned areas (exterior less holes).
    double area() const noexcept;
    std::vector<double> area_values() const;
    // (xmin, ymin, xmax, ymax) over the exterior rings; four NaN without vertices.
    std::array<double, 4> bbox() const noexcept;
    // Each polygon's exterior (closing vertex included) as [x, y, 0].
    RingList rings() const;
    // Boundary-exclusive: inside some exterior and outside all of its holes. A query
    // asks the box index for the polygons whose box holds the point and runs the
    // winding test on those only, over the edges of each ring near the point's y.
    bool contains(double x, double y) const;
    // contains for many points.
    std::vector<std::uint8_t> contains_all(std::span<const NodeXY> points) const;
    // contains at every node of an ncol x nrow lattice (node positions by
    // Lattice::node_xy), in storage order (i * nrow + j): the same answers as
    // contains node by node, found by a scan along each lattice column with the
    // crossings of the rings' edges, so the cost is about the nodes plus the edge
    // crossings. Nodes within rounding distance of an edge get the exact test.
    std::vector<std::uint8_t> contains_lattice(const Lattice& geometry, std::uint64_t ncol, std::uint64_t nrow) const;
    // The plain reference of contains_lattice: contains node by node.
    std::vector<std::uint8_t> contains_lattice_plain(const Lattice& geometry, std::uint64_t ncol,
                                                     std::uint64_t nrow) const;
    // Drops the containment index after the rings were changed in place.
    void geometry_changed() const noexcept { index_slot.clear(); }

    std::vector<std::string> attr_names() const;
    // The column's values, or null when no column has exactly that name.
    const std::vector<double>* attr(std::string_view name) const;
    // Replaces a column in place or appends it; throws GeoError::Parse
    // "polygon attribute '{}' has {} rows, expected {}" on a length mismatch.
    void set_attr(std::string name, std::vector<double> values);

    // Loaders: the reader's error unchanged; history names the path as passed.
    static PolygonSet load_geojson(const std::string& path);
    static PolygonSet load_shapefile(const std::string& path);
    static PolygonSet load_cps3_lines(const std::string& path);
    static PolygonSet load_irap_polygons(const std::string& path);

    // Persistence: section kind and element name "polygons", version 2 written,
    // versions 1 and 2 read.
    std::string element_name() const { return "polygons"; }
    format::Section to_section() const;
    static PolygonSet from_payload(std::uint32_t version, std::span<const std::uint8_t> payload);

    // The record in the element byte encoding, also embedded in shell records.
    void encode(serial::Encoder& e) const;
    static PolygonSet decode(serial::Decoder& d);

    bool operator==(const PolygonSet&) const = default;
};

// The record hooks of serial::to_bytes and serial::from_bytes.
inline void encode_record(serial::Encoder& e, const PolygonSet& s) { s.encode(e); }
inline PolygonSet decode_record(serial::Decoder& d, std::type_identity<PolygonSet>) { return PolygonSet::decode(d); }

}  // namespace revazuv
