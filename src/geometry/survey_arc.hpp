// Minimum-curvature survey mathematics: the arc between two stations and the
// positions of a whole survey (the stations are foundation/survey.hpp's).
#pragma once

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "foundation/point3.hpp"
#include "foundation/survey.hpp"

namespace revazuv {

// Unit tangent of a surveyed path in (north, east, down) order, which is not the
// position order (east, north, down). Stored projects persist this order.
using Tangent = std::array<double, 3>;

namespace survey_arc {

// Unit tangent (north, east, down) of an inclination and azimuth in degrees.
Tangent unit_tangent(double inclination_deg, double azimuth_deg) noexcept;

// The point at fraction s of the minimum-curvature arc of the given length that
// leaves p0 with tangent t0 and arrives with tangent t1. With s = 1 this is the
// standard station-to-station step, L/2 * RF * (t0 + t1).
Point3 arc_point(const Point3& p0, const Tangent& t0, const Tangent& t1, double s, double length) noexcept;

// The arc between two tangents with what does not depend on the fraction computed
// once (the dogleg angle and its sine), for callers that ask many points of one arc.
// point() gives arc_point's value bit for bit: arc_point is Arc(t0, t1).point(...).
class Arc {
public:
    Arc() = default;
    Arc(const Tangent& t0, const Tangent& t1) noexcept;
    Point3 point(const Point3& p0, double s, double length) const noexcept;

private:
    Tangent t0_{}, t1_{};
    double beta_ = 0;
    double sin_beta_ = 0;  // set unless the dogleg is below 1e-4 radians
};

// Positions and tangents of the stations. The first station sits at
// (head_x, head_y, md0 - kb); the path is taken as vertical above it.
// Throws GeoError::OutOfRange for no stations, a non-finite station depth or a
// depth that does not strictly increase.
std::vector<std::pair<Point3, Tangent>> survey_positions(std::span<const Station> stations, double head_x,
                                                         double head_y, double kb);

}  // namespace survey_arc
}  // namespace revazuv
