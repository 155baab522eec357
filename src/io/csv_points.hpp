// Headered CSV point files: named X, Y and Z columns plus numeric attribute columns.
#pragma once

#include <string>
#include <vector>

#include "io/point_data.hpp"

namespace revazuv::csv_points {

// Streams the file (UTF-8, comma separated, first record the header). Every column
// other than x, y and z that holds at least one number (after trimming) becomes an
// attribute, its other cells (empty or not numbers) NaN; a column without any number
// is text and is left out. With `warnings`, one text naming the file, the columns
// given NaN cells (with the first such cell and its line) and the columns left out is
// appended when there are any. Throws GeoError::Io (open), GeoError::NotFound (a
// coordinate column missing: "points CSV '{path}': column '{}' (the header has ...)")
// or GeoError::Parse (unreadable record, bad coordinate).
PointData load(const std::string& path, const std::string& x_column, const std::string& y_column,
               const std::string& z_column, std::vector<std::string>* warnings = nullptr);

}  // namespace revazuv::csv_points
