// Support for the binding tests: an embedded interpreter with the extension module
// importable as "_revazuv", a way to read the Python error a call raises, and a check of
// a Python condition that shows both sides of the comparison that failed.
#pragma once

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <ostream>
#include <string>
#include <utility>

extern "C" PyObject* PyInit__revazuv();

namespace revazuv::py_bind::embedded {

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

// The fixture of the binding tests: the module imported before each test.
//
//   class PyGeometryTest : public embedded::ModuleTest {};
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { revazuv_module(); }
};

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

// Whether the Python condition `expr` holds with `scope` as its globals (the module as
// `r`), for EXPECT_TRUE / ASSERT_TRUE. On failure the message names the part that is
// false (the first false operand of a top-level `and`) and, when that part is a
// comparison, the value of each of its sides:
//
//   list(df['bore']) == ['', 'ST1'] is false
//     list(df['bore']) -> ['', '', 'ST1', 'ST1']
//     ['', 'ST1'] -> ['', 'ST1']
//
// The sides are evaluated again to be shown, so they should be free of side effects
// (they are in these tests: reads of results).
inline ::testing::AssertionResult py_true(const char* expr, py::dict scope = py::dict()) {
    scope["r"] = revazuv_module();
    if (py::eval(expr, scope).cast<bool>()) return ::testing::AssertionSuccess();
    static const char* const kExplain = R"(
def _explain(expr, scope):
    import ast
    def value(node):
        return eval(compile(ast.Expression(node), "<condition>", "eval"), scope)
    def text(node):
        return ast.get_source_segment(expr, node) or ast.dump(node)
    body = ast.parse(expr.strip(), mode="eval").body
    expr = expr.strip()
    parts = body.values if isinstance(body, ast.BoolOp) and isinstance(body.op, ast.And) else [body]
    for part in parts:
        if value(part):
            continue
        lines = [text(part) + " is false"]
        if isinstance(part, ast.Compare):
            for side in [part.left] + part.comparators:
                lines.append("  " + text(side) + " -> " + repr(value(side)))
        return "\n".join(lines)
    return expr + " is false"
)";
    py::dict helpers;
    py::exec(kExplain, helpers);
    std::string why;
    try {
        why = py::str(helpers["_explain"](expr, scope));
    } catch (py::error_already_set& e) {
        why = std::string(expr) + " is false (explaining it raised " + e.what() + ")";
    }
    return ::testing::AssertionFailure() << why;
}

}  // namespace revazuv::py_bind::embedded
