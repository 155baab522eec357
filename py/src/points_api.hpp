// Seams of the point and polygon family (PointSet, PointColumn, PolygonSet,
// PolygonColumn, TopologyReport): the factories other families call to hand out
// point and polygon sets, and the services of other families this family calls.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "borrow.hpp"
#include "core/points/points.hpp"
#include "core/points/polygons.hpp"

namespace revazuv {
struct Surface;
class StructuredMeshSurface;
class TriSurface;
class StructuredShell;
class MeshShell;
}  // namespace revazuv

namespace revazuv::py_bind {

// ---------------------------------------------------------------------------------
// Defined by this family (point_set.cpp, polygon_set.cpp).

// An owned Python PointSet around the set, with an optional display name; no link
// to any project.
py::object wrap_point_set(PointSet set, std::optional<std::string> name);
// A Python PointSet view of the point set `project` stores under `name`: it holds
// the project object and the key and looks the set up again on every use ("no
// point set '{}'" once it is gone). Display name: leaf_name(name).
py::object point_set_view(py::object project, std::string name);
// The same for a polygon set ("no polygon set '{}'"). The owned form,
// wrap_polygon_set(PolygonSet, optional name), is declared in bindings.hpp.
// Views read their project through read_project (bindings.hpp), once per call.
py::object polygon_set_view(py::object project, std::string name);

// ---------------------------------------------------------------------------------
// Needed from the surface family (Surface).

// An owned Python Surface with an optional display name.
py::object wrap_surface(Surface surface, std::optional<std::string> name);
// Runs `op` on the core surface behind a Python Surface argument: TypeError naming
// `name` unless `obj` is a Surface (a StructuredMeshSurface or TriSurface included);
// the object is borrowed shared for the call (RuntimeError on a clash); an owned copy
// is used in place, a view resolves in its project under a shared project borrow
// (ValueError "no surface '{}'" when gone).
void with_surface_arg(py::handle obj, const char* name, const std::function<void(const Surface&)>& op);

// ---------------------------------------------------------------------------------
// Needed from the mesh family (shells, StructuredMeshSurface, TriSurface): owned
// Python objects with an optional display name; shells are shared, never copied.
py::object wrap_structured_shell(std::shared_ptr<const StructuredShell> shell, std::optional<std::string> name);
py::object wrap_mesh_shell(std::shared_ptr<const MeshShell> shell, std::optional<std::string> name);
py::object wrap_structured_surface(StructuredMeshSurface surface, std::optional<std::string> name);
py::object wrap_tri_surface(TriSurface surface, std::optional<std::string> name);

}  // namespace revazuv::py_bind
