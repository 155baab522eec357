// Module start-up of revazuv._revazuv: multi-phase initialisation with a single
// execution step, which adds the attributes in their fixed order. Also the two
// module functions and the FormatKind class that detect returns.
#include <pybind11/pybind11.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "analysis/normalize.hpp"
#include "bindings.hpp"
#include "convert.hpp"
#include "io/detect.hpp"

namespace revazuv::py_bind {

namespace {

constexpr const char* kModuleDoc =
    "The compiled extension module (`revazuv._revazuv`); re-exported by the\n"
    "`revazuv` Python package's `__init__`.";

// ---------------------------------------------------------------------------------
// FormatKind: one Python object per member, made once for the life of the process.

struct PyFormatKind {
    FormatKind kind;
};

constexpr std::array<FormatKind, 12> kFormatKinds{
    FormatKind::Cps3Grid,        FormatKind::Cps3Lines, FormatKind::IrapClassicGrid, FormatKind::IrapClassicPoints,
    FormatKind::EarthVisionGrid, FormatKind::Las,       FormatKind::WellPath,        FormatKind::PetrelTops,
    FormatKind::CrsMetaXml,      FormatKind::GeoJson,   FormatKind::CsvPoints,       FormatKind::Unknown,
};

using MemberCache = py::gil_safe_call_once_and_store<py::object>;
PYBIND11_CONSTINIT MemberCache g_members[kFormatKinds.size()];

py::object format_kind_eq(const PyFormatKind& self, py::handle other) {
    if (py::isinstance<PyFormatKind>(other)) return py::bool_(other.cast<const PyFormatKind&>().kind == self.kind);
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(other.ptr()));
    if (!index) {
        PyErr_Clear();
        return not_implemented();
    }
    const int eq = PyObject_RichCompareBool(index.ptr(), py::int_(static_cast<int>(self.kind)).ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return py::bool_(eq == 1);
}

// ---------------------------------------------------------------------------------
// Module functions

std::string canonical_mnemonic(py::handle raw) { return normalize::canonical_mnemonic(str_view(raw, "raw")); }

py::object detect_path(py::handle path) {
    const std::string p = to_path(path, "path");
    return format_kind_object(detect::detect(p));
}

// ---------------------------------------------------------------------------------
// Module functions and static methods without pybind11's function record in help()
//
// A pybind11 function is a builtin whose __self__ is pybind11's internal function
// record, so help() prints "method of pybind11_builtins.pybind11_detail_function_
// record_... instance" beside every module function and static method. Each is
// replaced by a builtin of the same name and docstring (hence the same signature)
// whose __self__ is a small module object holding the pybind11 function, which it
// calls with the arguments unchanged: results, exceptions and keyword handling are
// the pybind11 function's own. (Methods are not affected: help() lists them plainly.)

PyObject* forward_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static PyObject* const key = PyUnicode_InternFromString("target");
    PyObject* target = PyObject_GetAttr(self, key);
    if (target == nullptr) return nullptr;
    PyObject* result = PyObject_Vectorcall(target, args, static_cast<size_t>(nargs), kwnames);
    Py_DECREF(target);
    return result;
}

bool from_pybind11(py::handle fn) {
    if (!PyCFunction_Check(fn.ptr())) return false;
    PyObject* self = PyCFunction_GET_SELF(fn.ptr());
    return self != nullptr &&
           std::string_view(Py_TYPE(self)->tp_name).find("function_record") != std::string_view::npos;
}

py::object plain_function(py::handle fn, const py::module_& m) {
    // The definition lives as long as the process, as the module's own functions do.
    const std::string name = py::str(fn.attr("__name__"));
    const py::object doc = fn.attr("__doc__");
    std::string text;
    if (PyObject* raw = PyObject_GetAttrString(fn.ptr(), "__text_signature__"); raw != nullptr && raw != Py_None) {
        // __doc__ has the signature line cut off; the definition carries it again.
        text = name + py::str(raw).cast<std::string>() + "\n--\n\n";
        Py_DECREF(raw);
    } else {
        PyErr_Clear();
        Py_XDECREF(raw);
    }
    if (!doc.is_none()) text += py::str(doc).cast<std::string>();
    auto* def = new PyMethodDef{strdup(name.c_str()),
                                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&forward_call)),
                                METH_FASTCALL | METH_KEYWORDS, strdup(text.c_str())};
    py::module_ holder = py::reinterpret_steal<py::module_>(PyModule_New(PyModule_GetName(m.ptr())));
    if (!holder) throw py::error_already_set();
    holder.attr("target") = fn;
    py::object plain =
        py::reinterpret_steal<py::object>(PyCFunction_NewEx(def, holder.ptr(), m.attr("__name__").ptr()));
    if (!plain) throw py::error_already_set();
    return plain;
}

void plain_functions(py::module_& m) {
    // Copies of the namespaces: a class's __dict__ is a read-only proxy.
    const py::list names = py::list(m.attr("__dict__").attr("items")());
    for (py::handle item : names) {
        py::handle key = item[py::int_(0)], value = item[py::int_(1)];
        if (from_pybind11(value)) {
            m.attr(key) = plain_function(value, m);
        } else if (PyType_Check(value.ptr())) {
            const py::list members = py::list(value.attr("__dict__").attr("items")());
            for (py::handle member : members) {
                py::object raw = member[py::int_(1)];
                if (!PyObject_TypeCheck(raw.ptr(), &PyStaticMethod_Type)) continue;
                py::object fn = raw.attr("__func__");
                if (from_pybind11(fn))
                    value.attr(member[py::int_(0)]) =
                        py::reinterpret_steal<py::object>(PyStaticMethod_New(plain_function(fn, m).ptr()));
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// Registration

void register_module(py::module_& m) {
    py::options options;
    options.disable_function_signatures();

    m.attr("__version__") = REVAZUV_VERSION;  // project(VERSION) of CMakeLists.txt

    m.def("canonical_mnemonic", &canonical_mnemonic,
          sig("(raw: str) -> str",
              "The canonical curve mnemonic of a raw LAS mnemonic: case-insensitive, trimmed,\n"
              "with a trailing vintage tag stripped. Every producer and consumer of curve\n"
              "names in the library normalises through it; an unrecognised mnemonic passes\n"
              "through vintage-stripped in the letter case it came with.",
              {{"raw", "The mnemonic as found in a LAS file."}}));
    m.def("detect", &detect_path,
          sig("(path: str) -> FormatKind",
              "The file format of the file at path, recognised from its content (and, where the\n"
              "content cannot tell, its extension); FormatKind.Unknown when nothing matches.",
              {{"path", "The file to look at."}}));

    // Classes, in the module's fixed order.
    using Bind = void (*)(py::module_&);
    const Bind steps[] = {
        bind_format_kind,
        bind_stats,
        bind_geometry,
        bind_topology_report,
        bind_structured_shell,
        bind_mesh_shell,
        bind_tri_surface,
        bind_surface,
        bind_attr_accessor,
        bind_structured_surface,
        bind_point_set,
        bind_point_column,
        bind_polygon_set,
        bind_polygon_column,
        bind_trajectory,
        bind_surface_intersection,
        bind_well_intersection_set,
        bind_well,
        bind_sidetrack,
        bind_interval,
        bind_log_view,
        bind_geodata,
        bind_wells_view,
        register_specs,
    };
    for (Bind step : steps) step(m);
    plain_functions(m);
}

int exec_module(PyObject* module) {
    try {
        py::detail::ensure_internals();
        install_translators();
        auto m = py::reinterpret_borrow<py::module_>(module);
        // Registration runs once per module object: a reload executes the step again
        // on the module it already filled, which stays as it is.
        if (py::hasattr(m, "__version__")) return 0;
        register_module(m);
        return 0;
    } catch (py::error_already_set& e) {
        e.restore();  // the first failing step's own exception ends the import
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

}  // namespace

py::object format_kind_object(FormatKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= kFormatKinds.size()) throw InternalError("format kind out of range");
    return g_members[index].call_once_and_store_result([kind] { return py::cast(PyFormatKind{kind}); }).get_stored();
}

void bind_format_kind(py::module_& m) {
    py::class_<PyFormatKind> cls(m, "FormatKind", py::is_final(),
                                 "The file formats detect() recognises, one member each: Cps3Grid, Cps3Lines,\n"
                                 "IrapClassicGrid, IrapClassicPoints, EarthVisionGrid, Las, WellPath, PetrelTops,\n"
                                 "CrsMetaXml, GeoJson, CsvPoints and Unknown. Each member is one object for the\n"
                                 "life of the process (`detect(p) is FormatKind.Las` holds); it compares equal\n"
                                 "to itself and to its integer code (int(member)).");
    cls.def(
        "__int__", [](const PyFormatKind& k) { return static_cast<int>(k.kind); },
        sig("(self) -> int", "The member's integer code."));
    cls.def("__eq__", &format_kind_eq,
            sig("(self, other: object) -> bool",
                "Equal to the same member, or to an integer equal to its code; NotImplemented for\n"
                "other types.",
                {{"other", "The object to compare with."}}));
    cls.def(
        "__ne__",
        [](const PyFormatKind& self, py::handle other) -> py::object {
            py::object eq = format_kind_eq(self, other);
            if (eq.is(not_implemented())) return eq;
            return py::bool_(!eq.cast<bool>());
        },
        sig("(self, other: object) -> bool", "The negation of __eq__.", {{"other", "The object to compare with."}}));
    const auto text = [](const PyFormatKind& k) { return std::string("FormatKind.") + format_kind_name(k.kind); };
    cls.def("__repr__", text, sig("(self) -> str", "\"FormatKind.<member name>\"."));
    cls.def("__str__", text, sig("(self) -> str", "\"FormatKind.<member name>\", as repr()."));
    for (FormatKind kind : kFormatKinds) cls.attr(format_kind_name(kind)) = format_kind_object(kind);
}

}  // namespace revazuv::py_bind

// The interpreter's entry point: the module definition with its one execution step.
PYBIND11_PLUGIN_IMPL(_revazuv) {
    PYBIND11_CHECK_PYTHON_VERSION
    static PyModuleDef_Slot slots[] = {
        {Py_mod_exec, reinterpret_cast<void*>(&revazuv::py_bind::exec_module)},
        {0, nullptr},
    };
    static PyModuleDef def = {
        PyModuleDef_HEAD_INIT, "_revazuv", revazuv::py_bind::kModuleDoc, 0, nullptr, slots, nullptr, nullptr, nullptr,
    };
    return PyModuleDef_Init(&def);
}
