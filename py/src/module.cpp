// Module start-up of revazuv._revazuv: multi-phase initialisation with a single
// execution step, which adds the attributes in their fixed order. Also the two
// module functions and the FormatKind class that detect returns.
#include <pybind11/pybind11.h>

#include <array>
#include <string>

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
    FormatKind::Cps3Grid, FormatKind::Cps3Lines,  FormatKind::IrapClassicGrid, FormatKind::IrapClassicPoints,
    FormatKind::EarthVisionGrid, FormatKind::Las, FormatKind::WellPath,        FormatKind::PetrelTops,
    FormatKind::CrsMetaXml,      FormatKind::GeoJson, FormatKind::CsvPoints,   FormatKind::Unknown,
};

using MemberCache = py::gil_safe_call_once_and_store<py::object>;
PYBIND11_CONSTINIT MemberCache g_members[kFormatKinds.size()];

py::object format_kind_eq(const PyFormatKind& self, py::handle other) {
    if (py::isinstance<PyFormatKind>(other))
        return py::bool_(other.cast<const PyFormatKind&>().kind == self.kind);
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
    const std::string p = to_str(path, "path");
    return format_kind_object(detect::detect(p));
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
              "through vintage-stripped in the letter case it came with."));
    m.def("detect", &detect_path,
          sig("(path: str) -> FormatKind"));

    // Classes, in the module's fixed order.
    using Bind = void (*)(py::module_&);
    const Bind steps[] = {
        bind_format_kind,        bind_stats,         bind_geometry,       bind_topology_report,
        bind_structured_shell,   bind_mesh_shell,    bind_tri_surface,    bind_surface,
        bind_attr_accessor,      bind_structured_surface, bind_point_set, bind_point_column,
        bind_polygon_set,        bind_polygon_column, bind_trajectory,    bind_surface_intersection,
        bind_well_intersection_set, bind_well,       bind_sidetrack,      bind_interval,
        bind_log_view,           bind_geodata,       bind_wells_view,     register_specs,
    };
    for (Bind step : steps) step(m);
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
    py::class_<PyFormatKind> cls(m, "FormatKind", py::is_final());
    cls.def("__int__", [](const PyFormatKind& k) { return static_cast<int>(k.kind); },
            sig("(self) -> int"));
    cls.def("__eq__", &format_kind_eq,
            sig("(self, other: object) -> bool"));
    cls.def(
        "__ne__",
        [](const PyFormatKind& self, py::handle other) -> py::object {
            py::object eq = format_kind_eq(self, other);
            if (eq.is(not_implemented())) return eq;
            return py::bool_(!eq.cast<bool>());
        },
        sig("(self, other: object) -> bool"));
    const auto text = [](const PyFormatKind& k) { return std::string("FormatKind.") + format_kind_name(k.kind); };
    cls.def("__repr__", text,
            sig("(self) -> str"));
    cls.def("__str__", text,
            sig("(self) -> str"));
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
        PyModuleDef_HEAD_INIT,
        "_revazuv",
        revazuv::py_bind::kModuleDoc,
        0,
        nullptr,
        slots,
        nullptr,
        nullptr,
        nullptr,
    };
    return PyModuleDef_Init(&def);
}
