// Well-path files: a deviation-survey export with a well-head header.
//
//   # WELL HEAD X: 456000.5 m
//   # WELL HEAD Y: 6780000 m
//   # KB DATUM: 25.4
//   # CRS: ED50 / UTM 31N
//   MD X Y Z TVD DX DY AZIM INCL DLS ...      (column names: not numeric, skipped)
//   0 456000.5 6780000 25.4 0 0 0 0 0 0 0     (rows of at least 11 numbers)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/survey.hpp"

namespace revazuv {

struct WellPath {
    // File order, never empty. Each numeric row's 1st, 9th, 11th, 2nd and 3rd numbers
    // are md, inclination, azimuth, x and y; z is its 5th (the TVD) less the KB.
    std::vector<TrajectoryRow> rows;
    std::optional<std::string> crs;  // the first CRS header line's text, as written
    double head_x = 0;
    double head_y = 0;
    double kb = 0;  // kelly-bushing (datum) elevation
};

namespace wellpath {

// Reads a well-path file. Throws GeoError::Io when it cannot be read, and
// GeoError::Parse "wellpath '{path}': missing wellhead X/Y / KB header or no survey
// rows" when a head coordinate, the KB or every survey row is missing.
WellPath load(const std::string& path);

// The number of a header line: from the text after its last ':', the first
// blank-separated piece that parses once stripped at both ends of everything but
// ASCII digits, '-' and '.'. "WELL HEAD X: 456.5 m" gives 456.5.
std::optional<double> header_value(std::string_view text);

}  // namespace wellpath
}  // namespace revazuv
