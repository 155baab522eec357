// Minimum-curvature survey mathematics.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "core/trajectory.hpp"
#include "foundation/point3.hpp"

namespace revazuv::wells {

// Unit tangent (north, east, down) of an inclination and azimuth in degrees.
Tangent unit_tangent(double inclination_deg, double azimuth_deg) noexcept;

// The point at fraction s of the minimum-curvature arc of the given length that
// leaves p0 with tangent t0 and arrives with tangent t1. With s = 1 this is the
// standard station-to-station step, L/2 * RF * (t0 + t1).
Point3 arc_point(const Point3& p0, const Tangent& t0, const Tangent& t1, double s, double length) noexcept;

// Positions and tangents of the stations. The first station sits at
// (head_x, head_y, md0 - kb); the path is taken as vertical above it.
// Throws GeoError::OutOfRange for no stations, a non-finite station depth or a
// depth that does not strictly increase.
std::vector<std::pair<Point3, Tangent>> survey_positions(std::span<const Station> stations, double head_x,
                                                         double head_y, double kb);

}  // namespace revazuv::wells
