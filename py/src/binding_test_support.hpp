// Support for the binding tests: an embedded interpreter with the extension module
// importable as "_revazuv", and a way to read the Python error a call raises.
#pragma once

#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <ostream>
#include <string>
#include <utility>

extern "C" PyObject* PyInit__revazuv();

namespace revazuv::py_bind::testing {

namespace py = pybind11;

// The module, imported once into an interpreter that lives until the process ends.
inline py::module_ revazuv_module() {
    static const bool started = [] {
        if (PyImport_AppendInittab("_revazuv", &PyInit__revazuv) != 0) return false;
        py::initialize_interpreter();
        return true;
    }();
    (void)started;
    return py::module_::import("_revazuv");
}

// What a call raised: the exception type's name and its text; empty when it
// raised nothing.
struct RaisedError {
    std::string type;
    std::string message;
    bool operator==(const RaisedError&) const = default;
    friend void PrintTo(const RaisedError& e, std::ostream* os) { *os << e.type << ": " << e.message; }
};

template <class F>
RaisedError raised(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (py::error_already_set& e) {
        return {py::str(e.type().attr("__name__")), py::str(e.value())};
    }
    return {};
}

// Evaluates a Python expression / runs statements with `scope` as their globals
// (the module is available there as `r`).
inline py::object eval(const char* expr, py::dict scope = py::dict()) {
    scope["r"] = revazuv_module();
    return py::eval(expr, scope);
}
inline void exec(const char* code, py::dict scope) {
    scope["r"] = revazuv_module();
    py::exec(code, scope);
}

}  // namespace revazuv::py_bind::testing
