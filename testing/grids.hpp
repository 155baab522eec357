// Test support for grids: comparing two value grids, and the real rotated IRAP grid
// of the shared data read without the io layer (for the toolkit's tests).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "testing/files.hpp"

namespace revazuv::test_support {

// Grids equal in shape and in every value, NaN matching NaN.
inline ::testing::AssertionResult same_grid(const Array2D<double>& a, const Array2D<double>& b) {
    if (a.ncol() != b.ncol() || a.nrow() != b.nrow())
        return ::testing::AssertionFailure()
               << "shape (" << a.ncol() << ", " << a.nrow() << ") vs (" << b.ncol() << ", " << b.nrow() << ")";
    for (std::size_t i = 0; i < a.ncol(); ++i)
        for (std::size_t j = 0; j < a.nrow(); ++j) {
            const double x = a(i, j), y = b(i, j);
            if (!(x == y || (std::isnan(x) && std::isnan(y))))
                return ::testing::AssertionFailure() << "[" << i << ", " << j << "]: " << x << " vs " << y;
        }
    return ::testing::AssertionSuccess();
}

// The real rotated IRAP classic grid of the shared data: its lattice and its node values
// in file order (rows of ncol values), the file's undefined value (9999900) kept as it
// stands. None when the shared data folder is absent.
struct RealGrid {
    Lattice lattice;
    std::vector<double> values;
};
inline constexpr double kIrapUndefined = 9999900.0;
inline std::optional<RealGrid> real_rotated_grid() {
    const auto path = shared_data("irap/topreek_rota.fgr");
    if (path.empty()) return std::nullopt;
    std::istringstream in(read_all(path));
    std::vector<double> header(19);
    for (double& h : header) in >> h;
    const std::size_t ncol = std::size_t(header[8]), nrow = std::size_t(header[1]);
    RealGrid g{Lattice{header[10], header[11], header[2], header[3], ncol, nrow, header[9], false}, {}};
    for (double v; in >> v;) g.values.push_back(v);
    return g;
}

}  // namespace revazuv::test_support
