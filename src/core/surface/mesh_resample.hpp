// Mesh surfaces carried onto a regular lattice: the scattered node values of the
// primary layer and of every lane are gridded apart through the shared gridding
// kernels. Lossy (values are interpolated); the lossless road the other way is the
// kind lift. The source is only read and shares nothing with the result.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/surface/attribute.hpp"
#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/tri_surface.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "toolkit/gridding/grid_support.hpp"

namespace revazuv {

namespace surface_convert {

using gridding::XyzPoint;

// One lane to grid: its metadata and its scattered [x, y, value] points.
using LanePoints = std::pair<AttributeMetadata, std::vector<XyzPoint>>;

// Grids the primary points onto the target into a new Surface, then each lane's points
// in order, stored with set_attr_with_metadata under the metadata's id. A categorical
// layer (by its own metadata) is always gridded by nearest node, every other one by
// `method`. Toolkit refusals (an empty point list: "grid: no points to grid") are
// thrown as GeoError::Tools, lane-setter errors unchanged. The result has no primary
// metadata; its history is that of gridding a point set, which callers replace.
Surface grid_lanes(const std::vector<XyzPoint>& primary, const std::optional<AttributeMetadata>& primary_metadata,
                   const std::vector<LanePoints>& lanes, const Lattice& target, GridMethod method);

}  // namespace surface_convert

// The triangulated surface's nodes paired with each layer's values (over the shorter
// of the two lists, node positions as stored) where the value is finite, gridded by
// grid_lanes; the result carries the source's primary metadata and its history plus
// "tri_surface.resample(ncol={}, nrow={}, method={})".
Surface resample(const TriSurface& surface, const Lattice& target, GridMethod method);

// The same for a structured mesh surface, visiting its nodes row by row (column index
// inner) and keeping a node only where its x, y and value are all finite; history
// + "structured_surface.resample(ncol={}, nrow={}, method={})".
Surface resample(const StructuredMeshSurface& surface, const Lattice& target, GridMethod method);

}  // namespace revazuv
