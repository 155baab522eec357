// The Python GridGeometry and BBox classes.
#include <cmath>

#include <fmt/format.h>

#include "bindings.hpp"
#include "borrow.hpp"
#include "convert.hpp"
#include "io/grid_bounds.hpp"
#include "mesh_support.hpp"

namespace revazuv::py_bind {

namespace {

// Holds its own copy of the four bounds, so a box outlives the geometry it came from. It needs no
// BorrowFlag because no member bound below changes it.
struct PyBBox {
    double xmin = 0;
    double ymin = 0;
    double xmax = 0;
    double ymax = 0;
};

// A Python-owned lattice with optional extras. The members borrow flag shared while they read, and
// the constructor leaves edge and name empty; only wrap_grid_geometry fills them.
struct PyGridGeometry {
    BorrowFlag flag;
    std::optional<PolygonSet> edge;
    std::optional<std::string> name;
    Lattice geometry;
};

std::string bbox_repr(const PyBBox& b) {
    return fmt::format("BBox(xmin={}, ymin={}, xmax={}, ymax={})", fmt_num(b.xmin), fmt_num(b.ymin), fmt_num(b.xmax),
                       fmt_num(b.ymax));
}

// Origin and yflip are left out, so lattices that differ only in those print the same; compare
// Lattice values, not this text.
std::string geometry_repr(const Lattice& g) {
    return fmt::format("GridGeometry(ncol={}, nrow={}, xinc={}, yinc={}, rotation_deg={})", g.ncol, g.nrow,
                       fmt_num(g.xinc), fmt_num(g.yinc), fmt_num(g.rotation));
}

// A read-only property: the receiver borrowed shared around the getter.
template <class F>
auto getter(F f) {
    // f is captured by value because the returned lambda outlives this call. The deduced return
    // type is a value, not a reference, so a field is copied out while the guard still holds the
    // borrow.
    return [f](const PyGridGeometry& g) {
        auto guard = borrow_self(g.flag);
        return f(g);
    };
}

}  // namespace

py::object wrap_bbox(const std::array<double, 4>& box) { return py::cast(PyBBox{box[0], box[1], box[2], box[3]}); }

// Does not check the lattice: a degenerate one can be wrapped and read, and is refused only when
// it comes back through grid_geometry_arg.
py::object wrap_grid_geometry(const Lattice& geometry, std::optional<std::string> name,
                              std::optional<PolygonSet> edge) {
    PyGridGeometry g;
    g.edge = std::move(edge);
    g.name = std::move(name);
    g.geometry = geometry;
    return py::cast(std::move(g));
}

// Returns the message for the first bad field, or nullopt when all five pass. With xori NaN and
// xinc 0, only xori is reported. The node counts are not looked at here; grid_geometry_arg limits
// those separately.
std::optional<std::string> lattice_fault(const Lattice& g) {
    struct Field {
        const char* name;
        double value;
        bool spacing;  // must also be above 0
    };
    // In the constructor's parameter order.
    const Field fields[] = {{"xori", g.xori, false},
                            {"yori", g.yori, false},
                            {"xinc", g.xinc, true},
                            {"yinc", g.yinc, true},
                            {"rotation_deg", g.rotation, false}};
    for (const Field& f : fields) {
        // Tested before the sign, so an infinite or NaN spacing is reported as not finite rather
        // than as not above 0.
        if (!std::isfinite(f.value)) return fmt::format("{} must be finite, got {}", f.name, fmt_num(f.value));
        // A spacing of 0 or -1 fails here, while an origin or rotation of 0 or -30 passes because
        // its spacing flag is false.
        if (f.spacing && !(f.value > 0)) return fmt::format("{} must be above 0, got {}", f.name, fmt_num(f.value));
    }
    return std::nullopt;
}

// Turns a Python argument into a Lattice a grid can be built on. name goes into each error text,
// so callers pass the parameter name their Python users see. The checks run from type to lattice
// to node count, and the first failure raises.
Lattice grid_geometry_arg(py::handle obj, const char* name) {
    if (!py::isinstance<PyGridGeometry>(obj)) raise_arg_type(obj, name, "GridGeometry");
    const auto& g = obj.cast<const PyGridGeometry&>();
    auto guard = borrow_arg(g.flag);
    // A GridGeometry stores whatever it was given; a grid is built only on a lattice
    // that places every node once, at a finite position (a spacing of -1 would fold the
    // grid and move its box when written and read back).
    if (auto fault = lattice_fault(g.geometry))
        raise_error(PyExc_ValueError, fmt::format("argument '{}': {}", name, *fault));
    // One past the node budget of grids read from files is refused here, before an
    // allocation that could only fail.
    std::uint64_t nodes = 0;
    // The message prints the two counts instead of their product, which 64 bits may not hold:
    // 4294967296 x 4294967296 wraps to 0.
    if (!grid_bounds::nodes_within(g.geometry.ncol, g.geometry.nrow, grid_bounds::kMaxNodes, nodes))
        raise_error(PyExc_ValueError,
                    fmt::format("argument '{}': a grid of {} x {} nodes is above the {} nodes a grid may hold", name,
                                g.geometry.ncol, g.geometry.nrow, grid_bounds::kMaxNodes));
    return g.geometry;
}

// Must run before wrap_bbox or wrap_grid_geometry is called, since py::cast raises for a C++ type
// without a registered Python class.
void bind_geometry(py::module_& m) {
    // No init is bound, so Python code cannot construct a BBox; instances come from wrap_bbox.
    py::class_<PyBBox> bbox(m, "BBox", py::is_final(),
                            "An axis-aligned bounding box (xmin, ymin, xmax, ymax); read-only.");
    bbox.def_property_readonly(
        "xmin", [](const PyBBox& b) { return b.xmin; }, prop("float", "The smallest x."));
    bbox.def_property_readonly(
        "ymin", [](const PyBBox& b) { return b.ymin; }, prop("float", "The smallest y."));
    bbox.def_property_readonly(
        "xmax", [](const PyBBox& b) { return b.xmax; }, prop("float", "The largest x."));
    bbox.def_property_readonly(
        "ymax", [](const PyBBox& b) { return b.ymax; }, prop("float", "The largest y."));
    bbox.def("__repr__", &bbox_repr, sig("(self) -> str", "The four bounds as text."));

    // The docstring opens with a signature and a "--" line, the form CPython reads as
    // __text_signature__. It is plain text, so a change to the constructor's parameters or
    // defaults has to be repeated here by hand.
    py::class_<PyGridGeometry> cls(
        m, "GridGeometry", py::is_final(),
        "GridGeometry(xori, yori, xinc, yinc, ncol, nrow, rotation_deg=0.0, yflip=False)\n--\n\n"
        "A regular areal lattice: origin (node 0, 0), spacing along columns and rows,\n"
        "node counts, counter-clockwise rotation in degrees and an optional y-flip.");
    // The parameters are plain handles, so pybind11 converts nothing itself and each to_* call
    // below gets the parameter name for its errors. Conversion goes from first to last: when both
    // xori and nrow are bad, xori is the one reported.
    cls.def(py::init([](py::handle xori, py::handle yori, py::handle xinc, py::handle yinc, py::handle ncol,
                        py::handle nrow, py::handle rotation_deg, py::handle yflip) {
                // Every value is stored as given (a degenerate lattice included): the
                // members answer for any lattice, and whatever builds or writes a grid
                // checks the lattice there.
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
            sig("(self, xori: float, yori: float, xinc: float, yinc: float, ncol: int, nrow: int, rotation_deg: float "
                "= 0.0, yflip: bool = False) -> None",
                "A regular lattice of ncol by nrow nodes: node (0, 0) at (xori, yori), steps xinc\n"
                "along the columns and yinc along the rows, the whole lattice rotated\n"
                "rotation_deg degrees counter-clockwise about the origin node; yflip makes the\n"
                "row axis point the other way.",
                {{"xori", "The x of node (0, 0)."},
                 {"yori", "The y of node (0, 0)."},
                 {"xinc", "The node spacing along the columns."},
                 {"yinc", "The node spacing along the rows."},
                 {"ncol", "The number of columns."},
                 {"nrow", "The number of rows."},
                 {"rotation_deg", "The rotation in degrees, counter-clockwise."},
                 {"yflip", "Whether the row axis is flipped."}}));
    cls.def_property_readonly("xori", getter([](const PyGridGeometry& g) { return g.geometry.xori; }),
                              prop("float", "The x of node (0, 0)."));
    cls.def_property_readonly("yori", getter([](const PyGridGeometry& g) { return g.geometry.yori; }),
                              prop("float", "The y of node (0, 0)."));
    cls.def_property_readonly("xinc", getter([](const PyGridGeometry& g) { return g.geometry.xinc; }),
                              prop("float", "The node spacing along the columns (the i axis)."));
    cls.def_property_readonly("yinc", getter([](const PyGridGeometry& g) { return g.geometry.yinc; }),
                              prop("float", "The node spacing along the rows (the j axis)."));
    cls.def_property_readonly("ncol", getter([](const PyGridGeometry& g) { return g.geometry.ncol; }),
                              prop("int", "The number of columns (nodes along i)."));
    cls.def_property_readonly("nrow", getter([](const PyGridGeometry& g) { return g.geometry.nrow; }),
                              prop("int", "The number of rows (nodes along j)."));
    cls.def_property_readonly("rotation_deg", getter([](const PyGridGeometry& g) { return g.geometry.rotation; }),
                              prop("float", "The lattice rotation in degrees, counter-clockwise."));
    cls.def_property_readonly("yflip", getter([](const PyGridGeometry& g) { return g.geometry.yflip; }),
                              prop("bool", "Whether the row axis is flipped (a left-handed lattice)."));
    cls.def_property_readonly("kind", getter([](const PyGridGeometry&) { return "grid_geometry"; }),
                              prop("str", "The kind label \"grid_geometry\", for dispatch without imports."));
    cls.def_property_readonly(
        "name", getter([](const PyGridGeometry& g) { return opt_str_object(g.name); }),
        prop("str | None",
             "The display name (\"<dataset> geometry\" for one derived from a named dataset), or\n"
             "None."));
    cls.def_property_readonly(
        "edge",
        [](const PyGridGeometry& g) {
            // Declared outside the block so the guard is released before polygon_set_object runs:
            // the outline is copied or computed under the borrow, and the Python object is made
            // without it.
            PolygonSet edge;
            {
                auto guard = borrow_self(g.flag);
                // A stored outline wins over the lattice's own. It is copied, so the move below
                // empties only the local and the stored one serves the next access.
                edge = g.edge ? *g.edge : PolygonSet::from_grid_geometry(g.geometry);
            }
            return polygon_set_object(std::move(edge));
        },
        prop("PolygonSet",
             "The outline of the lattice (or of the defined part of the dataset it came from)\n"
             "as a new PolygonSet."));
    cls.def(
        "node_xy",
        [](const PyGridGeometry& g, py::handle i, py::handle j) {
            auto guard = borrow_self(g.flag);
            // The indices are not compared with ncol or nrow. For an unrotated, unflipped lattice
            // with origin (100, 200), spacing 25 and 4 columns, node (10, 0) still gives (350,
            // 200).
            const std::uint64_t ii = to_u64(i, "i");
            const std::uint64_t jj = to_u64(j, "j");
            const auto [x, y] = g.geometry.node_xy(ii, jj);
            return py::make_tuple(x, y);
        },
        sig("(self, i: int, j: int) -> tuple[float, float]",
            "World (x, y) of node (i, j); nodes outside the lattice are extrapolated.",
            {{"i", "The column index, 0-based."}, {"j", "The row index, 0-based."}}));
    cls.def(
        "xy_to_ij",
        [](const PyGridGeometry& g, py::handle x, py::handle y) -> py::object {
            auto guard = borrow_self(g.flag);
            const double xx = to_f64(x, "x");
            const double yy = to_f64(y, "y");
            // The inverse of node_xy, without rounding: on an unrotated, unflipped lattice with
            // origin (100, 200) and spacing 25, the point (137.5, 200) gives (1.5, 0).
            const auto ij = g.geometry.xy_to_ij(xx, yy);
            if (!ij) return py::none();
            return py::make_tuple(ij->first, ij->second);
        },
        sig("(self, x: float, y: float) -> tuple[float, float] | None",
            "Fractional node coordinates (fi, fj) of world point (x, y); None for a\n"
            "degenerate lattice or a non-finite input or result.",
            {{"x", "The world x."}, {"y", "The world y."}}));
    cls.def(
        "bbox",
        [](const PyGridGeometry& g) {
            // As with edge, only the plain array leaves the guarded block, and the BBox object is
            // made after the borrow has ended.
            std::array<double, 4> box;
            {
                auto guard = borrow_self(g.flag);
                box = g.geometry.bbox();
            }
            return wrap_bbox(box);
        },
        sig("(self) -> BBox", "Axis-aligned box of the four corner nodes."));
    cls.def(
        "__repr__",
        [](const PyGridGeometry& g) {
            auto guard = borrow_self(g.flag);
            return geometry_repr(g.geometry);
        },
        sig("(self) -> str", "The lattice parameters as text."));
}

}  // namespace revazuv::py_bind
