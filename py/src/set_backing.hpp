// What the point- and polygon-set families share beyond their backing
// (dataset_backing.hpp): display names, registered classes, readers and owned objects.
#pragma once

#include <pybind11/pybind11.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "borrow.hpp"
#include "dataset_backing.hpp"
#include "convert.hpp"
#include "points_api.hpp"
#include "signature.hpp"

namespace revazuv::py_bind {

// The display name of a set handed to another family's result: "{name}{suffix}", or
// none for an unnamed set.
inline std::optional<std::string> derived_name(const std::optional<std::string>& name, const char* suffix = "") {
    if (!name) return std::nullopt;
    return *name + suffix;
}

// A class of the module registered before this family's, kept alive for the life of
// the process; null when the module holds no class of that name.
inline PyObject* registered_class(py::module_& m, const char* name) {
    if (!py::hasattr(m, name)) return nullptr;
    py::object cls = m.attr(name);
    return cls.release().ptr();
}

// isinstance(obj, cls), false for a null class.
inline bool is_instance(py::handle obj, PyObject* cls) {
    if (cls == nullptr) return false;
    const int r = PyObject_IsInstance(obj.ptr(), cls);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The name of the object's type, as Python prints it ("float", "Surface").
inline std::string type_name_of(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

// A member that reads the resolved set under a shared borrow of the object; the
// class's own resolve(self) is found by argument-dependent lookup.
template <class PySet, class F>
auto set_reader(F f) {
    return [f](const PySet& self) {
        auto guard = borrow_self(self.flag);
        const auto r = resolve(self);
        return f(*r);
    };
}

// An owned object of a set class holding the set, with an optional display name.
template <class PySet, class T>
pybind11::object owned_set(T set, std::optional<std::string> name) {
    PySet p;
    p.backing.owned = std::make_shared<T>(std::move(set));
    p.name = std::move(name);
    return pybind11::cast(std::move(p));
}

// The loader road of both set classes: an owned, unnamed object of the set that
// `load()` reads with the interpreter lock released. The caller converts the
// arguments before (a wrong one is the binding layer's TypeError, the lock held).
template <class PySet, class Load>
pybind11::object load_set(Load load) {
    std::optional<decltype(load())> set;
    {
        pybind11::gil_scoped_release nogil;
        set.emplace(load());
    }
    return owned_set<PySet>(std::move(*set), std::nullopt);
}

// A static `name(path)` of a set class that reads the file at `path` with `load`
// (a set's static loader) through load_set.
template <class PySet, class Cls, class Set>
void def_path_loader(Cls& cls, const char* name, Set (*load)(const std::string&), Signature doc) {
    cls.def_static(
        name,
        [load](pybind11::handle path) {
            std::string p = to_path(path, "path");
            return load_set<PySet>([&] { return load(p); });
        },
        std::move(doc));
}

// A project view: display name the leaf of the lookup name, looked up on each use.
template <class PySet>
pybind11::object set_view(pybind11::object project, std::string name) {
    PySet p;
    p.name = leaf_name(name);
    p.backing.project = std::move(project);
    p.backing.key = std::move(name);
    return pybind11::cast(std::move(p));
}

}  // namespace revazuv::py_bind
