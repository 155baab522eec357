// ESRI shapefiles with their .shx index and .dbf table. The input holds the .shp
// bytes, then optionally "\xFF\xFFSHX" and the .shx bytes, then optionally
// "\xFF\xFFDBF" and the .dbf bytes; a sibling without its part is absent.
#include "harness.hpp"
#include "io/shapefile.hpp"
#include "io/vector_readers.hpp"

namespace {

// The part after `mark` up to the next part's mark (or the end), and whether present.
std::pair<std::string_view, bool> part(std::string_view all, std::string_view mark, std::string_view next) {
    const std::size_t at = all.find(mark);
    if (at == std::string_view::npos) return {{}, false};
    std::string_view rest = all.substr(at + mark.size());
    return {rest.substr(0, rest.find(next)), true};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace revazuv;
    static constexpr std::string_view kShx{"\xFF\xFFSHX", 5}, kDbf{
                                                                  "\xFF\xFF"
                                                                  "DBF",
                                                                  5};
    const std::string_view all = fuzz::as_text(data, size);
    fuzz::Scratch& scratch = fuzz::Scratch::get();
    const std::string path = scratch.write("input.shp", all.substr(0, std::min(all.find(kShx), all.find(kDbf))));
    const auto [shx, has_shx] = part(all, kShx, kDbf);
    const auto [dbf, has_dbf] = part(all, kDbf, kShx);
    if (has_shx)
        scratch.write("input.shx", shx);
    else
        scratch.remove("input.shx");
    if (has_dbf)
        scratch.write("input.dbf", dbf);
    else
        scratch.remove("input.dbf");
    fuzz::expect_library_errors([&] { vector::load_polygon_rings_shapefile(path); });
    return 0;
}
