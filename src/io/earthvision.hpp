// EarthVision ASCII grids: '#' header comments, then one node per line
// (x, y, value and usually the node's column and row numbers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/point_data.hpp"

namespace revazuv {

struct EarthVisionNode {
    double x = 0;
    double y = 0;
    double z = 0;  // NaN when undefined
    std::optional<double> column;
    std::optional<double> row;
    bool operator==(const EarthVisionNode&) const = default;
};

struct EarthVisionGridData {
    // The first two counts of the last grid-size comment holding at least two.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> grid_size;
    // Every data line with at least three numbers, undefined nodes included.
    std::vector<EarthVisionNode> nodes;
};

namespace earthvision {

// Every node of the file. Throws GeoError::Io, or GeoError::Format when the file
// holds neither a header marker nor a node.
EarthVisionGridData load_earthvision_grid_all(const std::string& path);
EarthVisionGridData parse_earthvision_grid_all(std::string_view text);

// The defined nodes as points, with "column" and "row" attributes when any node
// carries indices.
PointData load_earthvision_grid(const std::string& path);
PointData earthvision_points(const EarthVisionGridData& grid);

}  // namespace earthvision
}  // namespace revazuv
