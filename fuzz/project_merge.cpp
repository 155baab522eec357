// Two project files merged, then the result opened. The input holds the first file,
// then optionally "\xFF\xFFMERGE" and the second (absent: the first merged with itself).
#include "harness.hpp"
#include "manager/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    static constexpr std::string_view kMark{"\xFF\xFFMERGE", 7};
    const std::string_view all = fuzz::as_text(data, size);
    const std::size_t cut = all.find(kMark);
    fuzz::Scratch& scratch = fuzz::Scratch::get();
    const std::string a = scratch.write("a.oproj", all.substr(0, cut));
    const std::string b = cut == std::string_view::npos ? a : scratch.write("b.oproj", all.substr(cut + kMark.size()));
    const std::string out = scratch.path("merged.oproj");
    scratch.remove("merged.oproj");
    fuzz::expect_library_errors([&] {
        GeoData::merge(a, b, out);
        GeoData::open(out);
    });
    return 0;
}
