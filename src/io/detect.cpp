/*
 * Decides the input format of a file from a bounded head of its bytes. detect reads the head,
 * skips sniffing when it holds binary control bytes, and otherwise decodes it for detect_text,
 * which gathers marks line by line and then tests them in a fixed order of precedence. When no
 * content rule matches, the extension is looked up in a table. The row and header helpers work on
 * single lines and keep no state between calls.
 */
#include "io/detect.hpp"

#include <algorithm>

#include "foundation/text.hpp"
#include "io/text_file.hpp"

namespace revazuv {

const char* format_kind_name(FormatKind kind) noexcept {
    switch (kind) {
        case FormatKind::Cps3Grid: return "Cps3Grid";
        case FormatKind::Cps3Lines: return "Cps3Lines";
        case FormatKind::IrapClassicGrid: return "IrapClassicGrid";
        case FormatKind::IrapClassicPoints: return "IrapClassicPoints";
        case FormatKind::EarthVisionGrid: return "EarthVisionGrid";
        case FormatKind::Las: return "Las";
        case FormatKind::WellPath: return "WellPath";
        case FormatKind::PetrelTops: return "PetrelTops";
        case FormatKind::CrsMetaXml: return "CrsMetaXml";
        case FormatKind::GeoJson: return "GeoJson";
        case FormatKind::CsvPoints: return "CsvPoints";
        case FormatKind::Unknown: return "Unknown";
    }
    // Reached only for a value outside the enumerators, for example one cast from the number 200.
    return "Unknown";
}

namespace detect {

namespace {

constexpr std::size_t kDetectBytes = 65536;
// Blank and comment lines count towards this limit too.
constexpr std::size_t kDetectLines = 160;
constexpr std::size_t kHeadChars = 512;

bool contains(std::string_view s, std::string_view part) noexcept { return s.find(part) != std::string_view::npos; }

// Length of the white-space character starting the UTF-8 text, or 0.
std::size_t white_len(std::string_view s) noexcept { return s.size() - trim_start(s).size(); }

// Calls f for every piece between separators: Unicode white space always, and a
// comma too when `commas` is set. Empty pieces are passed over.
template <class F>
void for_each_piece(std::string_view s, bool commas, F&& f) {
    // k scans and start marks where the current piece began. The callback returns false to stop
    // early, which is how callers look at only the first few pieces of a long line.
    std::size_t k = 0, start = 0;
    auto emit = [&](std::size_t end) {
        if (end > start) return f(s.substr(start, end - start));
        return true;
    };
    while (k < s.size()) {
        // Four bytes hold the longest UTF-8 character, and the short window avoids trimming the
        // whole rest of the line at each step. Several blanks inside the window are consumed
        // together.
        std::size_t w = (commas && s[k] == ',') ? 1 : white_len(s.substr(k, 4));
        if (w > 0) {
            if (!emit(k)) return;
            k += w;
            start = k;
        } else {
            ++k;
        }
    }
    emit(s.size());
}

std::string_view first_token(std::string_view line) {
    std::string_view tok;
    for_each_piece(line, false, [&](std::string_view p) {
        tok = p;
        return false;
    });
    return tok;
}

bool has_ascii_letter(std::string_view s) noexcept {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The first n characters (code points) of UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) noexcept {
    std::size_t k = 0;
    // Each round takes one byte and then its continuation bytes (10xxxxxx), so the cut does not
    // split a character. For the bytes C3 A9 61 62 and n = 2, k ends at 3.
    for (std::size_t count = 0; k < s.size() && count < n; ++count) {
        ++k;
        while (k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) ++k;
    }
    return s.substr(0, k);
}

}  // namespace

FormatKind detect(const std::string& path) {
    // A file that cannot be read throws here, before its extension is considered, so a missing
    // .las path is an error and not a Las result.
    std::string head = read_file_prefix(path, kDetectBytes);
    // Content sniffing reads text only: in a binary file a byte pair such as 0x0A 0x7E
    // would look like a LAS section line.
    if (!looks_binary(head))
        if (auto kind = detect_text(decode_head(head))) return *kind;
    return detect_extension(path);
}

std::string decode_head(std::string_view head) {
    const TextBytes text = text_bytes_prefix(head);
    return text.encoding.to_utf8(text.bytes);
}

bool looks_binary(std::string_view bytes) noexcept {
    // Latin-1 decodes every byte, so "not text" means control bytes no text file holds:
    // NUL and the C0 controls other than the blanks 0x09-0x0D and the DOS end-of-file
    // mark 0x1A.
    return std::any_of(bytes.begin(), bytes.end(), [](char ch) {
        // Where char is signed, 0xE9 would be negative and fall below 0x20 without this cast,
        // making accented Latin-1 text look binary.
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 && !(c >= 0x09 && c <= 0x0D) && c != 0x1A;
    });
}

const char* compression_name(std::string_view head) noexcept {
    // Lengths are explicit because the xz magic ends in NUL, which would otherwise be lost. Its
    // literal is split after the first byte since the following 7 would be read as another hex
    // digit of the escape.
    static constexpr struct {
        std::string_view magic;
        const char* name;
    } kMagic[] = {
        {std::string_view("\x1f\x8b", 2), "gzip"},
        {std::string_view("\xfd"
                          "7zXZ\x00",
                          6),
         "xz"},
        {std::string_view("\x28\xb5\x2f\xfd", 4), "zstd"},
        {std::string_view("PK\x03\x04", 4), "zip"},
    };
    for (const auto& m : kMagic)
        if (head.starts_with(m.magic)) return m.name;
    // bzip2: "BZh", the block size digit, then the first block's magic (text may
    // begin with "BZh" too).
    if (head.size() >= 10 && head.starts_with("BZh") && head[3] >= '1' && head[3] <= '9' &&
        head.substr(4, 6) == "1AY&SY")
        return "bzip2";
    return nullptr;
}

std::optional<FormatKind> detect_text(std::string_view text) {
    bool first_data_seen = false;
    std::string_view first_data;
    // Most marks are only collected in the loop and weighed after it, so a strong mark on a late
    // line can still outrank an earlier one.
    bool earthvision = false, path_header = false, survey_columns = false, arrow = false, cps3_grid = false;
    bool m_surface = false, m_type = false, m_well = false, m_md = false;
    bool header_taken = false;
    std::vector<std::string> header;

    LineSplitter lines(text);
    std::string_view raw;
    std::string upper;
    for (std::size_t n = 0; n < kDetectLines && lines.next(raw); ++n) {
        std::string_view line = trim(raw);
        if (line.empty()) continue;
        upper = to_ascii_upper(line);
        if (!first_data_seen && line[0] != '#' && line[0] != '!') {
            first_data_seen = true;
            first_data = line;
        }
        // This mark and the next end the scan at once, so they win over flags set by earlier
        // lines: "->A" followed by "~V" gives Las.
        if (line[0] == '~') return FormatKind::Las;
        if (contains(upper, "PETREL WELL TOPS")) return FormatKind::PetrelTops;
        if (contains(upper, "EARTHVISION") || contains(upper, "GRID_SIZE") || contains(upper, "GRID_SPACE") ||
            (line[0] == '#' && contains(upper, "FIELD:")))
            earthvision = true;
        if (contains(upper, "WELL TRACE") || contains(upper, "WELL HEAD") || contains(upper, "KELLY BUSHING"))
            path_header = true;
        if (contains(upper, "MD") && contains(upper, "TVD") && contains(upper, "INCL") && contains(upper, "AZIM"))
            survey_columns = true;
        if (line.size() > 1 && line.starts_with("->")) {
            arrow = true;
        } else {
            std::string tok = to_ascii_upper(first_token(line));
            if (tok == "FSNROW" || tok == "FSXINC" || tok == "FSLIMI") cps3_grid = true;
        }
        // These compare the whole trimmed line, so "Well A" does not count. The four may come in
        // any order.
        if (upper == "SURFACE") m_surface = true;
        if (upper == "TYPE") m_type = true;
        if (upper == "WELL") m_well = true;
        if (upper == "MD") m_md = true;
        // The first line with a comma and a letter is taken as the header. A row such as 1,2,3 has
        // no letter and is passed over, and a later x,y,z line cannot replace a header already
        // taken.
        if (!header_taken && contains(line, ",") && has_ascii_letter(line)) {
            header_taken = true;
            header = split_csv_header(line);
        }
    }

    // The order settles mixed content: grid keywords beat arrows, and arrows beat EarthVision
    // words. Arrow files can also hold plain number rows, so these tests must come before the row
    // tests at the end.
    if (cps3_grid) return FormatKind::Cps3Grid;
    if (arrow) return FormatKind::Cps3Lines;
    if (earthvision) return FormatKind::EarthVisionGrid;
    if (path_header && survey_columns) return FormatKind::WellPath;
    if (m_surface && m_type && m_well && m_md) return FormatKind::PetrelTops;

    // Leading white space is trimmed first, so it does not use up the 512 characters. hv views h,
    // which must stay unchanged while hv is in use.
    std::string h = to_ascii_lower(first_chars(trim_start(text), kHeadChars));
    std::string_view hv = h;
    if ((hv.starts_with("<?xml") || hv.starts_with("<crsmeta")) && contains(hv, "crsmeta"))
        return FormatKind::CrsMetaXml;
    // The geometry words match as substrings, so multipoint and multipolygon pass too.
    if ((hv.starts_with("{") || hv.starts_with("[")) && contains(hv, "\"type\"") &&
        (contains(hv, "featurecollection") || contains(hv, "\"feature\"") || contains(hv, "point") ||
         contains(hv, "polygon")))
        return FormatKind::GeoJson;

    if (header_taken && has_xyz_columns(header)) return FormatKind::CsvPoints;
    if (!first_data_seen) return std::nullopt;
    // Must precede the row test: "-996 120 25.0 25.0" also holds four numbers and would otherwise
    // be taken for points.
    if (looks_like_irap_classic(first_data)) return FormatKind::IrapClassicGrid;
    if (looks_like_xyz_row(first_data)) return FormatKind::IrapClassicPoints;
    return std::nullopt;
}

FormatKind detect_extension(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    std::size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return FormatKind::Unknown;
    // The last dot decides, so a.tar.las gives las. A dot at position 0 belongs to a hidden file's
    // name and starts no extension.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return FormatKind::Unknown;
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || !is_valid_utf8(ext)) return FormatKind::Unknown;
    std::string e = to_ascii_lower(ext);
    struct Entry {
        std::string_view ext;
        FormatKind kind;
    };
    // Keys must be lower case and without the dot, because e is lower-cased and compared whole.
    static constexpr Entry table[] = {
        {"cps3grid", FormatKind::Cps3Grid},
        {"cps3lines", FormatKind::Cps3Lines},
        {"gri", FormatKind::IrapClassicGrid},
        {"irap", FormatKind::IrapClassicGrid},
        {"xyz", FormatKind::IrapClassicPoints},
        {"dat", FormatKind::IrapClassicPoints},
        {"irapclassicpoints", FormatKind::IrapClassicPoints},
        {"earthvisiongrid", FormatKind::EarthVisionGrid},
        {"las", FormatKind::Las},
        {"wellpath", FormatKind::WellPath},
        {"tops", FormatKind::PetrelTops},
        {"xml", FormatKind::CrsMetaXml},
        {"json", FormatKind::GeoJson},
        {"geojson", FormatKind::GeoJson},
        {"csv", FormatKind::CsvPoints},
    };
    for (const auto& entry : table)
        if (entry.ext == e) return entry.kind;
    return FormatKind::Unknown;
}

bool has_xyz_columns(const std::vector<std::string>& names) {
    auto any = [&](std::initializer_list<std::string_view> wanted) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return std::find(wanted.begin(), wanted.end(), n) != wanted.end();
        });
    };
    // No name is in two groups, so at least three columns are needed; their order does not matter.
    return any({"x", "easting"}) && any({"y", "northing"}) && any({"z", "depth", "tvd"});
}

bool looks_like_xyz_row(std::string_view line) {
    int seen = 0, numbers = 0;
    for_each_piece(line, true, [&](std::string_view piece) {
        if (parse_f64(piece).ok()) ++numbers;
        return ++seen < 4;
    });
    return numbers >= 3;
}

bool looks_like_irap_classic(std::string_view line) {
    int k = 0;
    bool ok = false;
    for_each_piece(line, false, [&](std::string_view tok) {
        // The id is compared as text, so -996.0 fails. Another first token ends the scan with ok
        // still false, and a line without a second token also leaves it false.
        if (k++ == 0) return tok == "-996";
        ok = parse_u64(tok).ok();
        return false;
    });
    return ok;
}

std::vector<std::string> split_csv_header(std::string_view line) {
    std::vector<std::string> names;
    for (;;) {
        std::size_t comma = line.find(',');
        // With no comma left, substr takes the rest of the line. Blanks are trimmed before the
        // quotes, so blanks inside the quotes stay in the name.
        std::string_view piece = trim(line.substr(0, comma));
        while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
        names.push_back(to_ascii_lower(piece));
        // The test comes after the push, so an empty line gives one empty name and a trailing
        // comma adds an empty last one.
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    return names;
}

}  // namespace detect
}  // namespace revazuv
