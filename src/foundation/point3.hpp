/*
 * Holds three double coordinates, zero by default, compared exactly without tolerance.
 */
#pragma once

namespace revazuv {

struct Point3 {
    double x = 0;
    double y = 0;
    double z = 0;
    bool operator==(const Point3&) const = default;
};

}  // namespace revazuv
