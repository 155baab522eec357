/*
 * Maps lattice indices to world coordinates and back through one rotation, with yflip reversing
 * the j axis. node_xy and bbox both go through node_xy_f, while xy_to_ij undoes the same rotation
 * before dividing by the steps. LatticePlacer stores the products node_xy_f forms, grouped the
 * same way, so a change to either formula has to be made in both.
 */
#include "toolkit/foundation/lattice.hpp"

#include <cmath>
#include <limits>

namespace revazuv {

std::pair<double, double> Lattice::node_xy_f(double fi, double fj) const noexcept {
    const double th = rotation * kDegToRad;
    const double c = std::cos(th), s = std::sin(th);
    const double f = yflip ? -1.0 : 1.0;
    const double x = xori + fi * (xinc * c) - fj * (f * yinc * s);
    const double y = yori + fi * (xinc * s) + fj * (f * yinc * c);
    return {x, y};
}

LatticePlacer::LatticePlacer(const Lattice& l) noexcept {
    const double th = l.rotation * kDegToRad;
    const double c = std::cos(th), s = std::sin(th);
    const double f = l.yflip ? -1.0 : 1.0;
    xori = l.xori;
    yori = l.yori;
    ax = l.xinc * c;
    bx = f * l.yinc * s;
    ay = l.xinc * s;
    by = f * l.yinc * c;
}

std::pair<double, double> Lattice::node_xy(std::uint64_t i, std::uint64_t j) const noexcept {
    return node_xy_f(static_cast<double>(i), static_cast<double>(j));
}

std::array<double, 4> Lattice::bbox() const noexcept {
    // An empty axis would wrap ncol - 1 to a huge unsigned value; index 0 is used instead, so the
    // box collapses onto the origin node.
    const std::uint64_t a = ncol > 0 ? ncol - 1 : 0;
    const std::uint64_t b = nrow > 0 ? nrow - 1 : 0;
    constexpr double inf = std::numeric_limits<double>::infinity();
    double xmin = inf, ymin = inf, xmax = -inf, ymax = -inf;
    const std::pair<std::uint64_t, std::uint64_t> corners[4] = {{0, 0}, {a, 0}, {0, b}, {a, b}};
    for (auto [i, j] : corners) {
        auto [x, y] = node_xy(i, j);
        // x and y are screened separately, so a corner with one NaN coordinate still contributes
        // the other.
        if (!std::isnan(x)) {
            xmin = std::fmin(xmin, x);
            xmax = std::fmax(xmax, x);
        }
        if (!std::isnan(y)) {
            ymin = std::fmin(ymin, y);
            ymax = std::fmax(ymax, y);
        }
    }
    return {xmin, ymin, xmax, ymax};
}

std::optional<std::pair<double, double>> Lattice::xy_to_ij(double x, double y) const noexcept {
    if (xinc == 0.0 || yinc == 0.0) return std::nullopt;
    if (!std::isfinite(xori) || !std::isfinite(yori) || !std::isfinite(xinc) || !std::isfinite(yinc) ||
        !std::isfinite(rotation) || !std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    const double th = rotation * kDegToRad;
    const double c = std::cos(th), s = std::sin(th);
    const double dx = x - xori, dy = y - yori;
    // Rotates by -th. At 90 degrees the offset (-20, 0) gives u = 0, v = 20, one step along j when
    // yinc is 20.
    const double u = dx * c + dy * s;
    double v = dy * c - dx * s;
    if (yflip) v = -v;
    const double fi = u / xinc, fj = v / yinc;
    // Finite inputs can still overflow, as when a large offset is divided by a tiny step.
    if (!std::isfinite(fi) || !std::isfinite(fj)) return std::nullopt;
    return std::make_pair(fi, fj);
}

}  // namespace revazuv
