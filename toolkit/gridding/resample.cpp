/*
 * Each target node's position is mapped back into fractional source indices, and the source is
 * read there, either at the nearest node or as a weighted blend of up to four corners. The output
 * starts out as NaN, so a node that is skipped along the way simply stays undefined. Both grids
 * are addressed as i * nrow + j, with j varying fastest.
 */
#include "toolkit/gridding/resample.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "toolkit/foundation/error.hpp"
#include "toolkit/gridding/grid_support.hpp"

namespace revazuv::resample {

namespace {

// Snaps an index lying within 1e-9 of a whole number onto it.
inline double snap(double f) noexcept {
    const double r = std::round(f);
    return std::abs(f - r) < 1e-9 ? r : f;
}

}  // namespace

Array2D<double> resample(const Array2D<double>& values, const Lattice& source, const Lattice& target, bool nearest) {
    if (values.ncol() != source.ncol || values.nrow() != source.nrow)
        throw AlgoError::invalid_argument(
            fmt::format("resample: src_grid shape ({}, {}) does not match src_georef ({}, {})", values.ncol(),
                        values.nrow(), source.ncol, source.nrow));
    // A source with at least one node each way also keeps the sncol - 1 and snrow - 1 below from
    // wrapping around.
    if (source.ncol == 0 || source.nrow == 0 || source.xinc == 0.0 || source.yinc == 0.0)
        throw AlgoError::invalid_geometry("resample: degenerate source geometry (empty grid or zero node spacing)");

    Array2D<double> out = gridding::nan_grid(target);
    if (out.empty() || !gridding::lattice_maps_points(source)) return out;

    const gridding::LatticeFrame src(source);
    const gridding::LatticeFrame dst(target);
    const std::size_t sncol = values.ncol(), snrow = values.nrow();
    const double last_col = static_cast<double>(sncol - 1), last_row = static_cast<double>(snrow - 1);
    const double* v = values.data();
    const std::size_t tncol = out.ncol(), tnrow = out.nrow();
    double* o = out.data();

    for (std::size_t i = 0; i < tncol; ++i) {
        for (std::size_t j = 0; j < tnrow; ++j) {
            const auto [x, y] = dst.node_xy(static_cast<double>(i), static_cast<double>(j));
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            auto [fi, fj] = src.to_ij(x, y);
            if (!std::isfinite(fi) || !std::isfinite(fj)) continue;
            fi = snap(fi);
            fj = snap(fj);
            // Snapping comes first, so -1e-10 counts as 0 and stays inside while -0.1 is dropped.
            // Past this test the indices are in range for the casts to size_t.
            if (fi < 0.0 || fi > last_col || fj < 0.0 || fj > last_row) continue;

            const std::size_t ni = static_cast<std::size_t>(std::round(fi));
            const std::size_t nj = static_cast<std::size_t>(std::round(fj));
            const double near_value = v[ni * snrow + nj];
            if (nearest) {
                o[i * tnrow + j] = near_value;
                continue;
            }
            // The nearest node alone decides whether the result is defined, so blending does not
            // spread values into undefined areas.
            if (std::isnan(near_value)) continue;

            const double fa = std::floor(fi), fb = std::floor(fj);
            const std::size_t a = static_cast<std::size_t>(fa), b = static_cast<std::size_t>(fb);
            // On the last column or row the second corner repeats the first, and its weight is
            // zero there.
            const std::size_t a1 = std::min(a + 1, sncol - 1), b1 = std::min(b + 1, snrow - 1);
            const double tx = fi - fa, ty = fj - fb;
            const double corner[4] = {v[a * snrow + b], v[a1 * snrow + b], v[a * snrow + b1], v[a1 * snrow + b1]};
            const double weight[4] = {(1.0 - tx) * (1.0 - ty), tx * (1.0 - ty), (1.0 - tx) * ty, tx * ty};
            double sum = 0.0, wsum = 0.0;
            for (int k = 0; k < 4; ++k) {
                if (weight[k] > 0.0 && std::isfinite(corner[k])) {
                    sum += corner[k] * weight[k];
                    wsum += weight[k];
                }
            }
            // Dividing by the weight actually used makes up for corners left out: at a cell centre
            // with corners NaN, 1, 2 and 3 this is 1.5 / 0.75 = 2.
            if (wsum > 0.0) o[i * tnrow + j] = sum / wsum;
        }
    }
    return out;
}

}  // namespace revazuv::resample
