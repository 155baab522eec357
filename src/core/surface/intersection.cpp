/*
 * Labels crossings and reduces a list of them to at most one, leaving the choice to the caller
 * when there are several.
 */
#include "core/surface/intersection.hpp"

#include <fmt/format.h>

#include "foundation/error.hpp"

namespace revazuv {

namespace {
std::optional<std::string> owned(std::optional<std::string_view> s) {
    if (!s) return std::nullopt;
    return std::string(*s);
}
}  // namespace

SurfaceIntersection SurfaceIntersection::identify(SurfaceIntersection rec, std::optional<std::string_view> well,
                                                  std::optional<std::string_view> bore,
                                                  std::optional<std::string_view> surface) {
    // An absent argument clears the old label instead of keeping it. The text is copied, so the
    // record may outlive the views passed in.
    rec.well = owned(well);
    rec.bore = owned(bore);
    rec.surface = owned(surface);
    return rec;
}

namespace intersection {

std::optional<SurfaceIntersection> single(std::vector<SurfaceIntersection> hits) {
    if (hits.empty()) return std::nullopt;
    // The list is taken by value, so its only element can be moved out.
    if (hits.size() == 1) return std::move(hits.front());
    throw GeoError::unsupported(
        fmt::format("trajectory crosses the surface {} times; call intersections(...) and select a crossing explicitly",
                    hits.size()));
}

}  // namespace intersection

}  // namespace revazuv
