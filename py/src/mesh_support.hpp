// Small helpers shared by the mesh family's binding files: calls into seams of other
// families that may be missing from the build, and the naming rule of derived
// geometry objects.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bindings.hpp"
#include "convert.hpp"
#include "mesh_api.hpp"
#include "surface_api.hpp"

namespace revazuv::py_bind::mesh {

// A weak seam's function, or RuntimeError "{what} is not part of this build".
template <class F>
F* require(F* fn, const char* what) {
    if (fn == nullptr) raise_error(PyExc_RuntimeError, std::string(what) + " is not part of this build");
    return fn;
}

// An owned, unnamed Python PolygonSet holding the set.
inline py::object polygon_set_object(PolygonSet set) {
    return require(wrap_polygon_set, "PolygonSet")(std::move(set), std::nullopt);
}

// KeyError "no attribute layer '{lane}'".
[[noreturn]] inline void raise_missing_lane(std::string_view lane) {
    raise_error(PyExc_KeyError, "no attribute layer '" + std::string(lane) + "'");
}

// The (a, b) node-index pairs of a wireframe as a list of tuples (shell.cpp).
py::list wire_edges_object(const std::vector<WireEdge>& edges);

// "{} geometry" after a dataset's display name; none stays none.
inline std::optional<std::string> geometry_name(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    return *name + " geometry";
}

}  // namespace revazuv::py_bind::mesh
