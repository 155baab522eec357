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

namespace revazuv {

// One survey row: the 1st, 2nd, 3rd, 5th, 9th and 11th numbers of a numeric row.
struct WellPathRow {
    double md = 0;
    double x = 0;
    double y = 0;
    double tvd = 0;
    double incl = 0;
    double azim = 0;
};

struct WellPath {
    std::vector<WellPathRow> rows;  // file order, never empty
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
