#include "io/text_file.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/file_io.hpp"

namespace revazuv {

std::string decode_latin1(std::string_view bytes) { return latin1_to_utf8(bytes); }

namespace {

// Reads up to `limit` bytes; the size reported by fstat only sizes the first
// allocation (a file may change between fstat and read, and /proc files report 0).
std::string read_limited(const std::string& path, std::size_t limit) {
    const File file = file_io::open_read(path);
    const std::size_t hint = static_cast<std::size_t>(
        std::min<std::uint64_t>(file.regular_size().value_or(0), std::numeric_limits<std::size_t>::max()));
    std::string out;
    out.resize(std::min(limit, hint));
    std::size_t have = 0;
    auto read_some = [&](char* at, std::size_t room) { return file.read_some(at, room); };
    // Fill the size fstat promised, then keep reading through a small buffer so a
    // file that is exactly as long as promised costs no second allocation.
    while (have < out.size()) {
        std::size_t n = read_some(out.data() + have, out.size() - have);
        if (n == 0) break;
        have += n;
    }
    if (have == out.size()) {
        char chunk[65536];
        while (have < limit) {
            std::size_t n = read_some(chunk, std::min(sizeof chunk, limit - have));
            if (n == 0) break;
            out.append(chunk, n);
            have += n;
        }
    }
    out.resize(have);
    return out;
}

}  // namespace

std::string read_file(const std::string& path) { return read_limited(path, std::string().max_size()); }

std::string read_file_prefix(const std::string& path, std::size_t max_bytes) {
    return read_limited(path, max_bytes);
}

}  // namespace revazuv
