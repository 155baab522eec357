// The well family's seams: the Well, Sidetrack and Trajectory objects other families
// hand out, the readers that give them the core well or bore behind a handle, and the
// services of other families that the well-side classes call.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "borrow.hpp"
#include "core/surface/intersection.hpp"
#include "core/well/trajectory.hpp"
#include "core/well/well.hpp"

namespace revazuv::py_bind {

// =================================================================================
// Defined by this family (well.cpp, sidetrack.cpp, trajectory.cpp)

// A new Well handle on the well stored under `id` in the Python project object
// (which the handle keeps alive). Nothing is looked up here.
py::object wrap_well(py::object project, std::string id);
// A new Sidetrack handle on bore `label` of the well behind a Well handle.
py::object wrap_sidetrack(py::object well, std::string label);
// A Trajectory owning the path.
py::object wrap_trajectory(Trajectory trajectory);

// Whether the object is a Python Well handle.
bool is_well(py::handle obj);
// A Well handle's id and project object; TypeError naming `name` for another object.
struct WellRef {
    std::string id;
    py::object project;
};
WellRef well_arg(py::handle obj, const char* name);

// The core well behind a Well handle, for the members whose bodies live in other
// families (intersections, zone table, view). Under a shared borrow of the handle and
// a shared borrow of its project (conflict: the panic exception "Already mutably
// borrowed"), finds the well by the handle's id (absent: ValueError "no well '{}'")
// and runs `f` on it; the borrows stay held while `f` runs, also while it releases
// the interpreter lock.
void with_well(py::handle well, const std::function<void(const Well&)>& f);
// The same for a Sidetrack handle, down to its bore (absent: ValueError "no bore '{}'").
void with_sidetrack(py::handle sidetrack, const std::function<void(const Well&, const Sidetrack&)>& f);
// The multi-bore guard of the well-level accessors: ValueError "no well '{}'", or the
// multi-bore ValueError when two or more bores carry a trajectory and no default bore
// is selected. Holds the project only while it looks.
void require_resolvable(py::handle well);

// =================================================================================
// Defined by the intersection family. Well's members intersections, intersection,
// zone_table and view are bound on the Well class here with their text signatures and
// defaults; each passes its arguments on unconverted (an omitted argument arrives as
// its default, an explicit None as None) to these bodies.

py::object well_intersections(py::object well, py::object surface, py::object tolerance);
py::object well_intersection(py::object well, py::object surface, py::object tolerance);

// zone_table(self, curve, stats=None, zones=None, include_empty=False, pivot=False,
//            aggregate=False, weighted=True, decimals=None, cut=None, phi="PHIE",
//            sw="SW", vsh=None)
struct ZoneTableArgs {
    py::object curve, stats, zones, include_empty, pivot, aggregate, weighted, decimals, cut, phi, sw, vsh;
};
py::object well_zone_table(py::object well, const ZoneTableArgs& args);

// view(self, spec=None, settings=None, curves=None, tops=None, flatten_default=None,
//      phie_cutoff=None, flags=None, serve=None, save=None, *, template=None)
struct ViewArgs {
    py::object spec, settings, curves, tops, flatten_default, phie_cutoff, flags, serve, save, template_;
};
py::object well_view(py::object well, const ViewArgs& args);

// The surface-kind dispatch of every intersection entry point: runs `op` with the core
// surface behind a Python Surface, StructuredMeshSurface or TriSurface presented as an
// IntersectableSurface, and returns the surface object's name (none when it has none).
// Another object: TypeError "surface must be Surface, StructuredMeshSurface, or
// TriSurface". A view's own lookup error propagates unchanged; a GeoError thrown by `op`
// propagates (the module's translator makes it a ValueError).
std::optional<std::string> with_intersectable_surface(py::handle surface,
                                                      const std::function<void(const IntersectableSurface&)>& op);

// A Python SurfaceIntersection holding the crossing as given (labels included) and the
// identity of `project` (its address; no reference is kept), or no identity when
// `project` is a null handle.
py::object wrap_surface_intersection(SurfaceIntersection crossing, py::handle project);

// What top edits read from a Python SurfaceIntersection: its fields and its project
// identity. None when the object is not a SurfaceIntersection.
struct CrossingArg {
    SurfaceIntersection crossing;
    std::optional<std::uintptr_t> project;
};
std::optional<CrossingArg> surface_intersection_arg(py::handle obj);

// The viewer's raw log bundle of one bore (a dict); releases the interpreter lock while
// it gathers the logs (the caller keeps its borrows).
py::object raw_log_bore(const std::string& id, const Sidetrack& bore,
                        const std::optional<std::vector<std::string>>& curves, double x, double y, double datum);

}  // namespace revazuv::py_bind
