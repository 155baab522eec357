// Whole-file reading and atomic whole-file replacement for the readers and writers.
#pragma once

#include <string>
#include <string_view>

namespace revazuv::file_io {

// The file's bytes; throws GeoError::Io with the system's text on failure.
std::string read_bytes(const std::string& path);

// The file read as Latin-1 (one byte, one character) and returned as UTF-8 text.
// Pure-ASCII files (the common case) are returned without a copy.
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
