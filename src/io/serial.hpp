// The element byte encoding: positional little-endian fields, no names, no padding.
//
// Writing is two passes over the record: a counting Encoder computes the exact
// size, then a writing Encoder fills a buffer reserved at that size. Use
// serial::encode(fn) with a callable that writes the record into an Encoder.
//
// Reading goes through Decoder, which checks that enough bytes remain before every
// read and bounds every count by the bytes that remain, so a corrupt length fails
// as end-of-data before anything large is allocated. Decoder failures throw
// GeoError::Parse "deserialize: {}".
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/error.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "foundation/history.hpp"
#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/bytes.hpp"

static_assert(std::endian::native == std::endian::little, "the element encoding assumes a little-endian host");

namespace revazuv::serial {

class Encoder {
public:
    // Counting encoder: computes the size only.
    Encoder() = default;
    // Writing encoder with room reserved for exactly `size` bytes.
    explicit Encoder(std::size_t size) : writing_(true) { buf_.reserve(size); }

    bool writing() const noexcept { return writing_; }
    std::size_t size() const noexcept { return writing_ ? buf_.size() : count_; }
    Bytes take() { return std::move(buf_); }

    void raw(const void* p, std::size_t n) {
        if (writing_) {
            if (n == 0) return;
            const std::size_t at = buf_.size();
            buf_.resize(at + n);
            std::memcpy(buf_.data() + at, p, n);
        } else {
            count_ += n;
        }
    }
    void u8(std::uint8_t v) { raw(&v, 1); }
    void u32(std::uint32_t v) { raw(&v, 4); }
    void u64(std::uint64_t v) { raw(&v, 8); }
    void i64(std::int64_t v) { raw(&v, 8); }
    void i32(std::int32_t v) { raw(&v, 4); }
    void f64(double v) { raw(&v, 8); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void text(std::string_view s) {
        u64(s.size());
        raw(s.data(), s.size());
    }
    // Optional tag byte: 0 absent, 1 present (caller writes the value after a 1).
    void opt_tag(bool present) { u8(present ? 1 : 0); }
    void opt_text(const std::optional<std::string>& s) {
        opt_tag(s.has_value());
        if (s) text(*s);
    }
    void f64_list(std::span<const double> v) {
        u64(v.size());
        raw(v.data(), v.size() * 8);
    }
    void text_list(const std::vector<std::string>& v) {
        u64(v.size());
        for (const auto& s : v) text(s);
    }
    // Dense 1-D series: version 1, shape, count, elements.
    void dense1d(std::span<const double> v) {
        u8(1);
        u64(v.size());
        u64(v.size());
        raw(v.data(), v.size() * 8);
    }
    // Dense 2-D grid [ncol, nrow], element (i, j) at i*nrow + j.
    void dense2d(const Array2D<double>& a) {
        u8(1);
        u64(a.ncol());
        u64(a.nrow());
        u64(a.size());
        raw(a.data(), a.size() * 8);
    }
    void history(const OperationHistory& h) { text_list(h.entries()); }
    void grid_geometry(const Lattice& g);
    void opt_grid_geometry(const std::optional<Lattice>& g) {
        opt_tag(g.has_value());
        if (g) grid_geometry(*g);
    }

private:
    bool writing_ = false;
    std::size_t count_ = 0;
    Bytes buf_;
};

// Encodes with an exact-size pre-pass: fn(Encoder&) is called twice.
template <class Fn>
Bytes encode(Fn&& fn) {
    Encoder counter;
    fn(counter);
    Encoder writer(counter.size());
    fn(writer);
    return writer.take();
}

class Decoder {
public:
    explicit Decoder(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    std::size_t position() const noexcept { return pos_; }

    [[noreturn]] static void fail(const std::string& description);
    [[noreturn]] static void end_of_data();
    // Refuses bytes left over after a whole record: a payload holds one record exactly,
    // so anything after it is damage (or something else entirely), not to be ignored.
    void finish() const;

    void need(std::size_t n) const {
        if (remaining() < n) end_of_data();
    }
    const std::uint8_t* raw(std::size_t n) {
        need(n);
        const std::uint8_t* p = data_.data() + pos_;
        pos_ += n;
        return p;
    }
    std::uint8_t u8() { return *raw(1); }
    std::uint32_t u32() { return load<std::uint32_t>(); }
    std::uint64_t u64() { return load<std::uint64_t>(); }
    std::int64_t i64() { return load<std::int64_t>(); }
    std::int32_t i32() { return load<std::int32_t>(); }
    double f64() { return load<double>(); }
    bool boolean();
    // Tag byte of an optional value: false absent, true present.
    bool opt_tag();
    // Variant index, checked against the number of variants.
    std::uint32_t variant(std::uint32_t nvariants);
    std::string text();
    std::optional<std::string> opt_text() {
        if (!opt_tag()) return std::nullopt;
        return text();
    }
    // Element count of a list or map whose elements take at least min_elem_bytes each;
    // refused as end-of-data when that many elements cannot fit in what remains.
    std::uint64_t count(std::size_t min_elem_bytes);
    std::vector<double> f64_list();
    std::vector<std::string> text_list();
    std::vector<double> dense1d();
    Array2D<double> dense2d();
    OperationHistory history() { return OperationHistory(text_list()); }
    Lattice grid_geometry();
    std::optional<Lattice> opt_grid_geometry() {
        if (!opt_tag()) return std::nullopt;
        return grid_geometry();
    }

private:
    template <class T>
    T load() {
        T v;
        std::memcpy(&v, raw(sizeof(T)), sizeof(T));
        return v;
    }
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Wraps a decode callable: fn(Decoder&) -> T.
template <class Fn>
auto decode(std::span<const std::uint8_t> bytes, Fn&& fn) {
    Decoder d(bytes);
    return fn(d);
}

// Room to reserve for a list of `count` elements of type T read from untrusted
// bytes: never more than 1 MiB worth up front; the list grows as elements arrive.
template <class T>
std::size_t reserve_hint(std::uint64_t count) noexcept {
    constexpr std::uint64_t cap = (std::uint64_t{1} << 20) / (sizeof(T) > 0 ? sizeof(T) : 1);
    return static_cast<std::size_t>(count < cap ? count : cap);
}

// Generic entry points for persisted records. A record type T supplies, found by
// argument-dependent lookup (for example in namespace revazuv::serial):
//   void encode_record(serial::Encoder&, const T&);
//   T decode_record(serial::Decoder&, std::type_identity<T>);
// Bytes after the record are refused on reading (Decoder::finish).
template <class T>
Bytes to_bytes(const T& record) {
    return encode([&](Encoder& e) { encode_record(e, record); });
}
template <class T>
T from_bytes(std::span<const std::uint8_t> bytes) {
    Decoder d(bytes);
    T record = decode_record(d, std::type_identity<T>{});
    d.finish();
    return record;
}

}  // namespace revazuv::serial
