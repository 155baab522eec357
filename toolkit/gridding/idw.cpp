#include "toolkit/gridding/idw.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace revazuv::idw {

Array2D<double> grid_idw(std::span<const gridding::XyzPoint> points, const Lattice& lattice) {
    Array2D<double> out = gridding::nan_grid(lattice);
    if (points.empty() || out.empty()) return out;

    const gridding::LatticeFrame frame(lattice);
    const std::size_t ncol = out.ncol(), nrow = out.nrow();
    const gridding::XyzPoint* const first = points.data();
    const gridding::XyzPoint* const last = first + points.size();
    double* dst = out.data();

    for (std::size_t i = 0; i < ncol; ++i) {
        for (std::size_t j = 0; j < nrow; ++j) {
            const auto [x, y] = frame.node_xy(static_cast<double>(i), static_cast<double>(j));
            double sum = 0.0, wsum = 0.0, value = std::numeric_limits<double>::quiet_NaN();
            bool hit = false;
            for (const gridding::XyzPoint* p = first; p != last; ++p) {
                const double dx = (*p)[0] - x, dy = (*p)[1] - y;
                const double d2 = dx * dx + dy * dy;
                if (d2 == 0.0) {
                    value = (*p)[2];
                    hit = true;
                    break;
                }
                const double w = 1.0 / d2;
                sum += w * (*p)[2];
                wsum += w;
            }
            if (!hit && wsum > 0.0) value = sum / wsum;
            dst[i * nrow + j] = value;
        }
    }
    return out;
}

}  // namespace revazuv::idw
