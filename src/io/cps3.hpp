// CPS-3 ASCII exchange files: regular grids and line (polyline/outline) files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/point_data.hpp"
#include "io/surface_data.hpp"

namespace revazuv::cps3 {

// Reads the file (as text_file.hpp reads text) and parses it. Throws GeoError::Io /
// GeoError::Parse.
SurfaceData load_cps3_grid(const std::string& path);
// Parses the decoded (UTF-8) text of a grid file. A grid beyond the node budget
// (grid_bounds::kMaxNodes), or one that its values could not plausibly describe
// (grid_bounds::max_padded_nodes), is refused with GeoError::Parse
// "CPS-3 grid: {ncol} x {nrow} nodes exceed the limit of {limit}[ for ...]" before
// the grid is allocated.
SurfaceData parse_cps3_grid(std::string_view text);

// The segments of a line file, in file order (segments may be empty). Throws
// GeoError::Io only.
RingList load_cps3_lines(const std::string& path);
RingList parse_cps3_lines(std::string_view text);

// The numbers after a header line's first token; tokens that do not parse are dropped.
std::vector<double> header_nums(std::string_view line);

}  // namespace revazuv::cps3
