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

// The NULL value stands for a missing sample in the curves only: in column 0, the
// index, a depth equal to it is a depth unless the header says otherwise (see
// drop_null_depths).
inline double nulled(double v, std::size_t column, double null) noexcept { return column > 0 && v == null ? kNaN : v; }

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Calls f(value, failed) for every number a blank-separated token holds; `failed` is
// the piece's text when it did not read as a number (value NaN), else empty.
// Fixed-width writers let a wide value touch its neighbour ("-999.2500-999.2500",
// "7.020101130.188"); reading such a token as one unreadable value would shift every
// later value of the row one curve to the left. A sign right after a digit or a
// decimal point (an exponent's sign follows 'e' or 'E' and is not one) starts a new
// number, and each side is read. A piece with d >= 2 decimal points holds d numbers
// whose boundaries cannot be known: d NaN.
template <class F>
void for_each_value(std::string_view tok, F&& f) {
    auto piece = [&](std::string_view p) {
        const auto dots = static_cast<std::size_t>(std::count(p.begin(), p.end(), '.'));
        if (dots < 2) {
            auto r = parse_f64(p);
            return r.ok() ? f(r.value, std::string_view()) : f(kNaN, p);
        }
        for (std::size_t k = 0; k < dots; ++k) f(kNaN, std::string_view());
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

const Section* well_section(const std::vector<Section>& sections) {
    for (const auto& s : sections)
        if (classify(s.name) == SectionClass::WellInfo) return &s;
    return nullptr;
}

// A number of the ~Well section (STRT, STOP, STEP, NULL), when it holds one.
std::optional<double> well_number(const std::vector<Section>& sections, std::string_view key, const TextEncoding& enc) {
    const Section* well = well_section(sections);
    if (!well) return std::nullopt;
    auto v = find_field(well->lines, key, enc);
    if (!v) return std::nullopt;
    auto r = parse_f64(*v);
    if (!r.ok()) return std::nullopt;
    return r.value;
}

double null_of(const std::vector<Section>& sections, const TextEncoding& enc) {
    return well_number(sections, "NULL", enc).value_or(kDefaultNull);
}

// What a data section is read with: the file's encoding and text (for line numbers in
// warnings), the delimiter, the NULL value and where warnings go.
struct DataContext {
    TextEncoding enc;
    std::string_view text;
    Delim delim = Delim::Blanks;
    double null = kDefaultNull;
    std::vector<std::string>* warnings = nullptr;

    bool skipped(std::string_view line) const noexcept { return line[0] == '#' || all_tokens_empty(line, delim, enc); }
    // The 1-based line number of a position inside the text.
    std::size_t line_number(const char* at) const noexcept {
        const auto n = static_cast<std::size_t>(at - text.data());
        return 1 +
               static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), '\n'));
    }
    // A piece of the file quoted in a message: UTF-8, at most about 40 bytes.
    std::string quote(std::string_view s) const {
        constexpr std::size_t kMax = 40;
        if (s.size() <= kMax) return enc.to_utf8(s);
        std::size_t n = kMax;
        if (enc.utf8)
            while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        return enc.to_utf8(s.substr(0, n)) + "...";
    }
    void warn(std::string text) const {
        if (warnings) warnings->push_back(std::move(text));
    }
};

// The value of "123,42": digits, one comma, digits (an optional sign and exponent),
// and no decimal point. Nothing for any other text.
std::optional<double> decimal_comma_value(std::string_view p) {
    const std::size_t c = p.find(',');
    if (c == std::string_view::npos || c == 0 || c + 1 >= p.size() || p.size() > 64) return std::nullopt;
    if (p.find(',', c + 1) != std::string_view::npos || p.find('.') != std::string_view::npos) return std::nullopt;
    if (!is_digit(p[c - 1]) || !is_digit(p[c + 1])) return std::nullopt;
    char buf[64];
    std::copy(p.begin(), p.end(), buf);
    buf[c] = '.';
    auto r = parse_f64(std::string_view(buf, p.size()));
    if (!r.ok()) return std::nullopt;
    return r.value;
}

// Values written with a decimal comma. A file whose data holds no decimal point
// anywhere writes its decimals that way, and its curve values are read so; anywhere
// else such a value is missing, and the file is warned about. Depths are never read
// with a decimal comma (a file that writes them so is refused, see check_index).
class DecimalCommas {
public:
    DecimalCommas(const DataContext& ctx, const std::vector<std::string_view>& lines) : ctx_(ctx), lines_(lines) {}

    // The value of a piece that did not read as a number, in the given column.
    double value(std::string_view piece, std::size_t column) {
        const std::optional<double> v = decimal_comma_value(piece);
        if (!v) return kNaN;
        if (column > 0 && file_writes_commas()) return nulled(*v, column, ctx_.null);
        if (missing_++ == 0) first_ = piece;
        return kNaN;
    }

    void report() const {
        if (missing_ == 0) return;
        ctx_.warn(
            fmt::format("{} value(s) written with a decimal comma read as missing, the first '{}' on line {} (a "
                        "decimal comma is read only in the curves of a file that writes no decimal point)",
                        missing_, ctx_.quote(first_), ctx_.line_number(first_.data())));
    }

private:
    bool file_writes_commas() {
        if (!decided_) {
            decided_ = true;
            writes_commas_ = std::none_of(lines_.begin(), lines_.end(), [&](std::string_view l) {
                return !ctx_.skipped(l) && l.find('.') != std::string_view::npos;
            });
        }
        return writes_commas_;
    }

    const DataContext& ctx_;
    const std::vector<std::string_view>& lines_;
    bool decided_ = false, writes_commas_ = false;
    std::size_t missing_ = 0;
    std::string_view first_;
};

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

// At most this many data columns beyond the defined curves are kept as curves of
// their own; a row holding more is cut.
constexpr std::size_t kMaxExtraColumns = 1024;

// The columns of a data section: the defined curves, then the data columns every row
// holds beyond them.
struct Columns {
    std::vector<std::vector<double>> cols;
    std::size_t extra = 0;
};

// One row per line: value k feeds column k; a row short of the defined curves is
// filled with NaN and one longer than the columns kept is cut, with one warning for
// all such rows. Values that every row holds beyond the defined curves are kept as
// extra columns (the first row offers them, each shorter row takes away what it
// lacks). Comment lines and lines of empty tokens are skipped.
Columns read_rows(const std::vector<std::string_view>& lines, std::size_t defs, const DataContext& ctx,
                  const char* who) {
    check_fill(defs, lines, who);
    const TextEncoding& enc = ctx.enc;
    const double null = ctx.null;
    DecimalCommas commas(ctx, lines);
    std::vector<std::vector<double>> cols(defs);
    for (auto& c : cols) c.reserve(lines.size());
    std::size_t width = defs;  // columns kept
    bool first_row = true;
    std::vector<std::uint32_t> counts;  // values per row
    counts.reserve(lines.size());
    for (auto line : lines) {
        if (ctx.skipped(line)) continue;
        std::size_t k = 0;
        auto put = [&](double v) {
            if (k < width) {
                cols[k].push_back(nulled(v, k, null));
            } else if (first_row && k < defs + kMaxExtraColumns) {
                cols.emplace_back(1, nulled(v, k, null));
                ++width;
            }
            ++k;
        };
        auto put_piece = [&](double v, std::string_view failed) { put(failed.empty() ? v : commas.value(failed, k)); };
        if (ctx.delim == Delim::Blanks) {
            // Blank-separated rows, the common case: read each number straight from the
            // line in one pass, falling back to the token reader for anything unusual.
            const char* p = line.data();
            const char* end = p + line.size();
            for (;;) {
                while (p < end && enc.is_blank(*p)) ++p;
                if (p == end) break;
                const char* b = p;
                double v = 0;
                if (fast_decimal::scan_short_decimal(p, end, v) && (p == end || enc.is_blank(*p))) {
                    put(v);
                    continue;
                }
                p = b;
                while (p < end && !enc.is_blank(*p)) ++p;
                for_each_value(std::string_view(b, static_cast<std::size_t>(p - b)), put_piece);
            }
        } else {
            // Delimited: every token counts, except empty ones that trail the defined
            // curves ("1,2,3," for three curves holds three values).
            const char sep = ctx.delim == Delim::Comma ? ',' : '\t';
            const std::size_t tokens = 1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), sep));
            std::size_t trailing = 0;
            for (std::size_t e = line.size(); e > 0;) {
                if (enc.is_blank(line[e - 1]) && line[e - 1] != sep) {
                    --e;
                } else if (line[e - 1] == sep) {
                    ++trailing;
                    --e;
                } else {
                    break;
                }
            }
            const std::size_t used = std::max(tokens - trailing, std::min(tokens, defs));
            std::size_t t = 0;
            for_each_token(line, ctx.delim, enc, [&](std::string_view tok) {
                if (t++ >= used) return;
                auto r = parse_f64(tok);
                put(r.ok() ? r.value : commas.value(tok, k));
            });
        }
        if (k < width) {
            for (std::size_t c = k; c < defs; ++c) cols[c].push_back(kNaN);
            const std::size_t keep = std::max(k, defs);
            if (keep < width) {
                cols.resize(keep);
                width = keep;
            }
        }
        first_row = false;
        counts.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(k, UINT32_MAX)));
    }
    commas.report();

    std::size_t bad = 0, first_bad = 0;
    for (std::size_t r = counts.size(); r-- > 0;)
        if (counts[r] != width) {
            ++bad;
            first_bad = r;
        }
    if (bad > 0) {
        // The line of the first bad row: the rows are the lines not skipped, in order.
        const char* at = nullptr;
        std::size_t r = 0;
        for (auto line : lines) {
            if (ctx.skipped(line)) continue;
            if (r++ == first_bad) {
                at = line.data();
                break;
            }
        }
        ctx.warn(
            fmt::format("{} data row(s) do not hold one value per curve ({}): short rows are filled with NaN, "
                        "long ones cut; the first, at depth {} on line {}, holds {}",
                        bad, width, fmt_num(cols[0][first_bad]), ctx.line_number(at), counts[first_bad]));
    }
    return {std::move(cols), width - defs};
}

// The values of one data line, in order; a line of one value reads it as a depth
// (never with a decimal comma).
void line_values(std::string_view line, const DataContext& ctx, DecimalCommas& commas, std::vector<double>& out) {
    out.clear();
    std::size_t tokens = 0;
    for_each_token(line, ctx.delim, ctx.enc, [&](std::string_view) { ++tokens; });
    const std::size_t column = tokens == 1 ? 0 : 1;
    for_each_token(line, ctx.delim, ctx.enc, [&](std::string_view tok) {
        if (ctx.delim == Delim::Blanks) {
            for_each_value(tok, [&](double v, std::string_view failed) {
                out.push_back(failed.empty() ? v : commas.value(failed, column));
            });
        } else {
            auto r = parse_f64(tok);
            out.push_back(r.ok() ? r.value : commas.value(tok, column));
        }
    });
}

// Wrapped data. A record starts with the index alone on its line and runs until the
// next such line, so one short record does not shift every later one. A lone value
// continues the record instead when the record still lacks values and the next line
// is a lone value too, or there is none (a record whose last line holds one value).
// A record of another length than the curve count is filled with NaN or cut, with
// one warning for all such records. Data whose first line holds more than one value
// does not follow that layout: its values form one stream, cut into rows of `defs`.
std::vector<std::vector<double>> read_wrapped(const std::vector<std::string_view>& lines, std::size_t defs,
                                              const DataContext& ctx) {
    std::vector<std::string_view> data;
    for (auto line : lines)
        if (!ctx.skipped(line)) data.push_back(line);
    std::vector<std::vector<double>> cols(defs);
    if (data.empty()) return cols;
    DecimalCommas commas(ctx, lines);
    std::size_t bad = 0, first_count = 0;
    double first_depth = kNaN;
    const char* first_at = nullptr;
    auto note_bad = [&](std::size_t count, const char* at) {
        if (bad++ == 0) {
            first_depth = cols[0].back();
            first_count = count;
            first_at = at;
        }
    };

    std::vector<double> vals, next;
    line_values(data[0], ctx, commas, vals);
    if (vals.size() != 1) {
        std::size_t k = 0;
        const char* row_at = nullptr;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i > 0) line_values(data[i], ctx, commas, vals);
            for (double v : vals) {
                if (k == 0) row_at = data[i].data();
                cols[k].push_back(nulled(v, k, ctx.null));
                if (++k == defs) k = 0;
            }
        }
        if (k != 0) {
            const std::size_t count = k;
            for (; k < defs; ++k) cols[k].push_back(kNaN);
            note_bad(count, row_at);
        }
    } else {
        check_fill(defs, data, "LAS");
        std::vector<double> record;
        const char* record_at = nullptr;
        auto flush = [&] {
            if (record.empty()) return;
            for (std::size_t c = 0; c < defs; ++c)
                cols[c].push_back(c < record.size() ? nulled(record[c], c, ctx.null) : kNaN);
            if (record.size() != defs) note_bad(record.size(), record_at);
            record.clear();
        };
        bool have_next = false;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (have_next) {
                vals.swap(next);
                have_next = false;
            } else if (i > 0) {
                line_values(data[i], ctx, commas, vals);
            }
            bool starts = vals.size() == 1;
            if (starts && !record.empty() && record.size() < defs) {
                if (i + 1 < data.size()) {
                    line_values(data[i + 1], ctx, commas, next);
                    have_next = true;
                }
                starts = have_next && next.size() != 1;
            }
            if (starts) {
                flush();
                record_at = data[i].data();
            }
            record.insert(record.end(), vals.begin(), vals.end());
        }
        flush();
    }
    commas.report();
    if (bad > 0)
        ctx.warn(
            fmt::format("{} wrapped record(s) do not hold one value per curve ({}): short records are filled "
                        "with NaN, long ones cut; the first, at depth {} on line {}, holds {}",
                        bad, defs, fmt_num(first_depth), ctx.line_number(first_at), first_count));
    return cols;
}

bool is_time_unit(std::string_view unit) {
    static constexpr std::string_view kUnits[] = {"s",      "sec",      "secs",        "second", "seconds",      "ms",
                                                  "msec",   "msecs",    "millisecond", "millis", "milliseconds", "min",
                                                  "mins",   "minute",   "minutes",     "h",      "hr",           "hrs",
                                                  "hour",   "hours",    "d",           "day",    "days",         "hh",
                                                  "hhmmss", "hh:mm:ss", "hh:mm",       "hhmm"};
    const std::string u = to_ascii_lower(unit);
    return std::find(std::begin(kUnits), std::end(kUnits), u) != std::end(kUnits);
}

// A log indexed by time is no depth log, whether its time reads as numbers or not.
void check_time_index(const std::vector<CurveDef>& defs, const char* who) {
    if (defs.empty()) return;
    const auto& [mnemonic, unit] = defs[0];
    const std::string_view name = mnemonic.empty() ? std::string_view("UNKNOWN") : std::string_view(mnemonic);
    if (is_time_unit(unit))
        throw GeoError::parse(
            fmt::format("{}: index curve '{}' is indexed by time (unit '{}'), not depth", who, name, unit));
    if (eq_ignore_ascii_case(name, "TIME") || eq_ignore_ascii_case(name, "ETIM") || eq_ignore_ascii_case(name, "DATE"))
        throw GeoError::parse(fmt::format("{}: index curve '{}' is indexed by time, not depth", who, name));
}

// What the first data row holds when no row holds a numeric depth: rows separated by
// commas, or depths written with a decimal comma. Nothing when it is neither.
std::optional<std::string> comma_layout(const std::vector<std::string_view>& lines, const DataContext& ctx,
                                        std::string_view index_name, const char* who) {
    if (ctx.delim != Delim::Blanks) return std::nullopt;
    for (auto line : lines) {
        if (ctx.skipped(line)) continue;
        if (line.find(',') == std::string_view::npos) return std::nullopt;
        std::size_t tokens = 0;
        bool delimited = false;
        std::string_view first;
        for_each_token(line, Delim::Blanks, ctx.enc, [&](std::string_view tok) {
            if (tokens++ == 0) first = tok;
            const auto n = std::count(tok.begin(), tok.end(), ',');
            if (n >= 2 || (n == 1 && tok.find('.') != std::string_view::npos)) delimited = true;
        });
        const std::size_t at = ctx.line_number(line.data());
        if (delimited || tokens == 1)
            return fmt::format("{}: the data rows are separated by commas, not blanks (line {}: '{}')", who, at,
                               ctx.quote(line));
        if (decimal_comma_value(first))
            return fmt::format(
                "{}: the depths of index curve '{}' are written with a decimal comma (line {}: '{}'); "
                "depths are read with a decimal point only",
                who, index_name, at, ctx.quote(first));
        return std::nullopt;
    }
    return std::nullopt;
}

// Rows whose index holds no number at all (a clock time, a decimal comma) place no
// sample: such a file is refused rather than read as logs without samples.
void check_index(const LogData& data, const std::vector<std::string_view>& lines, const DataContext& ctx,
                 const char* who) {
    if (data.index.empty() ||
        !std::all_of(data.index.begin(), data.index.end(), [](double d) { return std::isnan(d); }))
        return;
    if (auto layout = comma_layout(lines, ctx, data.index_mnemonic, who)) throw GeoError::parse(*layout);
    throw GeoError::parse(fmt::format("{}: index curve '{}' holds no numeric depth", who, data.index_mnemonic));
}

// A depth equal to the NULL value is kept only where the header places a depth: within
// [STRT, STOP], and on the STRT + k * STEP sequence when STEP is given and not 0.
// Anywhere else it is a missing depth written as NULL, and its row is dropped (one
// warning), so it cannot start a log a long way above its other samples.
void drop_null_depths(LogData& data, const std::vector<Section>& sections, const DataContext& ctx) {
    const double null = ctx.null;
    const std::size_t n = data.index.size();
    if (std::find(data.index.begin(), data.index.end(), null) == data.index.end()) return;
    auto field = [&](std::string_view key) {
        std::optional<double> v = well_number(sections, key, ctx.enc);
        if (v && (*v == null || !std::isfinite(*v))) v.reset();
        return v;
    };
    const auto strt = field("STRT"), stop = field("STOP"), step = field("STEP");
    bool keep = strt && stop && std::min(*strt, *stop) <= null && null <= std::max(*strt, *stop);
    if (keep && step && *step != 0) {
        const double k = std::round((null - *strt) / *step);
        keep = std::abs(*strt + k * *step - null) <= 1e-6 * std::abs(*step);
    }
    if (keep) return;
    std::size_t out = 0;
    for (std::size_t r = 0; r < n; ++r) {
        if (data.index[r] == null) continue;
        if (out != r) {
            data.index[out] = data.index[r];
            for (auto& c : data.curves) c.values[out] = c.values[r];
        }
        ++out;
    }
    const std::size_t dropped = n - out;
    data.index.resize(out);
    for (auto& c : data.curves) c.values.resize(out);
    std::string where = strt && stop ? fmt::format("STRT {} to STOP {}", fmt_num(*strt), fmt_num(*stop))
                                     : std::string("no STRT and STOP in the header");
    if (strt && stop && step && *step != 0) where += fmt::format(" by STEP {}", fmt_num(*step));
    ctx.warn(
        fmt::format("{} row(s) whose depth is the NULL value {} dropped: it is no depth of the header's range ({})",
                    dropped, fmt_num(null), where));
}

// An index whose numbers are all one value samples nothing along the hole (a status
// flag or a constant in the first column).
void check_advances(const LogData& data, const char* who) {
    std::optional<double> first;
    std::size_t numbers = 0;
    for (double d : data.index) {
        if (std::isnan(d)) continue;
        if (!first) first = d;
        if (d != *first) return;
        ++numbers;
    }
    if (numbers >= 2)
        throw GeoError::parse(fmt::format("{}: index curve '{}' does not advance", who, data.index_mnemonic));
}

// The checks and warnings every path ends with, on the curves of one data section.
LogData finish(Columns columns, const std::vector<CurveDef>& defs, const Section& data_section,
               const std::vector<Section>& sections, const DataContext& ctx, const char* who) {
    std::vector<CurveDef> all = defs;
    all.resize(defs.size() + columns.extra);  // extra columns: no mnemonic, so "UNKNOWN"
    LogData data = build_curves(std::move(columns.cols), all);
    if (columns.extra > 0) {
        std::vector<std::string> names;
        for (std::size_t k = data.curves.size() - columns.extra; k < data.curves.size(); ++k)
            names.push_back("'" + data.curves[k].mnemonic + "'");
        ctx.warn(fmt::format("{} data column(s) beyond the {} defined curves kept as {}", columns.extra, defs.size(),
                             fmt::join(names, ", ")));
    }
    check_index(data, data_section.lines, ctx, who);
    drop_null_depths(data, sections, ctx);
    check_advances(data, who);
    return data;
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
LogData read_v3(const std::vector<Section>& sections, const Section& version, DataContext ctx) {
    const TextEncoding& enc = ctx.enc;
    ctx.delim = delimiter_of(version.lines, enc);
    if (auto wrap = find_field(version.lines, "WRAP", enc); wrap && eq_ignore_ascii_case(*wrap, "YES"))
        throw GeoError::parse("LAS 3.0: wrapped data (WRAP YES) is not supported");
    ctx.null = null_of(sections, enc);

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
    check_time_index(defs, "LAS 3.0");
    return finish(read_rows(chosen->lines, defs.size(), ctx, "LAS 3.0"), defs, *chosen, sections, ctx, "LAS 3.0");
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
LogData read_v2(const std::vector<Section>& sections, const Section* version, DataContext ctx) {
    const TextEncoding& enc = ctx.enc;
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
    ctx.delim = delimiter_of(vlines, enc);
    const auto wrap = find_field(vlines, "WRAP", enc);
    ctx.null = null_of(sections, enc);
    check_time_index(defs, "LAS");
    Columns cols = wrap && eq_ignore_ascii_case(*wrap, "YES")
                       ? Columns{read_wrapped(data_sec->lines, defs.size(), ctx), 0}
                       : read_rows(data_sec->lines, defs.size(), ctx, "LAS");
    return finish(std::move(cols), defs, *data_sec, sections, ctx, "LAS");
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
        names.push_back(taken.insert(key).second
                            ? base
                            : next_free_numbered(base, repeats.try_emplace(key, 1).first->second, taken));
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
    std::vector<std::string> warnings;
    DataContext ctx;
    ctx.enc = enc;
    ctx.text = text.bytes;
    ctx.warnings = &warnings;
    bool las3 = false;
    if (version) {
        if (auto vers = find_field(version->lines, "VERS", enc)) {
            auto r = parse_f64(*vers);
            las3 = r.ok() && r.value >= 3.0;
        }
    }
    LogData data = las3 ? read_v3(sections, *version, ctx) : read_v2(sections, version, ctx);
    data.warnings = std::move(warnings);
    return data;
}

LogData load(const std::string& path) {
    const FileBytes bytes = read_file_bytes(path);
    return parse(bytes.view());
}

}  // namespace revazuv::las
