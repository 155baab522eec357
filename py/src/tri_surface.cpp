// The Python TriSurface class: an owned, immutable triangulated surface. Every
// method that changes content returns a new object on the same shared mesh shell;
// the held core surface is never modified.
#include <fmt/format.h>

#include "borrow.hpp"
#include "convert.hpp"
#include "core/surface/grid_method.hpp"
#include "core/surface/mesh_resample.hpp"
#include "core/shell/mesh_components.hpp"
#include "mesh_api.hpp"
#include "mesh_support.hpp"

namespace revazuv::py_bind {

namespace {

struct PyTriSurface {
    BorrowFlag flag;
    std::optional<std::string> name;
    std::shared_ptr<const TriSurface> surface;
};

py::object wrap_owned(TriSurface surface, std::optional<std::string> name) {
    return py::cast(PyTriSurface{{}, std::move(name), std::make_shared<const TriSurface>(std::move(surface))});
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// A member without arguments, with the receiver borrowed shared around the call.
template <class F>
auto tri_reader(F f) {
    return [f](const PyTriSurface& self) {
        auto guard = borrow_self(self.flag);
        return f(self, *self.surface);
    };
}

py::list points_object(const TriSurface& t) {
    const auto& nodes = t.shell->nodes();
    return list_of(nodes.size(), [&](std::size_t k) {
        const double z = k < t.values.size() ? t.values[k] : std::numeric_limits<double>::quiet_NaN();
        return number_tuple(nodes[k][0], nodes[k][1], z);
    });
}

py::list triangles_object(const TriSurface& t) {
    const auto& tris = t.shell->triangles();
    return list_of(tris.size(), [&](std::size_t k) { return number_tuple(tris[k][0], tris[k][1], tris[k][2]); });
}

// ---------------------------------------------------------------------------------
// Methods with arguments

py::object tri_attr(const PyTriSurface& self, py::handle name_arg) {
    auto guard = borrow_self(self.flag);
    const std::string name = to_str(name_arg, "name");
    std::optional<TriSurface> lane = self.surface->as_attr_surface(name);
    if (!lane) mesh::raise_missing_lane(name);
    return wrap_owned(std::move(*lane), self.name);
}

py::object tri_attr_metadata(const PyTriSurface& self, py::handle name_arg) {
    auto guard = borrow_self(self.flag);
    const std::string name = to_str(name_arg, "name");
    const AttributeMetadata* metadata = self.surface->attr_metadata(name);
    if (metadata == nullptr) mesh::raise_missing_lane(name);
    return attribute::metadata_to_dict(*metadata);
}

py::object tri_set_attr(const PyTriSurface& self, py::handle name_arg, py::handle values_arg, py::handle metadata_arg) {
    auto guard = borrow_self(self.flag);
    std::string name = to_str(name_arg, "name");
    std::vector<double> values = to_f64_list(values_arg, "values");
    std::optional<py::dict> metadata;
    if (!metadata_arg.is_none()) metadata = to_dict(metadata_arg, "metadata");

    TriSurface copy = self.surface->clone();
    if (metadata) {
        AttributeMetadata md = attribute::metadata_from_dict(name, *metadata);
        copy.set_attr_with_metadata(std::move(name), std::move(values), std::move(md));
    } else {
        copy.set_attr(std::move(name), std::move(values));
    }
    return wrap_owned(std::move(copy), self.name);
}

py::object tri_infer_grid(const PyTriSurface& self, py::handle tolerance) {
    auto guard = borrow_self(self.flag);
    const double tol = to_f64(tolerance, "tolerance");
    const Lattice geometry = self.surface->infer_grid(tol);
    return wrap_grid_geometry(geometry, mesh::geometry_name(self.name), self.surface->mesh().edge());
}

py::object tri_resample_to(const PyTriSurface& self, py::handle target, py::handle method_arg) {
    auto guard = borrow_self(self.flag);
    const Lattice geometry = grid_geometry_arg(target, "target");
    const GridMethod method = parse_grid_method(str_view(method_arg, "method"));
    auto wrap = &wrap_surface;
    const std::shared_ptr<const TriSurface> held = self.surface;
    std::optional<Surface> result;
    {
        py::gil_scoped_release unlocked;
        result = revazuv::resample(*held, geometry, method);
    }
    return wrap(std::move(*result), self.name);
}

py::object tri_iso_lines(const PyTriSurface& self, py::handle interval_arg, py::handle levels_arg, py::handle attr_arg,
                     py::handle simplify_arg) {
    auto guard = borrow_self(self.flag);
    const std::optional<double> interval = to_opt_f64(interval_arg, "interval");
    std::optional<std::vector<double>> levels;
    if (!levels_arg.is_none()) levels = to_f64_list(levels_arg, "levels");
    const std::optional<std::string> attr = to_opt_str(attr_arg, "attr");
    const std::optional<double> simplify = to_opt_f64(simplify_arg, "simplify");
    auto convert = &shell::iso_lines_py;
    const std::shared_ptr<const TriSurface> held = self.surface;
    IsoLines lines;
    {
        py::gil_scoped_release unlocked;
        lines = held->iso_lines(interval, std::move(levels), view_of(attr), simplify);
    }
    return convert(std::move(lines));
}

py::object tri_value_layer(const PyTriSurface& self, py::handle attr_arg, py::handle stride_arg) {
    auto guard = borrow_self(self.flag);
    const std::optional<std::string> attr = to_opt_str(attr_arg, "attr");
    const std::optional<std::uint64_t> stride = to_opt_u64(stride_arg, "stride");
    auto convert = &shell::value_layer_dict;
    return convert(self.surface->value_layer(view_of(attr), stride));
}

py::object wireframe(const PyTriSurface& self, py::handle stride_arg) {
    auto guard = borrow_self(self.flag);
    const std::optional<std::uint64_t> stride = to_opt_u64(stride_arg, "stride");
    return mesh::wire_edges_object(self.surface->wireframe_edges(stride));
}

// ---------------------------------------------------------------------------------
// Registration

void bind_tri_class(py::module_& m) {
    using S = PyTriSurface;
    using T = TriSurface;
    py::class_<S> cls(m, "TriSurface", py::is_final(),
                      "An unstructured triangulated surface over the input points, which keep\n"
                      "their positions: one value per node of a shared mesh shell, plus named\n"
                      "attribute lanes. Immutable: methods that change content return new objects.");

    cls.def_property_readonly("kind", tri_reader([](const S&, const T&) { return "tri_surface"; }));
    cls.def_property_readonly("name", tri_reader([](const S& s, const T&) { return opt_str_object(s.name); }));
    cls.def_property_readonly("n_points", tri_reader([](const S&, const T& t) { return t.node_count(); }));
    cls.def_property_readonly("n_triangles", tri_reader([](const S&, const T& t) { return t.mesh().triangles().size(); }));
    cls.def_property_readonly("components", tri_reader([](const S&, const T& t) { return t.components(); }));
    cls.def_property_readonly("edge", [](const S& s) {
        PolygonSet edge;
        {
            auto guard = borrow_self(s.flag);
            edge = s.surface->mesh().edge();
        }
        return mesh::polygon_set_object(std::move(edge));
    });
    cls.def_property_readonly("shell", tri_reader([](const S& s, const T& t) {
                                  return wrap_mesh_shell(t.shell, mesh::geometry_name(s.name));
                              }));
    cls.def_property_readonly("primary_metadata", tri_reader([](const S&, const T& t) -> py::object {
                                  if (!t.primary_metadata) return py::none();
                                  return attribute::metadata_to_dict(*t.primary_metadata);
                              }));

    cls.def("points", tri_reader([](const S&, const T& t) { return points_object(t); }),
            "points(self)\n--\n\n"
            "(x, y, z) of every node in node order: the stored XY and the primary value\n"
            "as z (NaN where undefined).");
    cls.def("xyz", tri_reader([](const S&, const T& t) { return points_object(t); }),
            "xyz(self)\n--\n\nThe same list as points().");
    cls.def("triangles", tri_reader([](const S&, const T& t) { return triangles_object(t); }),
            "triangles(self)\n--\n\n"
            "The (i, j, k) indices into points() of every triangle, counter-clockwise.");
    cls.def("values", tri_reader([](const S&, const T& t) { return f64_list_object(t.values); }),
            "values(self)\n--\n\nThe primary value per node, NaN where undefined.");
    cls.def("history", tri_reader([](const S&, const T& t) { return str_list_object(t.history.entries()); }),
            "history(self)\n--\n\nThe operation history, oldest first.");
    cls.def("attr_names", tri_reader([](const S&, const T& t) { return str_list_object(t.attr_names()); }),
            "attr_names(self)\n--\n\nThe attribute lane names in insertion order.");
    cls.def("stats", tri_reader([](const S&, const T& t) { return wrap_stats(t.stats()); }),
            "stats(self)\n--\n\nSummary statistics of the primary values, NaN left out.");
    cls.def("bbox", tri_reader([](const S&, const T& t) { return wrap_bbox(t.bbox()); }),
            "bbox(self)\n--\n\nBox over the nodes' XY.");
    cls.def("to_points",
            [](const S& s) {
                auto guard = borrow_self(s.flag);
                auto wrap = &wrap_point_set;
                return wrap(s.surface->to_points(), s.name);
            },
            "to_points(self)\n--\n\n"
            "One point (x, y, value) per node, exact and unresampled, as a new PointSet.");
    cls.def("__repr__", tri_reader([](const S&, const T& t) {
                return fmt::format("TriSurface(points={}, triangles={}, components={}, rings={})", t.node_count(),
                                   t.mesh().triangles().size(), t.components(), t.mesh().edge().polygons.size());
            }));

    cls.def("attr", &tri_attr, py::arg("name"),
            "attr(self, name)\n--\n\n"
            "The lane promoted to a standalone surface on the same shared shell.");
    cls.def("attr_metadata", &tri_attr_metadata, py::arg("name"),
            "attr_metadata(self, name)\n--\n\nThe lane's metadata as a dict.");
    cls.def("set_attr", &tri_set_attr, py::arg("name"), py::arg("values"), py::arg("metadata") = py::none(),
            "set_attr(self, name, values, metadata=None)\n--\n\n"
            "A new surface with the lane set or replaced (one value per node). The\n"
            "receiver is unchanged.");
    cls.def("infer_grid", &tri_infer_grid, py::arg("tolerance") = 1e-3,
            "infer_grid(self, tolerance=1e-3)\n--\n\n"
            "The regular lattice fitted to the shell (a lossy downward conversion).");
    cls.def("resample", &tri_resample_to, py::arg("target"), py::arg("method") = "min_curvature",
            "resample(self, target, method=\"min_curvature\")\n--\n\n"
            "The primary values and every lane gridded onto the target GridGeometry, as\n"
            "a new regular Surface (lossy).");
    cls.def("iso_lines", &tri_iso_lines, py::arg("interval") = py::none(), py::arg("levels") = py::none(),
            py::arg("attr") = py::none(), py::arg("simplify") = py::none(),
            "iso_lines(self, interval=None, levels=None, attr=None, simplify=None)\n--\n\n"
            "Iso-lines of a lane as [(level, [[(x, y), ...], ...]), ...]. Explicit levels\n"
            "win over the interval; simplify is a Douglas-Peucker tolerance in world units.");
    cls.def("value_layer", &tri_value_layer, py::arg("attr") = py::none(), py::arg("stride") = py::none(),
            "value_layer(self, attr=None, stride=None)\n--\n\n"
            "A lane as the viewer's trimesh dict; a stride of 2 or more gives the coarse\n"
            "level of detail. Display only.");
    cls.def("wireframe_edges", &wireframe, py::arg("stride") = py::none(),
            "wireframe_edges(self, stride=None)\n--\n\n"
            "The shell's wireframe as (a, b) node-index pairs, as MeshShell.wireframe_edges.");
}

}  // namespace

// ---------------------------------------------------------------------------------
// Seams

py::object wrap_tri_surface(TriSurface surface, std::optional<std::string> name) {
    if (!surface.shell) throw InternalError("wrap_tri_surface: no shell");
    return wrap_owned(std::move(surface), std::move(name));
}

bool is_tri_surface(py::handle obj) { return py::isinstance<PyTriSurface>(obj); }

bool try_with_tri_surface(py::handle obj, std::optional<std::string>& label,
                          const std::function<void(const TriSurface&)>& op) {
    if (!is_tri_surface(obj)) return false;
    const auto& s = obj.cast<const PyTriSurface&>();
    auto guard = SharedBorrow::try_take(s.flag);
    if (!guard) return false;
    py::object keep = py::reinterpret_borrow<py::object>(obj);
    label = s.name;
    op(*s.surface);
    return true;
}

TriSurface tri_surface_arg(py::handle obj, const char* arg) {
    if (!is_tri_surface(obj)) raise_arg_type(obj, arg, "TriSurface");
    const auto& s = obj.cast<const PyTriSurface&>();
    auto guard = borrow_self(s.flag);
    return s.surface->clone();
}

void bind_tri_surface(py::module_& m) { bind_tri_class(m); }

}  // namespace revazuv::py_bind
