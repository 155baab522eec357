// Data sizes for tests whose cost grows with the data. `make test` runs every C++ test
// twice: in the release build and again in a Debug build under AddressSanitizer and
// UndefinedBehaviorSanitizer, where such code runs 10 to 50 times slower. The sanitizer
// run exists to catch out-of-range reads, shifts and overflows, which the small cases
// reach as well as the large ones; the release run keeps the full sizes that test the
// results on real-sized data. The sanitizer build of the tests defines
// REVAZUV_SANITIZED_TESTS (CMakeLists.txt).
//
//   const std::size_t n = test_support::full_or_small(1'000'000, 20'000);
//   if (test_support::kSanitized) GTEST_SKIP() << "full size: release run only";
#pragma once

#include <cstddef>

namespace revazuv::test_support {

#ifdef REVAZUV_SANITIZED_TESTS
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// `full` in the release run, `small` under the sanitizers.
template <class T>
constexpr T full_or_small(T full, T small) {
    return kSanitized ? small : full;
}

}  // namespace revazuv::test_support
