// Crossings of a well path with a surface, and the one operation by which every
// surface kind presents itself to the intersection: a triangle mesh.
//
// Positions use the trajectory's xyz frame: x east, y north, z positive up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/surface/intersection_cache.hpp"
#include "core/well/tops.hpp"
#include "foundation/point3.hpp"

namespace revazuv {

// A surface as triangles. Vertices may be NaN or infinite and indices may be out of
// range: the intersection skips every triangle that touches one; neither is an error.
struct IntersectionMesh {
    std::vector<std::array<double, 3>> vertices;          // x, y, z (z up)
    std::vector<std::array<std::uint32_t, 3>> triangles;  // indices into vertices
};

// Implemented by every surface kind.
class IntersectableSurface {
public:
    virtual ~IntersectableSurface() = default;
    // The surface as a new mesh owned by the caller. Throws GeoError when the surface
    // cannot be presented as a mesh.
    virtual IntersectionMesh intersection_mesh() const = 0;
    // The same triangles read in place, for the intersection's index; none when the
    // surface shows only its mesh. Throws what intersection_mesh throws for a reason
    // its counts alone decide; the rest is left to the reader of the view.
    virtual std::optional<IntersectionView> intersection_view() const { return std::nullopt; }
    // The slot for work prepared once for this surface; none when it keeps none.
    virtual const IntersectionCache* intersection_cache() const noexcept { return nullptr; }
};

// One crossing of a well path with a surface. Never persisted.
struct SurfaceIntersection {
    std::optional<std::string> well;
    std::optional<std::string> bore;
    std::optional<std::string> surface;
    double md = 0;
    Point3 xyz;  // on the trajectory, z up

    // The record with all three labels replaced: each by a copy of the given text,
    // or cleared when absent. md and xyz are kept.
    static SurfaceIntersection identify(SurfaceIntersection rec, std::optional<std::string_view> well,
                                        std::optional<std::string_view> bore, std::optional<std::string_view> surface);

    // What top editing reads from a crossing (the surface label is not needed there),
    // so a crossing can be handed straight to Sidetrack/Well::add_top_from_intersection.
    operator Crossing() const { return {well, bore, md, xyz}; }  // NOLINT: implicit on purpose

    bool operator==(const SurfaceIntersection&) const = default;
};

namespace intersection {
// None for no crossing, the crossing for one; two or more throw GeoError::Unsupported
// naming their number.
std::optional<SurfaceIntersection> single(std::vector<SurfaceIntersection> hits);
}  // namespace intersection

}  // namespace revazuv
