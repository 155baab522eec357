// Shared binding helpers: errors, warnings, words, strict argument conversion,
// result building and the text forms of representations.
//
// How a class family uses this file:
//
// - Parameters are taken as `py::object` (with their real defaults in `py::arg`,
//   so an omitted argument arrives as its default and an explicit None reaches the
//   converter, which refuses it unless the parameter is optional) and converted in
//   parameter order, before any lookup, with the converters below. Each names the
//   argument in its TypeError ("argument 'path': expected str, got PosixPath").
//       .def("node_xy", [](const PyGridGeometry& g, py::object i, py::object j) {
//            auto guard = borrow_self(g.flag);
//            const auto ii = to_u64(i, "i"), jj = to_u64(j, "j"); ... },
//            py::arg("i"), py::arg("j"), "node_xy(self, i, j)\n--\n\n...")
//   `py::options().disable_function_signatures()` is on, so every docstring starts
//   with its own "name(self, a, b)\n--\n\n" line (static methods and module
//   functions without self); Python then shows it as __text_signature__. The self
//   is plain, never "$self": a pybind11 function object counts as bound, so Python
//   would drop a "$self" once for the function and again for the bound method, and
//   inspect.signature on an instance (or on a class, through __init__) would lose
//   the first real parameter. A class that Python constructs puts
//   "Name(a, b)\n--\n\n" first in its class docstring and gives __init__
//   "__init__(self, a, b)\n--\n\n".
// - Core errors are not caught: GeoError and AlgoError become ValueError with their
//   display text through the module's translator (to_pyerr does the same where an
//   error has to be captured or rendered first). InternalError becomes the panic
//   exception, std::bad_alloc MemoryError. Binding-level refusals use raise_error.
// - Handles that resolve on every call (Well, Sidetrack, Interval, LogView) and views
//   with copy-on-write (Surface, StructuredMeshSurface, PointSet, PolygonSet) keep a
//   `py::object` for their project and borrow it per call (borrow.hpp). Convert
//   arguments first, then borrow, then resolve; release the interpreter lock only
//   around pure C++ work, after every Python value has been read, and build the
//   Python result after re-acquiring it.
// - Classes are declared `py::class_<T>(m, "Name", py::is_final(), doc)`: Python code
//   cannot subclass them, so every instance is one this layer made.
// - Representations quote text with `quoted` and print numbers with fmt_num /
//   fmt_fixed (foundation/text.hpp): shortest round-trip, never an exponent.
#pragma once

#include <pybind11/pybind11.h>

#include "signature.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "foundation/unit.hpp"

namespace revazuv {
enum class GridMethod : std::uint8_t;
}

namespace revazuv::py_bind {

namespace py = pybind11;

// ---------------------------------------------------------------------------------
// Errors

// The panic exception: a BaseException subclass made at start-up and kept out of
// the module's attributes. Raised for broken internal invariants.
py::handle panic_exception();
[[noreturn]] void raise_panic(const char* message);

// GeoError/AlgoError -> ValueError, InternalError -> panic, bad_alloc -> MemoryError.
void install_translators();

// Sets `type` with the message and throws it as the pending Python error.
[[noreturn]] void raise_error(PyObject* type, const std::string& message);

// Text as it may reach Python: every byte that is not printable UTF-8 text (NUL and
// the other C0 controls, DEL, C1 controls, bytes of no valid UTF-8 sequence) written
// as "\xNN". Core messages quote file content, which may be binary; a NUL would
// otherwise cut the message short and a stray byte fail its decoding.
std::string printable(std::string_view text);

// The core error as a ValueError carrying its display text (made printable), ready to throw:
// `throw to_pyerr(e);`. A toolkit error keeps its own text.
py::error_already_set to_pyerr(const GeoError& error);
py::error_already_set to_pyerr(const AlgoError& error);

// A Python error rendered as its type name, ": " and its message
// ("ValueError: no surface 'x'"), for errors that travel inside another error.
std::string error_text(const py::error_already_set& error);

// TypeError "argument '{name}': expected {expected}, got {type of obj}".
[[noreturn]] void raise_arg_type(py::handle obj, const char* name, std::string_view expected);

// Python's NotImplemented, for rich comparisons against foreign types.
py::object not_implemented();

// ---------------------------------------------------------------------------------
// Warnings: warnings.warn(message, category, 2). A warning turned into an error by
// the filters propagates as that error; callers warn before they change anything.

void user_warning(std::string_view message);
void deprecation_warning(std::string_view message);

// ---------------------------------------------------------------------------------
// Words

// "m", "metre", "meter", "metres", "meters" / "ft", "feet", "foot", ASCII case
// ignored. ValueError "unit must be a non-empty, trimmed string" or
// "unknown unit '{}' (expected 'ft' or 'm')" with the lower-cased word.
Unit parse_unit(std::string_view text);

// Trimmed, lower-cased, blanks and '-' read as '_': nearest; idw, inverse_distance,
// inversedistance; min_curvature, mincurvature, minimum_curvature, minimumcurvature.
// TypeError "unknown grid method '{}' (expected 'nearest', 'idw', or 'min_curvature')".
GridMethod parse_grid_method(std::string_view text);

// The display name of a project key: the part after its last '/', trimmed.
std::string leaf_name(std::string_view key);

// ---------------------------------------------------------------------------------
// Strict argument conversion. `name` is the parameter's name as Python sees it; a
// null name gives the bare message (for conversions whose error must not name an
// argument, such as the values of a dict handed to from_dict).

// A str (a subclass passes); nothing else. A str that cannot be encoded as UTF-8
// raises Python's UnicodeEncodeError.
std::string to_str(py::handle obj, const char* name);
// The same without a copy; valid while `obj` is alive.
std::string_view str_view(py::handle obj, const char* name);
// A path: a str encoded as os.fsencode does (surrogate escapes give back the bytes of a
// name that is not UTF-8). An embedded NUL is a ValueError "embedded null byte".
std::string to_path(py::handle obj, const char* name);
// Whatever float() accepts of numbers: float, int, bool, __float__, __index__.
// A str is refused.
double to_f64(py::handle obj, const char* name);
// A bool only (an int is refused).
bool to_bool(py::handle obj, const char* name);
// An int or an object with __index__; a float is a TypeError, a value outside the
// range an OverflowError "out of range: argument 'i': -1 is below 0".
std::uint64_t to_u64(py::handle obj, const char* name);
std::uint32_t to_u32(py::handle obj, const char* name);
std::int64_t to_i64(py::handle obj, const char* name);
// A bytes object only (bytearray and memoryview are refused).
std::vector<std::uint8_t> to_bytes(py::handle obj, const char* name);
// A dict (a subclass passes).
py::dict to_dict(py::handle obj, const char* name);
// A dict whose keys and values are all str, as pairs in the dict's order.
std::vector<std::pair<std::string, std::string>> to_str_map(py::handle obj, const char* name);

// None -> nothing, else the strict converter.
template <class Conv>
auto to_opt(py::handle obj, const char* name, Conv conv) -> std::optional<decltype(conv(obj, name))> {
    if (obj.is_none()) return std::nullopt;
    return conv(obj, name);
}
inline std::optional<std::string> to_opt_str(py::handle obj, const char* name) { return to_opt(obj, name, to_str); }
inline std::optional<std::string> to_opt_path(py::handle obj, const char* name) { return to_opt(obj, name, to_path); }
inline std::optional<double> to_opt_f64(py::handle obj, const char* name) { return to_opt(obj, name, to_f64); }
inline std::optional<std::uint64_t> to_opt_u64(py::handle obj, const char* name) { return to_opt(obj, name, to_u64); }

// List parameters: any sequence (list, tuple, ...); a lone str is refused with
// "argument '{}': a str is not accepted where a list is expected". `f(item, index)`
// is called for each element in order.
void check_list_arg(py::handle obj, const char* name);
template <class F>
void each_item(py::handle obj, const char* name, F&& f) {
    check_list_arg(obj, name);
    // A tuple snapshot: converting an item may run Python code (__float__) that
    // changes a list while it is being read.
    py::object items = py::reinterpret_steal<py::object>(PySequence_Tuple(obj.ptr()));
    if (!items) throw py::error_already_set();
    const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    for (Py_ssize_t k = 0; k < n; ++k) f(py::handle(PyTuple_GET_ITEM(items.ptr(), k)), static_cast<std::size_t>(k));
}
std::vector<std::string> to_str_list(py::handle obj, const char* name);
// A one-dimensional buffer of native doubles (a float64 numpy array, array('d')) is
// copied straight from its memory, with the values reading it item by item gives;
// anything else is read item by item.
std::vector<double> to_f64_list(py::handle obj, const char* name);
// A sequence of rows, each a sequence of numbers (a str refused at both levels).
std::vector<std::vector<double>> to_f64_rows(py::handle obj, const char* name);

// A tuple (not a list) of exactly N numbers; another length is ValueError
// "expected tuple of length {}, but got tuple of length {}".
std::array<double, 2> to_f64_pair(py::handle obj, const char* name);
std::array<double, 3> to_f64_triple(py::handle obj, const char* name);
// A sequence of such tuples.
std::vector<std::array<double, 3>> to_f64_triples(py::handle obj, const char* name);

// ---------------------------------------------------------------------------------
// Results. pybind11/stl.h is not used anywhere (mixing it into some files and not
// others breaks the one-definition rule of its casters): results are built as
// explicit py::list / py::tuple / py::dict values, which are always new objects.

// A str, or None for nothing.
py::object opt_str_object(const std::optional<std::string>& text);

// Long lists go to Python built directly: one PyList_New (or PyTuple_New) of the final
// size, each item made by the C API (PyFloat_FromDouble, PyLong_From...) and stored in
// place. No intermediate vector, no per-item pybind11 caster or item accessor. A
// failed allocation throws the pending Python error; the half-filled container is
// released safely (its empty slots are NULL).

// A new float (floating-point T) or int (integral T), as a new reference.
template <class T>
PyObject* number_ref(T value) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "a number (a bool would become an int)");
    PyObject* out = nullptr;
    if constexpr (std::is_floating_point_v<T>)
        out = PyFloat_FromDouble(static_cast<double>(value));
    else if constexpr (std::is_signed_v<T>)
        out = PyLong_FromLongLong(static_cast<long long>(value));
    else
        out = PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
    if (out == nullptr) throw py::error_already_set();
    return out;
}

// A new list of n items; item(k) gives item k as a new reference (PyObject*) or as a
// py::object, which hands its reference over.
template <class F>
py::list list_of(std::size_t n, F&& item) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (list == nullptr) throw py::error_already_set();
    auto out = py::reinterpret_steal<py::list>(list);
    for (std::size_t k = 0; k < n; ++k) {
        PyObject* value = nullptr;
        if constexpr (std::is_convertible_v<decltype(item(k)), PyObject*>)
            value = item(k);
        else
            value = py::object(item(k)).release().ptr();
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), value);
    }
    return out;
}

// A new list of floats or ints, one per value.
template <class T>
py::list number_list(std::span<const T> values) {
    return list_of(values.size(), [&](std::size_t k) { return number_ref(values[k]); });
}

// A new tuple of floats and ints, e.g. number_tuple(x, y, z) or number_tuple(i, j, k).
template <class... T>
py::tuple number_tuple(T... values) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(sizeof...(T)));
    if (tuple == nullptr) throw py::error_already_set();
    auto out = py::reinterpret_steal<py::tuple>(tuple);
    Py_ssize_t k = 0;
    ((PyTuple_SET_ITEM(tuple, k++, number_ref(values))), ...);
    return out;
}

// A new list of floats / of str (curve values and MDs, point columns, node values).
py::list f64_list_object(std::span<const double> values);
py::list str_list_object(const std::vector<std::string>& values);

// ---------------------------------------------------------------------------------
// Representations

// Text inside double quotes; '"', '\\', tab, CR, LF and NUL as backslash escapes,
// other non-printable characters as \u{hex}, printable non-ASCII unchanged.
std::string quoted(std::string_view utf8);

}  // namespace revazuv::py_bind
