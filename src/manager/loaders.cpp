/*
 * Gathers the files of a folder, matches them to wells and bores by name, and prepares the logs
 * read from them. collect_files appends paths in the order of its walk, so a caller that needs a
 * stable component order runs sort_paths afterwards. The name helpers build on file_stem and
 * normalize_id, and bore_labels derives from a set of paths the kind of labels that route_bore
 * looks for in another file's name. No state is kept between calls.
 */
#include "manager/loaders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "core/well/log_las.hpp"
#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/file_io.hpp"

namespace revazuv::loaders {

namespace fs = std::filesystem;

namespace {

// The next '/'-separated component of `rest`, removed from it.
std::string_view next_component(std::string_view& rest) {
    std::size_t slash = rest.find('/');
    std::string_view head = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    return head;
}

// Compares component by component, so a folder's files stay together. As plain strings "a-b/c"
// sorts before "a/z", because '-' is a smaller byte than '/'; here "a" is compared with "a-b"
// first, and "a/z" comes first.
bool path_less(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        std::string_view ca = next_component(a), cb = next_component(b);
        if (int c = ca.compare(cb)) return c < 0;
    }
    return a.empty() && !b.empty();
}

// Identity of a directory (links followed), so one reached twice is listed once.
std::pair<dev_t, ino_t> dir_identity(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) throw file_io::io_error(errno, p.native());
    return {st.st_dev, st.st_ino};
}

bool is_stem_separator(char c) { return c == '_' || c == '-' || c == '.' || c == ' '; }

}  // namespace

// Walks the tree with an explicit stack instead of recursion. Paths are added to whatever `out`
// already holds, and if an error is thrown midway the paths found so far remain in it.
void collect_files(const std::string& directory, std::vector<std::string>& out) {
    std::set<std::pair<dev_t, ino_t>> seen{dir_identity(directory)};
    std::vector<fs::path> pending{fs::path(directory)};
    std::vector<fs::directory_entry> entries;
    while (!pending.empty()) {
        fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) throw file_io::io_error(ec.value(), dir.native());
        entries.clear();
        // A failed increment turns the iterator into the end iterator, so the loop stops as if the
        // folder were finished. Only the check of `ec` after it tells a partial listing from a
        // full one.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            entries.push_back(*it);
        }
        if (ec) throw file_io::io_error(ec.value(), dir.native());
        // A fixed visiting order decides which path of a directory reached twice is used.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename().native() < b.path().filename().native();
        });
        for (const auto& entry : entries) {
            // status follows links, so a link to a regular file is collected under the link's own
            // path.
            fs::file_status st = entry.status(ec);
            if (ec) {
                if (st.type() == fs::file_type::not_found) continue;  // a dangling link
                throw file_io::io_error(ec.value(), entry.path().native());
            }
            if (fs::is_directory(st)) {
                // A link to a directory is not followed: it may lead out of the folder
                // (a ".." link would pull in the files of every other well).
                if (fs::is_symlink(entry.symlink_status(ec))) continue;
                if (ec) throw GeoError::io_errno(ec.value());
                if (seen.insert(dir_identity(entry.path())).second) pending.push_back(entry.path());
            } else if (fs::is_regular_file(st)) {
                out.push_back(entry.path().string());
            }
        }
    }
}

void sort_paths(std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return path_less(a, b); });
}

FormatKind classify(const std::string& path) { return detect::detect(path); }

// "A.LAS" gives "las". A name without an extension, one ending in a bare dot and an extension that
// is not valid UTF-8 all give an empty string.
std::string ext_of(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    if (ext.size() <= 1) return {};
    ext.erase(0, 1);
    if (!is_valid_utf8(ext)) return {};
    return to_ascii_lower(ext);
}

std::string file_stem(const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    if (!is_valid_utf8(stem)) return {};
    return stem;
}

// " A-1/B " becomes "a_1_b". After the trim each byte is replaced by one byte; bore_suffix uses
// the resulting length as an offset, so a replacement must not change it.
std::string normalize_id(std::string_view text) {
    std::string out = to_ascii_lower(trim(text));
    for (char& c : out)
        if (c == ' ' || c == '-' || c == '/') c = '_';
    return out;
}

namespace {
// `name` equals `base` or continues it with '_'.
bool is_name_or_child(std::string_view name, std::string_view base) {
    // "a_1" accepts "a_1" and "a_1_st" but not "a_10". The size test comes first so that the index
    // stays inside `name`.
    return name.starts_with(base) && (name.size() == base.size() || name[base.size()] == '_');
}
}  // namespace

bool file_matches_id(const std::string& path, std::string_view normalized_id) {
    return is_name_or_child(normalize_id(file_stem(path)), normalized_id);
}

// Cuts the longest shared prefix that ends in '_' from each stem. For "w_1_a" and "w_1_b" the
// prefixes "w_" and "w_1_" both hold, so `common` becomes 4 and the labels are "a" and "b". A
// single path gets an empty label, as there is nothing to tell it apart from.
std::vector<std::pair<std::string, std::string>> bore_labels(const std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, std::string>> out;
    if (paths.size() == 1) {
        out.emplace_back(paths[0], std::string());
        return out;
    }
    std::vector<std::string> stems;
    stems.reserve(paths.size());
    for (const auto& p : paths) stems.push_back(file_stem(p));
    std::size_t common = 0;
    if (!stems.empty()) {
        const std::string& first = stems[0];
        for (std::size_t pos = first.find('_'); pos != std::string::npos; pos = first.find('_', pos + 1)) {
            std::string_view prefix(first.data(), pos + 1);
            if (!std::all_of(stems.begin(), stems.end(), [&](const std::string& s) { return s.starts_with(prefix); }))
                break;  // a longer prefix contains this one and fails too
            common = pos + 1;
        }
    }
    for (std::size_t k = 0; k < paths.size(); ++k) out.emplace_back(paths[k], stems[k].substr(common));
    return out;
}

// A label must equal a whole piece of the stem, ignoring ASCII case, so "st1" is not found in
// "w_st10". The order of `labels` decides when several match, and no match gives an empty string.
std::string route_bore(const std::string& path, const std::vector<std::string>& labels) {
    const std::string stem = file_stem(path);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= stem.size(); ++k) {
        if (k == stem.size() || is_stem_separator(stem[k])) {
            pieces.emplace_back(stem.data() + start, k - start);
            start = k + 1;
        }
    }
    for (const auto& label : labels) {
        if (label.empty()) continue;
        for (auto piece : pieces)
            if (eq_ignore_ascii_case(piece, label)) return label;
    }
    return {};
}

std::vector<Log> load_tagged_logs(const std::string& path, std::string* index_unit,
                                  std::vector<std::string>* warnings) {
    // Only the stem is searched, so a folder named "core" does not mark the file. One hit tags
    // each log in it.
    const bool core = to_ascii_lower(file_stem(path)).find("core") != std::string::npos;
    LogData data = las::load(path);
    if (index_unit) *index_unit = data.index_unit;
    if (warnings) std::move(data.warnings.begin(), data.warnings.end(), std::back_inserter(*warnings));
    std::vector<Log> logs = log_las::from_log_data(std::move(data.curves), data.index);
    if (core)
        for (auto& log : logs) log.set_origin(LogOrigin::Core);
    return logs;
}

// Joins the depth ranges of the logs from their end values alone: 1500 to 1000 and 1200 to 1800
// give (1000, 1800). Empty logs and NaN ends are passed over; an infinite bound or a span of zero
// length gives no result.
std::optional<std::pair<double, double>> log_md_span(const std::vector<Log>& logs) {
    std::optional<double> first, last;
    for (const auto& log : logs) {
        const auto& md = log.md();
        if (md.empty()) continue;
        double top = md.front(), bottom = md.back();
        // A log recorded bottom-up (a negative LAS step) spans from its last depth
        // to its first.
        if (top > bottom) std::swap(top, bottom);
        if (!std::isnan(top)) first = first ? std::min(*first, top) : top;
        if (!std::isnan(bottom)) last = last ? std::max(*last, bottom) : bottom;
    }
    if (!first || !last || !std::isfinite(*first) || !std::isfinite(*last) || !(*first < *last)) return std::nullopt;
    return std::pair{*first, *last};
}

// Null `aliases` switches off all renaming, the built-in one included. With a map, its entry wins
// and normalize is the fallback.
Log canonicalize_log(Log log, const NameMap* aliases) {
    if (!aliases) return log;
    auto mapped = aliases->get(log.mnemonic());
    log.set_mnemonic(mapped ? std::move(*mapped) : normalize::canonical_mnemonic(log.mnemonic()));
    return log;
}

bool well_name_matches(std::string_view project_name, std::string_view file_name) {
    return is_name_or_child(normalize_id(file_name), normalize_id(project_name));
}

// Returns the suffix in its original spelling: project "A-1" and file "a_1 ST2" give "ST2". The
// comparison uses normalised text, but the cut is made in the trimmed file name.
std::string bore_suffix(std::string_view project_name, std::string_view file_name) {
    const std::string_view file = trim(file_name);
    const std::string project = normalize_id(project_name);
    if (!normalize_id(file).starts_with(project)) return {};
    // Normalising keeps byte lengths, so the well part of the trimmed file name is as
    // long as the normalised project name.
    const std::size_t pos = project.size();
    // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting here would return half
    // of one.
    if (pos < file.size() && (static_cast<unsigned char>(file[pos]) & 0xC0) == 0x80) return {};
    std::string_view rest = file.substr(pos);
    auto strip = [](char c) { return c == ' ' || c == '_' || c == '-'; };
    while (!rest.empty() && strip(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && strip(rest.back())) rest.remove_suffix(1);
    return std::string(rest);
}

// Tries the strictest match first, so an exact name is never ambiguous. With "Sand Top" and "Sand
// Base" loaded, "sand" finds "Sand Top" in the second pass, although the substring pass would have
// found both. That last pass accepts a single hit only and throws otherwise.
std::string resolve_top_name(std::string_view token, const std::vector<std::string>& names) {
    const std::string_view wanted = trim(token);
    for (const auto& name : names)
        if (eq_ignore_ascii_case(name, wanted)) return name;
    const std::string with_top = std::string(wanted) + " top";
    for (const auto& name : names)
        if (eq_ignore_ascii_case(name, with_top)) return name;
    const std::string lower = to_ascii_lower(wanted);
    std::vector<std::string_view> candidates;
    for (const auto& name : names)
        if (to_ascii_lower(name).find(lower) != std::string::npos) candidates.push_back(name);
    if (candidates.size() == 1) return std::string(candidates[0]);
    if (candidates.empty())
        throw GeoError::parse(fmt::format(
            "strat hint entry '{}': no loaded well top matches it (from the IngestSpec strat_hints / strat_hint hints)",
            token));
    throw GeoError::parse(fmt::format(
        "strat hint entry '{}' is ambiguous \u2014 matches {} (disambiguate the IngestSpec strat_hints / strat_hint "
        "entry)",
        token, fmt::join(candidates, ", ")));
}

}  // namespace revazuv::loaders
