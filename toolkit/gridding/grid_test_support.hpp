// Helpers shared by the gridding unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "toolkit/foundation/array2d.hpp"

namespace revazuv::gridding_test {

// Grids equal in shape and in every value, NaN matching NaN.
inline ::testing::AssertionResult same_grid(const Array2D<double>& a, const Array2D<double>& b) {
    if (a.ncol() != b.ncol() || a.nrow() != b.nrow())
        return ::testing::AssertionFailure() << "shape (" << a.ncol() << ", " << a.nrow() << ") vs (" << b.ncol()
                                             << ", " << b.nrow() << ")";
    for (std::size_t i = 0; i < a.ncol(); ++i)
        for (std::size_t j = 0; j < a.nrow(); ++j) {
            const double x = a(i, j), y = b(i, j);
            if (!(x == y || (std::isnan(x) && std::isnan(y))))
                return ::testing::AssertionFailure() << "[" << i << ", " << j << "]: " << x << " vs " << y;
        }
    return ::testing::AssertionSuccess();
}

// Path of a file under the shared real-data folder ("" when the folder is absent).
inline std::filesystem::path shared_data(const std::string& rel) {
#ifdef REVAZUV_SHARED_DATA
    const std::filesystem::path p = std::filesystem::path(REVAZUV_SHARED_DATA) / rel;
    if (std::filesystem::exists(p)) return p;
#endif
    (void)rel;
    return {};
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace revazuv::gridding_test
