// The events by which the vector readers (GeoJSON, shapefile) report what they find,
// and the two collectors that turn them into point data and ring lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ordered_map.hpp"
#include "io/point_data.hpp"

namespace revazuv {

// A feature property as the reader found it (null values are never delivered).
struct PropertyValue {
    enum class Kind : std::uint8_t { Bool, Int, UInt, Float, Other };
    Kind kind = Kind::Other;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
};

class VectorEvents {
public:
    virtual ~VectorEvents() = default;
    virtual void feature_start() {}
    virtual void property(std::string_view /*name*/, const PropertyValue& /*value*/) {}
    virtual void coordinate(double /*x*/, double /*y*/, std::optional<double> /*third*/) {}
    // Around the positions of a multipoint geometry: each is a point of its own.
    virtual void multipoint_start() {}
    virtual void multipoint_end() {}
    virtual void line_start() {}
    virtual void line_end() {}
    // Around the rings of one polygon geometry; `roles` says how its outer ring and
    // its holes are told apart.
    enum class RingRoles : std::uint8_t {
        FirstOuter,     // the first ring is the outer ring, every later one a hole (GeoJSON)
        ByOrientation,  // clockwise rings are outer, counter-clockwise ones holes (shapefile)
    };
    virtual void polygon_start(RingRoles /*roles*/) {}
    virtual void polygon_end() {}
    virtual void feature_end() {}
};

// One point per feature that has coordinates (its last one; every position of a
// multipoint when that geometry comes last), numeric properties as attribute columns in
// first-seen order, each point of a feature with the feature's values, NaN where a
// point's feature lacks one.
class PointCollector final : public VectorEvents {
public:
    void feature_start() override;
    void property(std::string_view name, const PropertyValue& value) override;
    void coordinate(double x, double y, std::optional<double> third) override;
    void multipoint_start() override;
    void multipoint_end() override;
    void feature_end() override;

    PointData into_point_data() &&;

private:
    // The points the feature read so far gives: the last coordinate, or every position
    // of the last multipoint.
    std::vector<Point3> pending_points_;
    bool in_multipoint_ = false;
    bool multipoint_open_ = false;  // the first position of the current multipoint is yet to come
    // Pending properties of the feature being read: (name index, value), at most
    // one entry per name; slot_ maps a name index to its entry.
    std::vector<std::pair<std::size_t, double>> pending_;
    std::vector<std::size_t> slot_;
    std::vector<Point3> points_;
    OrderedMap<std::string, std::size_t> names_;
    // One column per name, filled lazily: shorter than points_ means NaN after the end.
    std::vector<std::vector<double>> columns_;

    void clear_pending() noexcept;
};

// One polygon as a vector file describes it: its outer ring and its holes, each a
// ring of (x, y, 0) in file order, neither closed nor validated.
struct RingPolygon {
    Ring exterior;
    RingList holes;
    bool operator==(const RingPolygon&) const = default;
};
using RingPolygons = std::vector<RingPolygon>;

// Every line string with at least one vertex becomes a ring of (x, y, 0). A line
// string outside a polygon geometry is a polygon of its own; the rings of a polygon
// geometry become one polygon with holes, sorted out by the polygon's ring roles:
// - FirstOuter: the first ring is the outer ring (kept even when empty, so that its
//   holes are dropped with it later), the others its holes.
// - ByOrientation: each clockwise ring (negative shoelace area) is an outer ring;
//   each counter-clockwise ring is a hole of the smallest outer ring of the same
//   polygon that contains its first vertex, or a polygon of its own when no outer
//   ring does. A ring of zero or undefined area is an outer ring.
class RingCollector final : public VectorEvents {
public:
    void coordinate(double x, double y, std::optional<double> third) override;
    void line_start() override;
    void line_end() override;
    void polygon_start(RingRoles roles) override;
    void polygon_end() override;

    RingPolygons into_polygons() &&;

private:
    RingPolygons polygons_;
    Ring current_;
    // The rings of the polygon geometry being read, when one is open.
    std::optional<RingRoles> roles_;
    RingList parts_;  // every line string of that polygon, empty ones included
};

}  // namespace revazuv
