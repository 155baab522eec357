/*
 * Reads plain X Y Z text into either a point set or a list of rings, with one line parser serving
 * both. The point loader first turns away binary content and then text that resembles another
 * format, so that the user gets a hint instead of a number error. The polygon loader only demands
 * valid UTF-8 before it parses. Lines whose x is 999 carry no data: they are dropped from points
 * and end a ring in polygons.
 */
#include "io/xyz.hpp"

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/detect.hpp"
#include "io/file_io.hpp"
#include "io/text_file.hpp"
#include "io/text_scan.hpp"

namespace revazuv::xyz {

namespace {

// The separator marker of IRAP point and polygon files.
constexpr double kSeparatorX = 999.0;
// Lines looked at before a point file is read as data.
constexpr int kSniffLines = 60;
// Bytes looked at to tell a binary file from a text one.
constexpr std::size_t kBinaryProbeBytes = 4096;

bool contains(std::string_view hay, std::string_view needle) noexcept {
    return hay.find(needle) != std::string_view::npos;
}

// The format a point file's line betrays, or nullptr.
const char* foreign_format(std::string_view line) {
    if (line.starts_with("~")) return "LAS";
    if (line.starts_with("->")) return "CPS-3";
    text_scan::Pieces words(line);
    std::string_view first;
    words.next(first);
    // Only the first word is compared with the keywords, in upper case, so "fsasci 0 1" matches
    // but the same word later in a line does not.
    const std::string word = to_ascii_upper(first);
    for (const char* key : {"FSASCI", "FFASCI", "FFATTR", "FSNROW", "FSXINC", "FSLIMI"})
        if (word == key) return "CPS-3";
    const std::string upper = to_ascii_upper(line);
    // These words count anywhere in the line, while "FIELD:" counts only on a '#' line, since it
    // may also trail ordinary data.
    if (contains(upper, "EARTHVISION") || contains(upper, "GRID_SIZE") || contains(upper, "GRID_SPACE") ||
        (line.starts_with("#") && contains(upper, "FIELD:")))
        return "EarthVision grid";
    return nullptr;
}

}  // namespace

std::optional<Point3> parse_xyz(std::string_view raw) {
    const std::string_view line = trim(raw);
    // Returning nothing differs from throwing: callers skip such a line, while a malformed data
    // line stops the load.
    if (line.empty() || line.front() == '#' || line.front() == '!') return std::nullopt;
    // Runs of commas and blanks act as one separator, so "1,,2  ,3" gives three numbers. Pieces
    // after the third are not looked at.
    text_scan::Pieces pieces(line, /*commas=*/true);
    static constexpr const char* kNames[3] = {"x", "y", "z"};
    double v[3];
    for (int k = 0; k < 3; ++k) {
        std::string_view piece;
        if (!pieces.next(piece)) throw GeoError::parse(fmt::format("XYZ: missing {} in '{}'", kNames[k], line));
        const NumParse<double> r = parse_f64(piece);
        if (!r.ok()) throw GeoError::parse(fmt::format("XYZ: bad {} '{}': {}", kNames[k], piece, r.message()));
        v[k] = r.value;
    }
    return Point3{v[0], v[1], v[2]};
}

PointData load_points(const std::string& path) {
    const file_io::DecodedText file = file_io::read_text(path);
    const std::string_view text = file.view();
    // Content that is not text (a binary grid, say) is no other text format either.
    if (detect::looks_binary(text.substr(0, kBinaryProbeBytes)))
        throw GeoError::format(fmt::format("IRAP points reader: '{}' is a binary file, not plain X Y Z text", path));
    {
        // The sniff uses a splitter of its own, so the data pass below starts again from the first
        // line.
        LineSplitter lines(text);
        std::string_view raw;
        // Blank lines use up the limit as well, since n counts each line read.
        for (int n = 0; n < kSniffLines && lines.next(raw); ++n) {
            const std::string_view line = trim(raw);
            if (line.empty()) continue;
            if (const char* fmt_name = foreign_format(line))
                throw GeoError::format(fmt::format(
                    "IRAP points reader: '{}' looks like {}, not plain X Y Z \xE2\x80\x94 use the {} reader", path,
                    fmt_name, fmt_name));
        }
    }
    std::vector<Point3> points;
    LineSplitter lines(text);
    std::string_view raw;
    while (lines.next(raw)) {
        const std::optional<Point3> p = parse_xyz(raw);
        // The comparison is exact and on the number, so "999" and "999.0" are both separators and
        // 998.9 is a point.
        if (p && p->x != kSeparatorX) points.push_back(*p);
    }
    return PointData::make(std::move(points), {});
}

RingList load_polygons(const std::string& path) {
    const FileBytes file = read_file_bytes(path);
    const std::string_view text = file.view();
    // The check runs before any parsing, so a badly encoded file gives an I/O error even if its
    // numbers are fine.
    if (!is_valid_utf8(text)) throw GeoError::io("stream did not contain valid UTF-8");
    return parse_polygons(text);
}

RingList parse_polygons(std::string_view text) {
    RingList rings;
    Ring current;
    LineSplitter lines(text);
    std::string_view raw;
    while (lines.next(raw)) {
        const std::optional<Point3> p = parse_xyz(raw);
        if (!p) continue;
        if (p->x != kSeparatorX) {
            // An empty ring is not stored, so a leading separator or two in a row add nothing.
            current.push_back(*p);
        } else if (!current.empty()) {
            rings.push_back(std::move(current));
            // A moved-from vector has no promised content, so it is cleared before the next ring
            // uses it.
            current.clear();
        }
    }
    // The last ring counts even when no separator follows it.
    if (!current.empty()) rings.push_back(std::move(current));
    return rings;
}

}  // namespace revazuv::xyz
