// The tests' answer when the shared folder of real files (../shared/data beside the
// repository, see shared_data_root) is absent: a developer's machine without it
// skips the test, a CI run (the environment variable CI is "true") fails it, so lost data
// cannot pass unnoticed as a green run with fewer tests.
//
//   if (path.empty()) REVAZUV_SHARED_DATA_ABSENT() << "shared LAS files absent";
//
// It returns from the test like GTEST_SKIP() and FAIL() do, and takes a message the same
// way.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace revazuv::test_support {

// The shared folder of real files (../shared/data beside the repository, or the
// folder the environment variable REVAZUV_TEST_DATA names). Its default
// absolute path is compiled into one source file (shared_data_root.cpp) rather than
// defined for every test file, so that a clone at another path reuses the compiler
// cache's objects of the tests.
std::filesystem::path shared_data_root();

// Whether the shared data must be present: the environment variable CI is "true".
inline bool data_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

inline ::testing::TestPartResult::Type absent_result() {
    return data_required() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

}  // namespace revazuv::test_support

#define REVAZUV_SHARED_DATA_ABSENT()                                                                       \
    return ::testing::internal::AssertHelper(::revazuv::test_support::absent_result(), __FILE__, __LINE__, \
                                             ::revazuv::test_support::data_required()                      \
                                                 ? "shared data required (CI=true) but absent"             \
                                                 : "shared data absent") = ::testing::Message()
