// The seams of the mesh family (StructuredShell, MeshShell, StructuredMeshSurface,
// TriSurface): the factories other families call to hand out these objects, the
// readers that accept them as arguments, and the foreign seams this family calls.
//
// Shells and surfaces share their core shell by reference count; a handed-out object
// never copies the node arrays. StructuredMeshSurface is a project view (project
// object + lookup name, resolved on every call) or an owned copy; TriSurface and the
// shells are always owned.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "borrow.hpp"
#include "core/points/points.hpp"
#include "core/shell/mesh_shell.hpp"
#include "core/shell/structured_shell.hpp"
#include "core/surface/structured_surface.hpp"
#include "core/surface/tri_surface.hpp"

namespace revazuv::py_bind {

namespace py = pybind11;

// ---------------------------------------------------------------------------------
// Handed out by this family. Each returns a new Python object.

// A StructuredShell sharing the core shell, with an optional display name.
py::object wrap_structured_shell(std::shared_ptr<const StructuredShell> shell, std::optional<std::string> name);
// A MeshShell sharing the core shell, with an optional display name.
py::object wrap_mesh_shell(std::shared_ptr<const MeshShell> shell, std::optional<std::string> name);
// An owned TriSurface holding the surface (its shell stays shared).
py::object wrap_tri_surface(TriSurface surface, std::optional<std::string> name);
// An owned StructuredMeshSurface holding the surface (its shell stays shared).
py::object wrap_structured_surface(StructuredMeshSurface surface, std::optional<std::string> name);
// A project view: the Python GeoData object and the key in its structured-surface
// catalogue; the display name is leaf_name(name). Nothing is looked up here.
py::object structured_surface_view(py::object project, std::string name);

// ---------------------------------------------------------------------------------
// Accepted as arguments.

// Whether obj is an instance of the class (no borrow taken).
bool is_structured_surface(py::handle obj);
bool is_tri_surface(py::handle obj);
bool is_structured_shell(py::handle obj);
bool is_mesh_shell(py::handle obj);

// Runs op in place on the core surface behind obj and returns true, when obj is a
// StructuredMeshSurface that can be borrowed shared; `label` receives its display
// name. obj's shared borrow is held for the call and, for a view, the project's
// shared borrow too (a clash on the project is RuntimeError "Already mutably borrowed");
// a view whose surface has left the project raises ValueError
// "no structured surface '{}'" (the lookup name) before op runs. Returns false,
// running nothing, for any other object or an exclusively borrowed one. Whatever op
// throws passes through.
bool try_with_structured_surface(py::handle obj, std::optional<std::string>& label,
                                 const std::function<void(const StructuredMeshSurface&)>& op);
// The same for a TriSurface (always owned: op reads the held core surface).
bool try_with_tri_surface(py::handle obj, std::optional<std::string>& label,
                          const std::function<void(const TriSurface&)>& op);

// The copy form: an owned copy of what obj resolves to at this moment (shell shared,
// values, metadata, lanes and history copied). Not a StructuredMeshSurface: TypeError
// naming `arg`; exclusively borrowed: the argument's borrow error; a missing view:
// ValueError "no structured surface '{}'".
StructuredMeshSurface structured_surface_arg(py::handle obj, const char* arg);
// A copy of the TriSurface's core surface (shell shared); the same refusals.
TriSurface tri_surface_arg(py::handle obj, const char* arg);
// The shared core shell of a StructuredShell / MeshShell; the same refusals.
std::shared_ptr<const StructuredShell> structured_shell_arg(py::handle obj, const char* arg);
std::shared_ptr<const MeshShell> mesh_shell_arg(py::handle obj, const char* arg);

// ---------------------------------------------------------------------------------
// Foreign seams this family calls (defined by the family named; the same declaration
// as theirs). The surface family's are in surface_api.hpp.

// points: an owned Python PointSet around the set, with an optional display name.
py::object wrap_point_set(PointSet set, std::optional<std::string> name);

}  // namespace revazuv::py_bind
