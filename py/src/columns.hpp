// Attribute columns of the point and polygon set classes: the PointColumn and
// PolygonColumn objects (detached copies of one named numeric column) and the
// helpers both set classes share to read, match and accept columns.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "borrow.hpp"
#include "io/point_data.hpp"

namespace revazuv::py_bind {

namespace py = pybind11;

// One named column, copied out of its set. Never changes after it is made.
struct PyPointColumn {
    BorrowFlag flag;
    std::string name;
    std::vector<double> values;
};

// The same per polygon; the derived area column also carries the set's total area,
// which calling the column returns.
struct PyPolygonColumn {
    BorrowFlag flag;
    std::string name;
    std::vector<double> values;
    std::optional<double> total;
};

py::object make_point_column(std::string name, std::vector<double> values);
py::object make_polygon_column(std::string name, std::vector<double> values, std::optional<double> total);

namespace points {

// Tolerant column-name form: trimmed, ASCII letters lower-cased, every blank and '-'
// turned into '_' (" Net-Pay " -> "net_pay").
inline std::string normalized(std::string_view text) { return point_data::normalize_attr_name(text); }

// The values when there are n of them; else ValueError
// "{context}: column has {len} rows, expected {n}".
std::vector<double> same_len(std::vector<double> values, std::size_t n, std::string_view context);

// n numbers from a PointColumn or PolygonColumn (its values), a sequence of numbers
// other than a str, or a single number (repeated n times). Anything else is TypeError
// "{context}: expected a numeric column, a same-length list[float], or a scalar";
// a column or sequence of another length the ValueError of same_len.
std::vector<double> extract_numeric_column(py::handle value, std::size_t n, std::string_view context);

// The column stored under exactly `requested`, else the first (in insertion order)
// whose normalized name equals the normalized request; null when none matches.
const std::vector<double>* find_column(const AttrColumns& columns, std::string_view requested);

}  // namespace points

}  // namespace revazuv::py_bind
