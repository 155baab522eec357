// CRS label XML files.
#include "harness.hpp"
#include "io/crs_xml.hpp"

// Passes the input through a scratch file, since the label loader takes a path; a library error is
// a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string path = fuzz::Scratch::get().write("input.xml", fuzz::as_text(data, size));
    fuzz::expect_library_errors([&] { crsmeta::load_label(path); });
    return 0;
}
