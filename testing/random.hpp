// Test support: a small deterministic generator for test data (a 64-bit linear
// congruential generator), so that every platform draws the same sequence.
//
//   test_support::TestRandom rng{7};
//   const double u = rng.uniform();  // [0, 1)
#pragma once

#include <cstdint>

namespace revazuv::test_support {

struct TestRandom {
    std::uint64_t state;

    std::uint64_t next() noexcept {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state;
    }
    // Uniform in [0, 1), from the top 53 bits.
    double uniform() noexcept { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

}  // namespace revazuv::test_support
