// The Python StructuredShell and MeshShell classes: read-only faces of the shared,
// immutable core shells. Neither is constructed from Python; both hold a display name
// and a reference to the core shell, which they never copy or change.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "borrow.hpp"
#include "convert.hpp"
#include "core/shell/mesh_components.hpp"
#include "mesh_api.hpp"
#include "mesh_support.hpp"

namespace revazuv::py_bind {

namespace {

// The C++ object behind a Python StructuredShell. shell_reader and shell_edge are templates over
// both wrapper structs and rely on the field names flag and shell being the same in each.
struct PyStructuredShell {
    BorrowFlag flag;
    std::optional<std::string> name;
    // Never null: wrap_structured_shell refuses a null pointer, and the members dereference this
    // without a check.
    std::shared_ptr<const StructuredShell> shell;
};

// Has the same fields as PyStructuredShell but is a type of its own, which is how is_mesh_shell
// and is_structured_shell tell the two apart.
struct PyMeshShell {
    BorrowFlag flag;
    std::optional<std::string> name;
    // Never null, by the check in wrap_mesh_shell. Several Python objects may share one core
    // shell, which is why it is held as const.
    std::shared_ptr<const MeshShell> shell;
};

// A member without arguments: the receiver borrowed shared around the call.
template <class Self, class F>
auto shell_reader(F f) {
    // The result of f is complete before the guard is released, so lists and tuples built inside f
    // are made entirely under the borrow. f is copied into the returned callable and so outlives
    // the registration call.
    return [f](const Self& self) {
        auto guard = borrow_self(self.flag);
        return f(self);
    };
}

// A shell's edge as a new PolygonSet: copied under the borrow, wrapped after it.
template <class Self>
py::object shell_edge(const Self& self) {
    // Declared outside the inner scope so that it survives the end of the borrow. It is an
    // independent set: attributes later added to the Python PolygonSet do not reach the shell.
    PolygonSet edge;
    {
        auto guard = borrow_self(self.flag);
        edge = self.shell->edge();
    }
    return polygon_set_object(std::move(edge));
}

// ---------------------------------------------------------------------------------
// StructuredShell

constexpr const char* kStructuredShellDoc =
    "The level-2 geometry shell of a structured mesh: nodes organised by logical\n"
    "indices (i, j), each with its own explicit XY. Purely positional: it never holds\n"
    "z or a property value and is never a function of z.";

// Takes the column first and then the row, the reverse of indexing the lists from x() and y():
// node_xy(2, 0) gives the x found at x()[0][2]. No range check is made here; the indices go to the
// core shell as given.
py::object structured_node_xy(const PyStructuredShell& s, py::handle i, py::handle j) {
    auto guard = borrow_self(s.flag);
    const std::uint64_t ii = to_u64(i, "i");
    const std::uint64_t jj = to_u64(j, "j");
    const auto [x, y] = s.shell->node_xy(ii, jj);
    return py::make_tuple(x, y);
}

// Fits the lattice first and wraps it afterwards, so a failed fit raises before a GridGeometry
// exists. The result takes over the shell's display name.
py::object structured_infer_grid(const PyStructuredShell& s, py::handle tolerance) {
    auto guard = borrow_self(s.flag);
    const double tol = to_f64(tolerance, "tolerance");
    const Lattice geometry = s.shell->infer_grid(tol);
    // The shell's outline is passed beside the lattice because the lattice describes only the
    // regular grid, not which of its nodes are present.
    return wrap_grid_geometry(geometry, s.name, s.shell->edge());
}

// Converts into a new core shell rather than a view of this one, so the result does not depend on
// the source staying alive. The display name carries over.
py::object structured_to_mesh_shell(const PyStructuredShell& s) {
    auto guard = borrow_self(s.flag);
    auto mesh = std::make_shared<const MeshShell>(s.shell->to_mesh_shell());
    return wrap_mesh_shell(std::move(mesh), s.name);
}

// Registers the class and its read-only members. Those without arguments go through shell_reader,
// which takes the borrow for them; functions bound directly, such as structured_node_xy, must take
// it themselves.
void bind_structured_shell_class(py::module_& m) {
    // Held as a named local so that it stays in scope for the sig and prop calls in this function.
    const RaisesScope raises = class_raises();

    // There is no bound constructor, so Python code cannot create an empty shell; objects come
    // from wrap_structured_shell.
    py::class_<PyStructuredShell> cls(m, "StructuredShell", py::is_final(), kStructuredShellDoc);
    using S = PyStructuredShell;
    cls.def_property_readonly("name", shell_reader<S>([](const S& s) { return opt_str_object(s.name); }),
                              prop("str | None", "The display name, or None."));
    cls.def_property_readonly("kind", shell_reader<S>([](const S&) { return "structured_shell"; }),
                              prop("str", "The kind label \"structured_shell\"."));
    cls.def_property_readonly("ncol", shell_reader<S>([](const S& s) { return s.shell->ncol(); }),
                              prop("int", "The number of logical columns."));
    cls.def_property_readonly("nrow", shell_reader<S>([](const S& s) { return s.shell->nrow(); }),
                              prop("int", "The number of logical rows."));
    // Bound directly rather than through shell_reader because shell_edge ends its borrow before
    // wrapping the result.
    cls.def_property_readonly("edge", &shell_edge<S>,
                              prop("PolygonSet", "The outline of the present nodes as a new PolygonSet."));
    // The return type is spelled out because the two branches return different C++ types, py::none
    // and py::object, which a lambda cannot deduce together.
    cls.def_property_readonly(
        "nominal_geometry", shell_reader<S>([](const S& s) -> py::object {
            // Unlike infer_grid, this does no fitting: it hands out what the core shell already
            // stores, or None.
            const auto& nominal = s.shell->nominal_geometry();
            if (!nominal) return py::none();
            return wrap_grid_geometry(*nominal, s.name, s.shell->edge());
        }),
        prop("GridGeometry | None", "The nominal regular geometry, or None: metadata only, not the coordinate model."));
    // The outer list runs over rows. With ncol = 3 and nrow = 2 there are two lists of three, and
    // the x of node (2, 1) is x()[1][2].
    cls.def("x", shell_reader<S>([](const S& s) { return shell::matrix_rows(s.shell->x()); }),
            sig("(self) -> list[list[float]]",
                "The node x coordinates as nrow lists of ncol floats (list j holds nodes\n"
                "(0, j) .. (ncol - 1, j)); NaN for an absent node."));
    cls.def("y", shell_reader<S>([](const S& s) { return shell::matrix_rows(s.shell->y()); }),
            sig("(self) -> list[list[float]]", "The node y coordinates in the layout of x()."));
    // Takes the box from the core shell, which counts a node only when both coordinates are
    // finite. MeshShell.bbox goes through mesh_bbox instead and treats each axis alone, so the two
    // differ for partly absent nodes and for empty shells.
    cls.def("bbox", shell_reader<S>([](const S& s) { return wrap_bbox(s.shell->bbox()); }),
            sig("(self) -> BBox", "Box over the nodes whose x and y are both finite; four NaN when none is."));
    cls.def("node_xy", &structured_node_xy,
            sig("(self, i: int, j: int) -> tuple[float, float]",
                "World (x, y) of logical node (i, j); (nan, nan) for an absent node.",
                {{"i", "The column index, 0-based."}, {"j", "The row index, 0-based."}}));
    cls.def("infer_grid", &structured_infer_grid,
            sig("(self, tolerance: float = 1e-3) -> GridGeometry",
                "The regular lattice fitted to the nodes by their (i, j) indices: a lossy\n"
                "downward conversion that fails when the shell is curvilinear.",
                {{"tolerance",
                  "How far a node may lie off the fitted lattice, in the coordinates'\n"
                  "length unit (a planar distance)."}}));
    cls.def("to_mesh_shell", &structured_to_mesh_shell,
            sig("(self) -> MeshShell",
                "The level-3 MeshShell of the present nodes, each labelled with its\n"
                "(column, row): free and lossless."));
    cls.def("__repr__", shell_reader<S>([](const S& s) {
                return fmt::format("StructuredShell(ncol={}, nrow={})", s.shell->ncol(), s.shell->nrow());
            }),
            sig("(self) -> str", "The shell dimensions as text."));
}

// ---------------------------------------------------------------------------------
// MeshShell

constexpr const char* kMeshShellDoc =
    "The XY support of a triangulated surface: nodes with explicit XY, counter-\n"
    "clockwise triangles, the quad-dominant wireframe, the boundary edge and per-node\n"
    "walk labels. Positions and topology only, never values or z.";

// Smallest and largest x and y of the nodes, each axis skipping its NaN; an empty
// shell gives (+inf, +inf, -inf, -inf).
std::array<double, 4> mesh_bbox(const MeshShell& shell) noexcept {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The order is min x, min y, max x, max y. The reversed infinities let the first real value
    // replace both ends of its axis. Nodes (1, 5), (NaN, 2) and (4, 3) give {1, 2, 4, 5}: the
    // second node adds nothing to x, but its 2 becomes the smallest y.
    std::array<double, 4> box{inf, inf, -inf, -inf};
    for (const NodeXY& p : shell.nodes()) {
        // Only NaN is skipped; an infinite coordinate counts and stretches the box.
        if (!std::isnan(p[0])) {
            box[0] = std::min(box[0], p[0]);
            box[2] = std::max(box[2], p[0]);
        }
        if (!std::isnan(p[1])) {
            box[1] = std::min(box[1], p[1]);
            box[3] = std::max(box[3], p[1]);
        }
    }
    return box;
}

// The position in this list is the node index that triangles() and wireframe_edges() refer to, so
// the stored order must be kept.
py::list mesh_nodes(const MeshShell& shell) {
    const auto& nodes = shell.nodes();
    return list_of(nodes.size(), [&](std::size_t k) { return number_tuple(nodes[k][0], nodes[k][1]); });
}

// Each tuple holds three positions in the list from nodes(), not coordinates. The stored corner
// order is passed on unchanged, since it carries the winding.
py::list mesh_triangles(const MeshShell& shell) {
    const auto& tris = shell.triangles();
    return list_of(tris.size(), [&](std::size_t k) { return number_tuple(tris[k][0], tris[k][1], tris[k][2]); });
}

// Sized by the nodes rather than by the labels, so that entry k describes node k even when the
// shell stores fewer labels. Five nodes with no stored labels give five None entries.
py::list mesh_labels(const MeshShell& shell) {
    const auto& labels = shell.labels();
    return list_of(shell.nodes().size(), [&](std::size_t k) -> py::object {
        // The bounds test has to come first: it keeps labels[k] from being read past the end of a
        // shorter vector.
        if (k < labels.size() && labels[k]) return number_tuple(labels[k]->block, labels[k]->i, labels[k]->j);
        return py::none();
    });
}

// The counterpart of structured_infer_grid for triangulated shells. Whether labels or bare
// coordinates drive the fit is decided inside the core call, not here.
py::object mesh_infer_grid(const PyMeshShell& s, py::handle tolerance) {
    auto guard = borrow_self(s.flag);
    const double tol = to_f64(tolerance, "tolerance");
    const Lattice geometry = s.shell->infer_grid(tol);
    return wrap_grid_geometry(geometry, s.name, s.shell->edge());
}

// Registers the class in the same way as the structured one: shell_reader borrows for members
// without arguments, and the others borrow in their own bodies.
void bind_mesh_shell_class(py::module_& m) {
    const RaisesScope raises = class_raises();

    py::class_<PyMeshShell> cls(m, "MeshShell", py::is_final(), kMeshShellDoc);
    using S = PyMeshShell;
    cls.def_property_readonly("kind", shell_reader<S>([](const S&) { return "mesh_shell"; }),
                              prop("str", "The kind label \"mesh_shell\"."));
    cls.def_property_readonly("name", shell_reader<S>([](const S& s) { return opt_str_object(s.name); }),
                              prop("str | None", "The display name, or None."));
    cls.def_property_readonly("n_nodes", shell_reader<S>([](const S& s) { return s.shell->nodes().size(); }),
                              prop("int", "The number of nodes."));
    cls.def_property_readonly("n_triangles", shell_reader<S>([](const S& s) { return s.shell->triangles().size(); }),
                              prop("int", "The number of triangles."));
    // Calls components() on each read and keeps nothing on the Python object, so a loop that needs
    // the number often should store it.
    cls.def_property_readonly("components", shell_reader<S>([](const S& s) { return components(*s.shell); }),
                              prop("int", "The number of connected components of the triangulation."));
    cls.def_property_readonly("edge", &shell_edge<S>,
                              prop("PolygonSet", "The boundary rings of the triangulation as a new PolygonSet."));
    cls.def("nodes", shell_reader<S>([](const S& s) { return mesh_nodes(*s.shell); }),
            sig("(self) -> list[tuple[float, float]]", "The (x, y) of every node in node order."));
    cls.def("triangles", shell_reader<S>([](const S& s) { return mesh_triangles(*s.shell); }),
            sig("(self) -> list[tuple[int, int, int]]",
                "The (i, j, k) node indices of every triangle in stored order, counter-clockwise."));
    cls.def("labels", shell_reader<S>([](const S& s) { return mesh_labels(*s.shell); }),
            sig("(self) -> list[tuple[int, int, int] | None]",
                "The walk label (block, i, j) of every node in node order, None where a node\n"
                "has none."));
    // Written as a full lambda because shell_reader takes no arguments besides the object. The
    // borrow is taken before the stride is converted and lasts until the list is built.
    cls.def(
        "wireframe_edges",
        [](const S& s, py::handle stride) -> py::list {
            auto guard = borrow_self(s.flag);
            // None becomes an empty optional and is passed on as such, so the meaning of None, 0
            // and 1 is settled in one place, the core wireframe_edges.
            const auto k = to_opt_u64(stride, "stride");
            return mesh::wire_edges_object(wireframe_edges(*s.shell, k));
        },
        sig("(self, stride: int | None = None) -> list[tuple[int, int]]",
            "The (a, b) node-index pairs of the wireframe: the full quad-dominant wireframe\n"
            "for None, 0 or 1, every stride-th grid line (outline, seams and fringe kept)\n"
            "for a stride of 2 or more. Display only.",
            {{"stride", "None, 0 or 1 for the full wireframe; 2 or more for every stride-th grid line."}}));
    // For a shell without nodes, the infinities from mesh_bbox are passed to wrap_bbox as they
    // are.
    cls.def("bbox", shell_reader<S>([](const S& s) { return wrap_bbox(mesh_bbox(*s.shell)); }),
            sig("(self) -> BBox", "Box over the nodes' XY."));
    cls.def("infer_grid", &mesh_infer_grid,
            sig("(self, tolerance: float = 1e-3) -> GridGeometry",
                "The regular lattice fitted to the shell: from the node labels when every\n"
                "node has one, else from the bare coordinates.",
                {{"tolerance",
                  "How far a node may lie off the fitted lattice, in the coordinates'\n"
                  "length unit (a planar distance)."}}));
    // Counts the components anew for each printout and leaves out the display name.
    cls.def("__repr__", shell_reader<S>([](const S& s) {
                return fmt::format("MeshShell(nodes={}, triangles={}, components={})", s.shell->nodes().size(),
                                   s.shell->triangles().size(), components(*s.shell));
            }),
            sig("(self) -> str", "The node, triangle and component counts as text."));
}

}  // namespace

// ---------------------------------------------------------------------------------
// Seams

py::list mesh::wire_edges_object(const std::vector<WireEdge>& edges) {
    // Turns each edge into a tuple of two node indices and keeps the order of the edges. It is a
    // member of the mesh namespace so that code outside this file can produce the same form.
    return list_of(edges.size(), [&](std::size_t k) { return number_tuple(edges[k][0], edges[k][1]); });
}

py::object wrap_structured_shell(std::shared_ptr<const StructuredShell> shell, std::optional<std::string> name) {
    // Stops a null pointer here, because later members would dereference it. It is an
    // InternalError since the mistake lies in the calling C++ code, not in a Python argument.
    if (!shell) throw InternalError("wrap_structured_shell: no shell");
    // The initialisers follow the field order flag, name, shell; the empty braces give the new
    // object a fresh borrow flag.
    return py::cast(PyStructuredShell{{}, std::move(name), std::move(shell)});
}

py::object wrap_mesh_shell(std::shared_ptr<const MeshShell> shell, std::optional<std::string> name) {
    if (!shell) throw InternalError("wrap_mesh_shell: no shell");
    return py::cast(PyMeshShell{{}, std::move(name), std::move(shell)});
}

// Tests for the wrapper type itself, and since the class is final there are no Python subclasses
// to consider.
bool is_structured_shell(py::handle obj) { return py::isinstance<PyStructuredShell>(obj); }
bool is_mesh_shell(py::handle obj) { return py::isinstance<PyMeshShell>(obj); }

// Returns a shared pointer, so the caller can keep using the core shell after the borrow has ended
// and even after the Python object is gone. The type is checked before the cast, so a wrong
// argument gets an error that names it.
std::shared_ptr<const StructuredShell> structured_shell_arg(py::handle obj, const char* arg) {
    if (!is_structured_shell(obj)) raise_arg_type(obj, arg, "StructuredShell");
    // Bound by reference, because the guard must act on the flag of the Python object itself and
    // not on that of a copy.
    const auto& s = obj.cast<const PyStructuredShell&>();
    auto guard = borrow_self(s.flag);
    return s.shell;
}

// The same contract as structured_shell_arg. A StructuredShell is refused rather than converted,
// so callers that accept both must test the type first.
std::shared_ptr<const MeshShell> mesh_shell_arg(py::handle obj, const char* arg) {
    if (!is_mesh_shell(obj)) raise_arg_type(obj, arg, "MeshShell");
    const auto& s = obj.cast<const PyMeshShell&>();
    auto guard = borrow_self(s.flag);
    return s.shell;
}

// The binding code sits in the unnamed namespace with the wrapper types; these two functions make
// it callable from other source files.
void bind_structured_shell(py::module_& m) { bind_structured_shell_class(m); }
void bind_mesh_shell(py::module_& m) { bind_mesh_shell_class(m); }

}  // namespace revazuv::py_bind
