// The members the three surface kinds (Surface, StructuredMeshSurface, TriSurface)
// share, bound once: each has one typed argument list and one docstring here, and
// every kind binds it with def_shared(cls, "history", its own implementation). The
// implementations stay beside their class, because each kind reaches its core surface
// its own way (a project view or an owned copy, a shared shell, the interpreter lock
// released or not); what the user reads (name, signature, types, text) is written
// once.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "signature.hpp"

namespace revazuv::py_bind {

// The signature and docstring of shared member `member` for class `cls_name`
// ("Surface", "StructuredMeshSurface" or "TriSurface"); std::logic_error for a member
// that is not shared.
Signature shared_surface_member(const std::string& member, const std::string& cls_name);
bool shared_surface_member_is_property(const std::string& member);

// Binds shared member `member` of a surface class with the implementation `f`.
template <class Py, class F>
void def_shared(py::class_<Py>& cls, const char* member, F&& f) {
    const std::string cls_name = py::str(cls.attr("__name__"));
    if (shared_surface_member_is_property(member))
        cls.def_property_readonly(member, std::forward<F>(f), shared_surface_member(member, cls_name));
    else
        cls.def(member, std::forward<F>(f), shared_surface_member(member, cls_name));
}

}  // namespace revazuv::py_bind
