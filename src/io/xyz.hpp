// Plain X Y Z text files: IRAP point files and polygon files with 999 separators.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/point_data.hpp"

namespace revazuv::xyz {

// One line: nothing for an empty or comment ('#', '!') line, else the first three
// numbers (separated by white space and/or commas). Throws GeoError::Parse
// "XYZ: missing {} in '{}'" / "XYZ: bad {} '{}': {}".
std::optional<Point3> parse_xyz(std::string_view line);

// Points of an IRAP point file (read as text_file.hpp reads text); separator points
// (x == 999) are skipped. Refuses binary content and files that look like LAS, CPS-3 or
// EarthVision text (GeoError::Format).
PointData load_points(const std::string& path);

// Rings of a polygon file (UTF-8): a point with x == 999 closes the current ring.
RingList load_polygons(const std::string& path);
RingList parse_polygons(std::string_view text);

}  // namespace revazuv::xyz
