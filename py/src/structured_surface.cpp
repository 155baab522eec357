// The Python StructuredMeshSurface class: a structured mesh surface held either as a
// project view (the project object and a lookup name, resolved on every call) or as
// an owned copy. Nothing changes it from Python: every method that derives a changed
// surface returns a new owned object sharing the core shell, and a project is only
// ever written by its own replace_surface.
#include <fmt/format.h>

#include "borrow.hpp"
#include "convert.hpp"
#include "core/surface/grid_method.hpp"
#include "core/surface/mesh_resample.hpp"
#include "core/surface/surface_convert.hpp"
#include "manager/project.hpp"
#include "mesh_api.hpp"
#include "mesh_support.hpp"

namespace revazuv::py_bind {

namespace {

struct PyStructuredSurface {
    BorrowFlag flag;
    std::optional<std::string> name;
    // Owned backing: the core surface, shared by nobody who changes it.
    std::shared_ptr<const StructuredMeshSurface> owned;
    // View backing (when `owned` is null): the Python project and the catalogue key.
    py::object project;
    std::string lookup;
};

// The core surface behind an object, with whatever keeps it valid: for a view the
// project's shared borrow and a reference to the project object, released together
// when this goes out of scope.
class ResolvedStructured {
public:
    explicit ResolvedStructured(const PyStructuredSurface& s) {
        if (s.owned) {
            surface_ = s.owned.get();
            return;
        }
        keep_ = s.project;
        project_ = read_project(s.project);
        surface_ = project_.project->structured_surface(s.lookup);
        if (surface_ == nullptr) raise_error(PyExc_ValueError, fmt::format("no structured surface '{}'", s.lookup));
    }
    const StructuredMeshSurface& operator*() const noexcept { return *surface_; }
    const StructuredMeshSurface* operator->() const noexcept { return surface_; }

private:
    py::object keep_;
    ProjectRead project_;
    const StructuredMeshSurface* surface_ = nullptr;
};

// The copy form: an owned copy of what the object resolves to now (the shell shared),
// every project borrow given back before it returns.
StructuredMeshSurface copy_of(const PyStructuredSurface& s) {
    const ResolvedStructured r(s);
    return *r;
}

py::object wrap_owned(StructuredMeshSurface surface, std::optional<std::string> name) {
    PyStructuredSurface s;
    s.name = std::move(name);
    s.owned = std::make_shared<const StructuredMeshSurface>(std::move(surface));
    return py::cast(std::move(s));
}

// A member without arguments that reads the resolved surface, with the receiver
// borrowed shared around the call.
template <class F>
auto structured_reader(F f) {
    return [f](const PyStructuredSurface& self) {
        auto guard = borrow_self(self.flag);
        const ResolvedStructured r(self);
        return f(self, *r);
    };
}

// ---------------------------------------------------------------------------------
// Node access

py::object node_z(const PyStructuredSurface& self, py::handle i, py::handle j) {
    auto guard = borrow_self(self.flag);
    const std::uint64_t ii = to_u64(i, "i");
    const std::uint64_t jj = to_u64(j, "j");
    const ResolvedStructured r(self);
    return py::float_(r->z(ii, jj));
}

py::object node_xy(const PyStructuredSurface& self, py::handle i, py::handle j) {
    auto guard = borrow_self(self.flag);
    const std::uint64_t ii = to_u64(i, "i");
    const std::uint64_t jj = to_u64(j, "j");
    const ResolvedStructured r(self);
    const auto [x, y] = r->node_xy(ii, jj);
    return py::make_tuple(x, y);
}

// ---------------------------------------------------------------------------------
// Lanes

py::object structured_surface_attr(const PyStructuredSurface& self, py::handle name_arg) {
    auto guard = borrow_self(self.flag);
    const std::string name = to_str(name_arg, "name");
    std::optional<StructuredMeshSurface> lane;
    {
        const ResolvedStructured r(self);
        lane = r->as_attr_surface(name);
    }
    if (!lane) mesh::raise_missing_lane(name);
    return wrap_owned(std::move(*lane), self.name);
}

py::object structured_surface_attr_metadata(const PyStructuredSurface& self, py::handle name_arg) {
    auto guard = borrow_self(self.flag);
    const std::string name = to_str(name_arg, "name");
    std::optional<AttributeMetadata> metadata;
    {
        const ResolvedStructured r(self);
        if (const AttributeMetadata* m = r->attr_metadata(name)) metadata = *m;
    }
    if (!metadata) mesh::raise_missing_lane(name);
    return attribute::metadata_to_dict(*metadata);
}

py::object structured_surface_set_attr(const PyStructuredSurface& self, py::handle name_arg, py::handle values_arg,
                    py::handle metadata_arg) {
    auto guard = borrow_self(self.flag);
    std::string name = to_str(name_arg, "name");
    const std::vector<std::vector<double>> rows = to_f64_rows(values_arg, "values");
    std::optional<py::dict> metadata;
    if (!metadata_arg.is_none()) metadata = to_dict(metadata_arg, "metadata");

    StructuredMeshSurface copy = copy_of(self);
    const std::uint64_t ncol = copy.ncol(), nrow = copy.nrow();
    bool shaped = rows.size() == nrow;
    for (const auto& row : rows) shaped = shaped && row.size() == ncol;
    if (!shaped)
        raise_error(PyExc_ValueError,
                    fmt::format("set_attr expects {} rows of {} values (the shape values() returns)", nrow, ncol));
    Array2D<double> grid(ncol, nrow);
    for (std::uint64_t j = 0; j < nrow; ++j)
        for (std::uint64_t i = 0; i < ncol; ++i) grid(i, j) = rows[j][i];

    if (metadata) {
        AttributeMetadata md = attribute::metadata_from_dict(name, *metadata);
        copy.set_attr_with_metadata(std::move(name), std::move(grid), std::move(md));
    } else {
        copy.set_attr(std::move(name), std::move(grid));
    }
    return wrap_owned(std::move(copy), self.name);
}

// ---------------------------------------------------------------------------------
// Conversions and display products

py::object structured_surface_resample_to(const PyStructuredSurface& self, py::handle target, py::handle method_arg) {
    auto guard = borrow_self(self.flag);
    const Lattice geometry = grid_geometry_arg(target, "target");
    const GridMethod method = parse_grid_method(str_view(method_arg, "method"));
    auto wrap = &wrap_surface;
    const StructuredMeshSurface copy = copy_of(self);
    std::optional<Surface> result;
    {
        py::gil_scoped_release unlocked;
        result = resample(copy, geometry, method);
    }
    return wrap(std::move(*result), self.name);
}

py::object structured_surface_iso_lines(const PyStructuredSurface& self, py::handle interval_arg, py::handle levels_arg,
                     py::handle attr_arg, py::handle simplify_arg) {
    auto guard = borrow_self(self.flag);
    const std::optional<double> interval = to_opt_f64(interval_arg, "interval");
    std::optional<std::vector<double>> levels;
    if (!levels_arg.is_none()) levels = to_f64_list(levels_arg, "levels");
    const std::optional<std::string> attr = to_opt_str(attr_arg, "attr");
    const std::optional<double> simplify = to_opt_f64(simplify_arg, "simplify");
    auto convert = &shell::iso_lines_py;
    const StructuredMeshSurface copy = copy_of(self);
    IsoLines lines;
    {
        py::gil_scoped_release unlocked;
        lines = copy.iso_lines(interval, std::move(levels),
                               attr ? std::optional<std::string_view>(*attr) : std::nullopt, simplify);
    }
    return convert(std::move(lines));
}

py::object structured_surface_value_layer(const PyStructuredSurface& self, py::handle attr_arg, py::handle stride_arg) {
    auto guard = borrow_self(self.flag);
    const std::optional<std::string> attr = to_opt_str(attr_arg, "attr");
    const std::optional<std::uint64_t> stride = to_opt_u64(stride_arg, "stride");
    auto convert = &shell::value_layer_dict;
    ValueLayer layer;
    {
        const ResolvedStructured r(self);
        layer = r->value_layer(attr ? std::optional<std::string_view>(*attr) : std::nullopt, stride);
    }
    return convert(std::move(layer));
}

py::object to_tri(const PyStructuredSurface& self) {
    auto guard = borrow_self(self.flag);
    auto wrap = &wrap_tri_surface;
    const StructuredMeshSurface copy = copy_of(self);
    std::optional<TriSurface> tri;
    {
        py::gil_scoped_release unlocked;
        tri = copy.to_tri_surface();
    }
    return wrap(std::move(*tri), self.name);
}

py::object to_points(const PyStructuredSurface& self) {
    auto guard = borrow_self(self.flag);
    auto wrap = &wrap_point_set;
    std::optional<PointSet> points;
    {
        const ResolvedStructured r(self);
        points = r->to_points();
    }
    return wrap(std::move(*points), self.name);
}

py::object structured_surface_infer_grid(const PyStructuredSurface& self, py::handle tolerance) {
    auto guard = borrow_self(self.flag);
    const double tol = to_f64(tolerance, "tolerance");
    const ResolvedStructured r(self);
    const Lattice geometry = r->infer_grid(tol);
    return wrap_grid_geometry(geometry, mesh::geometry_name(self.name), r->mesh().edge());
}

py::object load_earthvision(py::handle path_arg) {
    const std::string path = to_str(path_arg, "path");
    std::optional<StructuredMeshSurface> surface;
    {
        py::gil_scoped_release unlocked;
        surface = StructuredMeshSurface::load_earthvision_grid(path);
    }
    return wrap_owned(std::move(*surface), std::nullopt);
}

// ---------------------------------------------------------------------------------
// Registration

void bind_structured_class(py::module_& m) {
    using S = PyStructuredSurface;
    using Surf = StructuredMeshSurface;
    py::class_<S> cls(m, "StructuredMeshSurface", py::is_final(),
                      "A structured mesh surface with regular logical topology and explicit XY\n"
                      "nodes: one primary value per logical node (i, j) of a shared structured\n"
                      "shell, named attribute lanes of the same shape, optional metadata of the\n"
                      "primary lane and an operation history. Immutable: methods that derive a\n"
                      "changed surface return new objects.");

    cls.def_property_readonly("kind", [](const S& s) {
        auto guard = borrow_self(s.flag);
        return "structured_mesh";
    });
    cls.def_property_readonly(
        "name",
        [](const S& s) {
            auto guard = borrow_self(s.flag);
            return opt_str_object(s.name);
        },
        "The dataset name propagated from the source, or None for anonymous meshes.");
    cls.def_property_readonly("ncol", structured_reader([](const S&, const Surf& v) { return v.ncol(); }));
    cls.def_property_readonly("nrow", structured_reader([](const S&, const Surf& v) { return v.nrow(); }));
    cls.def_property_readonly("edge", [](const S& s) {
        PolygonSet edge;
        {
            auto guard = borrow_self(s.flag);
            const ResolvedStructured r(s);
            edge = r->mesh().edge();
        }
        return mesh::polygon_set_object(std::move(edge));
    });
    cls.def_property_readonly("shell", structured_reader([](const S& s, const Surf& v) {
                                  return wrap_structured_shell(v.shell, mesh::geometry_name(s.name));
                              }));
    cls.def_property_readonly(
        "nominal_geometry",
        structured_reader([](const S&, const Surf& v) -> py::object {
            const auto& nominal = v.mesh().nominal_geometry();
            if (!nominal) return py::none();
            return wrap_grid_geometry(*nominal, std::nullopt, v.mesh().edge());
        }),
        "The nominal regular geometry of the shell, or None: metadata only, not the\n"
        "coordinate model.");
    cls.def_property_readonly("primary_metadata", structured_reader([](const S&, const Surf& v) -> py::object {
                                  if (!v.primary_metadata) return py::none();
                                  return attribute::metadata_to_dict(*v.primary_metadata);
                              }));

    const auto rows = [](const Array2D<double>& grid) {
        return shell::matrix_rows(grid);
    };
    cls.def("x", structured_reader([rows](const S&, const Surf& v) { return rows(v.mesh().x()); }),
            "x(self)\n--\n\n"
            "The shell's x coordinates as nrow lists of ncol floats (list j holds nodes\n"
            "(0, j) .. (ncol - 1, j)); NaN for an absent node.");
    cls.def("y", structured_reader([rows](const S&, const Surf& v) { return rows(v.mesh().y()); }),
            "y(self)\n--\n\nThe shell's y coordinates in the layout of x().");
    cls.def("values", structured_reader([rows](const S&, const Surf& v) { return rows(v.values); }),
            "values(self)\n--\n\nThe primary values in the layout of x(); NaN for a null node.");
    cls.def("z", &node_z, py::arg("i"), py::arg("j"),
            "z(self, i, j)\n--\n\nThe primary value at node (i, j), NaN when null.");
    cls.def("node_xy", &node_xy, py::arg("i"), py::arg("j"),
            "node_xy(self, i, j)\n--\n\n"
            "The shell position (x, y) of node (i, j); (nan, nan) for an absent node.");
    cls.def("bbox", structured_reader([](const S&, const Surf& v) { return wrap_bbox(v.bbox()); }),
            "bbox(self)\n--\n\n"
            "Box over the shell nodes whose x and y are both finite; four NaN when none is.");
    cls.def("stats", structured_reader([](const S&, const Surf& v) { return wrap_stats(v.stats()); }),
            "stats(self)\n--\n\nSummary statistics of the primary values, NaN left out.");
    cls.def("history", structured_reader([](const S&, const Surf& v) { return str_list_object(v.history.entries()); }),
            "history(self)\n--\n\nThe operation history, oldest first.");
    cls.def("attr_names", structured_reader([](const S&, const Surf& v) { return str_list_object(v.attr_names()); }),
            "attr_names(self)\n--\n\nThe attribute lane names in insertion order.");
    cls.def("__repr__", structured_reader([](const S&, const Surf& v) {
                return fmt::format("StructuredMeshSurface(ncol={}, nrow={})", v.ncol(), v.nrow());
            }));

    cls.def("attr", &structured_surface_attr, py::arg("name"),
            "attr(self, name)\n--\n\n"
            "The lane promoted to a standalone surface on the same shared shell.");
    cls.def("attr_metadata", &structured_surface_attr_metadata, py::arg("name"),
            "attr_metadata(self, name)\n--\n\nThe lane's metadata as a dict.");
    cls.def("set_attr", &structured_surface_set_attr, py::arg("name"), py::arg("values"), py::arg("metadata") = py::none(),
            "set_attr(self, name, values, metadata=None)\n--\n\n"
            "A new surface with the lane set or replaced; values in the shape values()\n"
            "returns (nrow rows of ncol values). The receiver is unchanged.");
    cls.def("resample", &structured_surface_resample_to, py::arg("target"), py::arg("method") = "min_curvature",
            "resample(self, target, method=\"min_curvature\")\n--\n\n"
            "The primary values and every lane gridded onto the target GridGeometry, as\n"
            "a new regular Surface (lossy).");
    cls.def("iso_lines", &structured_surface_iso_lines, py::arg("interval") = py::none(), py::arg("levels") = py::none(),
            py::arg("attr") = py::none(), py::arg("simplify") = py::none(),
            "iso_lines(self, interval=None, levels=None, attr=None, simplify=None)\n--\n\n"
            "Iso-lines of a lane as [(level, [[(x, y), ...], ...]), ...]. Explicit levels\n"
            "win over the interval; simplify is a Douglas-Peucker tolerance in world units.");
    cls.def("value_layer", &structured_surface_value_layer, py::arg("attr") = py::none(), py::arg("stride") = py::none(),
            "value_layer(self, attr=None, stride=None)\n--\n\n"
            "A lane as the viewer's trimesh dict; a stride of 2 or more gives the coarse\n"
            "level of detail. Display only.");
    cls.def("to_tri_surface", &to_tri,
            "to_tri_surface(self)\n--\n\n"
            "The lossless lift to a TriSurface: node identity kept, every lane carried.");
    cls.def("to_points", &to_points,
            "to_points(self)\n--\n\n"
            "One point (x, y, value) per node with finite x and y, with the one-based\n"
            "\"column\" and \"row\" attributes.");
    cls.def("infer_grid", &structured_surface_infer_grid, py::arg("tolerance") = 1e-3,
            "infer_grid(self, tolerance=1e-3)\n--\n\n"
            "The regular lattice fitted to the shell: a lossy downward conversion that\n"
            "fails when the mesh is curvilinear.");
    cls.def_static("load_earthvision_grid", &load_earthvision, py::arg("path"),
                   "load_earthvision_grid(path)\n--\n\n"
                   "An EarthVision grid file as a null-preserving structured surface.");
}

}  // namespace

// ---------------------------------------------------------------------------------
// Seams

py::object wrap_structured_surface(StructuredMeshSurface surface, std::optional<std::string> name) {
    if (!surface.shell) throw InternalError("wrap_structured_surface: no shell");
    return wrap_owned(std::move(surface), std::move(name));
}

py::object structured_surface_view(py::object project, std::string name) {
    PyStructuredSurface s;
    s.name = leaf_name(name);
    s.project = std::move(project);
    s.lookup = std::move(name);
    return py::cast(std::move(s));
}

bool is_structured_surface(py::handle obj) { return py::isinstance<PyStructuredSurface>(obj); }

bool try_with_structured_surface(py::handle obj, std::optional<std::string>& label,
                                 const std::function<void(const StructuredMeshSurface&)>& op) {
    if (!is_structured_surface(obj)) return false;
    const auto& s = obj.cast<const PyStructuredSurface&>();
    auto guard = SharedBorrow::try_take(s.flag);
    if (!guard) return false;
    py::object keep = py::reinterpret_borrow<py::object>(obj);
    const ResolvedStructured r(s);
    label = s.name;
    op(*r);
    return true;
}

StructuredMeshSurface structured_surface_arg(py::handle obj, const char* arg) {
    if (!is_structured_surface(obj)) raise_arg_type(obj, arg, "StructuredMeshSurface");
    const auto& s = obj.cast<const PyStructuredSurface&>();
    auto guard = borrow_self(s.flag);
    return copy_of(s);
}

void bind_structured_surface(py::module_& m) { bind_structured_class(m); }

}  // namespace revazuv::py_bind
