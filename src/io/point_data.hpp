// Neutral point records: what every point reader hands to the point-set dataset,
// and the ring lists every polygon reader returns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/ordered_map.hpp"
#include "foundation/point3.hpp"

namespace revazuv {

// One ring of a polygon file: vertices in file order, not closed, not validated.
using Ring = std::vector<Point3>;
// What every polygon reader returns: rings in the order the file delivers them.
using RingList = std::vector<Ring>;

// Named numeric attribute columns, one value per point, in insertion order.
using AttrColumns = OrderedMap<std::string, std::vector<double>>;

struct PointData {
    std::vector<Point3> xyz;
    AttrColumns attributes;

    // The checked constructor: every column must hold exactly one value per point.
    // Throws GeoError::Parse "point attribute '{}' has {} rows, expected {}" for the
    // first column (in map order) that does not.
    static PointData make(std::vector<Point3> xyz, AttrColumns attributes);

    // Attaches lattice "column" and "row" attributes taken from `topology` (an
    // EarthVision grid export carrying each node's column and row): the points of
    // this record must occur, in the same order, among the topology points, each
    // coordinate within `tolerance` (inclusive). Consumes the points.
    PointData with_topology_from_ordered_subset(const PointData& topology, double tolerance) &&;

    bool operator==(const PointData&) const = default;
};

namespace point_data {

// Tolerant attribute-name form: trimmed, ASCII letters lower-cased, and every
// space and '-' replaced by '_' one for one (" Row-Index " -> "row_index").
std::string normalize_attr_name(std::string_view name);

}  // namespace point_data

}  // namespace revazuv
