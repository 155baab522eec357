// GeoJSON files read as points (with numeric properties) and as polygon rings.
#include "harness.hpp"
#include "io/vector_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.geojson", fuzz::as_text(data, size));
    fuzz::expect_library_errors([&] { vector::load_point_set_geojson(path); });
    fuzz::expect_library_errors([&] { vector::load_polygon_rings_geojson(path); });
    return 0;
}
