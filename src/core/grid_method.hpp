// The gridding method of point and surface operations; the value is the toolkit's
// method byte (gridding::grid).
#pragma once

#include <cstdint>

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
        case GridMethod::Nearest:
            return "Nearest";
        case GridMethod::InverseDistance:
            return "InverseDistance";
        case GridMethod::MinimumCurvature:
            return "MinimumCurvature";
    }
    return "MinimumCurvature";
}

}  // namespace revazuv
