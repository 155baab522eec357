// A wells view: an ordered selection of a project's wells, and its evaluation against
// one surface. Every positioned bore of every selected well is intersected; per-bore
// failures become notes, so one bad bore never spoils the others.
#pragma once

#include <string>
#include <vector>

#include "core/surface/intersection.hpp"

namespace revazuv {

class Well;

// A note about one well (bore empty) or one bore that produced no crossing.
struct IntersectionDiagnostic {
    std::string well;     // the name stored in the well itself
    std::string bore;     // the bore label; empty for a note about the whole well
    std::string reason;   // "outside_or_no_intersection", "missing_trajectory", "coplanar",
                          // "multiple_intersections" or "intersection_error"
    std::string message;  // a fixed explanation or the error's full text
    bool operator==(const IntersectionDiagnostic&) const = default;
};

struct WellIntersectionSet {
    // Labelled with well and bore (no surface label), sorted by well label, bore label
    // (bytewise, absent first) and MD (IEEE total order); ties keep discovery order.
    std::vector<SurfaceIntersection> hits;
    // "outside_or_no_intersection" and "missing_trajectory" notes, in the order met.
    std::vector<IntersectionDiagnostic> skipped;
    // "coplanar", "multiple_intersections" and "intersection_error" notes, in the order met.
    std::vector<IntersectionDiagnostic> failed;
};

// Shared references to wells of one project; valid as long as the project is not changed.
class WellsView {
public:
    WellsView() = default;
    explicit WellsView(std::vector<const Well*> wells) : wells_(std::move(wells)) {}

    // The wells in view order (a copy of the reference list).
    std::vector<const Well*> iter() const { return wells_; }
    std::size_t size() const noexcept { return wells_.size(); }
    bool empty() const noexcept { return wells_.empty(); }

    // Intersects every bore that has a trajectory with the surface. With `all` false a
    // bore crossing more than once is a failure note. Throws GeoError::OutOfRange
    // "intersection tolerance must be finite and positive" for a NaN, infinite, zero or
    // negative tolerance before anything else, and otherwise only the surface's own
    // error when it cannot present a triangle mesh (checked once up front, also for an
    // empty view).
    WellIntersectionSet evaluate(const IntersectableSurface& surface, bool all, double tolerance) const;

private:
    std::vector<const Well*> wells_;
};

}  // namespace revazuv
