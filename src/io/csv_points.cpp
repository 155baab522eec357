/*
 * Turns a CSV file with a header into points and numeric attribute columns in one pass over its
 * rows. The three coordinate columns are found by name, and the remaining columns are collected as
 * attribute candidates. A bad coordinate stops the load, whereas a bad attribute cell is stored as
 * NaN and counted. Whether a column is an attribute or text is decided only after the last row,
 * when the counts are complete, and the warning is put together at the same point.
 */
#include "io/csv_points.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/csv.hpp"

namespace revazuv::csv_points {

namespace {

// A candidate column as it fills up: one value per row read so far, so numbers + bad equals the
// length of values.
struct AttrColumn {
    std::size_t field = 0;
    std::vector<double> values;
    std::uint64_t numbers = 0;  // cells that parsed
    std::uint64_t bad = 0;      // cells that did not: NaN in their place
    std::uint64_t first_bad_line = 0;
    std::string first_bad;  // the first such cell as written
};

// The comparison is exact: case and blanks count, so " x" does not match "x". When a name is
// repeated, the first column wins.
std::optional<std::size_t> find_column(const csv::Record& header, const std::string& name) {
    for (std::size_t k = 0; k < header.size(); ++k)
        if (header[k] == name) return k;
    return std::nullopt;
}

}  // namespace

PointData load(const std::string& path, const std::string& x_column, const std::string& y_column,
               const std::string& z_column, std::vector<std::string>* warnings) {
    // Reader has no default constructor, and it must outlive the try block that opens it; the
    // optional provides both.
    std::optional<csv::Reader> reader;
    try {
        reader.emplace(csv::Reader::open(path));
    } catch (const csv::Error& e) {
        throw csv_error("points CSV", e);
    }
    // Points into the reader, which must therefore stay in place: the header texts are used again
    // after the last row to name the columns.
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
        if (!k) {
            // Which file, and what its header holds: a header of "X,Y,Z" or
            // "easting,northing,depth" then says which names to pass.
            std::vector<std::string> found;
            for (std::size_t f = 0; f < header->size(); ++f) found.push_back(fmt::format("'{}'", (*header)[f]));
            throw GeoError::not_found(
                fmt::format("points CSV '{}': column '{}' (the header has {})", path, *names[c],
                            found.empty() ? std::string("no columns") : fmt::format("{}", fmt::join(found, ", "))));
        }
        coord_field[c] = *k;
    }

    std::vector<AttrColumn> attrs;
    // Columns are excluded by position, not by name. With the header x,y,z,x the last column is a
    // candidate attribute called x, while the first one supplies the coordinate.
    for (std::size_t k = 0; k < header->size(); ++k)
        if (k != coord_field[0] && k != coord_field[1] && k != coord_field[2]) attrs.emplace_back().field = k;

    std::vector<Point3> points;
    csv::Record rec;
    // row counts data records from 0 and skips empty lines, so it differs from the line number
    // that the reader puts in its own messages.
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
            // Blanks are trimmed for parsing only; the error text below quotes the cell as it was
            // written.
            const NumParse<double> r = parse_f64(trim(*field));
            if (!r.ok())
                throw GeoError::parse(
                    fmt::format("points CSV: row {}: bad {} '{}': {}", row, *names[c], *field, r.message()));
            xyz[c] = r.value;
        }
        points.push_back(Point3{xyz[0], xyz[1], xyz[2]});
        // A cell that is not a number is NaN: one bad cell must not cost the column.
        for (AttrColumn& col : attrs) {
            const std::optional<std::string_view> field = rec.get(col.field);
            const NumParse<double> r = field ? parse_f64(trim(*field)) : NumParse<double>{0, NumErr::EmptyFloat};
            if (r.ok()) {
                ++col.numbers;
                col.values.push_back(r.value);
                continue;
            }
            // Only the first bad cell is kept, with its line, to give the warning an example.
            // Later ones just raise the count.
            if (col.bad++ == 0) {
                col.first_bad_line = rec.line();
                col.first_bad = field ? std::string(*field) : std::string();
            }
            // The placeholder keeps values aligned with points; skipping the cell would shift
            // every later value to the wrong point.
            col.values.push_back(std::numeric_limits<double>::quiet_NaN());
        }
    }

    // Columns in header order; a repeated header text keeps the first place and the
    // later column's values. A column without a single number is text (names, labels),
    // not an attribute, and is left out.
    AttrColumns out;
    std::vector<std::string> with_nan, left_out;
    for (AttrColumn& col : attrs) {
        const std::string name((*header)[col.field]);
        // The test on bad matters for a file without rows: there both counts are 0, and the column
        // is kept as an empty attribute.
        if (col.numbers == 0 && col.bad > 0) {
            left_out.push_back(fmt::format("'{}'", name));
            continue;
        }
        if (col.bad > 0)
            with_nan.push_back(fmt::format("'{}' ({} cell{}, the first '{}' on line {})", name, col.bad,
                                           col.bad == 1 ? "" : "s", col.first_bad, col.first_bad_line));
        // A text column never gets here, so a later column of the same name displaces an earlier
        // numeric one only if it holds a number itself.
        out.insert_or_assign(name, std::move(col.values));
    }
    // At most one text is appended, and only after all rows were read, so a load that throws in
    // the row loop leaves the caller's list unchanged.
    if (warnings && (!with_nan.empty() || !left_out.empty())) {
        std::vector<std::string> parts;
        if (!with_nan.empty())
            parts.push_back(fmt::format("cells that are not numbers are NaN in column{} {}",
                                        with_nan.size() == 1 ? "" : "s", fmt::join(with_nan, ", ")));
        if (!left_out.empty())
            parts.push_back(fmt::format("column{} {} hold{} no number and {} left out", left_out.size() == 1 ? "" : "s",
                                        fmt::join(left_out, ", "), left_out.size() == 1 ? "s" : "",
                                        left_out.size() == 1 ? "is" : "are"));
        warnings->push_back(fmt::format("points CSV '{}': {}", path, fmt::join(parts, "; ")));
    }
    // Every column that is left has exactly one value per point.
    return PointData::make(std::move(points), std::move(out));
}

}  // namespace revazuv::csv_points
