// The Python StructuredMeshSurface class: a structured mesh surface held either as a
// project view (the project object and a lookup name, resolved on every call) or as
// an owned copy. Nothing changes it from Python: every method that derives a changed
// surface returns a new owned object sharing the core shell, and a project is only
// ever written by its own replace_surface.
#include <fmt/format.h>

#include "borrow.hpp"
#include "dataset_backing.hpp"
#include "convert.hpp"
#include "surface_members.hpp"
#include "core/surface/grid_method.hpp"
#include "core/surface/mesh_resample.hpp"
#include "core/surface/surface_convert.hpp"
#include "manager/project.hpp"
#include "mesh_api.hpp"
#include "mesh_support.hpp"

namespace revazuv::py_bind {

namespace {

// Message for a view whose surface can't be found when it is resolved; the placeholder takes the
// name.
constexpr const char* kNoStructuredSurface = "no structured surface '{}'";

// An object is in one of two forms, set when it is created: wrap_owned fills backing.owned, and
// structured_surface_view fills backing.project and backing.key. Members don't test which form
// they have; they go through resolve_structured, which covers both.
struct PyStructuredSurface {
    // The members below take this flag shared for as long as they run. None takes it mutably,
    // because a derived surface is a new object.
    BorrowFlag flag;
    // The label shown to Python, None when empty. It is stored apart from the lookup key, so a
    // view can answer its name without touching the project.
    std::optional<std::string> name;
    // Never changed in place: an owned surface is replaced whole.
    DatasetBacking<const StructuredMeshSurface> backing;
};

// Gives resolve_backing the lookup for this kind of surface. The pointer leads into the project's
// own data, so it may be used only while the project borrow is held.
const StructuredMeshSurface* find_structured_surface(const GeoData& geo, const std::string& key) {
    return geo.structured_surface(key);
}

// The core surface behind an object; for a view with the project's shared borrow,
// given back when this goes out of scope.
using ResolvedStructured = Resolved<const StructuredMeshSurface>;

// The result must stay alive for as long as the surface is read through it. Callers that go on to
// wrap a result or release the GIL limit it to an inner block, or take copy_of instead, so the
// project is not kept borrowed meanwhile.
ResolvedStructured resolve_structured(const PyStructuredSurface& s) {
    return resolve_backing(s.backing, find_structured_surface, kNoStructuredSurface);
}

// The copy form: an owned copy of what the object resolves to now (the shell shared),
// every project borrow given back before it returns.
StructuredMeshSurface copy_of(const PyStructuredSurface& s) {
    // The return value is copied from *r before the local r is destroyed, so the copy is complete
    // while the borrow still holds.
    const ResolvedStructured r = resolve_structured(s);
    return *r;
}

// The methods here that derive a structured surface end in this function. It takes the surface by
// value and moves it into shared ownership, so callers should move their local in to avoid a
// second copy of the grids.
py::object wrap_owned(StructuredMeshSurface surface, std::optional<std::string> name) {
    PyStructuredSurface s;
    s.name = std::move(name);
    // The pointee is const, so code holding this pointer can't edit the surface in place.
    s.backing.owned = std::make_shared<const StructuredMeshSurface>(std::move(surface));
    return py::cast(std::move(s));
}

// A member without arguments that reads the resolved surface, with the receiver
// borrowed shared around the call.
template <class F>
auto structured_reader(F f) {
    // f is captured by value because the returned callable outlives this call. The lambda's plain
    // auto return type yields a value, never a reference, but f must still not return a pointer or
    // view into the surface: both r and the guard are gone once the call returns. Locals are
    // destroyed in reverse order, so the project's borrow ends before the receiver's.
    return [f](const PyStructuredSurface& self) {
        auto guard = borrow_self(self.flag);
        const ResolvedStructured r = resolve_structured(self);
        return f(self, *r);
    };
}

// ---------------------------------------------------------------------------------
// Node access

py::object node_z(const PyStructuredSurface& self, py::handle i, py::handle j) {
    auto guard = borrow_self(self.flag);
    // Both indices are converted before the view is resolved, so a bad index is reported as such
    // even when the project can't supply the surface. An index of -1 raises OverflowError naming
    // 'i'.
    const std::uint64_t ii = to_u64(i, "i");
    const std::uint64_t jj = to_u64(j, "j");
    const ResolvedStructured r = resolve_structured(self);
    return py::float_(r->z(ii, jj));
}

py::object node_xy(const PyStructuredSurface& self, py::handle i, py::handle j) {
    auto guard = borrow_self(self.flag);
    const std::uint64_t ii = to_u64(i, "i");
    const std::uint64_t jj = to_u64(j, "j");
    const ResolvedStructured r = resolve_structured(self);
    // The pair is unpacked into two doubles, so the tuple holds its own numbers and nothing refers
    // back to the shell.
    const auto [x, y] = r->node_xy(ii, jj);
    return py::make_tuple(x, y);
}

// ---------------------------------------------------------------------------------
// Lanes

py::object structured_surface_attr(const PyStructuredSurface& self, py::handle name_arg) {
    // The lane comes back as a full surface whose primary values are the lane's values, on the
    // same shell as the receiver.
    auto guard = borrow_self(self.flag);
    const std::string name = to_str(name_arg, "name");
    // Declared outside the block so that the result outlives r. The project borrow has then ended
    // before an error is raised or a Python object is made.
    std::optional<StructuredMeshSurface> lane;
    {
        const ResolvedStructured r = resolve_structured(self);
        lane = r->as_attr_surface(name);
    }
    // An empty optional means the surface has no lane of that name.
    if (!lane) mesh::raise_missing_lane(name);
    // The new object keeps the receiver's name, not the lane's: attr('a') on a surface named "Top"
    // is again named "Top".
    return wrap_owned(std::move(*lane), self.name);
}

py::object structured_surface_attr_metadata(const PyStructuredSurface& self, py::handle name_arg) {
    auto guard = borrow_self(self.flag);
    const std::string name = to_str(name_arg, "name");
    // Holds a copy, because the pointer from attr_metadata leads into the surface that r keeps
    // borrowed and must not be used after the block.
    std::optional<AttributeMetadata> metadata;
    {
        const ResolvedStructured r = resolve_structured(self);
        if (const AttributeMetadata* m = r->attr_metadata(name)) metadata = *m;
    }
    if (!metadata) mesh::raise_missing_lane(name);
    return attribute::metadata_to_dict(*metadata);
}

// Works on a copy throughout: convert the arguments, copy the surface, check the shape, fill the
// grid, store the lane and wrap the result. A failure at any step only discards the local copy, so
// the receiver is the same whether the call succeeds or raises.
py::object structured_surface_set_attr(const PyStructuredSurface& self, py::handle name_arg, py::handle values_arg,
                                       py::handle metadata_arg) {
    auto guard = borrow_self(self.flag);
    std::string name = to_str(name_arg, "name");
    // Arguments are converted before copy_of, so a value of the wrong type is reported without
    // resolving the view.
    const std::vector<std::vector<double>> rows = to_f64_rows(values_arg, "values");
    std::optional<py::dict> metadata;
    if (!metadata_arg.is_none()) metadata = to_dict(metadata_arg, "metadata");

    // Copies the values and lanes but shares the shell, so node coordinates are not duplicated and
    // old and new surfaces sit on the same shell object.
    StructuredMeshSurface copy = copy_of(self);
    const std::uint64_t ncol = copy.ncol(), nrow = copy.nrow();
    // The outer list must have nrow entries and each inner list ncol, which also rejects ragged
    // input. A surface with 3 columns and 2 rows takes two lists of three. The check has to come
    // before the fill loop, which indexes rows[j][i] without looking at sizes.
    bool shaped = rows.size() == nrow;
    for (const auto& row : rows) shaped = shaped && row.size() == ncol;
    if (!shaped)
        raise_error(PyExc_ValueError,
                    fmt::format("set_attr expects {} rows of {} values (the shape values() returns)", nrow, ncol));
    // The grid is addressed as (column, row) while the Python lists are addressed as
    // [row][column], so the indices swap. With [[1, 2, 3], [4, 5, 6]], the 4 at rows[1][0] lands
    // in grid(0, 1).
    Array2D<double> grid(ncol, nrow);
    for (std::uint64_t j = 0; j < nrow; ++j)
        for (std::uint64_t i = 0; i < ncol; ++i) grid(i, j) = rows[j][i];

    if (metadata) {
        // Built in its own statement because it still needs name, which the next call moves away.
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
    // The interpolation runs on a private copy without the GIL, so other Python threads can run
    // and the project is not borrowed during a long computation. The receiver's own shared borrow
    // stays in place until the end.
    auto guard = borrow_self(self.flag);
    const Lattice geometry = grid_geometry_arg(target, "target");
    // The text is turned into a GridMethod value here, while the GIL is held, so nothing in the
    // unlocked block depends on the Python string. An unknown name raises TypeError before the
    // surface is resolved.
    const GridMethod method = parse_grid_method(str_view(method_arg, "method"));
    auto wrap = &wrap_surface;
    const StructuredMeshSurface copy = copy_of(self);
    // An optional lets the result be declared here, assigned inside the unlocked block and used
    // after it.
    std::optional<Surface> result;
    {
        // No Python object may be touched inside this block. The GIL is taken back when the block
        // ends, also when resample throws, so the exception reaches Python with the lock held.
        py::gil_scoped_release unlocked;
        result = resample(copy, geometry, method);
    }
    // Wrapping creates a Python object, so it has to wait until the GIL is held again.
    return wrap(std::move(*result), self.name);
}

py::object structured_surface_iso_lines(const PyStructuredSurface& self, py::handle interval_arg, py::handle levels_arg,
                                        py::handle attr_arg, py::handle simplify_arg) {
    auto guard = borrow_self(self.flag);
    const std::optional<double> interval = to_opt_f64(interval_arg, "interval");
    // None leaves this empty, which keeps "no levels given" distinct from an empty list of levels.
    std::optional<std::vector<double>> levels;
    if (!levels_arg.is_none()) levels = to_f64_list(levels_arg, "levels");
    // Owns the lane name as a std::string. The string_view passed to iso_lines below points into
    // it, so it must live until that call returns.
    const std::optional<std::string> attr = to_opt_str(attr_arg, "attr");
    const std::optional<double> simplify = to_opt_f64(simplify_arg, "simplify");
    auto convert = &shell::iso_lines_py;
    // With a copy taken, the contouring needs neither the project borrow nor the GIL.
    const StructuredMeshSurface copy = copy_of(self);
    IsoLines lines;
    {
        py::gil_scoped_release unlocked;
        lines = copy.iso_lines(interval, std::move(levels),
                               attr ? std::optional<std::string_view>(*attr) : std::nullopt, simplify);
    }
    return convert(std::move(lines));
}

// Unlike iso_lines, this reads the surface in place with the GIL held and makes no copy. The layer
// is a separate value, so the project borrow ends before the conversion to a Python dict.
py::object structured_surface_value_layer(const PyStructuredSurface& self, py::handle attr_arg, py::handle stride_arg) {
    auto guard = borrow_self(self.flag);
    const std::optional<std::string> attr = to_opt_str(attr_arg, "attr");
    const std::optional<std::uint64_t> stride = to_opt_u64(stride_arg, "stride");
    auto convert = &shell::value_layer_dict;
    ValueLayer layer;
    {
        const ResolvedStructured r = resolve_structured(self);
        layer = r->value_layer(attr ? std::optional<std::string_view>(*attr) : std::nullopt, stride);
    }
    return convert(std::move(layer));
}

// Copies first, then triangulates without the GIL, as resample does. It needs at least one
// complete cell: a surface of 4 columns and 1 row raises ValueError.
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

// Builds the points in place under the borrow and wraps them after it has ended; the point set
// keeps the receiver's name.
py::object to_points(const PyStructuredSurface& self) {
    auto guard = borrow_self(self.flag);
    auto wrap = &wrap_point_set;
    std::optional<PointSet> points;
    {
        const ResolvedStructured r = resolve_structured(self);
        points = r->to_points();
    }
    return wrap(std::move(*points), self.name);
}

// Here r stays alive to the end, because the shell's edge is still read from it when the result is
// wrapped. The grid is named after the surface, so "Top" gives "Top geometry" and an unnamed
// surface gives None.
py::object structured_surface_infer_grid(const PyStructuredSurface& self, py::handle tolerance) {
    auto guard = borrow_self(self.flag);
    const double tol = to_f64(tolerance, "tolerance");
    const ResolvedStructured r = resolve_structured(self);
    const Lattice geometry = r->infer_grid(tol);
    return wrap_grid_geometry(geometry, mesh::geometry_name(self.name), r->mesh().edge());
}

// The path becomes a C++ string while the GIL is held, then the file is read and parsed without
// it. The result has no name, since nothing is derived from the path.
py::object load_earthvision(py::handle path_arg) {
    const std::string path = to_path(path_arg, "path");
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
    // Kept as a named local so that it lives until the end of the function and spans all the
    // registrations below.
    const RaisesScope raises = class_raises(
        "For a view: its surface is no longer in the project (\"no structured surface '<name>'\").", kViewBorrowed);

    using S = PyStructuredSurface;
    using Surf = StructuredMeshSurface;
    // No constructor is registered, so Python gets these objects from other calls or the static
    // loader, and is_final forbids subclassing.
    py::class_<S> cls(m, "StructuredMeshSurface", py::is_final(),
                      "A structured mesh surface with regular logical topology and explicit XY\n"
                      "nodes: one primary value per logical node (i, j) of a shared structured\n"
                      "shell, named attribute lanes of the same shape, optional metadata of the\n"
                      "primary lane and an operation history. Immutable: methods that derive a\n"
                      "changed surface return new objects.");

    // A constant that does not resolve the backing, so a view can report its kind even when its
    // project or surface is unavailable. The name property below works the same way.
    def_shared(cls, "kind", [](const S& s) {
        auto guard = borrow_self(s.flag);
        return "structured_mesh";
    });
    def_shared(cls, "name", [](const S& s) {
        auto guard = borrow_self(s.flag);
        return opt_str_object(s.name);
    });
    cls.def_property_readonly("ncol", structured_reader([](const S&, const Surf& v) { return v.ncol(); }),
                              prop("int", "The number of logical columns."));
    cls.def_property_readonly("nrow", structured_reader([](const S&, const Surf& v) { return v.nrow(); }),
                              prop("int", "The number of logical rows."));
    // The edge is held in a local so that both the receiver's and the project's borrow have ended
    // before the Python object is built.
    def_shared(cls, "edge", [](const S& s) {
        PolygonSet edge;
        {
            auto guard = borrow_self(s.flag);
            const ResolvedStructured r = resolve_structured(s);
            edge = r->mesh().edge();
        }
        return polygon_set_object(std::move(edge));
    });
    // Passes on the shared shell pointer itself, so the Python shell wraps the same core object as
    // the surface and no coordinates are copied.
    cls.def_property_readonly(
        "shell", structured_reader([](const S& s, const Surf& v) {
            return wrap_structured_shell(v.shell, mesh::geometry_name(s.name));
        }),
        prop("StructuredShell", "The shared StructuredShell (node positions) the values sit on."));
    // The geometry is returned without a name, whereas the nominal_geometry of the shell object
    // carries the shell's name. The lambda states its return type because its branches return
    // different Python types.
    cls.def_property_readonly("nominal_geometry", structured_reader([](const S&, const Surf& v) -> py::object {
                                  const auto& nominal = v.mesh().nominal_geometry();
                                  if (!nominal) return py::none();
                                  return wrap_grid_geometry(*nominal, std::nullopt, v.mesh().edge());
                              }),
                              prop("GridGeometry | None",
                                   "The nominal regular geometry of the shell, or None: metadata only, not the\n"
                                   "coordinate model."));
    def_shared(cls, "primary_metadata", structured_reader([](const S&, const Surf& v) -> py::object {
                   if (!v.primary_metadata) return py::none();
                   return attribute::metadata_to_dict(*v.primary_metadata);
               }));

    // Shared by x, y and values so that the three have one layout: the element at [j][i] is node
    // (i, j). Each reader captures its own copy of this lambda.
    const auto rows = [](const Array2D<double>& grid) { return shell::matrix_rows(grid); };
    cls.def("x", structured_reader([rows](const S&, const Surf& v) { return rows(v.mesh().x()); }),
            sig("(self) -> list[list[float]]",
                "The shell's x coordinates as nrow lists of ncol floats (list j holds nodes\n"
                "(0, j) .. (ncol - 1, j)); NaN for an absent node."));
    cls.def("y", structured_reader([rows](const S&, const Surf& v) { return rows(v.mesh().y()); }),
            sig("(self) -> list[list[float]]", "The shell's y coordinates in the layout of x()."));
    cls.def("values", structured_reader([rows](const S&, const Surf& v) { return rows(v.values); }),
            sig("(self) -> list[list[float]]", "The primary values in the layout of x(); NaN for a null node."));
    cls.def("z", &node_z,
            sig("(self, i: int, j: int) -> float", "The primary value at node (i, j), NaN when null.",
                {{"i", "The column index, 0-based."}, {"j", "The row index, 0-based."}}));
    cls.def("node_xy", &node_xy,
            sig("(self, i: int, j: int) -> tuple[float, float]",
                "The shell position (x, y) of node (i, j); (nan, nan) for an absent node.",
                {{"i", "The column index, 0-based."}, {"j", "The row index, 0-based."}}));
    cls.def("bbox", structured_reader([](const S&, const Surf& v) { return wrap_bbox(v.bbox()); }),
            sig("(self) -> BBox", "Box over the shell nodes whose x and y are both finite; four NaN when none is."));
    // The record is a snapshot: it does not follow later changes to a view's surface.
    def_shared(cls, "stats", structured_reader([](const S&, const Surf& v) { return wrap_stats(v.stats()); }));
    def_shared(cls, "history",
               structured_reader([](const S&, const Surf& v) { return str_list_object(v.history.entries()); }));
    def_shared(cls, "attr_names",
               structured_reader([](const S&, const Surf& v) { return str_list_object(v.attr_names()); }));
    // Reads the column and row counts from the surface, so even repr() raises for a view whose
    // surface has left the project.
    cls.def("__repr__", structured_reader([](const S&, const Surf& v) {
                return fmt::format("StructuredMeshSurface(ncol={}, nrow={})", v.ncol(), v.nrow());
            }),
            sig("(self) -> str", "\"StructuredMeshSurface(ncol=..., nrow=...)\"."));

    def_shared(cls, "attr", &structured_surface_attr);
    def_shared(cls, "attr_metadata", &structured_surface_attr_metadata);
    cls.def("set_attr", &structured_surface_set_attr,
            sig("(self, name: str, values: list[list[float]], metadata: dict[str, Any] | None = None) -> "
                "StructuredMeshSurface",
                "A new surface with the lane set or replaced; values in the shape values()\n"
                "returns (nrow rows of ncol values). The receiver is unchanged.",
                {{"name", "The lane name."},
                 {"values", "nrow rows of ncol values, as values() returns them."},
                 {"metadata",
                  "The lane metadata dict (id, label, kind, units, codes); None gives continuous\n"
                  "metadata named after the lane."}}));
    def_shared(cls, "resample", &structured_surface_resample_to);
    def_shared(cls, "iso_lines", &structured_surface_iso_lines);
    def_shared(cls, "value_layer", &structured_surface_value_layer);
    cls.def("to_tri_surface", &to_tri,
            sig("(self) -> TriSurface", "The lossless lift to a TriSurface: node identity kept, every lane carried."));
    cls.def("to_points", &to_points,
            sig("(self) -> PointSet",
                "One point (x, y, value) per node with finite x and y, with the one-based\n"
                "\"column\" and \"row\" attributes."));
    def_shared(cls, "infer_grid", &structured_surface_infer_grid);
    cls.def_static(
        "load_earthvision_grid", &load_earthvision,
        sig("(path: str) -> StructuredMeshSurface", "An EarthVision grid file as a null-preserving structured surface.",
            {{"path", "The file to read."}}));
}

}  // namespace

// ---------------------------------------------------------------------------------
// Seams

py::object wrap_structured_surface(StructuredMeshSurface surface, std::optional<std::string> name) {
    // A surface reads its coordinates and edge through the shell, so one without a shell is
    // refused here, before a Python object exists that would fail on later use.
    if (!surface.shell) throw InternalError("wrap_structured_surface: no shell");
    return wrap_owned(std::move(surface), std::move(name));
}

// Only records where to look: nothing is looked up and the key is not checked, so a missing
// surface shows on the first member that reads it. The label is the last part of the key without
// surrounding spaces: " horizons/ Top " is named "Top".
py::object structured_surface_view(py::object project, std::string name) {
    PyStructuredSurface s;
    // Must come before the key is set, because that line moves name away.
    s.name = leaf_name(name);
    // Holding the Python object keeps the project alive for as long as the view exists.
    s.backing.project = std::move(project);
    s.backing.key = std::move(name);
    return py::cast(std::move(s));
}

bool is_structured_surface(py::handle obj) { return py::isinstance<PyStructuredSurface>(obj); }

// Lets a caller try this type among several. False means that op did not run and label is
// untouched, either because obj is another type or because its borrow could not be taken. Once the
// borrow is held, a failed lookup or an exception from op passes through to the caller.
bool try_with_structured_surface(py::handle obj, std::optional<std::string>& label,
                                 const std::function<void(const StructuredMeshSurface&)>& op) {
    if (!is_structured_surface(obj)) return false;
    const auto& s = obj.cast<const PyStructuredSurface&>();
    // Reports a clash as an empty result, where borrow_self would raise.
    auto guard = SharedBorrow::try_take(s.flag);
    if (!guard) return false;
    // An extra reference, so the object behind s can't be freed while op runs.
    py::object keep = py::reinterpret_borrow<py::object>(obj);
    const ResolvedStructured r = resolve_structured(s);
    // Set only after the surface has been resolved, so a failed lookup leaves the caller's label
    // as it was. If op throws, the label has already been written.
    label = s.name;
    op(*r);
    return true;
}

// Returns a copy, so the caller can keep it or work without the GIL, free of any borrow. It still
// shares the shell with the object it came from.
StructuredMeshSurface structured_surface_arg(py::handle obj, const char* arg) {
    if (!is_structured_surface(obj)) raise_arg_type(obj, arg, "StructuredMeshSurface");
    const auto& s = obj.cast<const PyStructuredSurface&>();
    auto guard = borrow_self(s.flag);
    return copy_of(s);
}

void bind_structured_surface(py::module_& m) { bind_structured_class(m); }

}  // namespace revazuv::py_bind
