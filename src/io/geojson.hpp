// GeoJSON reader: walks one GeoJSON object and reports its features, properties and
// coordinates as vector events.
#pragma once

#include <stdexcept>
#include <string_view>

#include "io/vector_events.hpp"

namespace revazuv::geojson {

// Deepest nesting of arrays and objects a file may use.
inline constexpr int kMaxDepth = 128;

// A malformed file: the text is the reader's own description.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads UTF-8 text holding one GeoJSON object (a FeatureCollection, a Feature or a
// bare geometry) and delivers its events to `sink`. Throws geojson::Error.
void read(std::string_view text, VectorEvents& sink);

}  // namespace revazuv::geojson
