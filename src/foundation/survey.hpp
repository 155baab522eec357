// A well survey's rows, shared by the reader (io) and the survey mathematics (geometry).
#pragma once

namespace revazuv {

// One survey station: measured depth, inclination and azimuth in degrees.
struct Station {
    double md = 0;
    double inclination = 0;
    double azimuth = 0;
    bool operator==(const Station&) const = default;
};

// One row of a surveyed path: the station and its position, z being a well-path
// file's TVD less the KB elevation.
struct TrajectoryRow {
    double md = 0;
    double inclination = 0;
    double azimuth = 0;
    double x = 0;
    double y = 0;
    double z = 0;
};

}  // namespace revazuv
