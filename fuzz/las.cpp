// LAS well-log files, read from a file as the project reads them.
#include "harness.hpp"
#include "io/las.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.las", fuzz::as_text(data, size));
    fuzz::expect_library_errors([&] { las::load(path); });
    return 0;
}
