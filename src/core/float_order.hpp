// The IEEE-754 total order of 64-bit floats: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN,
// NaNs ordered by their bits. Sorting with it is well defined whatever the values.
#pragma once

#include <bit>
#include <cstdint>

namespace revazuv {

// A signed integer key whose order is the total order of the double.
constexpr std::int64_t total_order_key(double v) noexcept {
    std::int64_t k = std::bit_cast<std::int64_t>(v);
    return k < 0 ? (k ^ INT64_MAX) : k;
}

constexpr bool total_order_less(double a, double b) noexcept { return total_order_key(a) < total_order_key(b); }

}  // namespace revazuv
