// What the point and polygon sets share: their numeric attribute columns (one value
// per point or polygon, insertion-ordered) and the framing of their sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/history.hpp"
#include "io/point_data.hpp"
#include "io/serial.hpp"
#include "toolkit/container/format.hpp"

namespace revazuv::attr_columns {

std::vector<std::string> names(const AttrColumns& columns);
// The column's values, or null when no column has exactly that name.
const std::vector<double>* find(const AttrColumns& columns, std::string_view name);

// "{row_word} attribute '{name}' has {got} rows, expected {rows}".
std::string length_message(std::string_view row_word, std::string_view name, std::size_t got, std::size_t rows);

// Replaces the column in place or appends it, then records "{kind}.set_attr(name={})".
// A column whose length is not rows is refused with GeoError::Parse (length_message)
// and nothing changes.
void set(AttrColumns& columns, OperationHistory& history, std::string_view kind, std::string_view row_word,
         std::size_t rows, std::string name, std::vector<double> values);

// Column map record: u64 count; per column its name (text) and values (f64 list).
void encode(serial::Encoder& e, const AttrColumns& columns);
// Reads the map; a repeated name replaces the earlier values in the earlier place.
// A column whose length is not rows is a decoding failure (length_message).
AttrColumns decode(serial::Decoder& d, std::string_view row_word, std::size_t rows);

// A section of that kind and name, no tags, version 2.
format::Section section(std::string_view kind, Bytes data);
// Refuses versions other than 1 and 2: GeoError::Parse "unsupported '{}' element schema v{}".
void check_version(std::string_view kind, std::uint32_t version);

}  // namespace revazuv::attr_columns
