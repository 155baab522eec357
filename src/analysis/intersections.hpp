// Curve-surface intersection: follows a path given by its position at an MD through a
// triangle mesh and returns the crossings in MD order.
//
// One tolerance governs everything: it pads the index boxes, scales the parallel
// threshold, is the slack of the segment and barycentric tests, bounds the plane
// distance of the probe and coplanar tests, limits subdivision (tol/4), stops the
// bisection (tol/10) and merges duplicates (4*tol in space, 4*max(sqrt(tol), tol)
// in MD).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/surface/intersection.hpp"
#include "foundation/point3.hpp"

namespace revazuv {

class Trajectory;
class Sidetrack;
class Well;
namespace surface_index {
class Index;
}

// A crossing found by the algorithm: MD and position (z up).
struct CurveHit {
    double md = 0;
    Point3 xyz;
    bool operator==(const CurveHit&) const = default;
};

// Non-owning reference to a callable "MD -> optional position (z up)". The callable
// must outlive the reference (pass it straight into the call).
class CurvePosition {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, CurvePosition>) CurvePosition(const F& f)
    noexcept  // NOLINT: implicit on purpose
        : obj_(&f),
          call_([](const void* o, double md) -> std::optional<Point3> { return (*static_cast<const F*>(o))(md); }) {}
    std::optional<Point3> operator()(double md) const { return call_(obj_, md); }

private:
    const void* obj_;
    std::optional<Point3> (*call_)(const void*, double);
};

// Crossings of the path through `md_breaks` (evaluated with `position`) with the
// mesh, sorted by MD, duplicates merged. Throws GeoError::OutOfRange for a tolerance
// that is not finite and positive or is wider than the surface, and
// GeoError::Unsupported when a piece of the path lies in a triangle's plane over the
// triangle or where its MD values are too coarse to resolve a crossing to tol.
std::vector<CurveHit> intersect_curve_surface(std::span<const double> md_breaks, CurvePosition position,
                                              std::span<const std::array<double, 3>> vertices, double tol,
                                              std::span<const std::array<std::uint32_t, 3>> triangles);

// A surface made ready for intersection: its triangles read in place (or its mesh,
// for a surface that shows nothing else) and the work done once per surface (usable
// triangles, mesh scale, spatial index), taken from the surface's intersection cache
// when it holds work built from the same arrays, else built and stored there. A
// prepared surface serves any number of paths and tolerances; the surface must
// outlive it and stay unchanged meanwhile.
class PreparedSurface {
public:
    // Throws the surface's own GeoError when it cannot be presented as a mesh.
    explicit PreparedSurface(const IntersectableSurface& surface);
    ~PreparedSurface();
    PreparedSurface(const PreparedSurface&) = delete;
    PreparedSurface& operator=(const PreparedSurface&) = delete;

    const IntersectionView& view() const noexcept { return view_; }
    const surface_index::Index& index() const noexcept { return *index_; }

private:
    std::shared_ptr<const IntersectionMesh> mesh_;
    IntersectionView view_;
    std::shared_ptr<const surface_index::Index> index_;
};

// The same crossings as the mesh form above, with the candidates of each piece of the
// path taken from the prepared surface's index: time grows with the path, not with
// the surface.
std::vector<CurveHit> intersect_curve_surface(std::span<const double> md_breaks, CurvePosition position,
                                              const PreparedSurface& surface, double tol);

// The same along a trajectory: its node MDs as breaks, Trajectory::xyz as positions.
std::vector<CurveHit> intersect_curve_surface(const Trajectory& trajectory,
                                              std::span<const std::array<double, 3>> vertices, double tol,
                                              std::span<const std::array<std::uint32_t, 3>> triangles);

// Crossings of a trajectory with a surface, MD ascending, labels absent. The surface
// is asked for its mesh first; its error passes through before the tolerance is
// checked.
std::vector<SurfaceIntersection> intersections(const Trajectory& trajectory, const IntersectableSurface& surface,
                                               double tol);
// Crossings of the bore's active trajectory, labelled with the bore. A bore without
// an active trajectory gives none; the surface is then not asked for its mesh.
std::vector<SurfaceIntersection> intersections(const Sidetrack& bore, const IntersectableSurface& surface, double tol);
// Crossings of the well's resolved bore (Well::require_resolved), labelled with the
// well and the bore.
std::vector<SurfaceIntersection> intersections(const Well& well, const IntersectableSurface& surface, double tol);
// The three entry points on a prepared surface, for callers that intersect many
// paths with one surface.
std::vector<SurfaceIntersection> intersections(const Trajectory& trajectory, const PreparedSurface& surface,
                                               double tol);
std::vector<SurfaceIntersection> intersections(const Sidetrack& bore, const PreparedSurface& surface, double tol);
std::vector<SurfaceIntersection> intersections(const Well& well, const PreparedSurface& surface, double tol);

namespace curve_surface {

// Throws GeoError::OutOfRange "intersection tolerance must be finite and positive"
// unless tol is finite and positive: the one refusal every intersection entry makes.
void check_tolerance(double tol);

// Throws GeoError::OutOfRange "intersection tolerance {} exceeds the surface's width {}"
// when tol is wider than the surface's box across x or y (whichever is wider): such a
// tolerance holds every triangle within reach of every point near the surface, so no
// crossing it gives can be told from another.
void check_tolerance_width(double tol, double width);

// Ray-triangle test (Moller-Trumbore) with an absolute slack of tol on u, v and t.
// The segment parameter of the hit, clamped to [0, 1], or none.
std::optional<double> segment_triangle(const Point3& p0, const Point3& p1, const Point3& a, const Point3& b,
                                       const Point3& c, double tol) noexcept;

// Whether q projects into the triangle, with barycentric slack tol / max(1, |e1|, |e2|).
// The distance from the plane is not tested.
bool point_in_triangle(const Point3& q, const Point3& a, const Point3& b, const Point3& c, double tol) noexcept;

// Whether the segment lies in the triangle's plane (ends and midpoint within tol),
// over the triangle (one of them projects into it), and is longer than tol.
bool segment_coplanar_overlap(const Point3& p0, const Point3& p1, const Point3& a, const Point3& b, const Point3& c,
                              double tol) noexcept;

// Indices of the triangles whose indices are in range and whose vertices are finite.
std::vector<std::uint64_t> valid_triangles(std::span<const std::array<double, 3>> vertices,
                                           std::span<const std::array<std::uint32_t, 3>> triangles);

// Median (upper middle) of the positive finite edge lengths of the given triangles;
// 1.0 when there is none.
double mesh_scale(std::span<const std::array<double, 3>> vertices,
                  std::span<const std::array<std::uint32_t, 3>> triangles, std::span<const std::uint64_t> valid);

}  // namespace curve_surface

}  // namespace revazuv
