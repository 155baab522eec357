#include "io/irap.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "foundation/fast_decimal.hpp"
#include "foundation/text.hpp"
#include "io/detect.hpp"
#include "io/file_io.hpp"
#include "io/grid_bounds.hpp"
#include "io/irap_stream.hpp"
#include "io/text_file.hpp"

namespace revazuv::irap {

namespace {

// Rows moved between file order and column order at a time.
constexpr std::size_t kBand = 8;

[[noreturn]] void fail_missing(std::string_view label) {
    throw GeoError::parse(fmt::format("IRAP classic: missing {}", label));
}

[[noreturn]] void fail_bad(std::string_view label, std::string_view token, const char* why) {
    throw GeoError::parse(fmt::format("IRAP classic: bad {} '{}': {}", label, token, why));
}

inline bool ascii_blank(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::uint64_t usize_token(bool found, std::string_view tok, std::string_view label) {
    if (!found) fail_missing(label);
    const NumParse<std::uint64_t> r = parse_u64(tok);
    if (!r.ok()) fail_bad(label, tok, r.message());
    return r.value;
}

double f64_token(bool found, std::string_view tok, std::string_view label) {
    if (!found) fail_missing(label);
    const NumParse<double> r = parse_f64(tok);
    if (!r.ok()) fail_bad(label, tok, r.message());
    return r.value;
}

// The grid text already in memory (decoded UTF-8), split by the token stream.
class TextSource {
public:
    explicit TextSource(TokenStream& tokens) noexcept : tokens_(tokens) {}
    bool next(std::string_view& tok) noexcept { return tokens_.next(tok); }
    std::optional<std::uint64_t> bytes_left() const noexcept { return tokens_.remaining(); }
    // Plain decimals read in place (see FileTokens::plain_values); the last bytes of
    // the text, too few for the block reader, one at a time.
    template <class Sink>
    std::size_t plain_values(std::size_t count, Sink& sink) {
        const std::string_view s = tokens_.text();
        const char* const begin = s.data();
        const char* const end = begin + s.size();
        const char* p = begin + tokens_.pos();
        bool refused;
        std::size_t done = plain_decimal::run(p, end, count, sink, refused);
        while (!refused && done < count) {
            const char* q = p;
            while (q < end && ascii_blank(*q)) ++q;
            double v;
            if (!fast_decimal::scan_short_decimal(q, end, v) || (q != end && !ascii_blank(*q))) break;
            sink(v);
            ++done;
            p = q;
        }
        tokens_.seek(static_cast<std::size_t>(p - begin));
        return done;
    }

private:
    TokenStream& tokens_;
};

// A grid file streamed as Latin-1 bytes; tokens are handed on as UTF-8 text.
class FileSource {
public:
    explicit FileSource(const std::string& path) : in_(path) {}
    bool next(std::string_view& tok) {
        if (!in_.next(tok)) return false;
        // Number text is ASCII; only a token holding another byte needs decoding
        // (for its message).
        bool high = false;
        for (char c : tok) high |= static_cast<unsigned char>(c) >= 0x80;
        if (high) {
            utf8_ = decode_latin1(tok);
            tok = utf8_;
        }
        return true;
    }
    std::optional<std::uint64_t> bytes_left() const noexcept { return in_.bytes_left(); }
    template <class Sink>
    std::size_t plain_values(std::size_t count, Sink& sink) {
        return in_.plain_values(count, sink);
    }

private:
    FileTokens in_;
    std::string utf8_;
};

// The next grid value through the general token path (missing or bad: the
// reader's messages).
template <class Source>
[[gnu::noinline]] double token_value(Source& src) {
    std::string_view tok;
    const bool found = src.next(tok);
    return f64_token(found, tok, "grid value");
}

// Hands the next `count` grid values in file order to sink.
template <class Source, class Sink>
void read_values(Source& src, std::size_t count, Sink& sink) {
    std::size_t k = 0;
    while (k < count) {
        k += src.plain_values(count - k, sink);
        if (k < count) {
            sink(token_value(src));
            ++k;
        }
    }
}

// Stores values one after another, undefined markers made NaN.
struct LinearSink {
    double* at;
    void operator()(double v) noexcept { *at++ = undefined_to_nan(v); }
};

// Stores values given in file order (row by row) into a column-major array of
// shape (ncol, nrow).
struct GridSink {
    double* data;
    std::size_t nrow, ncol;
    double* at = data;
    std::size_t i = 0, j = 0;
    void operator()(double v) noexcept {
        *at = undefined_to_nan(v);
        at += nrow;
        if (++i == ncol) {
            i = 0;
            at = data + ++j;
        }
    }
};

template <class Source>
std::uint64_t source_usize(Source& src, std::string_view label) {
    std::string_view tok;
    const bool found = src.next(tok);
    return usize_token(found, tok, label);
}

template <class Source>
double source_f64(Source& src, std::string_view label) {
    std::string_view tok;
    const bool found = src.next(tok);
    return f64_token(found, tok, label);
}

template <class Source>
SurfaceData read_grid(Source& src, std::string_view file) {
    // The header errors name the file (when there is one): they are what a wrong file
    // in a batch of grids meets first.
    const std::string where = file.empty() ? std::string("IRAP classic") : fmt::format("IRAP classic '{}'", file);
    std::string_view id_tok;
    if (!src.next(id_tok)) throw GeoError::parse(where + ": empty file");
    const NumParse<std::int64_t> id = parse_i64(id_tok);
    // A compressed file or a binary grid begins with bytes no text file holds: it is
    // named as what it is rather than as a bad number.
    if (!id.ok()) {
        // The tokens split at control bytes and decode high bytes, so a compressor's
        // magic number is looked for in the file's own first bytes.
        const std::string head = file.empty() ? std::string(id_tok) : read_file_prefix(std::string(file), 16);
        if (const char* packer = detect::compression_name(head))
            throw GeoError::format(fmt::format("{}: the file is {}-compressed; decompress it first", where, packer));
        if (detect::looks_binary(id_tok))
            throw GeoError::format(where + ": the file is a binary grid; binary IRAP grids are not supported");
        throw GeoError::parse(fmt::format("{}: bad id flag '{}': {}", where, id_tok, id.message()));
    }
    if (id.value != -996) throw GeoError::parse(fmt::format("{}: expected id -996, got {}", where, id.value));

    const std::uint64_t nrow = source_usize(src, "nrow");
    const double xinc = source_f64(src, "xinc");
    const double yinc = source_f64(src, "yinc");
    source_f64(src, "xmin");
    source_f64(src, "xmax");
    source_f64(src, "ymin");
    source_f64(src, "ymax");
    const std::uint64_t ncol = source_usize(src, "ncol");
    const double rotation = source_f64(src, "rotation");
    const double x0 = source_f64(src, "x0");
    const double y0 = source_f64(src, "y0");
    for (int k = 0; k < 7; ++k) source_f64(src, "reserved value");

    Lattice g;
    g.xori = x0;
    g.yori = y0;
    g.xinc = std::fabs(xinc);
    g.yinc = std::fabs(yinc);
    g.ncol = ncol;
    g.nrow = nrow;
    g.rotation = rotation;
    g.yflip = yinc < 0;

    // A grid without a column or a row has no node to place and no extent: its corners
    // would be taken from nothing.
    if (ncol == 0 || nrow == 0) throw GeoError::parse("IRAP classic: zero node count");
    std::uint64_t nodes = 0;
    if (__builtin_mul_overflow(nrow, ncol, &nodes)) throw GeoError::parse("IRAP classic: ncol*nrow overflows");
    if (nodes > grid_bounds::kMaxNodes)
        throw GeoError::parse(
            fmt::format("IRAP classic: {} x {} nodes exceed the limit of {}", ncol, nrow, grid_bounds::kMaxNodes));

    // Every value takes at least one byte and one separator. When the rest of the
    // input cannot hold the values the header names (or its length is unknown),
    // nothing is set aside up front: the values are gathered as they arrive, so a
    // lying header fails on its missing value without a huge allocation.
    const std::optional<std::uint64_t> left = src.bytes_left();
    const std::size_t nc = static_cast<std::size_t>(ncol), nr = static_cast<std::size_t>(nrow);
    if (!left || nodes > (*left + 1) / 2) {
        constexpr std::size_t kPiece = std::size_t{1} << 16;
        std::vector<double> file_order;
        for (std::size_t k = 0; k < nodes;) {
            const std::size_t n = std::min<std::uint64_t>(kPiece, nodes - k);
            file_order.resize(k + n);
            LinearSink sink{file_order.data() + k};
            read_values(src, n, sink);
            k += n;
        }
        Array2D<double> values(nc, nr);
        for (std::size_t j = 0; j < nr; ++j)
            for (std::size_t i = 0; i < nc; ++i) values(i, j) = file_order[j * nc + i];
        return SurfaceData::make(g, std::move(values));
    }

    Array2D<double> values(nc, nr);
    // File order is row by row (value k belongs to node (k mod ncol, k div ncol))
    // while the array keeps each column contiguous: each value goes straight to its
    // place, a stride of nrow apart; into an array far larger than the caches, a
    // cache line of a column at a time.
#if defined(REVAZUV_IRAP_SSE2)
    if (nodes >= (std::size_t{8} << 20) / sizeof(double) && nr >= 8 &&
        reinterpret_cast<std::uintptr_t>(values.data()) % 16 == 0 && nc <= std::numeric_limits<std::uint32_t>::max()) {
        LineWriter writer(values.data(), nr, nc);
        LineSink sink = writer.sink();
        read_values(src, nodes, sink);
        writer.finish();
        return SurfaceData::make(g, std::move(values));
    }
#endif
    GridSink sink{values.data(), nr, nc};
    read_values(src, nodes, sink);
    return SurfaceData::make(g, std::move(values));
}

void append_count(std::string& out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

}  // namespace

SurfaceData load_irap_classic(const std::string& path) {
    FileSource src(path);
    return read_grid(src, path);
}

SurfaceData parse_irap_classic(std::string_view text) {
    TokenStream tokens(text);
    TextSource src(tokens);
    return read_grid(src, {});
}

std::string format_irap_classic(const Lattice& g, const Array2D<double>& values) {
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
    append_num(out, g.rotation);
    out.push_back(' ');
    append_num(out, g.xori);
    out.push_back(' ');
    append_num(out, g.yori);
    out += "\n0  0  0  0  0  0  0\n";

    // A grid without nodes has no value lines, however many rows or columns it names
    // (ncol 0 with nrow 2^62 is a valid empty grid): nothing below may loop over or
    // size a buffer by those counts alone.
    if (n == 0) return out;
    const std::size_t ncol = values.ncol(), nrow = values.nrow();
    const double* data = values.data();
    // ncol * nrow == n, so neither count exceeds n and kBand * ncol cannot overflow.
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
                    fast_decimal::append_short(out, v);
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

void save_irap_classic(const std::string& path, const Lattice& geometry, const Array2D<double>& values) {
    std::string msg = surface_data::shape_mismatch("save_irap_classic: values", geometry, values);
    if (!msg.empty()) throw GeoError::geometry_mismatch(std::move(msg));
    file_io::write_atomic(path, format_irap_classic(geometry, values));
}

}  // namespace revazuv::irap
