#include "io/irap.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/file_io.hpp"

namespace revazuv::irap {

namespace {

// Values at or above this are the file's undefined marker.
constexpr double kUndefined = 9999900.0;

[[noreturn]] void fail_missing(std::string_view label) {
    throw GeoError::parse(fmt::format("IRAP classic: missing {}", label));
}

[[noreturn]] void fail_bad(std::string_view label, std::string_view token, const char* why) {
    throw GeoError::parse(fmt::format("IRAP classic: bad {} '{}': {}", label, token, why));
}

inline double grid_value(TokenStream& tokens) {
    std::string_view tok;
    if (!tokens.next(tok)) fail_missing("grid value");
    const NumParse<double> r = parse_f64(tok);
    if (!r.ok()) fail_bad("grid value", tok, r.message());
    // NaN fails the comparison and stays NaN.
    return r.value >= kUndefined ? std::numeric_limits<double>::quiet_NaN() : r.value;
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
    double* data = values.data();
    // File order is row by row: value k belongs to node (k mod ncol, k div ncol).
    for (std::uint64_t j = 0; j < nrow; ++j)
        for (std::uint64_t i = 0; i < ncol; ++i) data[i * nrow + j] = grid_value(tokens);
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
    std::size_t on_line = 0;
    for (std::size_t j = 0; j < nrow; ++j) {
        for (std::size_t i = 0; i < ncol; ++i) {
            const double v = data[i * nrow + j];
            if (on_line > 0) out.push_back(' ');
            if (std::isnan(v))
                out += "9999900";
            else
                append_num(out, v);
            if (++on_line == 6) {
                out.push_back('\n');
                on_line = 0;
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
