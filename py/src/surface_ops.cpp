// Surface algebra (node-wise functions, scalars, two-surface operations, the four
// arithmetic operators and lane assignment through attribute syntax) and surface
// analysis (statistics, sampling, resampling, filters, thickness and volumetrics).
// Every result is a new owned, unnamed Surface; no operand and no project changes,
// except the receiver of a lane assignment, which detaches first.
#include <fmt/format.h>

#include "convert.hpp"
#include "surface_members.hpp"
#include "core/surface/grid_method.hpp"
#include "surface_handle.hpp"

namespace revazuv::py_bind {

namespace {

// nullopt is the absent name, so a result starts without one even when its operand had one. s is
// taken by value and moved on, which lets callers pass a temporary straight through.
py::object unnamed(Surface s) { return new_surface_object(std::move(s), std::nullopt); }

// A method of one surface: receiver borrowed shared, resolved, `op` run on it.
template <class Op>
py::object unary(const PySurface& self, Op op) {
    // The guard must be a named local: a temporary would end at the semicolon, and op would then
    // run on a receiver that is no longer borrowed.
    auto guard = borrow_self(self.flag);
    return unnamed(with_surface(self.backing, op));
}

// A two-surface method: receiver, then `other` (a Surface) borrowed shared; both
// resolved, receiver first.
template <class Op>
py::object binary(const PySurface& self, py::handle other, const char* name, Op op) {
    // The receiver comes first, so a failure to borrow it is reported before anything is said
    // about the other operand. Both borrows are shared, so one object may stand on both sides, as
    // in s.plus(s).
    auto guard = borrow_self(self.flag);
    // rhs has to live until with_surfaces returns, because the second backing is reached through
    // its surface pointer.
    const SurfaceOperand rhs = surface_operand(other, name);
    return unnamed(with_surfaces(self.backing, rhs.surface->backing, op));
}

// What Python's float() makes of a number operand, or nothing (no error left set).
std::optional<double> as_float(py::handle obj) {
    // An exact float is read directly, with no conversion that could run Python code or set an
    // error.
    if (PyFloat_CheckExact(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
    // float() would parse text, but here a str is not a number: s + "1.5" does not add 1.5. The
    // check also covers subclasses of str, even one that defines __float__.
    if (PyUnicode_Check(obj.ptr())) return std::nullopt;
    // Takes float subclasses and objects with __float__, so int and bool count as numbers: s +
    // True adds 1.0.
    const double v = PyFloat_AsDouble(obj.ptr());
    // PyFloat_AsDouble returns -1.0 to signal failure, but -1.0 is also a legal operand. Only a
    // pending exception tells the two apart: s + (-1) has none and goes on to the return below.
    if (v == -1.0 && PyErr_Occurred()) {
        // Left pending, the exception would surface in some later, unrelated Python call. An
        // OverflowError is dropped too, so an int too large for a double, such as 10**400, counts
        // as not a number.
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

// One arithmetic operator: the scalar operation, the two-surface one, and the
// reflected form (float on the left), which is absent for division.
struct Operator {
    // Called on the surface with the number as its argument, so the surface is the left operand.
    Surface (Surface::*scalar)(double) const;
    // Called on the left surface with the right one as argument; the order matters for minus and
    // divided_by.
    Surface (Surface::*surfaces)(const Surface&) const;
    // The surface comes first here although the number stands on the left in Python: for 10 - s,
    // the double is 10.
    Surface (*reflected)(const Surface&, double);  // null: NotImplemented
};

// Handles the Surface on the left. The right operand is tried as a number, then as a Surface. A
// left operand that is not a Surface gives NotImplemented, while a right operand that is neither
// raises.
py::object forward(py::handle left, py::handle right, const Operator& op) {
    const SurfaceOperand lhs = try_surface_operand(left);
    if (lhs.surface == nullptr) return not_implemented();
    // A failed number test leaves no Python error behind, so the Surface test after it starts with
    // a clean error state.
    if (const std::optional<double> v = as_float(right))
        return unnamed(with_surface(lhs.surface->backing, [&](const Surface& s) { return (s.*op.scalar)(*v); }));
    const SurfaceOperand rhs = try_surface_operand(right);
    // Raising ends the expression at once. Returning NotImplemented instead would let Python go on
    // to the right operand's own reflected method.
    if (rhs.surface == nullptr) raise_error(PyExc_TypeError, "Surface operands must be a float or another Surface");
    return unnamed(with_surfaces(lhs.surface->backing, rhs.surface->backing,
                                 [&](const Surface& a, const Surface& b) { return (a.*op.surfaces)(b); }));
}

// `left op right` with the Surface on the right.
py::object reflected(py::handle right, py::handle left, const Operator& op) {
    // Tested before the operands are looked at, because the call at the end goes through this
    // pointer and a null one must not reach it.
    if (op.reflected == nullptr) return not_implemented();
    const SurfaceOperand rhs = try_surface_operand(right);
    if (rhs.surface == nullptr) return not_implemented();
    const std::optional<double> v = as_float(left);
    // Unlike forward, a mismatch on either side gives NotImplemented here, so Python itself raises
    // the TypeError for the expression.
    if (!v) return not_implemented();
    return unnamed(with_surface(rhs.surface->backing, [&](const Surface& s) { return op.reflected(s, *v); }));
}

// v + s equals s + v, so the reflected form reuses add. The lambdas in these tables capture
// nothing, which is what lets them convert to the plain function pointer in Operator.
constexpr Operator kAdd{&Surface::add, &Surface::plus, [](const Surface& s, double v) { return s.add(v); }};
// Subtraction does not commute, so v - s is built as s * -1 + v. For 10 - s, a node of 3 becomes
// -3 and then 7; calling sub here would give -7.
constexpr Operator kSub{&Surface::sub, &Surface::minus, [](const Surface& s, double v) { return s.mul(-1.0).add(v); }};
constexpr Operator kMul{&Surface::mul, &Surface::times, [](const Surface& s, double v) { return s.mul(v); }};
// The null entry goes together with the null rname passed in def_surface_algebra; a reflected
// division would need both filled in.
constexpr Operator kDiv{&Surface::div, &Surface::divided_by, nullptr};

// Binds one operator from its table entry. Both lambdas copy op, because Python calls them long
// after this function has returned.
void def_operator(py::class_<PySurface>& cls, const char* name, const char* rname, const Operator& op) {
    // self is a plain handle, so pybind11 lets any object through and forward decides what a
    // mismatch yields, instead of the argument conversion failing first.
    cls.def(
        name, [op](py::handle self, py::handle other) { return forward(self, other, op); },
        sig("(self, other: Surface | float) -> Surface",
            "The operator applied node-wise with a surface on the same lattice or a number,\n"
            "as a new unnamed Surface; NotImplemented for another type.",
            {{"other", "A Surface on the same lattice, or a number."}}));
    // With a null rname no reflected method is bound, so for a number on the left Python finds
    // nothing to call from here.
    if (rname != nullptr)
        cls.def(
            rname, [op](py::handle self, py::handle other) { return reflected(self, other, op); },
            sig("(self, other: float) -> Surface",
                "The reflected operator (number on the left), as a new unnamed Surface.", {{"other", "A number."}}));
}

}  // namespace

// Binds the methods that share a shape from tables of member pointers, and those with number
// arguments one by one. A new function without arguments needs only a row in the first table,
// since its docstring is made from the row's name.
void def_surface_algebra(py::class_<PySurface>& cls) {
    using Fn = Surface (Surface::*)() const;
    const std::pair<const char*, Fn> functions[] = {
        {"ln", &Surface::ln},     {"log10", &Surface::log10}, {"exp", &Surface::exp},
        {"sqrt", &Surface::sqrt}, {"abs", &Surface::abs},
    };
    for (const auto& entry : functions) {
        // The pointer is copied to a local and captured by value, because the bound lambda
        // outlives both the loop and the table.
        const Fn fn = entry.second;
        // The formatted docstring is a temporary that lives until the end of this whole statement,
        // so its c_str() stays valid throughout the cls.def call.
        cls.def(
            entry.first,
            [fn](const PySurface& self) { return unary(self, [fn](const Surface& s) { return (s.*fn)(); }); },
            sig("(self) -> Surface",
                fmt::format("The node-wise {} of the primary values as a new unnamed Surface (NaN where\n"
                            "undefined); lanes are not carried.",
                            entry.first)
                    .c_str()));
    }

    cls.def(
        "powf",
        [](const PySurface& self, py::handle n) {
            // The borrow comes before the conversion of n, so trouble with the receiver is
            // reported ahead of a bad exponent. The other methods here that take numbers keep the
            // same order.
            auto guard = borrow_self(self.flag);
            const double v = to_f64(n, "n");
            return unnamed(with_surface(self.backing, [v](const Surface& s) { return s.powf(v); }));
        },
        sig("(self, n: float) -> Surface", "Every node raised to the power n, as a new unnamed Surface.",
            {{"n", "The exponent."}}));
    cls.def(
        "clamp_min",
        [](const PySurface& self, py::handle lo) {
            auto guard = borrow_self(self.flag);
            const double v = to_f64(lo, "lo");
            return unnamed(with_surface(self.backing, [v](const Surface& s) { return s.clamp_min(v); }));
        },
        sig("(self, lo: float) -> Surface", "Every node below lo raised to lo, as a new unnamed Surface.",
            {{"lo", "The lower bound."}}));
    cls.def(
        "clamp",
        [](const PySurface& self, py::handle lo, py::handle hi) {
            auto guard = borrow_self(self.flag);
            // lo is converted before hi, so when both are bad the error is about lo.
            const double a = to_f64(lo, "lo");
            const double b = to_f64(hi, "hi");
            return unnamed(with_surface(self.backing, [a, b](const Surface& s) { return s.clamp(a, b); }));
        },
        sig("(self, lo: float, hi: float) -> Surface", "Every node limited to [lo, hi], as a new unnamed Surface.",
            {{"lo", "The lower bound."}, {"hi", "The upper bound."}}));

    using Bin = Surface (Surface::*)(const Surface&) const;
    // These are the same core functions the operator tables hold, so a.plus(b) and a + b compute
    // the same nodes. The methods take only a Surface, while the operators also take a number.
    const std::pair<const char*, Bin> combinations[] = {
        {"plus", &Surface::plus},
        {"minus", &Surface::minus},
        {"times", &Surface::times},
        {"divided_by", &Surface::divided_by},
    };
    for (const auto& entry : combinations) {
        const Bin fn = entry.second;
        cls.def(
            entry.first,
            [fn](const PySurface& self, py::handle other) {
                return binary(self, other, "other", [fn](const Surface& a, const Surface& b) { return (a.*fn)(b); });
            },
            sig("(self, other: Surface) -> Surface",
                fmt::format("Node-wise {} of two surfaces on the same lattice, as a new unnamed Surface;\n"
                            "NaN where either is undefined.",
                            entry.first)
                    .c_str(),
                {{"other", "A Surface on the same lattice (else ValueError)."}}));
    }

    def_operator(cls, "__add__", "__radd__", kAdd);
    def_operator(cls, "__sub__", "__rsub__", kSub);
    def_operator(cls, "__mul__", "__rmul__", kMul);
    // Division alone passes no reflected name, matching the null function in kDiv.
    def_operator(cls, "__truediv__", nullptr, kDiv);

    // Attribute assignment stores another surface as a lane; reading stays generic.
    cls.def(
        "__setattr__",
        [](PySurface& self, py::handle name, py::handle value) {
            // Python routes each attribute assignment on the object through __setattr__, so s.name
            // = 'top' also lands here and is refused because a str is not a Surface.
            const std::string lane = to_str(name, "name");
            // A mutable borrow, unlike the shared ones in the rest of this code, because the store
            // below writes to the receiver. It is held until the lambda returns.
            auto own = borrow_self_mut(self.flag);
            // The try_ form reports a mismatch as a null surface instead of raising, so the error
            // below can name the attribute being assigned.
            const SurfaceOperand source = try_surface_operand(value);
            if (source.surface == nullptr)
                raise_error(PyExc_TypeError,
                            fmt::format("Surface attribute '{}' must be assigned another Surface", lane));
            // The receiver's lanes are untouched up to this call, so a refused value leaves them
            // as they were.
            store_surface_lane(self, lane, *source.surface, py::none());
        },
        sig("(self, name: str, value: Surface) -> None",
            "`surface.name = other` stores another surface's primary layer as the lane `name`,\n"
            "as set_attr(name, other) does; TypeError for a value that is not a Surface.",
            {{"name", "The lane name."}, {"value", "The Surface whose primary values become the lane."}}));
    // Python sends del s.x here and not to __setattr__, so it needs a refusal of its own. It
    // raises for any name, whether or not such a lane exists, and does not borrow the receiver.
    cls.def(
        "__delattr__",
        [](py::handle, py::handle) -> void { raise_error(PyExc_AttributeError, "can't delete attribute"); },
        sig("(self, name: str) -> None", "Always AttributeError: lanes are not deleted through attribute syntax.",
            {{"name", "The attribute name."}})
            .raises_also({{"AttributeError", "Always: layers are not deleted through attribute syntax."}}));
}

// Binds the methods that measure a surface or derive a new one. Arguments are turned into plain
// C++ values before the core call, and the callbacks given to unlocked_surface capture only such
// values, so they touch no Python object.
void def_surface_analysis(py::class_<PySurface>& cls) {
    // No signature is given because def_shared looks it up by member name, along with whether
    // stats is a property or a method. Only the implementation belongs here.
    def_shared(cls, "stats", [](const PySurface& self) {
        auto guard = borrow_self(self.flag);
        return wrap_stats(with_surface(self.backing, [](const Surface& s) { return s.stats(); }));
    });
    cls.def(
        "sample",
        [](const PySurface& self, py::handle x, py::handle y) -> py::object {
            auto guard = borrow_self(self.flag);
            const double xx = to_f64(x, "x");
            const double yy = to_f64(y, "y");
            const std::optional<double> v =
                with_surface(self.backing, [&](const Surface& s) { return s.sample(xx, yy); });
            // A missing value becomes None and not NaN, so callers test it with `is None`. The two
            // branches return different types, which is why the lambda declares py::object.
            if (!v) return py::none();
            return py::float_(*v);
        },
        sig("(self, x: float, y: float) -> float | None",
            "The bilinear value at world (x, y), or None outside the grid or where it is\n"
            "undefined.",
            {{"x", "The world x."}, {"y", "The world y."}}));
    cls.def(
        "resample",
        [](const PySurface& self, py::handle target) {
            auto guard = borrow_self(self.flag);
            // The lattice is a local value taken before the resampling starts, and it outlives the
            // callback that refers to it.
            const Lattice lattice = grid_geometry_arg(target, "target");
            return unnamed(unlocked_surface(self, [&](const Surface& s) { return s.resample(lattice); }));
        },
        sig("(self, target: GridGeometry) -> Surface",
            "The primary layer carried bilinearly onto the lattice of a GridGeometry\n"
            "(nearest node for a categorical layer).",
            {{"target", "The lattice to carry the values onto."}}));
    cls.def(
        "smooth",
        [](const PySurface& self, py::handle radius) {
            auto guard = borrow_self(self.flag);
            // A radius of 1 averages over 3 x 3 nodes and 2 over 5 x 5; with 0 the window is the
            // node alone.
            const std::uint64_t r = to_u64(radius, "radius");
            return unnamed(unlocked_surface(self, [r](const Surface& s) { return s.smooth(r); }));
        },
        sig("(self, radius: int = 1) -> Surface",
            "Moving average over a (2 * radius + 1) square window of the defined nodes;\n"
            "undefined nodes stay undefined.",
            {{"radius", "The half-width of the window in nodes."}}));
    cls.def(
        "extrapolate",
        [](const PySurface& self, py::handle method) {
            auto guard = borrow_self(self.flag);
            // The method name is parsed at once and only the enum value is kept, so the gridding
            // does not depend on the Python string.
            const GridMethod m = parse_grid_method(str_view(method, "method"));
            return unnamed(unlocked_surface(self, [m](const Surface& s) { return s.extrapolate(m); }));
        },
        sig("(self, method: str = \"nearest\") -> Surface",
            "Fills the undefined nodes by gridding the defined ones ('nearest', 'idw' or\n"
            "'min_curvature'); defined nodes keep their values.",
            {{"method", "The gridding method: \"nearest\", \"idw\" or \"min_curvature\"."}}));
    cls.def(
        "dip_angle",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            return unnamed(unlocked_surface(self, [](const Surface& s) { return s.dip_angle(); }));
        },
        sig("(self) -> Surface", "The dip angle in degrees at every node."));
    cls.def(
        "dip_azimuth",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            return unnamed(unlocked_surface(self, [](const Surface& s) { return s.dip_azimuth(); }));
        },
        sig("(self) -> Surface",
            "The down-dip azimuth in degrees clockwise from north at every node; NaN where\n"
            "flat."));
    cls.def(
        "thickness",
        [](const PySurface& self, py::handle base, py::handle clamp_zero) {
            auto guard = borrow_self(self.flag);
            const SurfaceOperand other = surface_operand(base, "base");
            const bool clamp = to_bool(clamp_zero, "clamp_zero");
            // The receiver is passed as top and the argument as bottom, and the result is bottom
            // minus top. On depth grids a top of 1000 and a base of 1050 give 50. On elevations of
            // -1000 and -1050 the call must start from the base to give 50; from the top it gives
            // -50, or 0 with clamp_zero.
            return unnamed(with_surfaces(
                self.backing, other.surface->backing,
                [clamp](const Surface& top, const Surface& bottom) { return top.thickness(bottom, clamp); }));
        },
        sig("(self, base: Surface, clamp_zero: bool = False) -> Surface",
            "Base minus this surface node by node; with clamp_zero negative thicknesses\n"
            "become 0. On elevation grids (z up, the library's frame) call it on the base,\n"
            "`base.thickness(top)`; on depth grids (positive down) on the top,\n"
            "`top.thickness(base)`.",
            {{"base", "The base surface, on the same lattice."},
             {"clamp_zero", "Whether negative thicknesses become 0."}}));
    cls.def(
        "volume_between",
        [](const PySurface& self, py::handle base) {
            auto guard = borrow_self(self.flag);
            const SurfaceOperand other = surface_operand(base, "base");
            return with_surfaces(self.backing, other.surface->backing, [](const Surface& a, const Surface& b) {
                // The interpreter lock is dropped only around the sum, after both surfaces are
                // resolved. nogil ends with this lambda, so the lock is held again before the
                // result becomes a Python float. No Python object may be touched in between; guard
                // and other stay alive throughout.
                py::gil_scoped_release nogil;
                return a.volume_between(b);
            });
        },
        sig("(self, base: Surface) -> float",
            "The sum of |this - base| times the cell area over the nodes defined in both.",
            {{"base", "The base surface, on the same lattice."}}));
    cls.def(
        "area_below",
        [](const PySurface& self, py::handle depth) {
            auto guard = borrow_self(self.flag);
            const double d = to_f64(depth, "depth");
            return with_surface(self.backing, [d](const Surface& s) { return s.area_below(d); });
        },
        sig("(self, depth: float) -> float", "The cell area times the number of nodes at or below depth.",
            {{"depth", "The value to compare the nodes with."}}));
    cls.def(
        "area_above",
        [](const PySurface& self, py::handle depth) {
            auto guard = borrow_self(self.flag);
            const double d = to_f64(depth, "depth");
            // A node equal to depth counts here and in area_below, so the two can add up to more
            // than the whole area. With a cell area of 100, nodes 1, 2, 3 and a depth of 2, each
            // gives 200.
            return with_surface(self.backing, [d](const Surface& s) { return s.area_above(d); });
        },
        sig("(self, depth: float) -> float", "The cell area times the number of nodes at or above depth.",
            {{"depth", "The value to compare the nodes with."}}));
    cls.def(
        "hypsometry",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            // The curve is held as a value, so the Python list is built after the surface access
            // has ended. Nodes 3, 1, 2 with a cell area of 10 give (1, 10), (2, 20), (3, 30).
            const auto curve = with_surface(self.backing, [](const Surface& s) { return s.hypsometry(); });
            return list_of(curve.size(), [&](std::size_t k) { return number_tuple(curve[k].first, curve[k].second); });
        },
        sig("(self) -> list[tuple[float, float]]",
            "(depth, area at or below it) for every defined node, ascending by depth."));
    cls.def_static(
        "constant",
        [](py::handle geom, py::handle value) {
            // A static method has no receiver, so there is nothing to borrow; geom is checked
            // before value.
            const Lattice lattice = grid_geometry_arg(geom, "geom");
            const double v = to_f64(value, "value");
            return unnamed(Surface::constant(lattice, v));
        },
        sig("(geom: GridGeometry, value: float) -> Surface",
            "A surface on the lattice of geom with every node equal to value.",
            {{"geom", "The lattice."}, {"value", "The value of every node."}}));
}

}  // namespace revazuv::py_bind
