/*
 * Reads Python arguments into C++ values, builds Python results and turns C++ failures into Python
 * exceptions. The public readers put the argument name, and for list items the position, into a
 * Where and pass it to a shared inner reader, so a single value and a list item follow the same
 * conversion and message form. A failure sets the Python error and throws error_already_set in one
 * go; library exceptions that leave a bound function are mapped by the translator registered here.
 * Warnings and library error texts pass through printable first, which escapes control characters
 * and broken bytes.
 */
#include "convert.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <new>

#include "core/topology/geometry_inference.hpp"
#include "io/point_data.hpp"

namespace revazuv::py_bind {

// ---------------------------------------------------------------------------------
// Errors

py::handle panic_exception() {
    // Created on the first call and kept from then on: a second creation would be a different
    // class, which an except clause naming the first would not catch. This storage also avoids the
    // deadlock that a plain function-local static can cause with the interpreter lock.
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] {
            // The base is BaseException, so `except Exception` lets it pass.
            PyObject* t =
                PyErr_NewExceptionWithDoc("revazuv.PanicException", "An internal invariant of the library was broken.",
                                          PyExc_BaseException, nullptr);
            if (!t) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(t);
        })
        .get_stored();
}

void raise_panic(const char* message) {
    PyErr_SetString(panic_exception().ptr(), message);
    throw py::error_already_set();
}

namespace {
// The whole text, not what(): a NUL inside it must not end the message.
void set_value_error(const std::string& text) { PyErr_SetString(PyExc_ValueError, printable(text).c_str()); }
}  // namespace

// Creates the panic type up front, so a failure to make it appears here and not while another
// exception is being translated.
void install_translators() {
    (void)panic_exception();
    // An exception type without a handler here leaves the lambda again, and pybind11 offers it to
    // the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const GeoError& e) {
            set_value_error(e.text());
        } catch (const AlgoError& e) {
            set_value_error(e.text());
        } catch (const InternalError& e) {
            PyErr_SetString(panic_exception().ptr(), e.what());
        } catch (const std::bad_alloc&) {
            PyErr_SetNone(PyExc_MemoryError);
        }
    });
}

// PyErr_SetString reads the message as UTF-8 and stops at the first NUL.
void raise_error(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Sets the error and at once moves it into the returned object, whose constructor takes over
// whatever is pending. Nothing stays pending afterwards, so the caller may throw the object or
// just read it.
py::error_already_set to_pyerr(const GeoError& error) {
    set_value_error(error.text());
    return py::error_already_set();
}

py::error_already_set to_pyerr(const AlgoError& error) {
    set_value_error(error.text());
    return py::error_already_set();
}

// Gives the form "ValueError: unit must be a non-empty, trimmed string", with the bare class name
// and no module.
std::string error_text(const py::error_already_set& error) {
    const std::string type = py::str(error.type().attr("__name__"));
    const std::string message = py::str(error.value());
    return type + ": " + message;
}

// Py_NotImplemented is a shared singleton, so the new object takes its own reference to it.
py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

// ---------------------------------------------------------------------------------
// Warnings

namespace {

// Python's warning filters apply: under the filter "error" the call raises, and that exception
// leaves this function as error_already_set.
void warn(PyObject* category, std::string_view message) {
    py::module_ warnings = py::module_::import("warnings");
    const std::string text = printable(message);
    // Stack level 1 is the innermost Python frame: the caller of the bound function,
    // whose line the warning then names.
    warnings.attr("warn")(py::str(text.data(), text.size()), py::handle(category), 1);
}

}  // namespace

void user_warning(std::string_view message) { warn(PyExc_UserWarning, message); }
void deprecation_warning(std::string_view message) { warn(PyExc_DeprecationWarning, message); }

// ---------------------------------------------------------------------------------
// Words

Unit parse_unit(std::string_view text) {
    // Surrounding blanks are refused, not stripped, while case is ignored: "FT" gives Feet, " ft"
    // a ValueError.
    if (text.empty() || trim(text).size() != text.size())
        raise_error(PyExc_ValueError, "unit must be a non-empty, trimmed string");
    const std::string word = to_ascii_lower(text);
    if (word == "m" || word == "metre" || word == "meter" || word == "metres" || word == "meters") return Unit::Metres;
    if (word == "ft" || word == "feet" || word == "foot") return Unit::Feet;
    // The message shows the lower-cased word, so "KM" is reported as 'km'.
    raise_error(PyExc_ValueError, fmt::format("unknown unit '{}' (expected 'ft' or 'm')", word));
}

GridMethod parse_grid_method(std::string_view text) {
    // Normalizing first lets "Min-Curvature" match "min_curvature".
    const std::string word = point_data::normalize_attr_name(text);
    // The namespace is spelled out because the bare name would find this function itself.
    if (auto method = revazuv::parse_grid_method(word)) return *method;
    raise_error(PyExc_TypeError,
                fmt::format("unknown grid method '{}' (expected 'nearest', 'idw', or 'min_curvature')", word));
}

// The part after the last slash, trimmed: "wells/north/ A-1 " gives "A-1". A key without a slash
// is used whole, and one that ends in a slash gives an empty string.
std::string leaf_name(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    const std::string_view leaf = slash == std::string_view::npos ? key : key.substr(slash + 1);
    return std::string(trim(leaf));
}

// ---------------------------------------------------------------------------------
// Argument conversion

namespace {

// Where a value came from: an argument, optionally one item of it.
struct Where {
    // May be null, in which case messages carry only the item number, or no prefix at all.
    const char* name;
    std::size_t item = 0;
    bool has_item = false;
};

// For name "xs" and item 2 this gives "argument 'xs': item 2: ". Item numbers start at 0.
std::string prefix(const Where& w) {
    if (w.name == nullptr) return w.has_item ? fmt::format("item {}: ", w.item) : std::string();
    if (w.has_item) return fmt::format("argument '{}': item {}: ", w.name, w.item);
    return fmt::format("argument '{}': ", w.name);
}

std::string type_name(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

[[noreturn]] void mismatch(const Where& w, std::string_view expected, py::handle got) {
    raise_error(PyExc_TypeError, fmt::format("{}expected {}, got {}", prefix(w), expected, type_name(got)));
}

// The pending Python error, a TypeError or OverflowError, re-raised with the
// argument named; any other error propagates unchanged.
[[noreturn]] void rename_pending(const Where& w, std::string_view expected, py::handle got) {
    // Needs a pending Python error, which every caller has just established.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        // Cleared first, because mismatch looks up the type's name through Python calls, and those
        // must not start with an error pending.
        PyErr_Clear();
        mismatch(w, expected, got);
    }
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        // Constructing this object takes the pending error over, which clears it and lets str()
        // run on its value.
        py::error_already_set e;
        raise_error(PyExc_OverflowError, prefix(w) + std::string(py::str(e.value())));
    }
    throw py::error_already_set();
}

// The view points at UTF-8 text held by the str object, so it lasts only as long as that object. A
// str with a lone surrogate has no UTF-8 form, and its UnicodeEncodeError is passed on.
std::string_view str_view_at(py::handle obj, const Where& w) {
    if (!PyUnicode_Check(obj.ptr())) mismatch(w, "str", obj);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return {data, static_cast<std::size_t>(size)};
}

double f64_at(py::handle obj, const Where& w) {
    if (PyFloat_CheckExact(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
    const double v = PyFloat_AsDouble(obj.ptr());
    // A result of -1.0 is an error only when an exception is pending as well.
    if (v == -1.0 && PyErr_Occurred()) rename_pending(w, "float", obj);
    return v;
}

// An integer outside what the parameter takes is Python's OverflowError, the error of
// every int conversion that does not fit, with a text that names the argument and the
// bound: "out of range: argument 'ncol': -1 is below 0".
[[noreturn]] void int_out_of_range(const Where& w, py::handle index, std::string_view low, std::string_view high) {
    // The conversion's own overflow error is dropped, so that the comparison with 0 can run and
    // show which bound was crossed.
    PyErr_Clear();
    const py::int_ zero(0);
    const int negative = PyObject_RichCompareBool(index.ptr(), zero.ptr(), Py_LT);
    if (negative < 0) throw py::error_already_set();
    raise_error(PyExc_OverflowError, fmt::format("out of range: {}{} is {} {}", prefix(w), std::string(py::str(index)),
                                                 negative ? "below" : "above", negative ? low : high));
}

// The pending error of an integer conversion: an overflow is out of range, anything
// else as rename_pending.
[[noreturn]] void int_pending(const Where& w, py::handle obj, py::handle index, std::string_view low,
                              std::string_view high) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) int_out_of_range(w, index, low, high);
    rename_pending(w, "int", obj);
}

std::uint64_t u64_at(py::handle obj, const Where& w) {
    // Accepts int, bool and objects with __index__, but not a float: 2.0 is a TypeError, not a
    // silent truncation.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) rename_pending(w, "int", obj);
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.ptr());
    // The largest 64-bit value doubles as the error signal, so 18446744073709551615 itself passes
    // when nothing is pending. A negative number overflows too and is reported as below 0.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        int_pending(w, obj, index, "0", "18446744073709551615");
    return static_cast<std::uint64_t>(v);
}

std::int64_t i64_at(py::handle obj, const Where& w) {
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) rename_pending(w, "int", obj);
    const long long v = PyLong_AsLongLong(index.ptr());
    if (v == -1 && PyErr_Occurred()) int_pending(w, obj, index, "-9223372036854775808", "9223372036854775807");
    return static_cast<std::int64_t>(v);
}

template <std::size_t N>
std::array<double, N> f64_tuple_at(py::handle obj, const Where& w) {
    // Only a real tuple will do; a list of the right length is still a TypeError.
    if (!PyTuple_Check(obj.ptr())) mismatch(w, "tuple", obj);
    const Py_ssize_t n = PyTuple_GET_SIZE(obj.ptr());
    if (n != static_cast<Py_ssize_t>(N))
        raise_error(PyExc_ValueError, fmt::format("expected tuple of length {}, but got tuple of length {}", N, n));
    std::array<double, N> out{};
    // A bad component is reported under the argument or list item that holds the tuple, without
    // its place inside the tuple.
    for (std::size_t k = 0; k < N; ++k) out[k] = f64_at(PyTuple_GET_ITEM(obj.ptr(), k), w);
    return out;
}

}  // namespace

void raise_arg_type(py::handle obj, const char* name, std::string_view expected) { mismatch({name}, expected, obj); }

std::string to_str(py::handle obj, const char* name) { return std::string(str_view_at(obj, {name})); }
// Nothing is copied: obj must stay alive while the view is in use, whereas to_str returns its own
// string.
std::string_view str_view(py::handle obj, const char* name) { return str_view_at(obj, {name}); }
double to_f64(py::handle obj, const char* name) { return f64_at(obj, {name}); }

bool to_bool(py::handle obj, const char* name) {
    // Strict on purpose of type: 0, 1 and a numpy bool are refused, not tested for truth.
    if (!PyBool_Check(obj.ptr())) mismatch({name}, "bool", obj);
    return obj.ptr() == Py_True;
}

std::uint64_t to_u64(py::handle obj, const char* name) { return u64_at(obj, {name}); }

// Reads 64 bits and then narrows. 4294967296 is caught by the test here; a negative number, or one
// too large for 64 bits, has already failed in u64_at with that reader's bounds.
std::uint32_t to_u32(py::handle obj, const char* name) {
    const std::uint64_t v = u64_at(obj, {name});
    if (v > std::numeric_limits<std::uint32_t>::max())
        raise_error(PyExc_OverflowError, fmt::format("out of range: {}{} is above 4294967295", prefix({name}), v));
    return static_cast<std::uint32_t>(v);
}

std::string to_path(py::handle obj, const char* name) {
    if (!PyUnicode_Check(obj.ptr())) mismatch({name}, "str", obj);
    // The bytes os.fsencode gives: the file-system encoding with surrogate escapes, so
    // every name os.listdir returns (valid UTF-8 or not) reaches the file it names.
    const py::object encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(obj.ptr()));
    if (!encoded) throw py::error_already_set();
    // Built with the explicit size, so that a NUL inside the bytes is kept for the check below to
    // find.
    std::string out(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    // The system would take the path only up to the NUL: refused as Python's own calls do.
    if (out.find('\0') != std::string::npos) raise_error(PyExc_ValueError, "embedded null byte");
    return out;
}

std::int64_t to_i64(py::handle obj, const char* name) { return i64_at(obj, {name}); }

// Copies the data out, so the result does not depend on the Python object. A bytearray is refused.
std::vector<std::uint8_t> to_bytes(py::handle obj, const char* name) {
    if (!PyBytes_Check(obj.ptr())) mismatch({name}, "bytes", obj);
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(obj.ptr()));
    return {data, data + PyBytes_GET_SIZE(obj.ptr())};
}

py::dict to_dict(py::handle obj, const char* name) {
    if (!PyDict_Check(obj.ptr())) mismatch({name}, "dict", obj);
    // A new reference to the caller's own dict, not a copy: changes made through it are visible to
    // the caller.
    return py::reinterpret_borrow<py::dict>(obj);
}

std::vector<std::pair<std::string, std::string>> to_str_map(py::handle obj, const char* name) {
    if (!PyDict_Check(obj.ptr())) mismatch({name}, "dict of str to str", obj);
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(static_cast<std::size_t>(PyDict_Size(obj.ptr())));
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    // PyDict_Next lends its keys and values and needs the dict to keep its size during the loop,
    // so the body must not run code that could change it. The pairs come out in insertion order.
    while (PyDict_Next(obj.ptr(), &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) mismatch({name}, "dict of str to str, a key", key);
        if (!PyUnicode_Check(value)) mismatch({name}, "dict of str to str, a value", value);
        out.emplace_back(str_view_at(key, {name}), str_view_at(value, {name}));
    }
    return out;
}

void check_list_arg(py::handle obj, const char* name) {
    // A str is itself a sequence, and "abc" would otherwise be read as three items.
    if (PyUnicode_Check(obj.ptr()))
        raise_error(PyExc_TypeError, prefix({name}) + "a str is not accepted where a list is expected");
    // Sets and generators fail the sequence test, so they are refused as well.
    if (!PySequence_Check(obj.ptr()) || PyDict_Check(obj.ptr())) mismatch({name}, "a sequence", obj);
}

std::vector<std::string> to_str_list(py::handle obj, const char* name) {
    std::vector<std::string> out;
    each_item(obj, name, [&](py::handle item, std::size_t k) { out.emplace_back(str_view_at(item, {name, k, true})); });
    return out;
}

namespace {

// A one-dimensional buffer of native doubles (a float64 numpy array, array('d')) copied
// straight from its memory: the values reading it item by item gives. Nothing for any
// other object.
std::optional<std::vector<double>> f64_buffer(py::handle obj) {
    if (!PyObject_CheckBuffer(obj.ptr())) return std::nullopt;
    Py_buffer view;
    // Asks for shape, strides and format, and accepts read-only memory. An exporter that cannot
    // provide this is no error: the caller falls back to reading items.
    if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::optional<std::vector<double>> out;
    // Other layouts, such as float32, swapped byte order or two dimensions, do not match and are
    // left to the item-by-item path.
    const bool doubles = view.ndim == 1 && view.itemsize == sizeof(double) && view.format != nullptr &&
                         std::string_view(view.format) == "d";
    if (doubles) {
        const auto n = static_cast<std::size_t>(view.shape[0]);
        // The distance in bytes between neighbours. A numpy slice a[::2] has 16, and a[::-1] has
        // -8 with buf at its first logical element, so the signed multiplication below covers
        // both.
        const Py_ssize_t stride = view.strides[0];
        const auto* base = static_cast<const char*>(view.buf);
        out.emplace(n);
        if (stride == static_cast<Py_ssize_t>(sizeof(double))) {
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for a size of 0.
            if (n != 0) std::memcpy(out->data(), base, n * sizeof(double));
        } else {
            for (std::size_t k = 0; k < n; ++k)
                std::memcpy(&(*out)[k], base + static_cast<Py_ssize_t>(k) * stride, sizeof(double));
        }
    }
    // The values are copied by now, so handing the buffer back leaves the result intact.
    PyBuffer_Release(&view);
    return out;
}

}  // namespace

std::vector<double> to_f64_list(py::handle obj, const char* name) {
    // The buffer path spares making a Python float for each value; everything else is read item by
    // item with its position in the error text.
    if (auto direct = f64_buffer(obj)) return std::move(*direct);
    std::vector<double> out;
    each_item(obj, name, [&](py::handle item, std::size_t k) { out.push_back(f64_at(item, {name, k, true})); });
    return out;
}

// Rows may differ in length, since nothing here compares them. The item number in an error is that
// of the row, not of the column.
std::vector<std::vector<double>> to_f64_rows(py::handle obj, const char* name) {
    std::vector<std::vector<double>> out;
    each_item(obj, name, [&](py::handle row, std::size_t k) {
        const Where w{name, k, true};
        if (PyUnicode_Check(row.ptr()))
            raise_error(PyExc_TypeError, prefix(w) + "a str is not accepted where a list is expected");
        if (!PySequence_Check(row.ptr()) || PyDict_Check(row.ptr())) mismatch(w, "a sequence", row);
        // Reads from a tuple snapshot, as converting a value can run a __float__ method that
        // changes the row.
        py::object items = py::reinterpret_steal<py::object>(PySequence_Tuple(row.ptr()));
        if (!items) throw py::error_already_set();
        const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
        std::vector<double> values(static_cast<std::size_t>(n));
        for (Py_ssize_t c = 0; c < n; ++c)
            values[static_cast<std::size_t>(c)] = f64_at(PyTuple_GET_ITEM(items.ptr(), c), w);
        out.push_back(std::move(values));
    });
    return out;
}

std::array<double, 2> to_f64_pair(py::handle obj, const char* name) { return f64_tuple_at<2>(obj, {name}); }
std::array<double, 3> to_f64_triple(py::handle obj, const char* name) { return f64_tuple_at<3>(obj, {name}); }

std::vector<std::array<double, 3>> to_f64_triples(py::handle obj, const char* name) {
    std::vector<std::array<double, 3>> out;
    each_item(obj, name, [&](py::handle item, std::size_t k) {
        out.push_back(f64_tuple_at<3>(item, {name, k, true}));
    });
    return out;
}

// ---------------------------------------------------------------------------------
// Results

py::object opt_str_object(const std::optional<std::string>& text) {
    // An absent text becomes None, while an empty one stays an empty str.
    if (!text) return py::none();
    return py::str(*text);
}

py::list f64_list_object(std::span<const double> values) { return number_list(values); }

py::list str_list_object(const std::vector<std::string>& values) {
    return list_of(values.size(), [&](std::size_t k) { return py::str(values[k]); });
}

// ---------------------------------------------------------------------------------
// Representations

namespace {

// Decodes one code point of UTF-8 at s[k], advancing k; U+FFFD for a bad byte.
char32_t next_code_point(std::string_view s, std::size_t& k) {
    const auto b0 = static_cast<unsigned char>(s[k]);
    if (b0 < 0x80) {
        ++k;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    // The lead byte gives the length and the first bits. For C3 A9 the length is 2 and cp starts
    // at 3; the loop then forms (3 << 6) | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    }
    // A stray continuation byte, a lead byte that fits no pattern, or a sequence cut off by the
    // end of the text. One byte is consumed even so, which keeps the callers' loops moving.
    if (len == 0 || k + len > s.size()) {
        ++k;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[k + i]);
        if ((b & 0xC0) != 0x80) {
            // Steps over the lead byte only, so the byte that broke the sequence is decoded afresh
            // on the next call.
            ++k;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    k += len;
    return cp;
}

}  // namespace

// Makes text fit for a message: valid characters stay, while controls and broken bytes become \x
// escapes, a newline for instance \x0a. Backslashes are left alone, so the result cannot be turned
// back into the input with certainty.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        const std::size_t start = k;
        const char32_t cp = next_code_point(text, k);
        const std::string_view seq = text.substr(start, k - start);
        if (!is_valid_utf8(seq)) {
            // Not UTF-8 text: the first byte is escaped, the next one starts afresh.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[start]));
            // The decoder may already have gone past a whole sequence that has the right shape but
            // is not valid. ED A0 80, an encoded surrogate, thus comes out as \xed\xa0\x80, one
            // byte per round.
            k = start + 1;
        } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(cp));  // C0, DEL, C1 controls
        } else {
            out += seq;
        }
    }
    return out;
}

// Puts the text in double quotes and escapes what would break them or not show. Unlike printable
// it escapes backslashes, and it writes a bad byte as the replacement character.
std::string quoted(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    std::size_t k = 0;
    while (k < utf8.size()) {
        const std::size_t start = k;
        const char32_t cp = next_code_point(utf8, k);
        // Each `continue` goes on with the enclosing while loop, so the characters escaped here
        // skip the printable test below.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        const bool printable = cp < 0x80 ? (cp >= 0x20 && cp < 0x7F) : Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(cp));
        // U+FFFD reaches this point in two ways. A bad byte consumed on its own is replaced by the
        // three bytes EF BF BD, while a genuine U+FFFD in the text is those three bytes already
        // and is copied like any other character.
        if (!printable)
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else if (cp == 0xFFFD && !(k - start == 3 && utf8.substr(start, 3) == "\xEF\xBF\xBD"))
            out += "\xEF\xBF\xBD";
        else
            out.append(utf8.substr(start, k - start));
    }
    out += '"';
    return out;
}

}  // namespace revazuv::py_bind
