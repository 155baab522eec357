// Shapefiles handed to the point and polygon loaders, which know a file by its content
// and its extension: the input is the .shp file (named input.shp).
#include "harness.hpp"
#include "manager/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.shp", fuzz::as_text(data, size));
    GeoData project(Unit::Metres);
    fuzz::expect_library_errors([&] { project.load_points("p", path); });
    fuzz::expect_library_errors([&] { project.load_polygons("q", path); });
    return 0;
}
