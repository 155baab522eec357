// LAS well-log files: one depth index and the curves sampled on it.
//
// Files whose ~Version section declares VERS 3.0 or later are read by the LAS 3.0
// parser (delimited data sections matched to their own curve-definition sections,
// the log data preferred; DLM, WRAP and NULL). Every other file (LAS 1.2 and 2.0,
// plain or wrapped) is read by the LAS 2.0 reader in this module. Both read the file
// once, as UTF-8 when it is valid UTF-8 and as Windows-1252 otherwise (a byte-order mark
// dropped, see text_file.hpp), and parse numbers in place; mnemonics and units leave
// as UTF-8. Depths stay in file order here; the logs made from them are ordered by depth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/text_file.hpp"

namespace revazuv {

// One curve as read from a file.
struct LogCurveData {
    std::string mnemonic;        // as written (case kept); a repeat numbered, see unique_mnemonics
    std::string unit;            // as written, possibly empty
    std::vector<double> values;  // one sample per index sample; NaN where null or unreadable
};

// What las::load returns: the index (depth) samples and every other curve in file order.
struct LogData {
    std::string index_mnemonic;  // the index curve's name ("UNKNOWN" when empty)
    std::string index_unit;      // its unit as written, possibly empty
    std::vector<double> index;
    std::vector<LogCurveData> curves;
    // What the caller should hear about the file: values filled in, cut or dropped,
    // columns kept under made-up names. Each says what was done; none names the file.
    std::vector<std::string> warnings;
};

namespace las {

enum class SectionClass : std::uint8_t { Version, WellInfo, CurveDefinition, Data, Other };

// One "~" section: its name (after '~', up to the first blank or '|'), the rest of
// its header line trimmed (the "| Log_Definition" association of LAS 3.0, or the
// column names of a "~A  DEPTH  GR" line), and its trimmed, non-empty lines. All are
// views into the file's bytes.
struct Section {
    std::string_view name;
    std::string_view tail;
    std::vector<std::string_view> lines;
};

// A curve definition: mnemonic and unit (UTF-8).
using CurveDef = std::pair<std::string, std::string>;

// Reads a LAS file. Throws GeoError: Io when the file cannot be read, Parse for
// the refusals of either reader. The NULL value marks missing samples of the curves.
// The index keeps every number it holds, except a depth equal to NULL that the
// header's STRT, STOP and STEP do not place (its row is dropped, with a warning);
// a depth that is not a number is NaN. Refused as depth logs: an index without any
// number (the refusal says when the rows hold decimal commas or are comma-delimited),
// an index of time (by its unit or its mnemonic TIME, ETIM or DATE), and an index
// whose numbers are all equal ("does not advance").
//
// Rows (and wrapped records) whose value count differs from the curve count are
// filled with NaN or cut, with one warning. Data columns that every row holds beyond
// the defined curves become curves "UNKNOWN", "UNKNOWN:2", ... (one warning). A value
// written with a decimal comma ("123,42") is read as a decimal when the data holds
// no decimal point anywhere, and as missing, with a warning, otherwise.
LogData load(const std::string& path);

// The same on the file's bytes already in memory.
LogData parse(std::string_view bytes);

// Splits the bytes (without a byte-order mark, read in `enc`) into sections, in file
// order; lines before the first '~' are ignored.
std::vector<Section> split_sections(std::string_view bytes, TextEncoding enc = {});

SectionClass classify(std::string_view name);

// The value of the header field `key` (ASCII case ignored): the last blank-separated
// piece between the first '.' and the next ':'. Nothing when the first line with
// that mnemonic has no such piece.
std::optional<std::string> find_field(const std::vector<std::string_view>& lines, std::string_view key,
                                      TextEncoding enc = {});

// One (mnemonic, unit) per definition line; the unit follows the '.' after any
// blanks, up to a blank or ':'.
std::vector<CurveDef> parse_defs(const std::vector<std::string_view>& lines, TextEncoding enc = {});

// The names the curves of one file are known by, one per definition: an empty
// mnemonic becomes "UNKNOWN"; the first curve of a mnemonic keeps it and each later one
// (ASCII case ignored) gets ":2", ":3", ... in file order, so every curve can be reached.
std::vector<std::string> unique_mnemonics(const std::vector<CurveDef>& defs);

// Column 0 becomes the index, column k >= 1 the curve named by definition k (as
// unique_mnemonics names it).
LogData build_curves(std::vector<std::vector<double>> columns, const std::vector<CurveDef>& defs);

}  // namespace las
}  // namespace revazuv
