// Vector exchange files: GeoJSON points and rings, shapefile rings.
#pragma once

#include <string>

#include "io/point_data.hpp"
#include "io/vector_events.hpp"

namespace revazuv::vector {

// One point per GeoJSON feature with coordinates, numeric properties as columns.
// Throws GeoError::Io when the file cannot be opened, GeoError::Parse
// "GeoJSON points: {}" for every later failure.
PointData load_point_set_geojson(const std::string& path);

// The polygons of a GeoJSON file, rings with z 0: each line string and member line
// a polygon of its own, each Polygon (and each member of a MultiPolygon) its
// exterior with its interior rings as holes. Throws GeoError::Io (open) or
// GeoError::Parse "GeoJSON polygons: {}".
RingPolygons load_polygon_rings_geojson(const std::string& path);

// The polygons of an ESRI shapefile, rings with z 0: each polyline part a polygon of
// its own; the parts of a polygon record sorted by orientation, clockwise rings outer
// and counter-clockwise rings holes of the outer ring that holds them (see
// RingCollector). Every failure, a missing file included, is GeoError::Parse
// "shapefile: {}".
RingPolygons load_polygon_rings_shapefile(const std::string& path);

}  // namespace revazuv::vector
