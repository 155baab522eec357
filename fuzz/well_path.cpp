// Well-path (deviation survey) files.
#include "harness.hpp"
#include "io/well_path.hpp"

// Saves the input as a scratch file and runs the well-path loader on it, tolerating the library's
// own errors.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.dev", fuzz::as_text(data, size));
    fuzz::expect_library_errors([&] { wellpath::load(path); });
    return 0;
}
