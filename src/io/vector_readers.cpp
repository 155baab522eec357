/*
 * Connects each file reader to a collector: the reader reports events into it, and once the read
 * has finished the collector is moved out as point data or ring polygons. Reader errors are
 * rethrown as GeoError with a prefix naming the format, and what was collected until then is
 * discarded.
 */
#include "io/vector_readers.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "foundation/error.hpp"
#include "io/file_io.hpp"
#include "io/geojson.hpp"
#include "io/shapefile.hpp"
#include "io/text_file.hpp"
#include "io/vector_events.hpp"

namespace revazuv::vector {

namespace {

// Opens and reads a GeoJSON file into `sink`: an open failure is GeoError::Io,
// anything later GeoError::Parse "{context}: {}".
void read_geojson(const std::string& path, std::string_view context, VectorEvents& sink) {
    (void)file_io::open_read(path);
    // The open above is only a probe whose result is dropped; its own error leaves unwrapped,
    // which keeps a missing file apart from the Parse errors below.
    FileBytes text;
    try {
        text = read_file_bytes(path);
    } catch (const GeoError& e) {
        throw GeoError::parse(fmt::format("{}: {}", context, e.detail()));
    }
    try {
        geojson::read(text.view(), sink);
    } catch (const geojson::Error& e) {
        throw GeoError::parse(fmt::format("{}: {}", context, e.what()));
    }
}

}  // namespace

PointData load_point_set_geojson(const std::string& path) {
    PointCollector points;
    read_geojson(path, "GeoJSON points", points);
    // The conversion is callable on an rvalue only, since it moves the points and columns out.
    return std::move(points).into_point_data();
}

RingPolygons load_polygon_rings_geojson(const std::string& path) {
    RingCollector rings;
    read_geojson(path, "GeoJSON polygons", rings);
    return std::move(rings).into_polygons();
}

RingPolygons load_polygon_rings_shapefile(const std::string& path) {
    RingCollector rings;
    // There is no separate open probe here, so a missing file also arrives as shapefile::Error and
    // becomes Parse.
    try {
        shapefile::read(path, rings);
    } catch (const shapefile::Error& e) {
        throw GeoError::parse(fmt::format("shapefile: {}", e.what()));
    }
    return std::move(rings).into_polygons();
}

}  // namespace revazuv::vector
