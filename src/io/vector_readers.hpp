// Vector exchange files: GeoJSON points and rings, shapefile rings.
#pragma once

#include <string>

#include "io/point_data.hpp"

namespace revazuv::vector {

// One point per GeoJSON feature with coordinates, numeric properties as columns.
// Throws GeoError::Io when the file cannot be opened, GeoError::Parse
// "GeoJSON points: {}" for every later failure.
PointData load_point_set_geojson(const std::string& path);

// Every line string, polygon ring and member line of a GeoJSON file as a ring with
// z 0. Throws GeoError::Io (open) or GeoError::Parse "GeoJSON polygons: {}".
RingList load_polygon_rings_geojson(const std::string& path);

// Every polyline and polygon part of an ESRI shapefile as a ring with z 0. Every
// failure, a missing file included, is GeoError::Parse "shapefile: {}".
RingList load_polygon_rings_shapefile(const std::string& path);

}  // namespace revazuv::vector
