/*
 * Holds the out-of-line half of the element encoding: the lattice writer and the decoder's checked
 * readers. Each reader consumes fields in the order the Encoder wrote them, since the bytes carry
 * no names to resynchronize on. Lengths are compared with the remaining bytes while still 64-bit,
 * before they are narrowed, multiplied or used to allocate. Every refusal goes through
 * Decoder::fail, which throws.
 */
#include "io/serial.hpp"

#include <fmt/format.h>

#include "foundation/text.hpp"

namespace revazuv::serial {

// Writes 57 bytes: seven 8-byte fields and one flag byte. Decoder::grid_geometry must change in
// step with any change here.
void Encoder::grid_geometry(const Lattice& g) {
    f64(g.xori);
    f64(g.yori);
    f64(g.xinc);
    f64(g.yinc);
    u64(g.ncol);
    u64(g.nrow);
    f64(g.rotation);
    boolean(g.yflip);
}

namespace {
// Copies the 8-byte elements behind p into v (already sized). An empty vector may
// hold a null pointer, which memcpy must not be given even for zero bytes.
void copy_f64s(std::vector<double>& v, const std::uint8_t* p) noexcept {
    if (!v.empty()) std::memcpy(v.data(), p, v.size() * 8);
}
}  // namespace

void Decoder::fail(const std::string& description) { throw GeoError::parse("deserialize: " + description); }

void Decoder::end_of_data() { fail("unexpected end of data"); }

void Decoder::finish() const {
    if (remaining() != 0) fail(fmt::format("{} bytes after the end of the record", remaining()));
}

bool Decoder::boolean() {
    std::uint8_t b = u8();
    if (b > 1) fail(fmt::format("invalid value {} for a boolean, expected 0 or 1", b));
    return b == 1;
}

bool Decoder::opt_tag() {
    std::uint8_t b = u8();
    if (b > 1) fail(fmt::format("invalid tag {} for an optional value, expected 0 or 1", b));
    return b == 1;
}

// With 3 variants, indexes 0 to 2 pass and 3 is refused.
std::uint32_t Decoder::variant(std::uint32_t nvariants) {
    std::uint32_t v = u32();
    if (v >= nvariants) fail(fmt::format("variant index {} out of range (expected < {})", v, nvariants));
    return v;
}

std::string Decoder::text() {
    std::uint64_t n = u64();
    if (n > remaining()) end_of_data();
    const auto* p = raw(static_cast<std::size_t>(n));
    std::string_view s(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    if (!is_valid_utf8(s)) fail("text is not valid UTF-8");
    return std::string(s);
}

std::uint64_t Decoder::count(std::size_t min_elem_bytes) {
    std::uint64_t n = u64();
    // Dividing avoids the overflow that n * min_elem_bytes could hit. With 20 bytes left and
    // 8-byte elements, 2 pass and 3 are refused. A minimum of 0 turns the check off.
    if (min_elem_bytes > 0 && n > remaining() / min_elem_bytes) end_of_data();
    return n;
}

std::vector<double> Decoder::f64_list() {
    std::uint64_t n = count(8);
    std::vector<double> v(static_cast<std::size_t>(n));
    copy_f64s(v, raw(static_cast<std::size_t>(n) * 8));
    return v;
}

std::vector<std::string> Decoder::text_list() {
    // Even an empty string occupies its 8-byte length prefix, hence the minimum of 8.
    std::uint64_t n = count(8);
    std::vector<std::string> v;
    v.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t k = 0; k < n; ++k) v.push_back(text());
    return v;
}

std::vector<double> Decoder::dense1d() {
    std::uint8_t ver = u8();
    if (ver != 1) fail(fmt::format("unknown array version: {}", ver));
    std::uint64_t len = u64();
    std::uint64_t n = u64();
    // The length is stored twice, as shape and as element count, and the two must agree.
    if (n != len) fail("data and dimension must match in size");
    if (n > remaining() / 8) end_of_data();
    std::vector<double> v(static_cast<std::size_t>(n));
    copy_f64s(v, raw(static_cast<std::size_t>(n) * 8));
    return v;
}

Array2D<double> Decoder::dense2d() {
    std::uint8_t ver = u8();
    if (ver != 1) fail(fmt::format("unknown array version: {}", ver));
    std::uint64_t ncol = u64();
    std::uint64_t nrow = u64();
    std::uint64_t n = u64();
    std::uint64_t prod = 0;
    // The product is checked for overflow because a wrapped value could equal n: 2^64 - 1 columns
    // by 2 rows wraps to 2^64 - 2.
    if (__builtin_mul_overflow(ncol, nrow, &prod) || prod != n) fail("data and dimension must match in size");
    if (n > remaining() / 8) end_of_data();
    std::vector<double> v(static_cast<std::size_t>(n));
    copy_f64s(v, raw(static_cast<std::size_t>(n) * 8));
    return Array2D<double>(static_cast<std::size_t>(ncol), static_cast<std::size_t>(nrow), std::move(v));
}

// The fields are read in separate statements to fix their order. Apart from the flag byte, values
// are taken as they come, NaN included.
Lattice Decoder::grid_geometry() {
    Lattice g;
    g.xori = f64();
    g.yori = f64();
    g.xinc = f64();
    g.yinc = f64();
    g.ncol = u64();
    g.nrow = u64();
    g.rotation = f64();
    g.yflip = boolean();
    return g;
}

}  // namespace revazuv::serial
