/*
 * Builds point sets whose attribute columns run parallel to the points, and copies grid column and
 * row numbers from one set to another. The transfer walks both point lists once in step, so it
 * relies on their shared order instead of a spatial search. Attribute lookup there goes through
 * normalised names, which lets differently spelled headings match.
 */
#include "io/point_data.hpp"

#include <cmath>
#include <cstddef>
#include <optional>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {

PointData PointData::make(std::vector<Point3> xyz, AttrColumns attributes) {
    const std::size_t n = xyz.size();
    // Index i of each column belongs to xyz[i], so a length mismatch is rejected before anything
    // is moved.
    for (const auto& [name, values] : attributes) {
        if (values.size() != n)
            throw GeoError::parse(fmt::format("point attribute '{}' has {} rows, expected {}", name, values.size(), n));
    }
    PointData d;
    d.xyz = std::move(xyz);
    d.attributes = std::move(attributes);
    return d;
}

namespace {

// The first attribute whose normalised name is one of `names`.
const std::vector<double>* find_normalized(const AttrColumns& attrs, std::initializer_list<std::string_view> names) {
    // The order of attrs decides, not that of names. The result points into attrs and is valid
    // only while that column stays in place.
    for (const auto& [name, values] : attrs) {
        const std::string norm = point_data::normalize_attr_name(name);
        for (std::string_view want : names)
            if (norm == want) return &values;
    }
    return nullptr;
}

void put_column(AttrColumns& attrs, const std::string& name, std::vector<double> values) {
    auto it = attrs.find(name);
    if (it != attrs.end())
        it.value() = std::move(values);
    else
        attrs.emplace(name, std::move(values));
}

}  // namespace

// With topology points A, B, C, D, the points B, D take the values at indices 1 and 3, but D, B
// throws because the cursor is already past B. The tolerance is inclusive and applies to each axis
// separately.
PointData PointData::with_topology_from_ordered_subset(const PointData& topology, double tolerance) && {
    const std::vector<double>* col_src = find_normalized(topology.attributes, {"col", "column"});
    if (col_src == nullptr)
        throw GeoError::geometry_inference("topology point set does not contain a column attribute");
    const std::vector<double>* row_src = find_normalized(topology.attributes, {"row"});
    if (row_src == nullptr) throw GeoError::geometry_inference("topology point set does not contain a row attribute");

    const std::vector<Point3>& topo = topology.xyz;
    std::vector<double> cols, rows;
    cols.reserve(xyz.size());
    rows.reserve(xyz.size());
    std::size_t cursor = 0;
    for (const Point3& p : xyz) {
        while (cursor < topo.size()) {
            const Point3& t = topo[cursor];
            if (std::fabs(t.x - p.x) <= tolerance && std::fabs(t.y - p.y) <= tolerance &&
                std::fabs(t.z - p.z) <= tolerance)
                break;
            ++cursor;
        }
        if (cursor >= topo.size())
            throw GeoError::geometry_inference("IRAP points are not an ordered subset of the topology point export");
        if (cursor >= col_src->size() || cursor >= row_src->size())
            throw InternalError("topology attribute shorter than its point list");
        cols.push_back((*col_src)[cursor]);
        rows.push_back((*row_src)[cursor]);
        // Step past the match so that a repeated point needs its own topology entry.
        ++cursor;
    }
    // Stored only after every point has matched, so a failed match leaves the attributes
    // unchanged.
    put_column(attributes, "column", std::move(cols));
    put_column(attributes, "row", std::move(rows));
    return std::move(*this);
}

namespace point_data {

// Lowers ASCII letters only and replaces characters one for one, so " Point-ID " becomes
// "point_id".
std::string normalize_attr_name(std::string_view name) {
    std::string out(trim(name));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == ' ' || c == '-')
            c = '_';
    }
    return out;
}

}  // namespace point_data

}  // namespace revazuv
