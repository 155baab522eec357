// IRAP classic ASCII grids: reader and writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/surface_data.hpp"
#include "io/text_scan.hpp"

namespace revazuv::irap {

// The white-space separated tokens of a grid file.
using TokenStream = text_scan::Pieces;

// Reads the file and parses it: a leading byte-order mark dropped, the rest read as
// Latin-1 bytes (the grid is numbers; only the texts of messages are decoded, see
// FileTokens). Throws GeoError::Io / GeoError::Parse; a binary or compressed file
// GeoError::Format, and a header with zero columns or rows GeoError::Parse "zero node
// count". The errors of the id flag name the file.
SurfaceData load_irap_classic(const std::string& path);
// Parses the decoded (UTF-8) text of a grid file.
SurfaceData parse_irap_classic(std::string_view text);

// Writes the grid through a temporary sibling renamed over `path`, so a failed
// write leaves any previous file intact. Throws GeoError::GeometryMismatch when the
// values' shape is not (ncol, nrow), GeoError::Io when writing fails.
void save_irap_classic(const std::string& path, const Lattice& geometry, const Array2D<double>& values);
// The file text save_irap_classic writes (the shape is not checked here).
std::string format_irap_classic(const Lattice& geometry, const Array2D<double>& values);

}  // namespace revazuv::irap
