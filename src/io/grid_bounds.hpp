// The node budget of grids built from outside data, shared by every grid reader and
// by the promotion of indexed points to a structured mesh.
//
// A grid's header (or its nodes' index fields) names its size in a few bytes, so the
// size alone must never decide how much is allocated:
// - no grid read from outside may hold more than kMaxNodes nodes (2 GiB per float64
//   array), whatever the file holds;
// - where a reader fills missing nodes itself (CPS-3 pads a short file with the null
//   value, an EarthVision mesh leaves unreached positions absent), the nodes may
//   outnumber the values the file really holds only by kPadFactor, above a small
//   floor: so a header of a few bytes gets at most kPadFloor nodes.
//
// Design notes and the measurements behind them: docs/design/input_bounds.md.
#pragma once

#include <algorithm>
#include <cstdint>

namespace revazuv::grid_bounds {

// Most nodes of one grid: 2^28 (268,435,456), 2 GiB of 64-bit floats per array.
inline constexpr std::uint64_t kMaxNodes = std::uint64_t{1} << 28;
// Nodes a padded grid may always have, however few values it holds (512 KiB of
// 64-bit floats per array).
inline constexpr std::uint64_t kPadFloor = std::uint64_t{1} << 16;
// Nodes a padded grid may have per value it holds.
inline constexpr std::uint64_t kPadFactor = 64;

// Most nodes a grid that pads its missing nodes may have when its file holds
// `values` values: kPadFactor per value, at least kPadFloor, at most kMaxNodes.
constexpr std::uint64_t max_padded_nodes(std::uint64_t values) noexcept {
    const std::uint64_t grown = values > kMaxNodes / kPadFactor ? kMaxNodes : values * kPadFactor;
    return std::min(kMaxNodes, std::max(kPadFloor, grown));
}

// ncol * nrow when it fits in 64 bits and stays within `limit`; false otherwise.
constexpr bool nodes_within(std::uint64_t ncol, std::uint64_t nrow, std::uint64_t limit,
                            std::uint64_t& nodes) noexcept {
    if (nrow != 0 && ncol > limit / nrow) return false;
    nodes = ncol * nrow;
    return nodes <= limit;
}

}  // namespace revazuv::grid_bounds
