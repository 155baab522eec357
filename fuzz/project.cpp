// Whole project files opened through the project manager, every dataset rebuilt.
#include "harness.hpp"
#include "manager/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.oproj", fuzz::as_text(data, size));
    fuzz::expect_library_errors([&] { GeoData::open(path); });
    return 0;
}
