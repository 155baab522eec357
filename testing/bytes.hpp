// Test support: stored records built by hand, little-endian as the serializer writes them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "toolkit/foundation/bytes.hpp"

namespace revazuv::test_support {

inline void append_u64(Bytes& b, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
inline void append_u32(Bytes& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
inline void append_f64(Bytes& b, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    append_u64(b, u);
}
// The length as a u64, then the bytes.
inline void append_text(Bytes& b, std::string_view s) {
    append_u64(b, s.size());
    b.insert(b.end(), s.begin(), s.end());
}

}  // namespace revazuv::test_support
