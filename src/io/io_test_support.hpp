// Test helpers beside io/test_files.hpp: catching a GeoError, reading a file back,
// skipping when a shared real file is absent.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "io/test_files.hpp"
#include "toolkit/testing/shared_data.hpp"

namespace revazuv::testing_io {

// Runs f, which must throw a GeoError, and returns it.
template <class F>
GeoError catch_geo(F&& f) {
    try {
        f();
    } catch (const GeoError& e) {
        return e;
    }
    ADD_FAILURE() << "no GeoError thrown";
    return GeoError::io("no error");
}

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

#define REVAZUV_SHARED_OR_SKIP(var, rel)                                    \
    const std::string var = ::revazuv::iotest::shared_data(rel);        \
    if (var.empty()) REVAZUV_SHARED_DATA_ABSENT() << "shared data file absent: " << (rel)

}  // namespace revazuv::testing_io
