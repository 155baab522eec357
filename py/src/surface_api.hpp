// What the regular-surface family of the bindings hands to the other families:
//
// - the Python Surface as an owned value or a project view, and the ways another
//   class reaches the core surface behind a Surface argument;
// - the conversions every surface class shares: attribute metadata to and from
//   dicts, the viewer's trimesh dict of a value layer, iso-lines as lists of
//   (level, polylines), and a [column, row] grid as a list of rows.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "geometry/contour.hpp"
#include "bindings.hpp"
#include "borrow.hpp"
#include "core/surface/attribute.hpp"
#include "core/surface/structured_surface.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/tri_surface.hpp"
#include "core/surface/value_layer.hpp"
#include "toolkit/foundation/array2d.hpp"

namespace revazuv::py_bind {

namespace py = pybind11;

// ---------------------------------------------------------------------------------
// Surface objects (surface.cpp)

// A new owned Python Surface holding the core surface, with an optional display name.
py::object wrap_surface(Surface surface, std::optional<std::string> name);

// A new Python Surface viewing the regular surface stored under `name` in the Python
// project `project` (it keeps a reference to it); its display name is leaf_name(name).
// Nothing is looked up here: a view resolves its name on every use.
py::object surface_view(py::object project, std::string name);

// Whether `obj` is a Python Surface (any backing).
bool is_surface(py::handle obj);

// A deep copy of the core surface a Surface argument resolves to, every borrow given
// back before it returns. Another type: the binding layer's TypeError naming the
// argument; an exclusively borrowed Surface: RuntimeError "Already mutably borrowed";
// a view whose entry is gone: ValueError "no surface '{}'" (the lookup name).
Surface surface_arg(py::handle obj, const char* name);

// Runs `op` on the core surface behind a Surface argument, read in place (a view under
// a shared project borrow held while `op` runs): the refusals of surface_arg.
void with_surface_arg(py::handle obj, const char* name, const std::function<void(const Surface&)>& op);

// Runs `op` on the core surface behind `obj` when it is a Python Surface that can be
// borrowed shared, and returns true; `label` receives the object's display name. An
// owned surface is read in place; a view is looked up in its project under a shared
// borrow held while `op` runs (a vanished entry raises ValueError "no surface '{}'",
// an exclusively borrowed project RuntimeError "Already mutably borrowed"). Returns false, running
// nothing, for any other object or a Surface that is exclusively borrowed.
bool try_with_surface(py::handle obj, std::optional<std::string>& label, const std::function<void(const Surface&)>& op);

// ---------------------------------------------------------------------------------
// Objects of the mesh family that surface conversions return (defined there).

py::object wrap_structured_surface(StructuredMeshSurface surface, std::optional<std::string> name);
py::object wrap_tri_surface(TriSurface surface, std::optional<std::string> name);

// ---------------------------------------------------------------------------------
// Attribute metadata as dicts (attribute.cpp)
//
// The dict form: {"id": str, "label": str, "kind": "continuous" | "categorical",
// "units": str | None, "codes": None | {key str: {"label": str | None,
// "color": str | None}}}, keys in that order.

namespace attribute {

// The dict of a metadata record; the code table in its stored order.
py::dict metadata_to_dict(const AttributeMetadata& metadata);

// The validated metadata of the `metadata=` dict of a lane to be stored as `lane`:
// absent keys (or None values) default to id = lane, label = id, kind "continuous",
// no units, no codes. Shape errors are TypeError, content errors (the core's checks)
// ValueError "parse error: ...". The id is not compared with the lane name here.
AttributeMetadata metadata_from_dict(const std::string& lane, py::handle dict);

// TypeError "{family} keys must be strings" at the first key that is not a str,
// "unknown {family} key '{}'" at the first one outside `allowed`, in dict order.
void reject_unknown_keys(py::handle dict, std::span<const char* const> allowed, const char* family);

// The str under `key`, or nothing when missing or None; TypeError "attribute metadata
// {key} must be a string or None" for any other value.
std::optional<std::string> optional_string(py::handle dict, const char* key);

}  // namespace attribute

// ---------------------------------------------------------------------------------
// Value layers, iso-lines and grids as plain Python values (value_layer.cpp)

namespace shell {

// {"kind": "trimesh", "name": str, "nodes": [[x, y], ...], "triangles": [[i, j, k],
// ...], "values": [float, ...], "range": [min, max]}, in that key order.
py::dict value_layer_dict(ValueLayer layer);

// [(level, [[(x, y), ...], ...]), ...] in the core's order, empty levels kept.
py::list iso_lines_py(IsoLines lines);

// nrow lists of ncol floats: entry i of list j is grid[i, j].
py::list matrix_rows(const Array2D<double>& grid);

}  // namespace shell

}  // namespace revazuv::py_bind
