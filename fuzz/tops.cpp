// Tops CSV files (name and MD columns) and Petrel well-tops files.
#include "harness.hpp"
#include "io/petrel_tops.hpp"
#include "io/tops_csv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.txt", fuzz::as_text(data, size));
    fuzz::expect_library_errors([&] { tops::load(path, "name", "md"); });
    fuzz::expect_library_errors([&] { petrel_tops::load(path); });
    return 0;
}
