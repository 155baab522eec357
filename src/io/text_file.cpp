#include "io/text_file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/file_io.hpp"

namespace revazuv {

std::string decode_latin1(std::string_view bytes) { return latin1_to_utf8(bytes); }

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool has_high_byte(std::string_view s) noexcept {
    unsigned char acc = 0;
    for (char c : s) acc |= static_cast<unsigned char>(c);
    return (acc & 0x80) != 0;
}

std::string_view without_bom(std::string_view s) noexcept { return s.starts_with(kBom) ? s.substr(kBom.size()) : s; }

// The length of `s` without a UTF-8 sequence left incomplete at its end.
std::size_t complete_length(std::string_view s) noexcept {
    // The lead byte of the last sequence lies within its last four bytes.
    for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t need = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? s.size() - back : s.size();
    }
    return s.size();
}

}  // namespace

TextBytes text_bytes(std::string_view file) noexcept {
    const std::string_view bytes = without_bom(file);
    return {bytes, TextEncoding{!has_high_byte(bytes) || is_valid_utf8(bytes)}};
}

TextBytes text_bytes_prefix(std::string_view head) noexcept {
    const std::string_view bytes = without_bom(head);
    if (!has_high_byte(bytes)) return {bytes, TextEncoding{true}};
    const std::string_view complete = bytes.substr(0, complete_length(bytes));
    if (is_valid_utf8(complete)) return {complete, TextEncoding{true}};
    return {bytes, TextEncoding{false}};
}

std::string decode_text(std::string_view bytes) {
    const TextBytes text = text_bytes(bytes);
    return text.encoding.to_utf8(text.bytes);
}

namespace {

// Growth step once the size fstat promised is used up (a file that grew, or one
// such as a pipe or a /proc file that reports no size).
constexpr std::size_t kMinGrowth = std::size_t{1} << 16;

// Reads up to `limit` bytes through grow(have, room), which returns a buffer of
// `room` bytes whose first `have` bytes are those read so far; returns the count
// read. The size reported by fstat only sizes the first buffer: a file may change
// between fstat and read, so the read goes on to the real end.
template <class Grow>
std::size_t read_limited(const std::string& path, std::size_t limit, Grow&& grow) {
    const File file = file_io::open_read(path);
    const std::optional<std::uint64_t> length = file.regular_size();
    const std::uint64_t hint = length.value_or(0);
    // A stream has no length to go by and may never end: it is read up to the budget,
    // and one that holds more is refused rather than grown into all memory.
    const bool stream = !length;
    const std::size_t asked = limit;
    if (stream && limit > kMaxStreamBytes) limit = static_cast<std::size_t>(kMaxStreamBytes);
    // One byte past the promised size, so a file exactly as long as promised ends
    // within the first buffer.
    std::size_t room = hint < limit ? static_cast<std::size_t>(hint) + 1 : limit;
    char* buf = grow(0, room);
    std::size_t have = 0;
    for (;;) {
        if (have == room) {
            if (room == limit) {
                char probe = 0;
                if (stream && asked > limit && file.read_some(&probe, 1) > 0) file.fail(stream_too_long_text());
                break;
            }
            const std::size_t step = std::max(room, kMinGrowth);
            room = limit - room > step ? room + step : limit;
            buf = grow(have, room);
        }
        const std::size_t n = file.read_some(buf + have, room - have);
        if (n == 0) break;
        have += n;
    }
    return have;
}

std::string read_string(const std::string& path, std::size_t limit) {
    std::string out;
    const std::size_t have = read_limited(path, limit, [&](std::size_t, std::size_t room) {
        out.resize(room);
        return out.data();
    });
    out.resize(have);
    return out;
}

}  // namespace

std::string read_file_prefix(const std::string& path, std::size_t max_bytes) { return read_string(path, max_bytes); }

FileBytes read_file_bytes(const std::string& path) {
    FileBytes out;
    out.size_ = read_limited(path, std::numeric_limits<std::size_t>::max(), [&](std::size_t have, std::size_t room) {
        auto grown = std::make_unique_for_overwrite<char[]>(room);
        if (have > 0) std::memcpy(grown.get(), out.data_.get(), have);
        out.data_ = std::move(grown);
        return out.data_.get();
    });
    return out;
}

}  // namespace revazuv
