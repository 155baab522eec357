// IRAP classic grids streamed from a file; the streamed reader must agree with the
// in-memory one on every input: the same grid, or the same error text.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "harness.hpp"
#include "io/detect.hpp"
#include "io/irap.hpp"
#include "io/text_file.hpp"

namespace {

using revazuv::SurfaceData;

// The grid or the error text.
template <class F>
std::pair<std::optional<SurfaceData>, std::string> outcome(F&& f) {
    try {
        return {f(), {}};
    } catch (const revazuv::GeoError& e) {
        return {std::nullopt, e.what()};
    }
}

bool same(const SurfaceData& a, const SurfaceData& b) {
    if (std::memcmp(&a.geometry.xori, &b.geometry.xori, sizeof(double) * 4) != 0) return false;
    if (a.geometry.ncol != b.geometry.ncol || a.geometry.nrow != b.geometry.nrow) return false;
    if (std::memcmp(&a.geometry.rotation, &b.geometry.rotation, sizeof(double)) != 0) return false;
    if (a.geometry.yflip != b.geometry.yflip || a.values.size() != b.values.size()) return false;
    for (std::size_t k = 0; k < a.values.size(); ++k) {
        const double x = a.values.data()[k], y = b.values.data()[k];
        if (std::memcmp(&x, &y, sizeof x) != 0 && !(std::isnan(x) && std::isnan(y))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    const std::string_view bytes = fuzz::as_text(data, size);
    const std::string path = fuzz::Scratch::get().write("input.gri", bytes);
    const auto streamed = outcome([&] { return irap::load_irap_classic(path); });
    // The streamed reader drops a leading byte-order mark and reads the rest as Latin-1.
    const std::string_view body = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    const auto in_memory = outcome([&] { return irap::parse_irap_classic(decode_latin1(body)); });
    if (streamed.first.has_value() != in_memory.first.has_value()) std::abort();
    if (streamed.first) {
        if (!same(*streamed.first, *in_memory.first)) std::abort();
        return 0;
    }
    // A compressed file is named as such only when read from its file (the text has
    // lost its first bytes to decoding); the file's header errors name the file.
    if (detect::compression_name(bytes)) return 0;
    std::string text = streamed.second;
    const std::string named = "IRAP classic '" + path + "'";
    if (text.find(named) != std::string::npos) text.replace(text.find(named), named.size(), "IRAP classic");
    if (text != in_memory.second) std::abort();
    return 0;
}
