// Format detection: what kind of input a file is, by its content first and by its
// extension only when the content does not decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace revazuv {

// The detected input format. The values are fixed (one byte, 0 to 11).
enum class FormatKind : std::uint8_t {
    Cps3Grid = 0,
    Cps3Lines = 1,
    IrapClassicGrid = 2,
    IrapClassicPoints = 3,
    EarthVisionGrid = 4,
    Las = 5,
    WellPath = 6,
    PetrelTops = 7,
    CrsMetaXml = 8,
    GeoJson = 9,
    CsvPoints = 10,
    Unknown = 11,
};

// The kind's display name, the same as its enumerator name ("Cps3Grid", ...).
const char* format_kind_name(FormatKind kind) noexcept;

namespace detect {

// Classifies a file: reads at most its first 65,536 bytes, decodes them as every text
// reader does (decode_head), asks detect_text, and falls back to detect_extension. A binary head (looks_binary)
// is never sniffed: such a file is classified by its extension alone. Throws
// GeoError::Io only when the file cannot be opened or read; content never makes it fail.
FormatKind detect(const std::string& path);

// The first bytes of a file as text, decoded as the text readers decode the file: a
// byte-order mark dropped, valid UTF-8 kept (a character cut off by the end of the
// head does not count against it), anything else read as Windows-1252.
std::string decode_head(std::string_view head);

// Whether file bytes are binary rather than text: they hold NUL or another C0 control
// byte that text files do not (tab, line feed, vertical tab, form feed, carriage
// return and the DOS end-of-file mark 0x1A are text).
bool looks_binary(std::string_view bytes) noexcept;

// The compressor whose magic number the bytes begin with ("gzip", "bzip2", "xz",
// "zstd", "zip"), or null.
const char* compression_name(std::string_view head) noexcept;

// Classifies decoded (UTF-8) text by its first 160 lines and first 512 characters.
// Nothing when the content does not decide.
std::optional<FormatKind> detect_text(std::string_view text);

// The kind listed for the path's extension (ASCII case ignored), else Unknown.
FormatKind detect_extension(const std::string& path);

// Header names (already lower-cased) holding an x/easting, a y/northing and a
// z/depth/tvd column.
bool has_xyz_columns(const std::vector<std::string>& names);

// At least three of the first four pieces (split at white space and commas) are numbers.
bool looks_like_xyz_row(std::string_view line);

// The first token is "-996" and the second an unsigned 64-bit integer (optional '+').
bool looks_like_irap_classic(std::string_view line);

// Splits at every comma (no quoting rules); each piece trimmed, stripped of
// surrounding double quotes and ASCII-lower-cased. Empty names are kept.
std::vector<std::string> split_csv_header(std::string_view line);

}  // namespace detect
}  // namespace revazuv
