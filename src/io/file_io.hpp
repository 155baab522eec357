// Latin-1 whole-file reading without a needless copy, and atomic whole-file replacement.
#pragma once

#include <string>
#include <string_view>

namespace revazuv::file_io {

// The file read as Latin-1 (one byte, one character) and returned as UTF-8 text,
// as decode_latin1 gives it; pure-ASCII files (the common case) skip the copy.
// Throws GeoError::Io with the system's text.
std::string read_latin1(const std::string& path);

// The temporary sibling a replacement is written through: the target with ".tmp"
// after its extension ("a.gri" -> "a.gri.tmp", "a" -> "a..tmp").
std::string temp_sibling(const std::string& path);

// Writes `bytes` to the temporary sibling, flushes data and metadata to the device
// and renames it over `path` in one step, so a failed write never damages the file
// that was there. Throws GeoError::Io with the system's text; on failure the
// temporary sibling is left behind and the target is untouched.
void write_atomic(const std::string& path, std::string_view bytes);

}  // namespace revazuv::file_io
