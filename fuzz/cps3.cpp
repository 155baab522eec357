// CPS-3 grid and line files, read from a file as the project reads them; a grid
// that reads becomes a surface and is smoothed and outlined.
#include "core/surface/surface.hpp"
#include "harness.hpp"
#include "io/cps3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.cps3", fuzz::as_text(data, size));
    fuzz::expect_library_errors([&] {
        const Surface s = Surface::load_cps3_grid(path);
        s.smooth(1);
        s.edge();
    });
    fuzz::expect_library_errors([&] { cps3::load_cps3_lines(path); });
    return 0;
}
