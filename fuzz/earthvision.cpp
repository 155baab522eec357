// EarthVision grids: the point view and the structured mesh import (node placement,
// edge and nominal geometry), read from a file as the project reads them.
#include "core/surface/structured_surface.hpp"
#include "harness.hpp"
#include "io/earthvision.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.grd", fuzz::as_text(data, size));
    fuzz::expect_library_errors([&] { earthvision::load_earthvision_grid(path); });
    fuzz::expect_library_errors([&] { StructuredMeshSurface::load_earthvision_grid(path); });
    return 0;
}
