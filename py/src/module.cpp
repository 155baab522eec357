// Module start-up of revazuv._revazuv: multi-phase initialisation with a single
// execution step, which adds the attributes in their fixed order. Also the two
// module functions and the FormatKind class that detect returns.
#include <pybind11/eval.h>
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
// What help() shows: the library's classes and members, no pybind11 internals
//
// A pybind11 function is a builtin whose __self__ is pybind11's internal function
// record, so help() prints "method of pybind11_builtins.pybind11_detail_function_
// record_... instance" beside every module function, and a method's __qualname__ is
// "pybind11_detail_function_record_v1_....name". After registration:
//
// - each module function is replaced by a builtin of the same name and docstring
//   (hence the same signature) whose __self__ is a small module object holding the
//   pybind11 function, which it calls with the arguments unchanged: results,
//   exceptions and keyword handling are the pybind11 function's own;
// - each method and static method is replaced by a `method` object (below) around the
//   pybind11 function: a method descriptor like those of the built-in types, named
//   "Class.name", which calls the function with the arguments unchanged;
// - a class without a constructor gets none (calling it raises CPython's own
//   "cannot create '...' instances") instead of pybind11's "No constructor defined!";
// - every class gets the library's metaclass, which leaves pybind11's class machinery
//   as it is but leaves pybind11's common base class out of __bases__ and __mro__, so
//   help() shows `class Surface(builtins.object)` and no members inherited from it.
//   isinstance, super() and attribute lookup use the type's own MRO and are unchanged.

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

// The `method` type: a pybind11 function bound into a class. Calling it calls the
// function; reading it from an instance binds the instance as the first argument.
// With Py_TPFLAGS_METHOD_DESCRIPTOR a call `obj.name(...)` skips the bound object and
// calls the descriptor with obj first, so a call costs no more than pybind11's own
// binding (which makes a bound method on every call).
struct MemberFunction {
    PyObject_HEAD PyObject* target;  // the pybind11 function
    PyObject* owner;                 // the class
};

MemberFunction* as_member(PyObject* self) { return reinterpret_cast<MemberFunction*>(self); }

PyObject* member_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return PyObject_Call(as_member(self)->target, args, kwargs);
}

PyObject* member_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

int member_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_member(self)->target);
    Py_VISIT(as_member(self)->owner);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int member_clear(PyObject* self) {
    Py_CLEAR(as_member(self)->target);
    Py_CLEAR(as_member(self)->owner);
    return 0;
}

void member_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    member_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* target_attr(PyObject* self, const char* name) {
    return PyObject_GetAttrString(as_member(self)->target, name);
}

PyObject* member_name(PyObject* self, void*) { return target_attr(self, "__name__"); }
PyObject* member_doc(PyObject* self, void*) { return target_attr(self, "__doc__"); }
PyObject* member_text_signature(PyObject* self, void*) { return target_attr(self, "__text_signature__"); }
PyObject* member_objclass(PyObject* self, void*) {
    Py_INCREF(as_member(self)->owner);
    return as_member(self)->owner;
}

PyObject* member_qualname(PyObject* self, void*) {
    PyObject* owner = PyObject_GetAttrString(as_member(self)->owner, "__qualname__");
    if (owner == nullptr) return nullptr;
    PyObject* name = member_name(self, nullptr);
    PyObject* out = name == nullptr ? nullptr : PyUnicode_FromFormat("%U.%U", owner, name);
    Py_DECREF(owner);
    Py_XDECREF(name);
    return out;
}

PyObject* member_repr(PyObject* self) {
    PyObject* name = member_name(self, nullptr);
    if (name == nullptr) return nullptr;
    PyObject* out = PyUnicode_FromFormat("<method '%U' of '%s' objects>", name,
                                         reinterpret_cast<PyTypeObject*>(as_member(self)->owner)->tp_name);
    Py_DECREF(name);
    return out;
}

PyGetSetDef kMemberGetSet[] = {
    {"__name__", &member_name, nullptr, nullptr, nullptr},
    {"__qualname__", &member_qualname, nullptr, nullptr, nullptr},
    {"__doc__", &member_doc, nullptr, nullptr, nullptr},
    {"__text_signature__", &member_text_signature, nullptr, nullptr, nullptr},
    {"__objclass__", &member_objclass, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kMemberSlots[] = {
    {Py_tp_call, reinterpret_cast<void*>(&member_call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(&member_get)},
    {Py_tp_traverse, reinterpret_cast<void*>(&member_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&member_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&member_dealloc)},
    {Py_tp_getset, kMemberGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(&member_repr)},
    {0, nullptr},
};

PyType_Spec kMemberSpec = {"revazuv._revazuv.method", sizeof(MemberFunction), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR, kMemberSlots};

// The type, made once for the process; Python cannot create instances of it.
PyTypeObject* member_type() {
    static PyTypeObject* const type = [] {
        auto* t = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kMemberSpec));
        if (t == nullptr) throw py::error_already_set();
        t->tp_new = nullptr;
        return t;
    }();
    return type;
}

py::object member_function(py::handle fn, py::handle owner) {
    // (PyObject_GC_New takes the reference a heap type's instance holds to its type.)
    auto* self = PyObject_GC_New(MemberFunction, member_type());
    if (self == nullptr) throw py::error_already_set();
    self->target = fn.inc_ref().ptr();
    self->owner = owner.inc_ref().ptr();
    PyObject_GC_Track(self);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(self));
}

// The metaclass of the library's classes: pybind11's own, with pybind11's common base
// left out of what __bases__ and __mro__ report.
constexpr const char* kMetaclassSource = R"(
def make(base_meta, hidden):
    real_bases = type.__dict__["__bases__"].__get__
    real_mro = type.__dict__["__mro__"].__get__

    def bases(cls):
        return tuple(object if b is hidden else b for b in real_bases(cls))

    def mro(cls):
        return tuple(c for c in real_mro(cls) if c is not hidden)

    return type(base_meta)("type", (base_meta,), {
        "__module__": "revazuv._revazuv",
        "__qualname__": "type",
        "__doc__": "The metaclass of the revazuv classes.",
        "__bases__": property(bases),
        "__mro__": property(mro),
    })
)";

py::object library_metaclass(py::handle some_class) {
    py::handle hidden = reinterpret_cast<PyObject*>(reinterpret_cast<PyTypeObject*>(some_class.ptr())->tp_base);
    py::dict scope;
    py::exec(kMetaclassSource, scope);
    return scope["make"](py::type::handle_of(some_class), hidden);
}

void library_members(py::handle cls) {
    // Copies of the namespace: a class's __dict__ is a read-only proxy.
    const py::list members = py::list(cls.attr("__dict__").attr("items")());
    bool constructible = false;
    for (py::handle member : members) {
        py::handle key = member[py::int_(0)];
        py::object raw = member[py::int_(1)];
        if (PyInstanceMethod_Check(raw.ptr()) && from_pybind11(PyInstanceMethod_GET_FUNCTION(raw.ptr()))) {
            if (key.cast<std::string>() == "__init__") constructible = true;
            cls.attr(key) = member_function(PyInstanceMethod_GET_FUNCTION(raw.ptr()), cls);
        } else if (PyObject_TypeCheck(raw.ptr(), &PyStaticMethod_Type)) {
            py::object fn = raw.attr("__func__");
            if (from_pybind11(fn))
                cls.attr(key) = py::reinterpret_steal<py::object>(PyStaticMethod_New(member_function(fn, cls).ptr()));
        }
    }
    if (!constructible) {
        // pybind11's placeholder __init__ only raises "No constructor defined!".
        if (cls.attr("__dict__").contains("__init__")) py::delattr(cls, "__init__");
        reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_new = nullptr;
    }
}

void plain_functions(py::module_& m) {
    const py::list names = py::list(m.attr("__dict__").attr("items")());
    py::object meta;
    for (py::handle item : names) {
        py::handle key = item[py::int_(0)], value = item[py::int_(1)];
        if (from_pybind11(value)) {
            m.attr(key) = plain_function(value, m);
        } else if (PyType_Check(value.ptr()) &&
                   py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr())) != nullptr) {
            // A class of this module (an embedding interpreter adds __loader__, a type too).
            library_members(value);
            if (!meta) meta = library_metaclass(value);
            value.attr("__class__") = meta;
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
