/*
 * Turns a deviation-survey text file into a list of trajectory rows plus the well-head position
 * and datum. Each trimmed line takes one route: a '#' line is matched against header keywords, a
 * blank or '=' line is dropped, and what remains is tried as a numeric row. Rows first carry the
 * TVD as read, and the KB is taken off once the whole file has been seen. A missing head
 * coordinate, KB or row set ends in a parse error that names the path.
 */
#include "io/well_path.hpp"

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/text_file.hpp"

namespace revazuv::wellpath {

namespace {

bool contains(std::string_view s, std::string_view part) noexcept { return s.find(part) != std::string_view::npos; }

inline bool is_blank(char c) noexcept { return is_latin1_space(static_cast<unsigned char>(c)); }

// Calls f for every piece between runs of blanks; stops early when f returns false.
template <class F>
void for_each_piece(std::string_view s, F&& f) {
    std::size_t k = 0;
    while (k < s.size()) {
        while (k < s.size() && is_blank(s[k])) ++k;
        if (k == s.size()) break;
        std::size_t b = k;
        while (k < s.size() && !is_blank(s[k])) ++k;
        if (!f(s.substr(b, k - b))) return;
    }
}

// A numeric row of at least 11 numbers, or nothing; z is the TVD as read.
std::optional<TrajectoryRow> survey_row(std::string_view line) {
    double v[11];
    std::size_t n = 0;
    bool ok = true;
    for_each_piece(line, [&](std::string_view piece) {
        auto r = parse_f64(piece);
        // The assignment yields false, which also stops the walk, so one non-numeric piece rejects
        // the whole line.
        if (!r.ok()) return ok = false;
        // Numbers past the eleventh are parsed but not stored; a word in twelfth place therefore
        // still rejects the row.
        if (n < 11) v[n] = r.value;
        ++n;
        return true;
    });
    if (!ok || n < 11) return std::nullopt;
    // The members are filled in the order md, inclination, azimuth, x, y, z, so the indices jump
    // about.
    return TrajectoryRow{v[0], v[8], v[10], v[1], v[2], v[4]};
}

}  // namespace

std::optional<double> header_value(std::string_view text) {
    std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) text.remove_prefix(colon + 1);
    std::optional<double> out;
    auto keep = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; };
    for_each_piece(text, [&](std::string_view piece) {
        while (!piece.empty() && !keep(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && !keep(piece.back())) piece.remove_suffix(1);
        auto r = parse_f64(piece);
        // A piece stripped down to nothing does not count as a number, and the walk goes on to the
        // next piece.
        if (r.ok()) out = r.value;
        return !r.ok();
    });
    return out;
}

WellPath load(const std::string& path) {
    const FileBytes file = read_file_bytes(path);
    const TextBytes text_bytes_of_file = text_bytes(file.view());
    const TextEncoding enc = text_bytes_of_file.encoding;
    std::optional<double> head_x, head_y, kb;
    WellPath out;
    LineSplitter lines(text_bytes_of_file.bytes);
    std::string_view raw;
    while (lines.next(raw)) {
        std::string_view line = enc.trim(raw);
        if (line.empty() || line[0] == '=') continue;
        if (line[0] != '#') {
            if (auto row = survey_row(line)) out.rows.push_back(*row);
            continue;
        }
        std::string_view text = enc.trim(line.substr(1));
        const std::string upper = to_ascii_upper(text);
        if (contains(upper, "WELL HEAD X")) {
            // A repeated line overwrites the earlier value, even with nothing: a later "WELL HEAD
            // X:" without a number makes the load fail.
            head_x = header_value(text);
        } else if (contains(upper, "WELL HEAD Y")) {
            head_y = header_value(text);
        } else if (contains(upper, "DATUM") && contains(upper, "KB")) {
            // Both words are needed, so "DATUM: mean sea level" leaves the KB alone.
            kb = header_value(text);
        } else if (!out.crs && (contains(upper, "UTM") || contains(upper, "CRS"))) {
            out.crs = enc.to_utf8(text);
        }
    }
    if (!head_x || !head_y || !kb || out.rows.empty())
        throw GeoError::parse(fmt::format("wellpath '{}': missing wellhead X/Y / KB header or no survey rows", path));
    out.head_x = *head_x;
    out.head_y = *head_y;
    out.kb = *kb;
    // This waits until the loop has ended because the KB line may come after the rows. A TVD of
    // 99.9 with a KB of 30 gives z = 69.9.
    for (TrajectoryRow& row : out.rows) row.z -= out.kb;
    return out;
}

}  // namespace revazuv::wellpath
