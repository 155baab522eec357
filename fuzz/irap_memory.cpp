// IRAP classic grids parsed from text in memory; a grid that reads is written and
// read back, which must give the same geometry and values.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "harness.hpp"
#include "io/irap.hpp"
#include "io/text_file.hpp"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    fuzz::expect_library_errors([&] {
        const SurfaceData read = irap::parse_irap_classic(decode_latin1(fuzz::as_text(data, size)));
        const SurfaceData back = irap::parse_irap_classic(irap::format_irap_classic(read.geometry, read.values));
        const Lattice &a = read.geometry, &b = back.geometry;
        if (!(same_bits(a.xori, b.xori) && same_bits(a.yori, b.yori) && same_bits(a.xinc, b.xinc) &&
              same_bits(a.yinc, b.yinc) && a.ncol == b.ncol && a.nrow == b.nrow && same_bits(a.rotation, b.rotation) &&
              a.yflip == b.yflip))
            std::abort();
        if (read.values.size() != back.values.size()) std::abort();
        for (std::size_t k = 0; k < read.values.size(); ++k)
            if (!same_bits(read.values.data()[k], back.values.data()[k])) std::abort();
    });
    return 0;
}
