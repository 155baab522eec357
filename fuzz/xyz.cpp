// Plain X Y Z point files and X Y Z polygon files.
#include "harness.hpp"
#include "io/xyz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.xyz", fuzz::as_text(data, size));
    fuzz::expect_library_errors([&] { xyz::load_points(path); });
    fuzz::expect_library_errors([&] { xyz::load_polygons(path); });
    return 0;
}
