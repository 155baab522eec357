// Surface algebra (node-wise functions, scalars, two-surface operations, the four
// arithmetic operators and lane assignment through attribute syntax) and surface
// analysis (statistics, sampling, resampling, filters, thickness and volumetrics).
// Every result is a new owned, unnamed Surface; no operand and no project changes,
// except the receiver of a lane assignment, which detaches first.
#include <fmt/format.h>

#include "convert.hpp"
#include "core/surface/grid_method.hpp"
#include "surface_handle.hpp"

namespace revazuv::py_bind {

namespace {

py::object unnamed(Surface s) { return new_surface_object(std::move(s), std::nullopt); }

// A method of one surface: receiver borrowed shared, resolved, `op` run on it.
template <class Op>
py::object unary(const PySurface& self, Op op) {
    auto guard = borrow_self(self.flag);
    return unnamed(with_surface(self.backing, op));
}

// A two-surface method: receiver, then `other` (a Surface) borrowed shared; both
// resolved, receiver first.
template <class Op>
py::object binary(const PySurface& self, py::handle other, const char* name, Op op) {
    auto guard = borrow_self(self.flag);
    const SurfaceOperand rhs = surface_operand(other, name);
    return unnamed(with_surfaces(self.backing, rhs.surface->backing, op));
}

// What Python's float() makes of a number operand, or nothing (no error left set).
std::optional<double> as_float(py::handle obj) {
    if (PyFloat_CheckExact(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
    if (PyUnicode_Check(obj.ptr())) return std::nullopt;
    const double v = PyFloat_AsDouble(obj.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

// One arithmetic operator: the scalar operation, the two-surface one, and the
// reflected form (float on the left), which is absent for division.
struct Operator {
    Surface (Surface::*scalar)(double) const;
    Surface (Surface::*surfaces)(const Surface&) const;
    Surface (*reflected)(const Surface&, double);  // null: NotImplemented
};

py::object forward(py::handle left, py::handle right, const Operator& op) {
    const SurfaceOperand lhs = try_surface_operand(left);
    if (lhs.surface == nullptr) return not_implemented();
    if (const std::optional<double> v = as_float(right))
        return unnamed(with_surface(lhs.surface->backing, [&](const Surface& s) { return (s.*op.scalar)(*v); }));
    const SurfaceOperand rhs = try_surface_operand(right);
    if (rhs.surface == nullptr) raise_error(PyExc_TypeError, "Surface operands must be a float or another Surface");
    return unnamed(with_surfaces(lhs.surface->backing, rhs.surface->backing,
                                 [&](const Surface& a, const Surface& b) { return (a.*op.surfaces)(b); }));
}

// `left op right` with the Surface on the right.
py::object reflected(py::handle right, py::handle left, const Operator& op) {
    if (op.reflected == nullptr) return not_implemented();
    const SurfaceOperand rhs = try_surface_operand(right);
    if (rhs.surface == nullptr) return not_implemented();
    const std::optional<double> v = as_float(left);
    if (!v) return not_implemented();
    return unnamed(with_surface(rhs.surface->backing, [&](const Surface& s) { return op.reflected(s, *v); }));
}

constexpr Operator kAdd{&Surface::add, &Surface::plus, [](const Surface& s, double v) { return s.add(v); }};
constexpr Operator kSub{&Surface::sub, &Surface::minus, [](const Surface& s, double v) { return s.mul(-1.0).add(v); }};
constexpr Operator kMul{&Surface::mul, &Surface::times, [](const Surface& s, double v) { return s.mul(v); }};
constexpr Operator kDiv{&Surface::div, &Surface::divided_by, nullptr};

void def_operator(py::class_<PySurface>& cls, const char* name, const char* rname, const Operator& op) {
    cls.def(name, [op](py::handle self, py::handle other) { return forward(self, other, op); }, py::arg("other"));
    if (rname != nullptr)
        cls.def(rname, [op](py::handle self, py::handle other) { return reflected(self, other, op); },
                py::arg("other"));
}

}  // namespace

void def_surface_algebra(py::class_<PySurface>& cls) {
    using Fn = Surface (Surface::*)() const;
    const std::pair<const char*, Fn> functions[] = {
        {"ln", &Surface::ln},     {"log10", &Surface::log10}, {"exp", &Surface::exp},
        {"sqrt", &Surface::sqrt}, {"abs", &Surface::abs},
    };
    for (const auto& entry : functions) {
        const Fn fn = entry.second;
        cls.def(
            entry.first,
            [fn](const PySurface& self) { return unary(self, [fn](const Surface& s) { return (s.*fn)(); }); },
            fmt::format("{}(self)\n--\n\n", entry.first).c_str());
    }

    cls.def(
        "powf",
        [](const PySurface& self, py::handle n) {
            auto guard = borrow_self(self.flag);
            const double v = to_f64(n, "n");
            return unnamed(with_surface(self.backing, [v](const Surface& s) { return s.powf(v); }));
        },
        py::arg("n"), "powf(self, n)\n--\n\n");
    cls.def(
        "clamp_min",
        [](const PySurface& self, py::handle lo) {
            auto guard = borrow_self(self.flag);
            const double v = to_f64(lo, "lo");
            return unnamed(with_surface(self.backing, [v](const Surface& s) { return s.clamp_min(v); }));
        },
        py::arg("lo"), "clamp_min(self, lo)\n--\n\n");
    cls.def(
        "clamp",
        [](const PySurface& self, py::handle lo, py::handle hi) {
            auto guard = borrow_self(self.flag);
            const double a = to_f64(lo, "lo");
            const double b = to_f64(hi, "hi");
            return unnamed(with_surface(self.backing, [a, b](const Surface& s) { return s.clamp(a, b); }));
        },
        py::arg("lo"), py::arg("hi"), "clamp(self, lo, hi)\n--\n\n");

    using Bin = Surface (Surface::*)(const Surface&) const;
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
            py::arg("other"), fmt::format("{}(self, other)\n--\n\n", entry.first).c_str());
    }

    def_operator(cls, "__add__", "__radd__", kAdd);
    def_operator(cls, "__sub__", "__rsub__", kSub);
    def_operator(cls, "__mul__", "__rmul__", kMul);
    def_operator(cls, "__truediv__", nullptr, kDiv);

    // Attribute assignment stores another surface as a lane; reading stays generic.
    cls.def("__setattr__", [](PySurface& self, py::handle name, py::handle value) {
        const std::string lane = to_str(name, "name");
        auto own = borrow_self_mut(self.flag);
        const SurfaceOperand source = try_surface_operand(value);
        if (source.surface == nullptr)
            raise_error(PyExc_TypeError, fmt::format("Surface attribute '{}' must be assigned another Surface", lane));
        store_surface_lane(self, lane, *source.surface, py::none());
    });
    cls.def("__delattr__", [](py::handle, py::handle) -> void {
        raise_error(PyExc_AttributeError, "can't delete attribute");
    });
}

void def_surface_analysis(py::class_<PySurface>& cls) {
    cls.def(
        "stats",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            return wrap_stats(with_surface(self.backing, [](const Surface& s) { return s.stats(); }));
        },
        "stats(self)\n--\n\n"
        "Summary statistics (Stats) of the defined node values.");
    cls.def(
        "sample",
        [](const PySurface& self, py::handle x, py::handle y) -> py::object {
            auto guard = borrow_self(self.flag);
            const double xx = to_f64(x, "x");
            const double yy = to_f64(y, "y");
            const std::optional<double> v = with_surface(self.backing, [&](const Surface& s) { return s.sample(xx, yy); });
            if (!v) return py::none();
            return py::float_(*v);
        },
        py::arg("x"), py::arg("y"),
        "sample(self, x, y)\n--\n\n"
        "The bilinear value at world (x, y), or None outside the grid or where it is\n"
        "undefined.");
    cls.def(
        "resample",
        [](const PySurface& self, py::handle target) {
            auto guard = borrow_self(self.flag);
            const Lattice lattice = grid_geometry_arg(target, "target");
            return unnamed(unlocked_surface(self, [&](const Surface& s) { return s.resample(lattice); }));
        },
        py::arg("target"),
        "resample(self, target)\n--\n\n"
        "The primary layer carried bilinearly onto the lattice of a GridGeometry\n"
        "(nearest node for a categorical layer).");
    cls.def(
        "smooth",
        [](const PySurface& self, py::handle radius) {
            auto guard = borrow_self(self.flag);
            const std::uint64_t r = to_u64(radius, "radius");
            return unnamed(unlocked_surface(self, [r](const Surface& s) { return s.smooth(r); }));
        },
        py::arg("radius") = 1,
        "smooth(self, radius=1)\n--\n\n"
        "Moving average over a (2 * radius + 1) square window of the defined nodes;\n"
        "undefined nodes stay undefined.");
    cls.def(
        "extrapolate",
        [](const PySurface& self, py::handle method) {
            auto guard = borrow_self(self.flag);
            const GridMethod m = parse_grid_method(str_view(method, "method"));
            return unnamed(unlocked_surface(self, [m](const Surface& s) { return s.extrapolate(m); }));
        },
        py::arg("method") = "nearest",
        "extrapolate(self, method=\"nearest\")\n--\n\n"
        "Fills the undefined nodes by gridding the defined ones ('nearest', 'idw' or\n"
        "'min_curvature'); defined nodes keep their values.");
    cls.def(
        "dip_angle",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            return unnamed(unlocked_surface(self, [](const Surface& s) { return s.dip_angle(); }));
        },
        "dip_angle(self)\n--\n\nThe dip angle in degrees at every node.");
    cls.def(
        "dip_azimuth",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            return unnamed(unlocked_surface(self, [](const Surface& s) { return s.dip_azimuth(); }));
        },
        "dip_azimuth(self)\n--\n\n"
        "The down-dip azimuth in degrees clockwise from north at every node; NaN where\n"
        "flat.");
    cls.def(
        "thickness",
        [](const PySurface& self, py::handle base, py::handle clamp_zero) {
            auto guard = borrow_self(self.flag);
            const SurfaceOperand other = surface_operand(base, "base");
            const bool clamp = to_bool(clamp_zero, "clamp_zero");
            return unnamed(with_surfaces(self.backing, other.surface->backing,
                                         [clamp](const Surface& top, const Surface& bottom) {
                                             return top.thickness(bottom, clamp);
                                         }));
        },
        py::arg("base"), py::arg("clamp_zero") = false,
        "thickness(self, base, clamp_zero=False)\n--\n\n"
        "Base minus this surface node by node; with clamp_zero negative thicknesses\n"
        "become 0.");
    cls.def(
        "volume_between",
        [](const PySurface& self, py::handle base) {
            auto guard = borrow_self(self.flag);
            const SurfaceOperand other = surface_operand(base, "base");
            return with_surfaces(self.backing, other.surface->backing, [](const Surface& a, const Surface& b) {
                py::gil_scoped_release nogil;
                return a.volume_between(b);
            });
        },
        py::arg("base"),
        "volume_between(self, base)\n--\n\n"
        "The sum of |this - base| times the cell area over the nodes defined in both.");
    cls.def(
        "area_below",
        [](const PySurface& self, py::handle depth) {
            auto guard = borrow_self(self.flag);
            const double d = to_f64(depth, "depth");
            return with_surface(self.backing, [d](const Surface& s) { return s.area_below(d); });
        },
        py::arg("depth"),
        "area_below(self, depth)\n--\n\nThe cell area times the number of nodes at or below depth.");
    cls.def(
        "area_above",
        [](const PySurface& self, py::handle depth) {
            auto guard = borrow_self(self.flag);
            const double d = to_f64(depth, "depth");
            return with_surface(self.backing, [d](const Surface& s) { return s.area_above(d); });
        },
        py::arg("depth"),
        "area_above(self, depth)\n--\n\nThe cell area times the number of nodes at or above depth.");
    cls.def(
        "hypsometry",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            const auto curve = with_surface(self.backing, [](const Surface& s) { return s.hypsometry(); });
            return list_of(curve.size(), [&](std::size_t k) { return number_tuple(curve[k].first, curve[k].second); });
        },
        "hypsometry(self)\n--\n\n"
        "(depth, area at or below it) for every defined node, ascending by depth.");
    cls.def_static(
        "constant",
        [](py::handle geom, py::handle value) {
            const Lattice lattice = grid_geometry_arg(geom, "geom");
            const double v = to_f64(value, "value");
            return unnamed(Surface::constant(lattice, v));
        },
        py::arg("geom"), py::arg("value"),
        "constant(geom, value)\n--\n\nA surface on the lattice of geom with every node equal to value.");
}

}  // namespace revazuv::py_bind
