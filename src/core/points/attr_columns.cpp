/*
 * Handles numeric columns held beside a list of rows: lookup, replacement with a history entry,
 * and storage as a counted list of name and values. Both set and decode demand one value per row,
 * so a column that enters through them can be indexed by row number. The caller supplies the row
 * count and the words for messages, as no row data is kept here.
 */
#include "core/points/attr_columns.hpp"

#include <fmt/format.h>

#include "foundation/error.hpp"

namespace revazuv::attr_columns {

std::vector<std::string> names(const AttrColumns& columns) {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (const auto& [name, values] : columns) out.push_back(name);
    return out;
}

// The pointer leads into the map itself, so it must not be kept across a change to the columns.
const std::vector<double>* find(const AttrColumns& columns, std::string_view name) {
    auto it = columns.find(std::string(name));
    return it == columns.end() ? nullptr : &it->second;
}

std::string length_message(std::string_view row_word, std::string_view name, std::size_t got, std::size_t rows) {
    return fmt::format("{} attribute '{}' has {} rows, expected {}", row_word, name, got, rows);
}

void set(AttrColumns& columns, OperationHistory& history, std::string_view kind, std::string_view row_word,
         std::size_t rows, std::string name, std::vector<double> values) {
    // Comes before any change, so a refused column leaves both the map and the history as they
    // were.
    if (values.size() != rows) throw GeoError::parse(length_message(row_word, name, values.size(), rows));
    // Must be built before the next line moves the name away.
    std::string entry = fmt::format("{}.set_attr(name={})", kind, name);
    columns.insert_or_assign(std::move(name), std::move(values));
    history.push(std::move(entry));
}

void encode(serial::Encoder& e, const AttrColumns& columns) {
    e.u64(columns.size());
    for (const auto& [name, values] : columns) {
        e.text(name);
        e.f64_list(values);
    }
}

// The row count is not part of the record, so the caller has to decode its rows first and pass
// their number.
AttrColumns decode(serial::Decoder& d, std::string_view row_word, std::size_t rows) {
    AttrColumns columns;
    const std::uint64_t n = d.count(16);  // a name length and a value count at least
    for (std::uint64_t k = 0; k < n; ++k) {
        std::string name = d.text();
        std::vector<double> values = d.f64_list();
        // Later code reads one value per row: a column of any other length is corrupt.
        if (values.size() != rows) serial::Decoder::fail(length_message(row_word, name, values.size(), rows));
        columns.insert_or_assign(std::move(name), std::move(values));
    }
    return columns;
}

format::Section section(std::string_view kind, Bytes data) {
    format::Section s;
    s.kind = std::string(kind);
    s.name = std::string(kind);
    s.data = std::move(data);
    s.version = 2;
    return s;
}

void check_version(std::string_view kind, std::uint32_t version) {
    if (version != 1 && version != 2)
        throw GeoError::parse(fmt::format("unsupported '{}' element schema v{}", kind, version));
}

}  // namespace revazuv::attr_columns
