#include "geometry/survey_arc.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/error.hpp"

namespace revazuv::survey_arc {

namespace {
constexpr double kDegToRad = std::numbers::pi / 180.0;
}  // namespace

Tangent unit_tangent(double inclination_deg, double azimuth_deg) noexcept {
    const double i = inclination_deg * kDegToRad;
    const double a = azimuth_deg * kDegToRad;
    const double si = std::sin(i);
    return {si * std::cos(a), si * std::sin(a), std::cos(i)};
}

namespace {
// Below this dogleg (radians) the tangent is interpolated linearly and renormalised,
// and below it the ratio factor takes its series form.
constexpr double kSmallAngle = 1e-4;
}  // namespace

Arc::Arc(const Tangent& t0, const Tangent& t1) noexcept : t0_(t0), t1_(t1) {
    const double c = std::clamp(t0[0] * t1[0] + t0[1] * t1[1] + t0[2] * t1[2], -1.0, 1.0);
    beta_ = std::acos(c);
    if (!(beta_ < kSmallAngle)) sin_beta_ = std::sin(beta_);
}

Point3 Arc::point(const Point3& p0, double s, double length) const noexcept {
    const Tangent& t0 = t0_;
    const Tangent& t1 = t1_;
    const double beta = beta_;

    // Tangent at the fraction s of the arc.
    Tangent ts;
    if (beta < kSmallAngle) {
        for (int k = 0; k < 3; ++k) ts[k] = t0[k] + s * (t1[k] - t0[k]);
        const double len = std::max(std::sqrt(ts[0] * ts[0] + ts[1] * ts[1] + ts[2] * ts[2]), 1e-300);
        for (double& v : ts) v /= len;
    } else {
        // sin of an argument already taken is reused (the same value): the station
        // step (s = 1) needs no new sine of s * beta, the midpoint (s = 1/2) one sine.
        const double a0 = (1.0 - s) * beta;
        const double a1 = s * beta;
        const double w0 = std::sin(a0);
        const double w1 = a1 == a0 ? w0 : (a1 == beta ? sin_beta_ : std::sin(a1));
        const double sb = sin_beta_;
        for (int k = 0; k < 3; ++k) ts[k] = (w0 * t0[k] + w1 * t1[k]) / sb;
    }

    // Ratio factor of the partial dogleg.
    const double b = s * beta;
    const double rf = b < kSmallAngle ? 1.0 + b * b / 12.0 : (2.0 / b) * std::tan(b / 2.0);

    const double k = s * length * 0.5 * rf;
    const double dn = t0[0] + ts[0];
    const double de = t0[1] + ts[1];
    const double dd = t0[2] + ts[2];
    return {p0.x + k * de, p0.y + k * dn, p0.z + k * dd};
}

Point3 arc_point(const Point3& p0, const Tangent& t0, const Tangent& t1, double s, double length) noexcept {
    return Arc(t0, t1).point(p0, s, length);
}

std::vector<std::pair<Point3, Tangent>> survey_positions(std::span<const Station> stations, double head_x,
                                                         double head_y, double kb) {
    if (stations.empty()) throw GeoError::out_of_range("trajectory needs at least one station");
    std::vector<std::pair<Point3, Tangent>> out;
    out.reserve(stations.size());
    for (std::size_t k = 0; k < stations.size(); ++k) {
        const Station& st = stations[k];
        // A non-finite depth would make every later query answer NaN.
        if (!std::isfinite(st.md)) throw GeoError::out_of_range("station measured depth must be finite");
        const Tangent t = unit_tangent(st.inclination, st.azimuth);
        if (k == 0) {
            out.emplace_back(Point3{head_x, head_y, st.md - kb}, t);
            continue;
        }
        const double delta = st.md - stations[k - 1].md;
        if (delta <= 0) throw GeoError::out_of_range("station measured depth must strictly increase");
        const auto& [p_prev, t_prev] = out.back();
        out.emplace_back(arc_point(p_prev, t_prev, t, 1.0, delta), t);
    }
    return out;
}

}  // namespace revazuv::survey_arc
