// Project container files: the header and index, then every section decompressed.
#include "harness.hpp"
#include "toolkit/container/format.hpp"

// Stores the input as a scratch file, opens it as a container and reads each section its header
// lists; the inner guard lets later sections run after one fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.oproj", fuzz::as_text(data, size));
    fuzz::expect_library_errors([&] {
        format::Reader reader = format::open(path);
        for (std::size_t k = 0; k < reader.header().sections.size(); ++k) {
            fuzz::expect_library_errors([&] { reader.read_at(k); });
        }
    });
    return 0;
}
