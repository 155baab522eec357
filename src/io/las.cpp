#include "io/las.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/fast_decimal.hpp"
#include "foundation/text.hpp"
#include "io/text_file.hpp"

namespace revazuv::las {

namespace {

constexpr double kDefaultNull = -999.25;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Delim : std::uint8_t { Blanks, Comma, Tab };

bool starts_with_ci(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

// Calls f(token) for every token of a trimmed line: runs of blanks separate tokens
// (none empty), or every comma / tab does (empty tokens kept, each trimmed).
template <class F>
void for_each_token(std::string_view line, Delim delim, const TextEncoding& enc, F&& f) {
    const char* p = line.data();
    const char* end = p + line.size();
    if (delim == Delim::Blanks) {
        while (p < end) {
            while (p < end && enc.is_blank(*p)) ++p;
            if (p == end) break;
            const char* b = p;
            while (p < end && !enc.is_blank(*p)) ++p;
            f(std::string_view(b, static_cast<std::size_t>(p - b)));
        }
        return;
    }
    const char sep = delim == Delim::Comma ? ',' : '\t';
    for (;;) {
        const char* b = p;
        while (p < end && *p != sep) ++p;
        f(enc.trim(std::string_view(b, static_cast<std::size_t>(p - b))));
        if (p == end) break;
        ++p;
    }
}

// A line whose tokens are all empty after trimming (only separators and blanks).
bool all_tokens_empty(std::string_view line, Delim delim, const TextEncoding& enc) noexcept {
    if (delim == Delim::Blanks) return line.empty();
    const char sep = delim == Delim::Comma ? ',' : '\t';
    for (char c : line)
        if (c != sep && !enc.is_blank(c)) return false;
    return true;
}

// A token's number, NaN when it is none.
inline double number(std::string_view tok) noexcept {
    auto r = parse_f64(tok);
    return r.ok() ? r.value : kNaN;
}

// The NULL value stands for a missing sample in the curves only: in column 0, the
// index, a depth equal to it is a depth like any other.
inline double nulled(double v, std::size_t column, double null) noexcept { return column > 0 && v == null ? kNaN : v; }

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// One value per number a blank-separated token holds. Fixed-width writers let a wide
// value touch its neighbour ("-999.2500-999.2500", "7.020101130.188"); reading such a
// token as one unreadable value would shift every later value of the row one curve to
// the left. A sign right after a digit or a decimal point (an exponent's sign follows
// 'e' or 'E' and is not one) starts a new number, and each side is read. A piece with
// d >= 2 decimal points holds d numbers whose boundaries cannot be known: d NaN.
template <class F>
void for_each_value(std::string_view tok, F&& f) {
    auto piece = [&](std::string_view p) {
        const auto dots = static_cast<std::size_t>(std::count(p.begin(), p.end(), '.'));
        if (dots < 2) return f(number(p));
        for (std::size_t k = 0; k < dots; ++k) f(kNaN);
    };
    std::size_t start = 0;
    for (std::size_t i = 1; i < tok.size(); ++i) {
        if ((tok[i] == '-' || tok[i] == '+') && (is_digit(tok[i - 1]) || tok[i - 1] == '.')) {
            piece(tok.substr(start, i - start));
            start = i;
        }
    }
    piece(tok.substr(start));
}

Delim delimiter_of(const std::vector<std::string_view>& version_lines, const TextEncoding& enc) {
    auto dlm = find_field(version_lines, "DLM", enc);
    if (dlm && eq_ignore_ascii_case(*dlm, "COMMA")) return Delim::Comma;
    if (dlm && eq_ignore_ascii_case(*dlm, "TAB")) return Delim::Tab;
    return Delim::Blanks;
}

double null_of(const std::vector<Section>& sections, const TextEncoding& enc) {
    for (const auto& s : sections) {
        if (classify(s.name) != SectionClass::WellInfo) continue;
        if (auto v = find_field(s.lines, "NULL", enc)) {
            auto r = parse_f64(*v);
            if (r.ok()) return r.value;
        }
        break;
    }
    return kDefaultNull;
}

// Refuses a data section whose rows, filled out to the definition count, would
// hold far more samples than its bytes can justify (a few definitions lines and
// many short rows must not allocate gigabytes).
void check_fill(std::size_t defs, const std::vector<std::string_view>& lines, const char* who) {
    std::size_t bytes = 0;
    for (auto l : lines) bytes += l.size() + 1;
    const std::size_t budget = bytes / 2 * 16 + (std::size_t{1} << 20);
    if (!lines.empty() && defs > budget / lines.size())
        throw GeoError::parse(fmt::format("{}: {} curve definitions cannot be filled from {} data lines of {} bytes",
                                          who, defs, lines.size(), bytes));
}

// One row per line: token k feeds column k, missing tokens are NaN, extra tokens
// are ignored. Comment lines and lines of empty tokens are skipped.
std::vector<std::vector<double>> read_rows(const std::vector<std::string_view>& lines, std::size_t defs, Delim delim,
                                           double null, const char* who, const TextEncoding& enc) {
    check_fill(defs, lines, who);
    std::vector<std::vector<double>> cols(defs);
    for (auto& c : cols) c.reserve(lines.size());
    for (auto line : lines) {
        if (line[0] == '#' || all_tokens_empty(line, delim, enc)) continue;
        std::size_t k = 0;
        if (delim == Delim::Blanks) {
            // Blank-separated rows, the common case: read each number straight from the
            // line in one pass, falling back to the token reader for anything unusual.
            const char* p = line.data();
            const char* end = p + line.size();
            while (k < defs) {
                while (p < end && enc.is_blank(*p)) ++p;
                if (p == end) break;
                const char* b = p;
                double v = 0;
                if (fast_decimal::scan_short_decimal(p, end, v) && (p == end || enc.is_blank(*p))) {
                    cols[k].push_back(nulled(v, k, null));
                    ++k;
                    continue;
                }
                p = b;
                while (p < end && !enc.is_blank(*p)) ++p;
                for_each_value(std::string_view(b, static_cast<std::size_t>(p - b)), [&](double v) {
                    if (k < defs) {
                        cols[k].push_back(nulled(v, k, null));
                        ++k;
                    }
                });
            }
        } else {
            for_each_token(line, delim, enc, [&](std::string_view tok) {
                if (k < defs) {
                    cols[k].push_back(nulled(number(tok), k, null));
                    ++k;
                }
            });
        }
        for (; k < defs; ++k) cols[k].push_back(kNaN);
    }
    return cols;
}

// Wrapped data: the values of all lines form one stream, cut into rows of `defs`
// values; a last, incomplete row is filled with NaN.
std::vector<std::vector<double>> read_wrapped(const std::vector<std::string_view>& lines, std::size_t defs, Delim delim,
                                              double null, const TextEncoding& enc) {
    std::vector<std::vector<double>> cols(defs);
    std::size_t k = 0;
    for (auto line : lines) {
        if (line[0] == '#' || all_tokens_empty(line, delim, enc)) continue;
        auto push = [&](double v) {
            cols[k].push_back(nulled(v, k, null));
            if (++k == defs) k = 0;
        };
        for_each_token(line, delim, enc, [&](std::string_view tok) {
            if (delim == Delim::Blanks)
                for_each_value(tok, push);
            else
                push(number(tok));
        });
    }
    if (k != 0)
        for (; k < defs; ++k) cols[k].push_back(kNaN);
    return cols;
}

// Rows whose index holds no number at all (a TIME index written 00:00:00, say) place
// no sample: such a file is refused rather than read as logs without samples.
void check_index(const LogData& data, const char* who) {
    if (data.index.empty() ||
        !std::all_of(data.index.begin(), data.index.end(), [](double d) { return std::isnan(d); }))
        return;
    throw GeoError::parse(fmt::format("{}: index curve '{}' holds no numeric depth", who, data.index_mnemonic));
}

// A curve-definition section read so far, with its parsed definitions.
struct DefSection {
    std::string_view name;
    std::vector<CurveDef> defs;
};

// The log data of a LAS 3.0 file, under its own name or the 2.0-style ~A / ~ASCII.
bool is_log_data(std::string_view name) {
    return eq_ignore_ascii_case(name, "A") || eq_ignore_ascii_case(name, "ASCII") ||
           eq_ignore_ascii_case(name, "LOG_DATA");
}

// The definitions a data section belongs to, among the definition sections above it
// (the nearest one wins): the one its header names after '|' ("~Log_Data |
// Log_Definition"), else the one named after it (~X_Definition for ~X_Data, ~Curve or
// ~C for ~A and ~ASCII), else the definitions in force (the last one above). Nothing
// when no definition section comes before it.
std::optional<std::size_t> defs_of(const Section& data, const std::vector<DefSection>& above, const TextEncoding& enc) {
    auto nearest = [&](auto&& match) -> std::optional<std::size_t> {
        for (std::size_t k = above.size(); k-- > 0;)
            if (match(above[k].name)) return k;
        return std::nullopt;
    };
    std::optional<std::size_t> found;
    if (data.tail.starts_with('|')) {
        const std::string_view want = enc.trim(data.tail.substr(1));
        found = nearest([&](std::string_view n) { return eq_ignore_ascii_case(n, want); });
    }
    if (!found && (eq_ignore_ascii_case(data.name, "A") || eq_ignore_ascii_case(data.name, "ASCII")))
        found = nearest([](std::string_view n) { return eq_ignore_ascii_case(n, "C") || starts_with_ci(n, "CURVE"); });
    if (!found && data.name.size() > 5) {
        const std::string_view stem = data.name.substr(0, data.name.size() - 5);  // without "_Data"
        found = nearest([&](std::string_view n) {
            return n.size() == stem.size() + 11 && starts_with_ci(n, stem) &&
                   eq_ignore_ascii_case(n.substr(stem.size()), "_DEFINITION");
        });
    }
    if (!found && !above.empty()) found = above.size() - 1;
    return found;
}

// LAS 3.0 path. Each data section is read against its own definitions; the log data
// (~Log_Data, or ~A / ~ASCII) is read when present, otherwise the first data section
// that has definitions.
LogData read_v3(const std::vector<Section>& sections, const Section& version, const TextEncoding& enc) {
    const Delim delim = delimiter_of(version.lines, enc);
    if (auto wrap = find_field(version.lines, "WRAP", enc); wrap && eq_ignore_ascii_case(*wrap, "YES"))
        throw GeoError::parse("LAS 3.0: wrapped data (WRAP YES) is not supported");
    const double null = null_of(sections, enc);

    // A data section names its definition section after '|' ("~Phase_Data_RMDATA |
    // Phase_Definition_RMDATA"): whatever the two names are, the pair is a data section
    // and its definitions.
    auto associated = [&](const Section& s) {
        return s.tail.starts_with('|') && classify(s.name) == SectionClass::Other &&
               to_ascii_upper(s.name).find("PARAMETER") == std::string::npos;
    };
    std::vector<std::string_view> named_defs;
    for (const auto& s : sections)
        if (associated(s)) named_defs.push_back(enc.trim(s.tail.substr(1)));
    auto class_of = [&](const Section& s) {
        const SectionClass cls = classify(s.name);
        if (cls != SectionClass::Other) return cls;
        if (associated(s)) return SectionClass::Data;
        for (auto n : named_defs)
            if (eq_ignore_ascii_case(n, s.name)) return SectionClass::CurveDefinition;
        return cls;
    };

    std::vector<DefSection> above;
    const Section* chosen = nullptr;
    std::size_t chosen_defs = 0;
    for (const auto& s : sections) {
        const SectionClass cls = class_of(s);
        if (cls == SectionClass::CurveDefinition) {
            above.push_back({s.name, parse_defs(s.lines, enc)});
            continue;
        }
        if (cls != SectionClass::Data || starts_with_ci(s.name, "PARAMETER")) continue;
        const std::optional<std::size_t> defs = defs_of(s, above, enc);
        if (!defs) continue;
        const bool log_data = is_log_data(s.name);
        if (!chosen || log_data) {
            chosen = &s;
            chosen_defs = *defs;
        }
        if (log_data) break;
    }
    if (!chosen) throw GeoError::parse("LAS 3.0: no curve-definition + data section pair found");
    const std::vector<CurveDef>& defs = above[chosen_defs].defs;
    if (defs.empty()) throw GeoError::parse("LAS 3.0: curve section defined no curves");
    LogData data = build_curves(read_rows(chosen->lines, defs.size(), delim, null, "LAS 3.0", enc), defs);
    check_index(data, "LAS 3.0");
    return data;
}

// A LAS 1.2 / 2.0 curve line: the mnemonic runs to the first '.', the unit
// directly follows the '.' up to the first blank (a blank right after the '.'
// means no unit), and the description starts after the line's last ':'.
std::optional<CurveDef> curve_def_v2(std::string_view line, const TextEncoding& enc) {
    if (line[0] == '#') return std::nullopt;
    std::size_t dot = line.find('.');
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && (dot == std::string_view::npos || colon < dot))
        return CurveDef{enc.to_utf8(enc.trim(line.substr(0, colon))), std::string()};
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(dot + 1);
    std::size_t unit_end = 0;
    while (unit_end < rest.size() && !enc.is_blank(rest[unit_end])) ++unit_end;
    std::size_t last_colon = rest.rfind(':');
    if (last_colon != std::string_view::npos && last_colon < unit_end) unit_end = last_colon;
    return CurveDef{enc.to_utf8(enc.trim(line.substr(0, dot))), enc.to_utf8(rest.substr(0, unit_end))};
}

bool is_curve_section_v2(std::string_view name) {
    return starts_with_ci(name, "C") || classify(name) == SectionClass::CurveDefinition;
}
bool is_data_section_v2(std::string_view name) {
    if (starts_with_ci(name, "A")) return true;
    return classify(name) == SectionClass::Data && !starts_with_ci(name, "PARAMETER");
}

// LAS 1.2 / 2.0 path: the first curve section names the columns by position (so a
// repeated mnemonic keeps its own samples and unit), the first data section holds
// them, wrapped or one row per line.
LogData read_v2(const std::vector<Section>& sections, const Section* version, const TextEncoding& enc) {
    if (sections.empty()) throw GeoError::parse("LAS: no ~ section found");
    const Section* curve_sec = nullptr;
    const Section* data_sec = nullptr;
    for (const auto& s : sections) {
        if (!curve_sec && is_curve_section_v2(s.name))
            curve_sec = &s;
        else if (!data_sec && is_data_section_v2(s.name))
            data_sec = &s;
    }
    std::vector<CurveDef> defs;
    if (curve_sec)
        for (auto line : curve_sec->lines)
            if (auto d = curve_def_v2(line, enc)) defs.push_back(std::move(*d));
    if (defs.empty() && data_sec && !data_sec->tail.starts_with('|')) {
        // No curve definitions, but a "~A  DEPTH  DT  RHOB" line naming the columns:
        // those names are the curves, the first the index.
        for_each_token(data_sec->tail, Delim::Blanks, enc,
                       [&](std::string_view name) { defs.emplace_back(enc.to_utf8(name), std::string()); });
    }
    if (defs.empty() || !data_sec) throw GeoError::parse("LAS: no md/depth curve");

    static const std::vector<std::string_view> no_lines;
    const auto& vlines = version ? version->lines : no_lines;
    const Delim delim = delimiter_of(vlines, enc);
    const auto wrap = find_field(vlines, "WRAP", enc);
    const double null = null_of(sections, enc);
    auto cols = wrap && eq_ignore_ascii_case(*wrap, "YES")
                    ? read_wrapped(data_sec->lines, defs.size(), delim, null, enc)
                    : read_rows(data_sec->lines, defs.size(), delim, null, "LAS", enc);
    LogData data = build_curves(std::move(cols), defs);
    check_index(data, "LAS");
    return data;
}

}  // namespace

std::vector<Section> split_sections(std::string_view bytes, TextEncoding enc) {
    std::vector<Section> sections;
    LineSplitter lines(bytes);
    std::string_view raw;
    while (lines.next(raw)) {
        std::string_view line = enc.trim(raw);
        if (line.empty()) continue;
        if (line[0] == '~') {
            std::string_view rest = line.substr(1);
            std::size_t n = 0;
            while (n < rest.size() && !enc.is_blank(rest[n]) && rest[n] != '|') ++n;
            sections.push_back(Section{rest.substr(0, n), enc.trim(rest.substr(n)), {}});
        } else if (!sections.empty()) {
            sections.back().lines.push_back(line);
        }
    }
    return sections;
}

SectionClass classify(std::string_view name) {
    const std::string up = to_ascii_upper(name);
    const std::string_view u = up;
    const std::size_t n = u.size();
    if (n == 0) return SectionClass::Other;
    if (n == 1) {
        switch (u[0]) {
            case 'A': return SectionClass::Data;
            case 'V': return SectionClass::Version;
            case 'W': return SectionClass::WellInfo;
            case 'C': return SectionClass::CurveDefinition;
            default: return SectionClass::Other;
        }
    }
    if (u == "ASCII") return SectionClass::Data;
    if (n >= 5 && u.ends_with("_DATA")) return SectionClass::Data;
    if (u[0] == 'V') return SectionClass::Version;
    if (u[0] == 'W') return SectionClass::WellInfo;
    if (n >= 5 && u.starts_with("CURVE")) return SectionClass::CurveDefinition;
    if (n >= 11 && u.ends_with("_DEFINITION")) return SectionClass::CurveDefinition;
    return SectionClass::Other;
}

std::optional<std::string> find_field(const std::vector<std::string_view>& lines, std::string_view key,
                                      TextEncoding enc) {
    for (auto line : lines) {
        if (line.empty() || line[0] == '#') continue;
        std::size_t dot = line.find('.');
        if (dot == std::string_view::npos) continue;
        if (!eq_ignore_ascii_case(enc.trim(line.substr(0, dot)), key)) continue;
        std::string_view value = line.substr(dot + 1);
        value = value.substr(0, value.find(':'));
        std::string_view last;
        for_each_token(value, Delim::Blanks, enc, [&](std::string_view tok) { last = tok; });
        if (last.empty()) return std::nullopt;
        return enc.to_utf8(last);
    }
    return std::nullopt;
}

std::vector<CurveDef> parse_defs(const std::vector<std::string_view>& lines, TextEncoding enc) {
    std::vector<CurveDef> defs;
    for (auto line : lines) {
        if (line.empty() || line[0] == '#') continue;
        std::size_t dot = line.find('.');
        if (dot == std::string_view::npos) continue;
        // An empty mnemonic still names a column (it is read as "UNKNOWN").
        std::string_view mnemonic = enc.trim(line.substr(0, dot));
        std::string_view rest = line.substr(dot + 1);
        std::size_t b = 0;
        while (b < rest.size() && enc.is_blank(rest[b])) ++b;
        std::size_t e = b;
        while (e < rest.size() && !enc.is_blank(rest[e]) && rest[e] != ':') ++e;
        defs.emplace_back(enc.to_utf8(mnemonic), enc.to_utf8(rest.substr(b, e - b)));
    }
    return defs;
}

std::vector<std::string> unique_mnemonics(const std::vector<CurveDef>& defs) {
    std::vector<std::string> names;
    names.reserve(defs.size());
    std::unordered_set<std::string> taken;                 // ASCII-lowercased names given so far
    std::unordered_map<std::string, std::size_t> repeats;  // per lowercased mnemonic: copies so far
    for (const auto& def : defs) {
        const std::string base = def.first.empty() ? std::string("UNKNOWN") : def.first;
        const std::string key = to_ascii_lower(base);
        std::string name = base;
        if (!taken.insert(key).second) {
            std::size_t& n = repeats.try_emplace(key, 1).first->second;
            do name = fmt::format("{}:{}", base, ++n);
            while (!taken.insert(to_ascii_lower(name)).second);
        }
        names.push_back(std::move(name));
    }
    return names;
}

LogData build_curves(std::vector<std::vector<double>> columns, const std::vector<CurveDef>& defs) {
    LogData out;
    if (columns.empty()) return out;
    const std::vector<std::string> names = unique_mnemonics(defs);
    if (!defs.empty()) {
        out.index_mnemonic = names[0];
        out.index_unit = defs[0].second;
    }
    out.index = std::move(columns[0]);
    out.curves.reserve(columns.size() - 1);
    for (std::size_t k = 1; k < columns.size(); ++k) {
        LogCurveData c;
        if (k < defs.size()) {
            c.mnemonic = names[k];
            c.unit = defs[k].second;
        }
        c.values = std::move(columns[k]);
        out.curves.push_back(std::move(c));
    }
    return out;
}

LogData parse(std::string_view bytes) {
    const TextBytes text = text_bytes(bytes);
    const TextEncoding enc = text.encoding;
    const std::vector<Section> sections = split_sections(text.bytes, enc);
    const Section* version = nullptr;
    for (const auto& s : sections)
        if (classify(s.name) == SectionClass::Version) {
            version = &s;
            break;
        }
    if (version) {
        if (auto vers = find_field(version->lines, "VERS", enc)) {
            auto r = parse_f64(*vers);
            if (r.ok() && r.value >= 3.0) return read_v3(sections, *version, enc);
        }
    }
    return read_v2(sections, version, enc);
}

LogData load(const std::string& path) {
    const FileBytes bytes = read_file_bytes(path);
    return parse(bytes.view());
}

}  // namespace revazuv::las
