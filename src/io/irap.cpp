#include "io/irap.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/fast_number.hpp"
#include "io/file_io.hpp"

namespace revazuv::irap {

namespace {

// Values at or above this are the file's undefined marker.
constexpr double kUndefined = 9999900.0;
// Rows moved between file order and column order at a time.
constexpr std::size_t kBand = 8;

[[noreturn]] void fail_missing(std::string_view label) {
    throw GeoError::parse(fmt::format("IRAP classic: missing {}", label));
}

[[noreturn]] void fail_bad(std::string_view label, std::string_view token, const char* why) {
    throw GeoError::parse(fmt::format("IRAP classic: bad {} '{}': {}", label, token, why));
}

double undefined_to_nan(double v) noexcept {
    // NaN fails the comparison and stays NaN.
    return v >= kUndefined ? std::numeric_limits<double>::quiet_NaN() : v;
}

inline bool ascii_blank(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next grid value. Plain short decimals between ASCII blanks (nearly every
// value of a real file) are read in place; anything else goes through the token
// stream and the full parser.
inline double grid_value(TokenStream& tokens) {
    const std::string_view s = tokens.text();
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* p = begin + tokens.pos();
    while (p < end && ascii_blank(*p)) ++p;
    const char* const start = p;
    double v;
    if (fast_number::scan_short_decimal(p, end, v) && (p == end || ascii_blank(*p))) {
        tokens.seek(static_cast<std::size_t>(p - begin));
        return undefined_to_nan(v);
    }
    tokens.seek(static_cast<std::size_t>(start - begin));
    std::string_view tok;
    if (!tokens.next(tok)) fail_missing("grid value");
    const NumParse<double> r = parse_f64(tok);
    if (!r.ok()) fail_bad("grid value", tok, r.message());
    return undefined_to_nan(r.value);
}

void append_count(std::string& out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

}  // namespace

std::uint64_t next_usize(TokenStream& tokens, std::string_view label) {
    std::string_view tok;
    if (!tokens.next(tok)) fail_missing(label);
    const NumParse<std::uint64_t> r = parse_u64(tok);
    if (!r.ok()) fail_bad(label, tok, r.message());
    return r.value;
}

double next_f64(TokenStream& tokens, std::string_view label) {
    std::string_view tok;
    if (!tokens.next(tok)) fail_missing(label);
    const NumParse<double> r = parse_f64(tok);
    if (!r.ok()) fail_bad(label, tok, r.message());
    return r.value;
}

SurfaceData load_irap_classic(const std::string& path) { return parse_irap_classic(file_io::read_latin1(path)); }

SurfaceData parse_irap_classic(std::string_view text) {
    TokenStream tokens(text);
    std::string_view id_tok;
    if (!tokens.next(id_tok)) throw GeoError::parse("IRAP classic: empty file");
    const NumParse<std::int64_t> id = parse_i64(id_tok);
    if (!id.ok()) throw GeoError::parse(fmt::format("IRAP classic: bad id flag '{}': {}", id_tok, id.message()));
    if (id.value != -996) throw GeoError::parse(fmt::format("IRAP classic: expected id -996, got {}", id.value));

    const std::uint64_t nrow = next_usize(tokens, "nrow");
    const double xinc = next_f64(tokens, "xinc");
    const double yinc = next_f64(tokens, "yinc");
    next_f64(tokens, "xmin");
    next_f64(tokens, "xmax");
    next_f64(tokens, "ymin");
    next_f64(tokens, "ymax");
    const std::uint64_t ncol = next_usize(tokens, "ncol");
    const double rotation = next_f64(tokens, "rotation");
    const double x0 = next_f64(tokens, "x0");
    const double y0 = next_f64(tokens, "y0");
    for (int k = 0; k < 7; ++k) next_f64(tokens, "reserved value");

    GridGeometry g;
    g.xori = x0;
    g.yori = y0;
    g.xinc = std::fabs(xinc);
    g.yinc = std::fabs(yinc);
    g.ncol = ncol;
    g.nrow = nrow;
    g.rotation_deg = rotation;
    g.yflip = yinc < 0;

    std::uint64_t nodes = 0;
    if (__builtin_mul_overflow(nrow, ncol, &nodes)) throw GeoError::parse("IRAP classic: ncol*nrow overflows");

    // Every value takes at least one byte and one separator, so a header naming
    // more nodes than the remaining text can hold fails on a missing value; check
    // that first without setting storage aside.
    const std::uint64_t can_hold = (static_cast<std::uint64_t>(tokens.remaining()) + 1) / 2;
    if (nodes > can_hold) {
        for (std::uint64_t k = 0; k < nodes; ++k) grid_value(tokens);
        throw InternalError("IRAP classic: more values than the text can hold");
    }

    Array2D<double> values(static_cast<std::size_t>(ncol), static_cast<std::size_t>(nrow));
    // File order is row by row (value k belongs to node (k mod ncol, k div ncol))
    // while the array keeps each column contiguous: read a band of rows into a
    // small buffer, then store each column's piece of the band in one run.
    const std::size_t nc = static_cast<std::size_t>(ncol), nr = static_cast<std::size_t>(nrow);
    std::vector<double> band(kBand * nc);
    double* data = values.data();
    for (std::size_t j0 = 0; j0 < nr; j0 += kBand) {
        const std::size_t rows = std::min(kBand, nr - j0);
        for (std::size_t b = 0; b < rows; ++b)
            for (std::size_t i = 0; i < nc; ++i) band[i * kBand + b] = grid_value(tokens);
        for (std::size_t i = 0; i < nc; ++i)
            std::copy_n(&band[i * kBand], rows, data + i * nr + j0);
    }
    return SurfaceData::make(g, std::move(values));
}

std::string format_irap_classic(const GridGeometry& g, const Array2D<double>& values) {
    std::string out;
    const std::size_t n = values.size();
    out.reserve(160 + n * 14);
    out += "-996 ";
    append_count(out, g.nrow);
    out.push_back(' ');
    append_num(out, g.xinc);
    out.push_back(' ');
    append_num(out, g.yflip ? -g.yinc : g.yinc);
    out.push_back('\n');

    const double xspan = g.ncol == 0 ? 0.0 : static_cast<double>(g.ncol - 1);
    const double yspan = g.nrow == 0 ? 0.0 : static_cast<double>(g.nrow - 1);
    append_num(out, g.xori);
    out.push_back(' ');
    append_num(out, g.xori + g.xinc * xspan);
    out.push_back(' ');
    append_num(out, g.yori);
    out.push_back(' ');
    append_num(out, g.yori + g.yinc * yspan);
    out.push_back('\n');

    append_count(out, g.ncol);
    out.push_back(' ');
    append_num(out, g.rotation_deg);
    out.push_back(' ');
    append_num(out, g.xori);
    out.push_back(' ');
    append_num(out, g.yori);
    out += "\n0  0  0  0  0  0  0\n";

    const std::size_t ncol = values.ncol(), nrow = values.nrow();
    const double* data = values.data();
    std::vector<double> band(kBand * ncol);
    std::size_t on_line = 0;
    for (std::size_t j0 = 0; j0 < nrow; j0 += kBand) {
        const std::size_t rows = std::min(kBand, nrow - j0);
        for (std::size_t i = 0; i < ncol; ++i) std::copy_n(data + i * nrow + j0, rows, &band[i * kBand]);
        for (std::size_t b = 0; b < rows; ++b) {
            for (std::size_t i = 0; i < ncol; ++i) {
                const double v = band[i * kBand + b];
                if (on_line > 0) out.push_back(' ');
                if (std::isnan(v))
                    out += "9999900";
                else
                    fast_number::append(out, v);
                if (++on_line == 6) {
                    out.push_back('\n');
                    on_line = 0;
                }
            }
        }
    }
    if (on_line > 0) out.push_back('\n');
    return out;
}

void save_irap_classic(const std::string& path, const GridGeometry& geometry, const Array2D<double>& values) {
    std::string msg = surface_data::shape_mismatch("save_irap_classic: values", geometry, values);
    if (!msg.empty()) throw GeoError::geometry_mismatch(std::move(msg));
    file_io::write_atomic(path, format_irap_classic(geometry, values));
}

}  // namespace revazuv::irap
