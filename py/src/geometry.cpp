// The Python GridGeometry and BBox classes.
#include <fmt/format.h>

#include "bindings.hpp"
#include "borrow.hpp"
#include "convert.hpp"
#include "mesh_support.hpp"

namespace revazuv::py_bind {

namespace {

struct PyBBox {
    double xmin = 0;
    double ymin = 0;
    double xmax = 0;
    double ymax = 0;
};

struct PyGridGeometry {
    BorrowFlag flag;
    std::optional<PolygonSet> edge;
    std::optional<std::string> name;
    Lattice geometry;
};

std::string bbox_repr(const PyBBox& b) {
    return fmt::format("BBox(xmin={}, ymin={}, xmax={}, ymax={})", fmt_num(b.xmin), fmt_num(b.ymin),
                       fmt_num(b.xmax), fmt_num(b.ymax));
}

std::string geometry_repr(const Lattice& g) {
    return fmt::format("GridGeometry(ncol={}, nrow={}, xinc={}, yinc={}, rotation_deg={})", g.ncol, g.nrow,
                       fmt_num(g.xinc), fmt_num(g.yinc), fmt_num(g.rotation));
}

// A read-only property: the receiver borrowed shared around the getter.
template <class F>
auto getter(F f) {
    return [f](const PyGridGeometry& g) {
        auto guard = borrow_self(g.flag);
        return f(g);
    };
}

}  // namespace

py::object wrap_bbox(const std::array<double, 4>& box) { return py::cast(PyBBox{box[0], box[1], box[2], box[3]}); }

py::object wrap_grid_geometry(const Lattice& geometry, std::optional<std::string> name,
                              std::optional<PolygonSet> edge) {
    PyGridGeometry g;
    g.edge = std::move(edge);
    g.name = std::move(name);
    g.geometry = geometry;
    return py::cast(std::move(g));
}

Lattice grid_geometry_arg(py::handle obj, const char* name) {
    if (!py::isinstance<PyGridGeometry>(obj)) raise_arg_type(obj, name, "GridGeometry");
    const auto& g = obj.cast<const PyGridGeometry&>();
    auto guard = borrow_arg(g.flag, name);
    return g.geometry;
}

void bind_geometry(py::module_& m) {
    py::class_<PyBBox> bbox(m, "BBox", py::is_final(), "An axis-aligned bounding box (xmin, ymin, xmax, ymax); read-only.");
    bbox.def_property_readonly("xmin", [](const PyBBox& b) { return b.xmin; });
    bbox.def_property_readonly("ymin", [](const PyBBox& b) { return b.ymin; });
    bbox.def_property_readonly("xmax", [](const PyBBox& b) { return b.xmax; });
    bbox.def_property_readonly("ymax", [](const PyBBox& b) { return b.ymax; });
    bbox.def("__repr__", &bbox_repr);

    py::class_<PyGridGeometry> cls(
        m, "GridGeometry", py::is_final(),
        "GridGeometry(xori, yori, xinc, yinc, ncol, nrow, rotation_deg=0.0, yflip=False)\n--\n\n"
        "A regular areal lattice: origin (node 0, 0), spacing along columns and rows,\n"
        "node counts, counter-clockwise rotation in degrees and an optional y-flip.");
    cls.def(py::init([](py::handle xori, py::handle yori, py::handle xinc, py::handle yinc, py::handle ncol,
                        py::handle nrow, py::handle rotation_deg, py::handle yflip) {
                PyGridGeometry g;
                g.geometry.xori = to_f64(xori, "xori");
                g.geometry.yori = to_f64(yori, "yori");
                g.geometry.xinc = to_f64(xinc, "xinc");
                g.geometry.yinc = to_f64(yinc, "yinc");
                g.geometry.ncol = to_u64(ncol, "ncol");
                g.geometry.nrow = to_u64(nrow, "nrow");
                g.geometry.rotation = to_f64(rotation_deg, "rotation_deg");
                g.geometry.yflip = to_bool(yflip, "yflip");
                return g;
            }),
            py::arg("xori"), py::arg("yori"), py::arg("xinc"), py::arg("yinc"), py::arg("ncol"), py::arg("nrow"),
            py::arg("rotation_deg") = 0.0, py::arg("yflip") = false,
            "__init__(self, xori, yori, xinc, yinc, ncol, nrow, rotation_deg=0.0, yflip=False)\n--\n\n");
    cls.def_property_readonly("xori", getter([](const PyGridGeometry& g) { return g.geometry.xori; }));
    cls.def_property_readonly("yori", getter([](const PyGridGeometry& g) { return g.geometry.yori; }));
    cls.def_property_readonly("xinc", getter([](const PyGridGeometry& g) { return g.geometry.xinc; }));
    cls.def_property_readonly("yinc", getter([](const PyGridGeometry& g) { return g.geometry.yinc; }));
    cls.def_property_readonly("ncol", getter([](const PyGridGeometry& g) { return g.geometry.ncol; }));
    cls.def_property_readonly("nrow", getter([](const PyGridGeometry& g) { return g.geometry.nrow; }));
    cls.def_property_readonly("rotation_deg", getter([](const PyGridGeometry& g) { return g.geometry.rotation; }));
    cls.def_property_readonly("yflip", getter([](const PyGridGeometry& g) { return g.geometry.yflip; }));
    cls.def_property_readonly("kind", getter([](const PyGridGeometry&) { return "grid_geometry"; }));
    cls.def_property_readonly("name", getter([](const PyGridGeometry& g) { return opt_str_object(g.name); }));
    cls.def_property_readonly("edge", [](const PyGridGeometry& g) {
        PolygonSet edge;
        {
            auto guard = borrow_self(g.flag);
            edge = g.edge ? *g.edge : PolygonSet::from_grid_geometry(g.geometry);
        }
        return mesh::polygon_set_object(std::move(edge));
    });
    cls.def(
        "node_xy",
        [](const PyGridGeometry& g, py::handle i, py::handle j) {
            auto guard = borrow_self(g.flag);
            const std::uint64_t ii = to_u64(i, "i");
            const std::uint64_t jj = to_u64(j, "j");
            const auto [x, y] = g.geometry.node_xy(ii, jj);
            return py::make_tuple(x, y);
        },
        py::arg("i"), py::arg("j"),
        "node_xy(self, i, j)\n--\n\n"
        "World (x, y) of node (i, j); nodes outside the lattice are extrapolated.");
    cls.def(
        "xy_to_ij",
        [](const PyGridGeometry& g, py::handle x, py::handle y) -> py::object {
            auto guard = borrow_self(g.flag);
            const double xx = to_f64(x, "x");
            const double yy = to_f64(y, "y");
            const auto ij = g.geometry.xy_to_ij(xx, yy);
            if (!ij) return py::none();
            return py::make_tuple(ij->first, ij->second);
        },
        py::arg("x"), py::arg("y"),
        "xy_to_ij(self, x, y)\n--\n\n"
        "Fractional node coordinates (fi, fj) of world point (x, y); None for a\n"
        "degenerate lattice or a non-finite input or result.");
    cls.def(
        "bbox",
        [](const PyGridGeometry& g) {
            std::array<double, 4> box;
            {
                auto guard = borrow_self(g.flag);
                box = g.geometry.bbox();
            }
            return wrap_bbox(box);
        },
        "bbox(self)\n--\n\nAxis-aligned box of the four corner nodes.");
    cls.def("__repr__", [](const PyGridGeometry& g) {
        auto guard = borrow_self(g.flag);
        return geometry_repr(g.geometry);
    });
}

}  // namespace revazuv::py_bind
