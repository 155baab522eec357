// The gridding method of point and surface operations; the value is the toolkit's
// method byte (gridding::grid).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace revazuv {

enum class GridMethod : std::uint8_t {
    Nearest = 0,
    InverseDistance = 1,
    MinimumCurvature = 2,
};

// The diagnostic form, also written into history entries: "Nearest",
// "InverseDistance", "MinimumCurvature".
inline const char* grid_method_name(GridMethod method) noexcept {
    switch (method) {
        case GridMethod::Nearest: return "Nearest";
        case GridMethod::InverseDistance: return "InverseDistance";
        case GridMethod::MinimumCurvature: return "MinimumCurvature";
    }
    return "MinimumCurvature";
}

// The keyword: "nearest", "idw", "min_curvature".
const char* grid_method_keyword(GridMethod method) noexcept;
// Keyword form, compared after trimming, ASCII lower-casing and turning blanks and
// hyphens into underscores: "nearest"; "idw", "inverse_distance", "inversedistance";
// "min_curvature", "mincurvature", "minimum_curvature", "minimumcurvature".
std::optional<GridMethod> parse_grid_method(std::string_view keyword);

}  // namespace revazuv
