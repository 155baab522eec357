// Seams of the project family (GeoData): how views and handles reach the core project
// behind a Python GeoData object, and the factories and readers of other families that
// the project's lookups, loaders and replace_surface call.
//
// The two ways in, defined here (geodata.cpp):
//
// - read_project / write_project (bindings.hpp): the project borrowed shared or
//   exclusive, a clash being a RuntimeError ("Already mutably borrowed" /
//   "Already borrowed"), never the panic exception; the guard travels with the pointer. Prefer these.
// - core_project / project_flag: the core record and the flag, for callers that take
//   the borrow themselves (borrow_project(project_flag(p)) before core_project(p)).
//
// Both refuse an object that is not a Python GeoData with the panic exception: views
// and handles only ever hold a project this layer gave them.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "borrow.hpp"
#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/tri_surface.hpp"

namespace revazuv {
class GeoData;
}

namespace revazuv::py_bind {

namespace py = pybind11;

// ---------------------------------------------------------------------------------
// Defined by this family (geodata.cpp), besides read_project / write_project.

// The core project inside a Python GeoData object, and the object's borrow flag.
GeoData& core_project(py::handle project);
const BorrowFlag& project_flag(py::handle project);
// Whether the object is a Python GeoData (no borrow taken).
bool is_geodata(py::handle obj);

// ---------------------------------------------------------------------------------
// Needed from other families (the same declarations as theirs).

// points (points_api.hpp): views of a stored point / polygon set, display name
// leaf_name(name), nothing looked up when made.
py::object point_set_view(py::object project, std::string name);
py::object polygon_set_view(py::object project, std::string name);

// surface (surface_api.hpp): a view of a stored regular surface (display name
// leaf_name(name)); whether an object is a Python Surface; a deep copy of what a
// Surface argument resolves to now (a vanished view: ValueError "no surface '{}'").
py::object surface_view(py::object project, std::string name);
bool is_surface(py::handle obj);
Surface surface_arg(py::handle obj, const char* name);

// mesh (mesh_api.hpp): the structured mesh view, the owned TriSurface, the class tests
// and the copy readers ("no structured surface '{}'" for a vanished view).
py::object structured_surface_view(py::object project, std::string name);
py::object wrap_tri_surface(TriSurface surface, std::optional<std::string> name);
bool is_structured_surface(py::handle obj);
bool is_tri_surface(py::handle obj);
StructuredMeshSurface structured_surface_arg(py::handle obj, const char* arg);
TriSurface tri_surface_arg(py::handle obj, const char* arg);

// well (well_api.hpp): a Well handle {id as given, project}; nothing looked up.
py::object wrap_well(py::object project, std::string id);

// intersection (intersection_api.hpp): a WellsView over the given ids with an optional
// remembered top.
py::object wells_view_of(py::object project, std::vector<std::string> ids, std::optional<std::string> top);

}  // namespace revazuv::py_bind
