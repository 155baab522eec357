// The Python PointColumn and PolygonColumn classes, and the column helpers the point
// and polygon set classes share.
#include "columns.hpp"

#include <fmt/format.h>

#include <utility>

#include "bindings.hpp"
#include "convert.hpp"
#include "toolkit/stats/descriptive.hpp"

namespace revazuv::py_bind {

namespace {

// The operators the columns support. op_method gives the Python method name for error texts, apply
// does the arithmetic on one pair of values.
enum class Op { Add, Sub, Mul, Div };

const char* op_method(Op op) {
    switch (op) {
        case Op::Add: return "__add__";
        case Op::Sub: return "__sub__";
        case Op::Mul: return "__mul__";
        case Op::Div: return "__truediv__";
    }
    // Not reached for the four enumerators; it gives the function a return value on every path.
    return "__add__";
}

// Plain floating-point arithmetic: dividing by zero raises no ZeroDivisionError, so a column of
// 1.0 and 0.0 divided by 0 becomes inf and nan.
double apply(Op op, double a, double b) {
    switch (op) {
        case Op::Add: return a + b;
        case Op::Sub: return a - b;
        case Op::Mul: return a * b;
        case Op::Div: return a / b;
    }
    return a + b;
}

// The value as a float when Python's float conversion takes it without parsing text
// (float, int, bool, __float__, __index__); none when it is not a number. An
// OverflowError (an int too large for a float) propagates as Python's own.
std::optional<double> as_number(py::handle obj) {
    // Short cut for exact floats; a float subclass takes the general conversion below.
    if (PyFloat_CheckExact(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
    // Declined before the conversion, since a str subclass could define __float__ and would
    // otherwise pass as a number.
    if (PyUnicode_Check(obj.ptr())) return std::nullopt;
    const double v = PyFloat_AsDouble(obj.ptr());
    // -1.0 is both an ordinary value and the error signal, so only a pending exception tells them
    // apart.
    if (v == -1.0 && PyErr_Occurred()) {
        // Only a TypeError means "not a number"; whatever else a __float__ method raises goes on
        // to the caller.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        // The error must not stay pending, because the caller goes on to try the object as
        // something else.
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

// A copy of the values of a PointColumn or PolygonColumn; none for anything else.
std::optional<std::vector<double>> column_values(py::handle obj) {
    if (py::isinstance<PyPointColumn>(obj)) {
        const auto& c = obj.cast<const PyPointColumn&>();
        auto guard = borrow_self(c.flag);
        // The returned copy is built before the guard is destroyed, so the values are read under
        // the borrow.
        return c.values;
    }
    if (py::isinstance<PyPolygonColumn>(obj)) {
        const auto& c = obj.cast<const PyPolygonColumn&>();
        auto guard = borrow_self(c.flag);
        return c.values;
    }
    return std::nullopt;
}

// Wraps a result in the class and under the name of the column whose method ran. A polygon result
// gets no total, since the old one need not fit the new values; calling it is therefore a
// TypeError.
template <class Col>
py::object make_like(const Col& self, std::vector<double> values) {
    if constexpr (std::is_same_v<Col, PyPointColumn>)
        return make_point_column(self.name, std::move(values));
    else
        return make_polygon_column(self.name, std::move(values), std::nullopt);
}

// `column op right`: a number applies to every value, a column of either class
// position by position.
template <class Col>
py::object column_op(const Col& self, py::handle right, Op op, const char* cls) {
    // A shared borrow, so `c + c` works: column_values takes a second shared borrow of the same
    // flag.
    auto guard = borrow_self(self.flag);
    const std::vector<double>& v = self.values;
    std::vector<double> out(v.size());
    if (const auto r = as_number(right)) {
        for (std::size_t k = 0; k < v.size(); ++k) out[k] = apply(op, v[k], *r);
        return make_like(self, std::move(out));
    }
    if (const auto rv = column_values(right)) {
        // Checked before the loop, which indexes both vectors by the positions of the left one.
        if (rv->size() != v.size())
            raise_error(PyExc_ValueError, fmt::format("{}.{}: columns have different lengths ({} vs {})", cls,
                                                      op_method(op), v.size(), rv->size()));
        for (std::size_t k = 0; k < v.size(); ++k) out[k] = apply(op, v[k], (*rv)[k]);
        return make_like(self, std::move(out));
    }
    // Raised here instead of returning NotImplemented, so Python does not go on to try a reflected
    // method of the right operand.
    raise_error(PyExc_TypeError, fmt::format("{}.{}: operands must be a scalar or a column from the same container",
                                             cls, op_method(op)));
}

// `left op column` after the left operand declined: a number applies to every value;
// anything else is declined in turn, so Python raises its own TypeError.
template <class Col>
py::object column_rop(const Col& self, py::handle left, Op op) {
    auto guard = borrow_self(self.flag);
    const auto x = as_number(left);
    if (!x) return not_implemented();
    std::vector<double> out(self.values.size());
    // The number stays on the left, which matters for subtraction: 10 - [1, 4] gives [9, 6].
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = apply(op, *x, self.values[k]);
    return make_like(self, std::move(out));
}

// Registers the methods both column classes share. The lambdas keep `name` as a bare pointer, so
// it has to outlive the module's functions; both callers pass a string literal.
template <class Col>
void bind_common(py::class_<Col>& cls, const char* name) {
    cls.def(
        "values",
        [](const Col& c) {
            auto guard = borrow_self(c.flag);
            // A new list on each call: editing it in Python leaves the column unchanged.
            return f64_list_object(c.values);
        },
        sig("(self) -> list[float]", "The column values as a list of floats."));
    cls.def(
        "stats",
        [](const Col& c) {
            Stats s;
            {
                // The inner block ends the borrow before wrap_stats creates the Python object; s
                // holds the finished result by then.
                auto guard = borrow_self(c.flag);
                s = Stats::of(c.values);
            }
            return wrap_stats(std::move(s));
        },
        sig("(self) -> Stats", "Summary statistics of the column (NaN left out)."));
    cls.def(
        "__len__",
        [](const Col& c) {
            auto guard = borrow_self(c.flag);
            return c.values.size();
        },
        sig("(self) -> int", "The number of values."));
    cls.def(
        "__repr__",
        [name](const Col& c) {
            auto guard = borrow_self(c.flag);
            return fmt::format("{}(name='{}', len={})", name, c.name, c.values.size());
        },
        sig("(self) -> str", "The column name and length as text."));
    const std::pair<const char*, Op> forward[] = {
        {"__add__", Op::Add}, {"__sub__", Op::Sub}, {"__mul__", Op::Mul}, {"__truediv__", Op::Div}};
    // The lambda copies op and name, because the table and the loop variables are gone by the time
    // Python calls the method.
    for (const auto& [method, op] : forward)
        cls.def(
            method, [op, name](const Col& c, py::handle other) { return column_op(c, other, op, name); },
            sig((std::string("(self, other: float | ") + name + ") -> " + name).c_str(),
                "The operator applied element-wise with a number or another column of the same\n"
                "length.",
                {{"other", "A number or a column of the same length."}}));
    // Python gets here for `5 - column` once the number's own __sub__ has declined the column.
    const std::pair<const char*, Op> reflected[] = {
        {"__radd__", Op::Add}, {"__rsub__", Op::Sub}, {"__rmul__", Op::Mul}};
    for (const auto& [method, op] : reflected)
        cls.def(
            method, [op](const Col& c, py::handle other) { return column_rop(c, other, op); },
            sig((std::string("(self, other: float) -> ") + name).c_str(),
                "The reflected operator (number on the left), element-wise.", {{"other", "A number."}}));
}

}  // namespace

// Moving c into the new Python object starts it unborrowed, as a moved BorrowFlag does not carry
// its state along.
py::object make_point_column(std::string name, std::vector<double> values) {
    PyPointColumn c;
    c.name = std::move(name);
    c.values = std::move(values);
    return py::cast(std::move(c));
}

// A total makes the column callable; with none, __call__ raises TypeError.
py::object make_polygon_column(std::string name, std::vector<double> values, std::optional<double> total) {
    PyPolygonColumn c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.total = total;
    return py::cast(std::move(c));
}

namespace points {

// Takes and returns the vector by value, so a caller that moves its values in gets them back
// without a copy.
std::vector<double> same_len(std::vector<double> values, std::size_t n, std::string_view context) {
    if (values.size() != n)
        raise_error(PyExc_ValueError, fmt::format("{}: column has {} rows, expected {}", context, values.size(), n));
    return values;
}

// Tries a column first, then a sequence, then a single number. With n = 3, 2.5 gives [2.5, 2.5,
// 2.5], [1, 2] is a ValueError for its length, and [1, 'a'] is a TypeError.
std::vector<double> extract_numeric_column(py::handle value, std::size_t n, std::string_view context) {
    if (auto col = column_values(value)) return same_len(std::move(*col), n, context);
    // A str or a plain dict goes to the scalar branch instead, is declined there and ends in the
    // TypeError at the bottom.
    if (!PyUnicode_Check(value.ptr()) && PySequence_Check(value.ptr()) && !PyDict_Check(value.ptr())) {
        // A tuple snapshot: a number's __float__ may change a list while it is read.
        py::object snapshot = py::reinterpret_steal<py::object>(PySequence_Tuple(value.ptr()));
        // Building the tuple can run Python iteration code, whose exception is passed on as it is.
        if (!snapshot) throw py::error_already_set();
        const Py_ssize_t len = PyTuple_GET_SIZE(snapshot.ptr());
        std::vector<double> out;
        out.reserve(static_cast<std::size_t>(len));
        // The first item that is no number ends the loop and discards what was read. The length is
        // compared only when all items are numbers, so a bad item is reported before a wrong
        // length.
        bool numeric = true;
        for (Py_ssize_t k = 0; k < len && numeric; ++k) {
            if (const auto v = as_number(PyTuple_GET_ITEM(snapshot.ptr(), k)))
                out.push_back(*v);
            else
                numeric = false;
        }
        if (numeric) return same_len(std::move(out), n, context);
    } else if (const auto v = as_number(value)) {
        return std::vector<double>(n, *v);
    }
    raise_error(PyExc_TypeError,
                fmt::format("{}: expected a numeric column, a same-length list[float], or a scalar", context));
}

// The exact name goes first, so two stored names that normalize alike can each still be reached.
// Otherwise a request for " Net-Pay " finds a column stored as "NET PAY", both being "net_pay".
// The pointer refers into `columns` and is good only while that entry stays in place.
const std::vector<double>* find_column(const AttrColumns& columns, std::string_view requested) {
    if (auto it = columns.find(std::string(requested)); it != columns.end()) return &it->second;
    const std::string want = normalized(requested);
    for (const auto& [stored, values] : columns)
        if (normalized(stored) == want) return &values;
    return nullptr;
}

}  // namespace points

void bind_point_column(py::module_& m) {
    // No constructor is bound, so Python code gets these objects from the library alone, and
    // is_final refuses subclasses.
    py::class_<PyPointColumn> cls(m, "PointColumn", py::is_final(),
                                  "A detached copy of one named numeric column of a PointSet (`points.x`,\n"
                                  "`points.porosity`), with element-wise arithmetic against numbers and columns\n"
                                  "of the same length; assign it back with `points.name = column`.");
    bind_common(cls, "PointColumn");
}

void bind_polygon_column(py::module_& m) {
    py::class_<PyPolygonColumn> cls(m, "PolygonColumn", py::is_final(),
                                    "A detached copy of one named numeric column of a PolygonSet (`polygons.area`,\n"
                                    "an attribute column), with element-wise arithmetic against numbers and columns\n"
                                    "of the same length.");
    bind_common(cls, "PolygonColumn");
    // Bound for every PolygonColumn, with the stored total deciding whether a call succeeds. It
    // accepts any arguments so that a wrong call gets the message below, naming the column,
    // instead of pybind11's generic signature error.
    cls.def(
        "__call__",
        [](const PyPolygonColumn& c, const py::args& args, const py::kwargs& kwargs) {
            auto guard = borrow_self(c.flag);
            // Comes before the test for a total, so a call with arguments reports the arguments
            // even on a column without one.
            if (!args.empty() || !kwargs.empty())
                raise_error(PyExc_TypeError, fmt::format("PolygonColumn '{}' takes no arguments ({} given)", c.name,
                                                         args.size() + kwargs.size()));
            if (!c.total)
                raise_error(
                    PyExc_TypeError,
                    fmt::format("PolygonColumn '{}' is not callable; use .values() or assign it as an attribute",
                                c.name));
            return *c.total;
        },
        sig("(self) -> float",
            "polygons.area(): the column's total (the total area); TypeError for a column\n"
            "without one or when given arguments."));
}

}  // namespace revazuv::py_bind
