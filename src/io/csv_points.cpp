#include "io/csv_points.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/csv.hpp"

namespace revazuv::csv_points {

namespace {

struct AttrColumn {
    std::size_t field = 0;
    bool live = true;
    std::vector<double> values;
};

std::optional<std::size_t> find_column(const csv::Record& header, const std::string& name) {
    for (std::size_t k = 0; k < header.size(); ++k)
        if (header[k] == name) return k;
    return std::nullopt;
}

}  // namespace

PointData load(const std::string& path, const std::string& x_column, const std::string& y_column,
               const std::string& z_column) {
    std::optional<csv::Reader> reader;
    try {
        reader.emplace(csv::Reader::open(path));
    } catch (const csv::Error& e) {
        throw csv_error("points CSV", e);
    }
    const csv::Record* header = nullptr;
    try {
        header = &reader->header();
    } catch (const csv::Error& e) {
        throw csv_error("points CSV: bad header", e);
    }

    const std::string* names[3] = {&x_column, &y_column, &z_column};
    std::size_t coord_field[3];
    for (int c = 0; c < 3; ++c) {
        const std::optional<std::size_t> k = find_column(*header, *names[c]);
        if (!k) throw GeoError::not_found(fmt::format("points CSV: column '{}'", *names[c]));
        coord_field[c] = *k;
    }

    std::vector<AttrColumn> attrs;
    for (std::size_t k = 0; k < header->size(); ++k)
        if (k != coord_field[0] && k != coord_field[1] && k != coord_field[2]) attrs.push_back(AttrColumn{k, true, {}});

    std::vector<Point3> points;
    csv::Record rec;
    for (std::uint64_t row = 0;; ++row) {
        try {
            if (!reader->read_record(rec)) break;
        } catch (const csv::Error& e) {
            throw csv_error(fmt::format("points CSV: row {}", row), e);
        }
        double xyz[3];
        for (int c = 0; c < 3; ++c) {
            const std::optional<std::string_view> field = rec.get(coord_field[c]);
            if (!field) throw GeoError::parse(fmt::format("points CSV: row {}: missing {}", row, *names[c]));
            const NumParse<double> r = parse_f64(trim(*field));
            if (!r.ok())
                throw GeoError::parse(
                    fmt::format("points CSV: row {}: bad {} '{}': {}", row, *names[c], *field, r.message()));
            xyz[c] = r.value;
        }
        points.push_back(Point3{xyz[0], xyz[1], xyz[2]});
        for (AttrColumn& col : attrs) {
            if (!col.live) continue;
            const std::optional<std::string_view> field = rec.get(col.field);
            const NumParse<double> r = field ? parse_f64(trim(*field)) : NumParse<double>{0, NumErr::EmptyFloat};
            if (!r.ok()) {
                col.live = false;
                std::vector<double>().swap(col.values);  // a dead column gives its memory back
                continue;
            }
            col.values.push_back(r.value);
        }
    }

    // Surviving columns in header order; a repeated header text keeps the first
    // place and the later column's values.
    AttrColumns out;
    for (AttrColumn& col : attrs) {
        if (!col.live) continue;
        out.insert_or_assign(std::string((*header)[col.field]), std::move(col.values));
    }
    return PointData::make(std::move(points), std::move(out));
}

}  // namespace revazuv::csv_points
