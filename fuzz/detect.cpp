// Format detection by content (and by extension when the content says nothing).
#include "harness.hpp"
#include "io/detect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string_view bytes = fuzz::as_text(data, size);
    const std::string path = fuzz::Scratch::get().write("input", bytes);
    fuzz::expect_library_errors([&] { detect::detect(path); });
    fuzz::expect_library_errors([&] { detect::detect_text(bytes); });
    return 0;
}
