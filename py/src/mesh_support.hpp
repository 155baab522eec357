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
