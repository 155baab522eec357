// Headered CSV point files: named X, Y and Z columns plus numeric attribute columns.
#pragma once

#include <string>

#include "io/point_data.hpp"

namespace revazuv::csv_points {

// Streams the file (UTF-8, comma separated, first record the header). Every
// column other than x, y and z whose cells all parse as numbers (after trimming)
// becomes an attribute; a column with one empty or non-numeric cell is dropped.
// Throws GeoError::Io (open), GeoError::NotFound (a coordinate column missing) or
// GeoError::Parse (unreadable record, bad coordinate).
PointData load(const std::string& path, const std::string& x_column, const std::string& y_column,
               const std::string& z_column);

}  // namespace revazuv::csv_points
