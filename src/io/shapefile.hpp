// ESRI shapefile reader: streams the .shp records and reports their geometry as
// vector events; checks the .shx index and the .dbf table header when present.
#pragma once

#include <stdexcept>
#include <string>

#include "io/vector_events.hpp"

namespace revazuv::shapefile {

// A malformed or unreadable file: the text is the reader's own description.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shape type codes.
enum ShapeType : std::int32_t {
    Null = 0,
    Point = 1,
    PolyLine = 3,
    Polygon = 5,
    MultiPoint = 8,
    PointZ = 11,
    PolyLineZ = 13,
    PolygonZ = 15,
    MultiPointZ = 18,
    PointM = 21,
    PolyLineM = 23,
    PolygonM = 25,
    MultiPointM = 28,
    MultiPatch = 31,
};

// Reads the shape file at `path` (its "shx" and "dbf" siblings when they exist)
// and delivers every record's events to `sink`: points and multipoints as bare
// coordinates, every polyline and polygon part as a line string (the parts of a
// polygon record between polygon start and end, told apart by orientation),
// multipatches skipped. Every count and offset is checked against the record and the file
// before use. Throws shapefile::Error.
void read(const std::string& path, VectorEvents& sink);

}  // namespace revazuv::shapefile
