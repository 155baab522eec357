// The Python Surface object inside the regular-surface family: its backing (a view
// of a project's surface or an owned copy), resolution of the backing to a core
// surface for one operation, and copy-on-write. Shared by the family's files only;
// other families go through surface_api.hpp.
//
// Resolution rule: an owned copy is read in place; a view borrows its project shared,
// looks its lookup name up with GeoData::surface and keeps the borrow until the
// operation returns (also while the operation has released the interpreter lock).
// Nothing is ever written into a project.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "borrow.hpp"
#include "dataset_backing.hpp"
#include "convert.hpp"
#include "surface_api.hpp"

namespace revazuv::py_bind {

// A view of a project's surface or an owned copy, changed in place only while this
// object is its single holder.
using SurfaceBacking = DatasetBacking<Surface>;

struct PySurface {
    BorrowFlag flag;
    SurfaceBacking backing;
    std::optional<std::string> name;  // the display name
};

// The class object's test and cast; `obj` must be alive for the reference.
bool is_py_surface(py::handle obj);
PySurface& py_surface(py::handle obj);

// A core surface pinned for the length of one operation: the owned copy's holder or
// the project borrow under which the view's entry was found.
using ResolvedSurface = Resolved<Surface>;

// The backing resolved: ValueError "no surface '{}'" for a view whose entry is gone,
// RuntimeError "Already mutably borrowed" when its project is exclusively borrowed.
ResolvedSurface resolve_surface(const SurfaceBacking& backing);

// Surface::with: `op(const Surface&)` on the resolved backing.
template <class Op>
decltype(auto) with_surface(const SurfaceBacking& backing, Op&& op) {
    const ResolvedSurface r = resolve_surface(backing);
    return std::forward<Op>(op)(r.get());
}

// Surface::with2: the receiver resolved first, then the other operand; both stay
// pinned until `op(lhs, rhs)` returns.
template <class Op>
decltype(auto) with_surfaces(const SurfaceBacking& lhs, const SurfaceBacking& rhs, Op&& op) {
    const ResolvedSurface a = resolve_surface(lhs);
    const ResolvedSurface b = resolve_surface(rhs);
    return std::forward<Op>(op)(a.get(), b.get());
}

// `op` on the resolved receiver with the interpreter lock released around it (the
// borrows stay held).
template <class Op>
auto unlocked_surface(const PySurface& self, Op&& op) {
    return with_surface(self.backing, [&](const Surface& s) {
        py::gil_scoped_release nogil;
        return op(s);
    });
}

// Copy-on-write: detaches a view into an owned copy (the project only read) and
// makes a shared copy private, then gives the copy for change. The caller holds the
// object's exclusive borrow.
Surface& owned_mut(SurfaceBacking& backing);

// Stores `source`'s primary layer as the lane `lane` of `self`: equal lattices
// required (ValueError "geometry mismatch: ..."), then copy-on-write, then the core's
// set_attr, or set_attr_with_metadata with the metadata dict when it is not None.
// The caller holds the receiver exclusively and the source shared.
void store_surface_lane(PySurface& self, const std::string& lane, const PySurface& source, py::handle metadata);

// A new owned Python Surface around the core surface.
py::object new_surface_object(Surface surface, std::optional<std::string> name);

// A Surface argument borrowed shared for the call: the binding layer's TypeError
// naming the argument for another type, RuntimeError "Already mutably borrowed" for
// an exclusively borrowed one.
struct SurfaceOperand {
    PySurface* surface = nullptr;
    SharedBorrow borrow;
};
SurfaceOperand surface_operand(py::handle obj, const char* name);
// The same without raising: an empty operand for another type or a clash.
SurfaceOperand try_surface_operand(py::handle obj);

// The method groups of the Surface class, defined beside their code.
void def_surface_algebra(py::class_<PySurface>& cls);
void def_surface_analysis(py::class_<PySurface>& cls);
void def_surface_transports(py::class_<PySurface>& cls);

}  // namespace revazuv::py_bind
