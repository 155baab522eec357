// The seams between the binding files: one registration function per class family,
// called by module.cpp in the module's fixed order, and the factories and argument
// readers by which one family hands out or accepts another family's objects.
//
// A family file defines its functions under exactly these names and signatures; no
// other file needs to change. A family that hands its objects to others, or takes
// theirs, adds its factory or reader here.
//
// The declarations are plain: a registration or seam that no file defines fails the
// link instead of dropping a class at import.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "borrow.hpp"
#include "analysis/net_pay.hpp"
#include "analysis/normalize.hpp"
#include "core/points/polygons.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "toolkit/stats/descriptive.hpp"
#include "foundation/unit.hpp"
#include "io/detect.hpp"

namespace revazuv {
class GeoData;  // manager/project.hpp
}

namespace revazuv::py_bind {

namespace py = pybind11;

// ---------------------------------------------------------------------------------
// Registration, in this order (module.cpp). Each adds its classes to the module.

void bind_format_kind(py::module_& m);            // FormatKind (module.cpp)
void bind_stats(py::module_& m);                  // Stats (stats.cpp)
void bind_geometry(py::module_& m);               // BBox, GridGeometry (geometry.cpp)
void bind_topology_report(py::module_& m);        // TopologyReport
void bind_structured_shell(py::module_& m);       // StructuredShell
void bind_mesh_shell(py::module_& m);             // MeshShell
void bind_tri_surface(py::module_& m);            // TriSurface
void bind_surface(py::module_& m);                // Surface
void bind_attr_accessor(py::module_& m);          // AttrAccessor
void bind_structured_surface(py::module_& m);     // StructuredMeshSurface
void bind_point_set(py::module_& m);              // PointSet
void bind_point_column(py::module_& m);           // PointColumn
void bind_polygon_set(py::module_& m);            // PolygonSet
void bind_polygon_column(py::module_& m);         // PolygonColumn
void bind_trajectory(py::module_& m);             // Trajectory
void bind_surface_intersection(py::module_& m);   // SurfaceIntersection
void bind_well_intersection_set(py::module_& m);  // WellIntersectionSet
void bind_well(py::module_& m);                   // Well
void bind_sidetrack(py::module_& m);              // Sidetrack
void bind_interval(py::module_& m);               // Interval
void bind_log_view(py::module_& m);               // LogView
void bind_geodata(py::module_& m);                // GeoData
void bind_wells_view(py::module_& m);             // WellsView
void register_specs(py::module_& m);              // NetSettings, IngestSpec (specs.cpp)

// ---------------------------------------------------------------------------------
// The core project behind a Python GeoData, for views and handles (defined by the
// GeoData family, which alone knows its layout). Each call borrows the project, shared
// to read and exclusive to change; a clash aborts the call with RuntimeError
// ("Already mutably borrowed" / "Already borrowed"), never the panic exception. The guard keeps the borrow, also
// across a released interpreter lock, until it is destroyed or released; keep the
// Python project object alive (a py::object) for at least as long.

struct ProjectRead {
    SharedBorrow guard;
    const GeoData* project = nullptr;
};
struct ProjectWrite {
    ExclusiveBorrow guard;
    GeoData* project = nullptr;
};
ProjectRead read_project(py::handle geodata);
ProjectWrite write_project(py::handle geodata);

// ---------------------------------------------------------------------------------
// Objects handed out across families. Each returns a new Python object.

// The cached member object: `detect(p) is FormatKind.Las` holds.
py::object format_kind_object(FormatKind kind);
// A Stats owning the record.
py::object wrap_stats(Stats stats);
// A BBox from (xmin, ymin, xmax, ymax).
py::object wrap_bbox(const std::array<double, 4>& box);
// A GridGeometry with an optional display name ("{} geometry" for one derived from a
// named dataset) and an optional edge polygon set.
py::object wrap_grid_geometry(const Lattice& geometry, std::optional<std::string> name = std::nullopt,
                              std::optional<PolygonSet> edge = std::nullopt);
// An owned Python PolygonSet around the set, with an optional display name.
py::object wrap_polygon_set(PolygonSet set, std::optional<std::string> name);
// An owned, unnamed Python PolygonSet: the `edge` of every surface, shell and geometry.
inline py::object polygon_set_object(PolygonSet set) { return wrap_polygon_set(std::move(set), std::nullopt); }

// ---------------------------------------------------------------------------------
// Objects accepted as arguments.

// What keeps a lattice from carrying a grid, or nothing: a non-finite origin or
// rotation, or a spacing that is not finite and above 0 ("xinc must be above 0, got -1").
std::optional<std::string> lattice_fault(const Lattice& geometry);
// A Python GridGeometry's lattice, for a grid to be built on it. Another type is a
// TypeError naming the argument; an exclusively borrowed geometry RuntimeError
// "Already mutably borrowed"; a lattice_fault, or a lattice above the node budget of
// grids read from files (io/grid_bounds.hpp), a ValueError naming the argument
// ("argument 'geom': xinc must be above 0, got -1").
Lattice grid_geometry_arg(py::handle obj, const char* name);

// The settings of one well load, copied out of a Python IngestSpec.
struct IngestSettings {
    NameMap aliases;
    StratHints strat_hints;
    std::optional<std::string> unit_label;  // exactly as the caller wrote it
    std::optional<Unit> unit;
    bool operator==(const IngestSettings&) const = default;
};
// `ingest=`: an IngestSpec gives an independent copy; anything else is the binding
// layer's TypeError naming the argument. (None is the caller's business.)
IngestSettings extract_ingest(py::handle obj, const char* name = "ingest");
// `cut=`: None gives nothing, a NetSettings its three cutoffs; anything else is a
// TypeError naming the argument.
std::optional<Cutoffs> extract_cut(py::handle obj, const char* name = "cut");

}  // namespace revazuv::py_bind
