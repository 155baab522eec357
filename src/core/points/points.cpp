/*
 * Builds point sets from coordinates or from the file readers, answers queries on them and turns
 * them into stored sections and back. The loaders share one path: a reader gives a PointData
 * record, and from_point_data moves it in under a history entry naming the files. Column work is
 * left to attr_columns, with the number of points as the row count. Nearest-point queries go
 * through an index that is built when first needed and kept in index_slot.
 */
#include "core/points/points.hpp"

#include <fmt/format.h>

#include "core/points/attr_columns.hpp"
#include "core/topology/point_index.hpp"
#include "foundation/error.hpp"
#include "io/csv_points.hpp"
#include "io/earthvision.hpp"
#include "io/vector_readers.hpp"
#include "io/xyz.hpp"

namespace revazuv {

namespace {
// Matching tolerance of IRAP points against their topology export (model units).
constexpr double kTopologyTolerance = 0.001;
}  // namespace

PointSet PointSet::from_coords(std::vector<Point3> points) {
    PointSet s;
    s.points = std::move(points);
    s.history = OperationHistory::from_entry("points.from_coords");
    return s;
}

PointSet PointSet::from_point_data(PointData data, std::string history_entry) {
    PointSet s;
    s.points = std::move(data.xyz);
    s.attrs = std::move(data.attributes);
    s.history = OperationHistory::from_entry(std::move(history_entry));
    return s;
}

std::vector<std::string> PointSet::attr_names() const { return attr_columns::names(attrs); }

const std::vector<double>* PointSet::attr(std::string_view name) const { return attr_columns::find(attrs, name); }

// The expected length is the number of points at the time of the call.
void PointSet::set_attr(std::string name, std::vector<double> values) {
    attr_columns::set(attrs, history, "points", "point", points.size(), std::move(name), std::move(values));
}

std::optional<Stats> PointSet::stats(std::string_view name) const {
    const std::vector<double>* column = attr(name);
    if (!column) return std::nullopt;
    return Stats::of(*column);
}

Stats PointSet::z_stats() const {
    std::vector<double> z;
    z.reserve(points.size());
    for (const auto& p : points) z.push_back(p.z);
    return Stats::of(z);
}

std::optional<std::uint64_t> PointSet::nearest(double x, double y) const {
    if (points.empty()) return std::nullopt;
    // The builder runs only when the slot holds no index for this key. The key sees a change of
    // address or count but not coordinates overwritten in place, which is why such a writer has to
    // clear the slot.
    const auto index = index_slot.get(IndexKey{points.data(), points.size()}, [&] { return PointIndex(points); });
    const auto k = index->nearest_one(x, y);
    // Can happen in a set that has points, when the query or all of the points are not finite in x
    // or y.
    if (!k) return std::nullopt;
    return static_cast<std::uint64_t>(*k);
}

PointSet PointSet::load_csv(const std::string& path, const std::string& x_column, const std::string& y_column,
                            const std::string& z_column, std::vector<std::string>* warnings) {
    return from_point_data(csv_points::load(path, x_column, y_column, z_column, warnings),
                           fmt::format("points.load_csv(path={})", history_path(path)));
}

PointSet PointSet::load_geojson(const std::string& path) {
    return from_point_data(vector::load_point_set_geojson(path),
                           fmt::format("points.load_geojson(path={})", history_path(path)));
}

PointSet PointSet::load_irap_points(const std::string& path) {
    return from_point_data(xyz::load_points(path), fmt::format("points.load_irap_points(path={})", history_path(path)));
}

PointSet PointSet::load_earthvision_grid(const std::string& path) {
    return from_point_data(earthvision::load_earthvision_grid(path),
                           fmt::format("points.load_earthvision_grid(path={})", history_path(path)));
}

PointSet PointSet::load_irap_points_with_topology(const std::string& path, const std::string& topology_path) {
    PointData points = xyz::load_points(path);
    // Read after the points, so when both files are bad the error of the points file is the one
    // reported.
    const PointData topology = earthvision::load_earthvision_grid(topology_path);
    // Takes the points record over and adds the lattice columns to it; points that cannot be
    // matched in order make it throw.
    return from_point_data(std::move(points).with_topology_from_ordered_subset(topology, kTopologyTolerance),
                           fmt::format("points.load_irap_points_with_topology(path={}, topology_path={})",
                                       history_path(path), history_path(topology_path)));
}

// The order of points, columns and history is the stored format. decode reads the same sequence,
// so the two must change together.
void PointSet::encode(serial::Encoder& e) const {
    e.u64(points.size());
    for (const auto& p : points) {
        e.f64(p.x);
        e.f64(p.y);
        e.f64(p.z);
    }
    attr_columns::encode(e, attrs);
    e.history(history);
}

PointSet PointSet::decode(serial::Decoder& d) {
    PointSet s;
    // A point takes 24 bytes, three f64 values, so a count the remaining data cannot hold is
    // refused before anything is reserved.
    const std::uint64_t n = d.count(24);
    s.points.reserve(serial::reserve_hint<Point3>(n));
    for (std::uint64_t k = 0; k < n; ++k) {
        const double x = d.f64();
        const double y = d.f64();
        const double z = d.f64();
        s.points.push_back({x, y, z});
    }
    // Has to follow the points, whose number is the length required of every column.
    s.attrs = attr_columns::decode(d, "point", s.points.size());
    s.history = d.history();
    return s;
}

format::Section PointSet::to_section() const { return attr_columns::section("points", serial::to_bytes(*this)); }

PointSet PointSet::from_payload(std::uint32_t version, std::span<const std::uint8_t> payload) {
    attr_columns::check_version("points", version);
    // Versions 1 and 2 go through the same record layout, and a payload with bytes left after the
    // record is refused.
    return serial::from_bytes<PointSet>(payload);
}

}  // namespace revazuv
