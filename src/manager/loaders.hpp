// The steps the project loaders share: finding and classifying files, matching file
// and well names, routing files to bores, reading tagged logs and canonicalising curve
// names, and resolving stratigraphic hint names against the loaded tops.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/normalize.hpp"
#include "core/well/log.hpp"
#include "io/detect.hpp"

namespace revazuv {

// A file found while loading, with its detected format.
struct ClassifiedFile {
    std::string path;
    FormatKind kind = FormatKind::Unknown;
    bool operator==(const ClassifiedFile&) const = default;
};

namespace loaders {

// Appends every regular file below `directory`, links to files included, descending
// into sub-directories but not through links to directories, which could lead out of
// the folder (a directory reached twice is listed once).
// The order is unspecified; callers sort. Throws GeoError::Io when a directory or an
// entry cannot be read.
void collect_files(const std::string& directory, std::vector<std::string>& out);

// Sorts paths component by component, each component by its bytes.
void sort_paths(std::vector<std::string>& paths);

// The detected format of the file (content first, then extension). Throws
// GeoError::Io when the file cannot be opened or read.
FormatKind classify(const std::string& path);

// The file's extension without the dot, ASCII-lower-cased; empty when there is none
// (a name that begins with its only dot has none) or it is not UTF-8.
std::string ext_of(const std::string& path);

// The file name without its last extension; empty when missing or not UTF-8.
std::string file_stem(const std::string& path);

// Trimmed, ASCII-lower-cased, every ' ', '-' and '/' replaced by '_' (one for one).
std::string normalize_id(std::string_view text);

// Whether the file's normalised stem equals the normalised id or starts with it
// followed by '_'.
bool file_matches_id(const std::string& path, std::string_view normalized_id);

// The bore label of each well-path file, in order: the empty label (the main bore)
// for a lone file; with several, each stem without the longest '_'-ended prefix that
// every stem shares (the whole stem when there is none).
std::vector<std::pair<std::string, std::string>> bore_labels(const std::vector<std::string>& paths);

// The first non-empty label (in order) equal, ignoring ASCII case, to a piece of the
// file stem split at '_', '-', '.' and ' '; the empty label when none is.
std::string route_bore(const std::string& path, const std::vector<std::string>& labels);

// Every curve of a LAS file as a log; a file whose stem contains "core" (ASCII case
// ignored) gives core-origin logs. The reader's GeoError passes through. With
// `index_unit`, the unit of the file's index curve is stored there (empty when none);
// with `warnings`, the reader's warnings about the file are appended there.
std::vector<Log> load_tagged_logs(const std::string& path, std::string* index_unit = nullptr,
                                  std::vector<std::string>* warnings = nullptr);

// The smallest first MD and the largest last MD of the logs (NaN ends and empty logs
// ignored; a log whose first MD is larger than its last, recorded bottom-up, counts with
// its ends swapped); only when both are finite and the first is below the last.
std::optional<std::pair<double, double>> log_md_span(const std::vector<Log>& logs);

// With an alias map, the mnemonic becomes the map's canonical name or else
// normalize::canonical_mnemonic of it; without one the log is returned unchanged.
Log canonicalize_log(Log log, const NameMap* aliases);

// Whether the normalised file well name equals the normalised project well name or
// starts with it followed by '_'.
bool well_name_matches(std::string_view project_name, std::string_view file_name);

// The bore part of a file well name after the project well's part, stripped of
// spaces, '_' and '-' at both ends, case kept ("A-7 ST2" for well "A-7" gives "ST2");
// empty when the names do not share the well part.
std::string bore_suffix(std::string_view project_name, std::string_view file_name);

// The name of `names` a hint side denotes: the first equal one (ASCII case ignored),
// else the first equal to the side followed by " top", else the only one containing
// it. Throws GeoError::Parse when none or several contain it.
std::string resolve_top_name(std::string_view token, const std::vector<std::string>& names);

}  // namespace loaders
}  // namespace revazuv
