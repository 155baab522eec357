// The Python PointSet class: a project view or an owned copy of a core point set,
// its loaders, accessors and attribute columns, and the conversions into geometry
// and surfaces.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "borrow.hpp"
#include "columns.hpp"
#include "convert.hpp"
#include "interrupt.hpp"
#include "core/topology/geometry_inference.hpp"
#include "core/topology/point_triangulation.hpp"
#include "core/surface/surface_from_points.hpp"
#include "core/topology/topology.hpp"
#include "manager/project.hpp"
#include "points_api.hpp"
#include "set_backing.hpp"
#include "topology_report.hpp"

namespace revazuv::py_bind {

namespace {

// The Python object behind PointSet. Its methods take a borrow on flag first, then convert their
// arguments, and then resolve the backing to reach the core set. Core functions see the PointSet
// alone; the wrapper's name is handed on separately to the objects made from it.
struct PyPointSet {
    // Readers hold this shared and set_attr holds it exclusively, so a column cannot be replaced
    // while another method of the same object is still reading the set.
    BorrowFlag flag;
    // Either way of holding the set goes through resolve() for reading. Writing goes through
    // make_private first, after which backing.owned is the set to change.
    DatasetBacking<PointSet> backing;
    // Empty for an anonymous set. The conversions to surfaces pass it on unchanged, while
    // infer_geometry derives a name with the suffix " geometry".
    std::optional<std::string> name;
};

// The placeholder takes the set's key. resolve() and set_attr pass the same text, so a missing set
// is reported alike on reads and writes.
constexpr const char* kNoPointSet = "no point set '{}'";
constexpr const char* kPointSetAttr = "PointSet.set_attr";

// A plain function with this signature is what resolve_backing and make_private take to look a
// view's set up by key in the project's data.
const PointSet* find_point_set(const GeoData& geo, const std::string& key) { return geo.points(key); }

// Called afresh in each method that needs the points and not cached, because a view's set can
// leave the project between two calls; the call then raises with kNoPointSet. Pointers and
// references taken from the result are good only while it is in scope, and several methods end
// that scope early on purpose.
Resolved<PointSet> resolve(const PyPointSet& self) {
    return resolve_backing(self.backing, find_point_set, kNoPointSet);
}

// Classes of other families that to_surface tells apart; set at registration.
struct OtherClasses {
    PyObject* grid_geometry = nullptr;
    PyObject* structured_shell = nullptr;
    PyObject* mesh_shell = nullptr;
    PyObject* tri_surface = nullptr;
};
// All four pointers are null until bind_point_set fills them, and to_surface_method reads them to
// choose its error message.
OtherClasses g_classes;

// Takes the set by value and moves it in, so the new object shares no points with the caller's
// set. from_xyz, detect_topology_method and wrap_point_set all build their objects here.
py::object owned_object(PointSet set, std::optional<std::string> name) {
    return owned_set<PyPointSet>(std::move(set), std::move(name));
}

// The match is exact and case-sensitive: "x" is a coordinate here, "X" is not.
bool is_coordinate(std::string_view name) { return name == "x" || name == "y" || name == "z"; }

// Any axis other than 'x' or 'y' yields z, so the caller must have checked the letter; get_column
// does so with is_coordinate.
std::vector<double> coordinate(const PointSet& set, char axis) {
    std::vector<double> out(set.points.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        const Point3& p = set.points[k];
        out[k] = axis == 'x' ? p.x : axis == 'y' ? p.y : p.z;
    }
    return out;
}

// xmin, ymin, xmax, ymax of the points; NaN coordinates never win a comparison, so
// all-NaN x (or y) leaves +inf/-inf; no points gives four NaN.
std::array<double, 4> points_bbox(const PointSet& set) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (set.points.empty()) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan, nan, nan};
    }
    std::array<double, 4> b{inf, inf, -inf, -inf};
    for (const Point3& p : set.points) {
        // The lower and upper tests are separate ifs because the first point has to set both ends:
        // the single point (4, 7) turns {inf, inf, -inf, -inf} into {4, 7, 4, 7}. With an else,
        // its maxima would stay at -inf.
        if (p.x < b[0]) b[0] = p.x;
        if (p.y < b[1]) b[1] = p.y;
        if (p.x > b[2]) b[2] = p.x;
        if (p.y > b[3]) b[3] = p.y;
    }
    return b;
}

// Serves both xy() and xyz(). Entry k of the list is point k of the set, so the lists line up with
// the attribute columns and with the index nearest() returns.
py::list tuples(const PointSet& set, bool with_z) {
    const std::vector<Point3>& points = set.points;
    if (with_z)
        return list_of(points.size(),
                       [&](std::size_t k) { return number_tuple(points[k].x, points[k].y, points[k].z); });
    return list_of(points.size(), [&](std::size_t k) { return number_tuple(points[k].x, points[k].y); });
}

// Backs both set_attr() and attribute assignment. The order is: exclusive borrow, name check, row
// count, conversion of the values, private copy, write. The steps that can fail on the caller's
// input come before the copy, so a refused name or a failed conversion leaves a view still a view
// and the old column in place.
void set_attr(PyPointSet& self, py::handle name_obj, py::handle values) {
    auto guard = borrow_self_mut(self.flag);
    std::string name = to_str(name_obj, "name");
    if (is_coordinate(name))
        raise_error(PyExc_AttributeError,
                    fmt::format("cannot assign coordinate column '{}'; create a named attribute instead", name));
    // The inner block ends the resolved access as soon as the count is known. It must not be open
    // during the conversion of the caller's values, nor when make_private works on the same
    // backing.
    std::size_t n = 0;
    {
        const auto r = resolve(self);
        n = r->points.size();
    }
    // The row count is passed in because the values may be one number for all rows: with n = 2,
    // the value 1.0 becomes the column [1.0, 1.0].
    std::vector<double> column = points::extract_numeric_column(values, n, kPointSetAttr);
    // From here on the object has its own set, and the write below goes to that one, not to the
    // project's. A former view therefore stops following the project at its first write.
    make_private(self.backing, find_point_set, kNoPointSet);
    self.backing.owned->set_attr(std::move(name), std::move(column));
}

// Python calls __getattr__ when ordinary lookup has found nothing, so properties and methods win
// over columns of the same name: points.name is the dataset name even if a column "name" exists,
// and such a column is read with attr("name").
py::object get_column(const PyPointSet& self, py::handle name_obj) {
    auto guard = borrow_self(self.flag);
    const std::string name = to_str(name_obj, "name");
    const auto r = resolve(self);
    // Coordinates are tried before the attribute columns, so points.x is the x coordinate even if
    // the set also has an attribute column called x.
    if (name.size() == 1 && is_coordinate(name)) return make_point_column(name, coordinate(*r, name[0]));
    // The pointer leads into the resolved set, so the column object has to be made while r is
    // still in scope.
    if (const std::vector<double>* values = points::find_column(r->attrs, name))
        return make_point_column(name, *values);
    // The exception type matters: hasattr() and getattr() with a default treat AttributeError as
    // "not there" and let other exceptions through.
    raise_error(PyExc_AttributeError, fmt::format("'PointSet' object has no attribute or column '{}'", name));
}

// ---------------------------------------------------------------------------------
// Geometry inference and conversions

// The edge keyword, normalized like a column name.
GeometryEdge parse_geometry_edge(std::string_view text) {
    const std::string word = points::normalized(text);
    // The revazuv:: qualifier is needed. Without it the name would find this very function, which
    // hides the outer one, and the call would recurse.
    if (auto edge = revazuv::parse_geometry_edge(word)) return *edge;
    // Words that get an error naming the replacements instead of the general one. They are
    // compared with the normalized word, so a new entry must be written in normalized form or it
    // will not match.
    static constexpr std::string_view kRetired[] = {
        "tin",         "alpha",       "outer",        "concave",      "default",           "trimesh",
        "concavehull", "alpha_shape", "concave_hull", "triangulated", "triangulated_mesh",
    };
    for (std::string_view retired : kRetired)
        if (word == retired)
            raise_error(PyExc_ValueError,
                        fmt::format("geometry edge '{}' has been removed; use 'occupied' for the data footprint, "
                                    "'full_rect' for the bounding lattice rectangle, or 'convex_hull'",
                                    word));
    raise_error(PyExc_ValueError,
                fmt::format("unknown geometry edge '{}' (expected 'occupied', 'convex_hull', or 'full_rect')", word));
}

// What infer_geometry does when no regular lattice fits. Mesh covers two attempts, the structured
// shell and then the triangulated one; Error skips both and raises.
enum class Fallback { Mesh, Error };

// Trimmed and ASCII lower-cased (blanks and hyphens inside stay as they are).
Fallback parse_fallback(std::string_view text) {
    const std::string word = to_ascii_lower(trim(text));
    // " Mesh_Shell " is trimmed and lowered to "mesh_shell" and accepted, whereas "mesh-shell"
    // keeps its hyphen and ends in the error below.
    if (word == "mesh" || word == "meshshell" || word == "mesh_shell") return Fallback::Mesh;
    if (word == "error" || word == "raise") return Fallback::Error;
    // The old spellings still work as Mesh. The warning is issued during argument parsing, so it
    // appears even if a lattice fits afterwards, and at a point where infer_geometry has not yet
    // resolved the set.
    if (word == "tri" || word == "trisurface" || word == "tri_surface") {
        deprecation_warning(
            "infer_geometry(fallback='tri') is deprecated because infer_geometry now returns geometry-only "
            "shells; use fallback='mesh' instead.");
        return Fallback::Mesh;
    }
    raise_error(PyExc_ValueError,
                fmt::format("unknown geometry fallback '{}' (expected 'mesh', legacy 'tri', or 'error')", word));
}

// isfinite turns away NaN and both infinities, and the comparison turns away zero and negative
// numbers.
bool finite_positive(double v) { return std::isfinite(v) && v > 0; }

// Tries up to three representations in order: a regular lattice, a structured shell, a
// triangulated shell. Each result or error text is kept in a local, and only after the resolved
// set is released does the code below choose between returning, warning and raising. Arguments are
// checked before the set is touched, so a bad keyword is reported whatever the points are like.
py::object infer_geometry(const PyPointSet& self, py::handle tolerance_obj, py::handle edge_obj,
                          py::handle max_bridge_obj, py::handle fallback_obj) {
    // This borrow lasts until the return, through the warnings too, while the access to the
    // project ends with the inner block.
    auto guard = borrow_self(self.flag);
    const double tolerance = to_f64(tolerance_obj, "tolerance");
    const std::string_view edge_text = str_view(edge_obj, "edge");
    // Used by the triangulated attempt alone; the two lattice attempts do not see it.
    const std::optional<double> max_bridge = to_opt_f64(max_bridge_obj, "max_bridge");
    const std::string_view fallback_text = str_view(fallback_obj, "fallback");

    const GeometryEdge edge = parse_geometry_edge(edge_text);
    const Fallback fallback = parse_fallback(fallback_text);
    if (!finite_positive(tolerance))
        raise_error(PyExc_ValueError, "geometry inference failed: tolerance must be a finite positive number");
    const std::optional<std::string> result_name = derived_name(self.name, " geometry");

    // The three attempts read the stored set; the project is given back before any
    // warning runs Python code.
    std::optional<revazuv::points::InferredGeometry> inferred;
    // Declared outside the block because every later message quotes it: the error for
    // fallback="error", both shell warnings and the final failure.
    std::string lattice_error;
    // At most one of these two shells is set, since the triangulation runs only if there is no
    // structured shell.
    std::shared_ptr<const StructuredShell> structured;
    std::shared_ptr<const MeshShell> mesh;
    std::string mesh_error;
    {
        const auto r = resolve(self);
        // A lattice that does not fit is an expected outcome, so these two error types become text
        // for a later message. Any other exception leaves the method.
        try {
            inferred.emplace(revazuv::points::infer_geometry_with_edge(*r, edge, tolerance));
        } catch (const GeoError& e) {
            lattice_error = e.what();
        } catch (const AlgoError& e) {
            lattice_error = e.what();
        }
        if (!inferred && fallback == Fallback::Mesh) {
            // A curvilinear lattice given by column/row attributes: its structured
            // shell. Such a shell has no nominal rectangle, so the full-rectangle edge
            // becomes the occupied outline. Its failure only moves on to the mesh.
            const GeometryEdge shell_edge = edge == GeometryEdge::FullRect ? GeometryEdge::Occupied : edge;
            try {
                // The conversion builds a surface with values, of which just the shell is kept,
                // because this method returns geometry alone.
                structured = to_structured_surface(*r, shell_edge, tolerance).shell;
            } catch (const GeoError&) {
            } catch (const AlgoError&) {}
            if (!structured) {
                // Other Python threads may run during the triangulation, so nothing up to the end
                // of this block may touch a Python object. That is why the handlers merely copy
                // the message and the raise waits until later. r is declared outside, so it is
                // released after the GIL is held again.
                py::gil_scoped_release nogil;
                try {
                    // The empty second argument leaves max_link at the core's default;
                    // infer_geometry offers the caller only max_bridge.
                    mesh = to_tri_surface(*r, std::nullopt, max_bridge).shell;
                } catch (const GeoError& e) {
                    mesh_error = e.what();
                } catch (const AlgoError& e) {
                    mesh_error = e.what();
                }
            }
        }
    }
    // A fitted lattice is returned first and without a warning, whichever fallback was asked for.
    if (inferred) return wrap_grid_geometry(inferred->geometry, result_name, std::move(inferred->edge));
    // With Error neither shell was attempted, so the lattice message is the whole reason there is
    // to give.
    if (fallback == Fallback::Error)
        raise_error(PyExc_ValueError,
                    fmt::format("geometry inference failed: no regular lattice fits these points ({}) and "
                                "fallback=\"error\" was requested — pass an explicit GridGeometry or use an "
                                "explicit value-bearing conversion",
                                lattice_error));
    if (structured) {
        auto& wrap = wrap_structured_shell;
        user_warning(
            fmt::format("infer_geometry: no regular lattice fits these points ({}); returning "
                        "StructuredShell geometry (pass fallback=\"error\" to raise instead)",
                        lattice_error));
        return wrap(std::move(structured), result_name);
    }
    // Getting here means the fallback is Mesh and there is no structured shell. If the
    // triangulation failed as well, both its reason and the lattice's are reported; the structured
    // attempt's own error is not.
    if (!mesh)
        raise_error(PyExc_ValueError,
                    fmt::format("geometry inference failed: no regular lattice fits these points ({}); the "
                                "MeshShell fallback also failed ({}) — pass an explicit GridGeometry or fix the "
                                "input cloud",
                                lattice_error, mesh_error));
    auto& wrap = wrap_mesh_shell;
    user_warning(
        fmt::format("infer_geometry: no regular lattice fits these points ({}); returning the MeshShell "
                    "fallback (pass fallback=\"error\" to raise instead)",
                    lattice_error));
    return wrap(std::move(mesh), result_name);
}

// Shared by the two handlers in to_surface_method, so both error types reach Python with the same
// wording.
std::string no_lattice_for_surface(std::string_view error) {
    return fmt::format(
        "to_surface: no regular lattice fits these points ({}) — the points are not "
        "lattice-regular; pass an explicit GridGeometry or use to_tri_surface()",
        error);
}

// to_surface's warnings: points with a non-finite z (they spread NaN, as the
// gridding defines), and a minimum-curvature surface that leaves the data's z range
// by more than that range (or than 1e-9 of the data's magnitude, for constant z).
void warn_about_surface(const std::vector<Point3>& points, const Array2D<double>& values, GridMethod method) {
    std::size_t bad = 0;
    // Starting with lo at +inf and hi at -inf makes the first finite z set both, and leaves hi <
    // lo if there is none.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Point3& p : points) {
        // Non-finite values are counted but kept out of lo and hi, so the range below describes
        // the finite data alone.
        if (!std::isfinite(p.z)) {
            ++bad;
            continue;
        }
        lo = std::min(lo, p.z);
        hi = std::max(hi, p.z);
    }
    if (bad > 0)
        user_warning(
            fmt::format("to_surface: {} of {} points have a non-finite z; they spread NaN through the "
                        "surface (drop them first to grid the others)",
                        bad, points.size()));
    // The first warning applies to each gridding method, the second to minimum curvature alone.
    // The negated comparison also returns when no z was finite, before infinities get into the
    // range.
    if (method != GridMethod::MinimumCurvature || !(hi >= lo)) return;
    // If the surface has no finite node these stay at +inf and -inf, and neither comparison below
    // is true, so there is no warning.
    double slo = std::numeric_limits<double>::infinity(), shi = -slo;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double v = values.data()[k];
        if (!std::isfinite(v)) continue;
        slo = std::min(slo, v);
        shi = std::max(shi, v);
    }
    // An excursion within rounding of the data's magnitude is no bend (constant z,
    // a fluid contact, has a range of 0).
    const double range = std::max(hi - lo, 1e-9 * std::max(std::abs(lo), std::abs(hi)));
    // For data from 100 to 150 the range is 50, so the warning needs a node below 50 or above 200.
    // For a constant z of 2000 the range is 1e-9 * 2000 = 2e-6, which absorbs rounding in the
    // solved surface.
    if (slo < lo - range || shi > hi + range)
        user_warning(
            fmt::format("min_curvature: the surface reaches {:.1f}..{:.1f} beyond the data's {:.1f}..{:.1f}; "
                        "close points of different value (faults) bend it; consider a coarser lattice or "
                        "inverse distance",
                        slo, shi, lo, hi));
}

// Grids onto the caller's lattice, or onto one inferred from the points. The geometry argument is
// settled before the set is resolved; the result keeps the set's name.
py::object to_surface_method(const PyPointSet& self, py::handle geom, py::handle method_obj, py::handle tolerance_obj) {
    auto guard = borrow_self(self.flag);
    const std::string_view method_text = str_view(method_obj, "method");
    const double tolerance = to_f64(tolerance_obj, "tolerance");
    const GridMethod method = parse_grid_method(method_text);

    // Stays empty when geom is None, which is the signal further down to infer the lattice.
    std::optional<Lattice> lattice;
    if (!geom.is_none()) {
        // infer_geometry may return any of three classes, so passing its result straight on can
        // bring a shell here. Shells and a TriSurface each get their own message naming a usable
        // conversion; other types get the general one.
        if (is_instance(geom, g_classes.grid_geometry)) {
            lattice = grid_geometry_arg(geom, "geom");
        } else if (is_instance(geom, g_classes.structured_shell)) {
            raise_error(PyExc_TypeError,
                        "to_surface: received a StructuredShell geometry from infer_geometry, not a GridGeometry "
                        "— use to_structured_surface() for the value-bearing representation, or pass an explicit "
                        "GridGeometry");
        } else if (is_instance(geom, g_classes.mesh_shell)) {
            raise_error(PyExc_TypeError,
                        "to_surface: received a MeshShell geometry from infer_geometry, not a GridGeometry — use "
                        "to_tri_surface() for the value-bearing representation, or pass an explicit GridGeometry");
        } else if (is_instance(geom, g_classes.tri_surface)) {
            raise_error(PyExc_TypeError,
                        "to_surface: received a value-bearing TriSurface, not a GridGeometry — resample that "
                        "TriSurface or pass an explicit GridGeometry");
        } else {
            raise_error(PyExc_TypeError,
                        fmt::format("to_surface: geom must be a GridGeometry (or None to infer one), got {}",
                                    type_name_of(geom)));
        }
    } else if (!finite_positive(tolerance)) {
        // The tolerance matters only for inference, so its range is checked only when geom is
        // None. With a geom it still has to convert to a number.
        raise_error(PyExc_ValueError, "to_surface: tolerance must be a finite positive number");
    }

    const auto r = resolve(self);
    if (!lattice) {
        // Never replaced by a bounding lattice: scattered points go to to_tri_surface.
        try {
            lattice = revazuv::points::infer_geometry(*r, tolerance);
        } catch (const GeoError& e) {
            raise_error(PyExc_ValueError, no_lattice_for_surface(e.what()));
        } catch (const AlgoError& e) {
            raise_error(PyExc_ValueError, no_lattice_for_surface(e.what()));
        }
    }
    std::optional<Surface> surface;
    // The callback uses C++ data alone: the resolved set, the lattice and the method. Warnings and
    // wrapping, which need Python, come after it.
    run_interruptible([&] { surface.emplace(to_surface(*r, *lattice, method)); });
    // Has to precede the return, which moves the surface and its values away.
    warn_about_surface(r->points, surface->values, method);
    return wrap_surface(std::move(*surface), self.name);
}

// Uses the same core conversion as infer_geometry's second attempt, but keeps the values along
// with the shell. Nothing is caught here, so points that cannot be promoted end the call with the
// conversion's own error.
py::object to_structured_surface_method(const PyPointSet& self, py::handle tolerance_obj, py::handle edge_obj) {
    auto guard = borrow_self(self.flag);
    const double tolerance = to_f64(tolerance_obj, "tolerance");
    const std::string_view edge_text = str_view(edge_obj, "edge");
    const GeometryEdge edge = parse_geometry_edge(edge_text);
    const auto r = resolve(self);
    StructuredMeshSurface surface = to_structured_surface(*r, edge, tolerance);
    return wrap_structured_surface(std::move(surface), self.name);
}

py::object to_tri_surface_method(const PyPointSet& self, py::handle max_link_obj, py::handle max_bridge_obj) {
    auto guard = borrow_self(self.flag);
    const std::optional<double> max_link = to_opt_f64(max_link_obj, "max_link");
    const std::optional<double> max_bridge = to_opt_f64(max_bridge_obj, "max_bridge");
    const auto r = resolve(self);
    std::optional<TriSurface> surface;
    // Filled by the core through the pointer passed below. Counting distinct points keeps
    // duplicates from looking like points that were dropped.
    std::uint64_t distinct = 0;
    run_interruptible([&] { surface.emplace(to_tri_surface(*r, max_link, max_bridge, &distinct)); });
    // Most of a cloud that is not lattice-like falls out of every kept triangle.
    const std::uint64_t kept = surface->node_count();
    // Warns when fewer than half of the distinct points are kept: of 100, 49 kept gives 98 < 100
    // and warns, while 50 does not. The product avoids a division, so an empty count is no special
    // case, and within the branch distinct - kept cannot wrap below zero.
    if (2 * kept < distinct)
        user_warning(fmt::format(
            "to_tri_surface: {} of {} distinct points are in no kept triangle (the cloud is not lattice-like "
            "at max_link {}); pass a larger max_link (below 2 cells) or a max_bridge to keep longer edges, or use "
            "infer_geometry for a scattered cloud",
            distinct - kept, distinct, fmt_num(max_link.value_or(tri_surface::kDefaultMaxLink))));
    return wrap_tri_surface(std::move(*surface), self.name);
}

// Returns a pair and leaves the queried object as it is: labels found by the detection come in a
// new owned set under the same name, so the caller has to use the first item to have them.
py::object detect_topology_method(const PyPointSet& self, py::handle nominal_cell_obj) {
    auto guard = borrow_self(self.flag);
    const std::optional<double> nominal_cell = to_opt_f64(nominal_cell_obj, "nominal_cell");
    const auto r = resolve(self);
    std::optional<topology::TopologyResult> result;
    run_interruptible([&] { result.emplace(topology::detect_topology(*r, nominal_cell)); });
    py::object labelled = py::none();
    // Moves the labelled set out of the result; the report is a separate member and can still be
    // read on the next line.
    if (result->labelled) labelled = owned_object(std::move(*result->labelled), self.name);
    return py::make_tuple(std::move(labelled), make_topology_report(result->report));
}

// A member that reads the resolved set under a shared borrow of the object.
template <class F>
auto point_reader(F f) {
    // f receives just the core set. Members that take arguments or need the wrapper's name are
    // therefore written out below, each with its own borrow.
    return set_reader<PyPointSet>(std::move(f));
}

}  // namespace

// The entry point for other C++ code that has a set to hand to Python. An lvalue argument is
// copied and a moved one is taken over.
py::object wrap_point_set(PointSet set, std::optional<std::string> name) {
    return owned_object(std::move(set), std::move(name));
}

// Unlike wrap_point_set this takes no points, just the project object and the name under which
// later calls look the set up.
py::object point_set_view(py::object project, std::string name) {
    return set_view<PyPointSet>(std::move(project), std::move(name));
}

// Must run after the other surface and geometry classes are registered on the same module, because
// it looks four of them up by name.
void bind_point_set(py::module_& m) {
    // A named local, so that it stays in force to the end of the function and covers every
    // signature below.
    const RaisesScope raises =
        class_raises("For a view: its set is no longer in the project (\"no point set '<name>'\").", kViewBorrowed);

    g_classes.grid_geometry = registered_class(m, "GridGeometry");
    g_classes.structured_shell = registered_class(m, "StructuredShell");
    g_classes.mesh_shell = registered_class(m, "MeshShell");
    g_classes.tri_surface = registered_class(m, "TriSurface");

    // is_final forbids subclassing in Python. No constructor is bound, so instances come from the
    // loaders, from_xyz and the C++ factories.
    py::class_<PyPointSet> cls(m, "PointSet", py::is_final(),
                               "Scattered 3-D points in load order, each carrying one value per named\n"
                               "numeric attribute column, with an operation history.");

    // ---- loaders and factories
    cls.def_static(
        "load_csv",
        [](py::handle path, py::handle x, py::handle y, py::handle z) {
            // All four arguments become C++ strings first, so the loading callback has no Python
            // object to touch.
            std::string p = to_path(path, "path"), xs = to_str(x, "x"), ys = to_str(y, "y"), zs = to_str(z, "z");
            // The loader collects its remarks here, and they are raised as warnings, one each,
            // once the set has been built.
            std::vector<std::string> notes;
            py::object set = load_set<PyPointSet>([&] { return PointSet::load_csv(p, xs, ys, zs, &notes); });
            for (const auto& note : notes) user_warning(note);
            return set;
        },
        sig("(path: str, x: str = 'x', y: str = 'y', z: str = 'z') -> PointSet",
            "Load points from a headered CSV file: the named columns give X, Y and Z,\n"
            "every further column holding numbers becomes an attribute (a cell that is\n"
            "not a number is NaN, with a UserWarning).",
            {{"path", "The CSV file to read."},
             {"x", "The header of the x column."},
             {"y", "The header of the y column."},
             {"z", "The header of the z column."}}));
    // This helper fits loaders whose sole argument is a path. load_csv needs column names and
    // notes, and load_earthvision_grid a deprecation warning, so those two are written out.
    def_path_loader<PyPointSet>(
        cls, "load_geojson", &PointSet::load_geojson,
        sig("(path: str) -> PointSet", "Load the point features of a GeoJSON file, numeric properties as attributes.",
            {{"path", "The file to read."}}));
    def_path_loader<PyPointSet>(cls, "load_irap_points", &PointSet::load_irap_points,
                                sig("(path: str) -> PointSet", "Load points from a plain `X Y Z` IRAP point file.",
                                    {{"path", "The file to read."}}));
    cls.def_static(
        "load_earthvision_grid",
        [](py::handle path) {
            std::string p = to_path(path, "path");
            deprecation_warning(
                "PointSet.load_earthvision_grid() is deprecated; use "
                "StructuredMeshSurface.load_earthvision_grid() to preserve null nodes and topology.");
            return load_set<PyPointSet>([&] { return PointSet::load_earthvision_grid(p); });
        },
        sig("(path: str) -> PointSet",
            "Deprecated: one point per defined node of an EarthVision grid (null nodes\n"
            "dropped). Use `StructuredMeshSurface.load_earthvision_grid()` instead.",
            {{"path", "The file to read."}}));
    cls.def_static(
        "from_xyz",
        [](py::handle x, py::handle y, py::handle z) {
            const std::vector<double> xs = to_f64_list(x, "x");
            const std::vector<double> ys = to_f64_list(y, "y");
            const std::vector<double> zs = to_f64_list(z, "z");
            // Two comparisons against xs are enough for three lists. Three empty lists pass and
            // lead to a set without points.
            if (xs.size() != ys.size() || xs.size() != zs.size())
                raise_error(PyExc_ValueError, "from_xyz: x, y, z must have equal length");
            std::vector<Point3> pts(xs.size());
            for (std::size_t k = 0; k < pts.size(); ++k) pts[k] = Point3{xs[k], ys[k], zs[k]};
            return owned_object(PointSet::from_coords(std::move(pts)), std::nullopt);
        },
        sig("(x: list[float], y: list[float], z: list[float]) -> PointSet",
            "Build an in-memory `PointSet` from three equal-length sequences of numbers.",
            {{"x", "The x of every point."}, {"y", "The y of every point."}, {"z", "The z of every point."}}));

    // ---- reads
    cls.def("__len__", point_reader([](const PointSet& s) { return s.points.size(); }),
            sig("(self) -> int", "The number of points."));
    cls.def("__repr__",
            point_reader([](const PointSet& s) { return fmt::format("PointSet(len={})", s.points.size()); }),
            sig("(self) -> str", "\"PointSet(len=...)\"."));
    // Does not resolve the backing, so it still answers for a view whose set has left the project;
    // the same holds for name below.
    cls.def_property_readonly(
        "kind",
        [](const PyPointSet& self) {
            auto guard = borrow_self(self.flag);
            return "point_set";
        },
        prop("str", "Stable kind label for type dispatch without imports: `\"point_set\"`."));
    cls.def_property_readonly(
        "name",
        [](const PyPointSet& self) {
            auto guard = borrow_self(self.flag);
            return opt_str_object(self.name);
        },
        prop("str | None",
             "The dataset name this point set was resolved under (the project lookup\n"
             "leaf), or `None` for anonymous/in-memory point sets."));
    cls.def("xy", point_reader([](const PointSet& s) { return tuples(s, false); }),
            sig("(self) -> list[tuple[float, float]]", "The (x, y) of every point, in load order."));
    cls.def("xyz", point_reader([](const PointSet& s) { return tuples(s, true); }),
            sig("(self) -> list[tuple[float, float, float]]", "The (x, y, z) of every point, in load order."));
    cls.def(
        "attr",
        [](const PyPointSet& self, py::handle name) -> py::object {
            auto guard = borrow_self(self.flag);
            const std::string_view n = str_view(name, "name");
            const auto r = resolve(self);
            // Looks in the attribute columns and returns None when nothing is found, unlike
            // points.name syntax, which also serves the coordinates and raises. The list is built
            // while r keeps the column reachable.
            const std::vector<double>* values = r->attr(n);
            if (values == nullptr) return py::none();
            return f64_list_object(*values);
        },
        sig("(self, name: str) -> list[float] | None",
            "A named attribute column as a `list[float]`, or `None` if absent.",
            {{"name", "The attribute column name."}}));
    cls.def("attr_names", point_reader([](const PointSet& s) { return str_list_object(s.attr_names()); }),
            sig("(self) -> list[str]", "Names of all numeric attribute columns, in insertion order."));
    cls.def(
        "stats",
        [](const PyPointSet& self, py::handle attr) -> py::object {
            auto guard = borrow_self(self.flag);
            const std::string_view n = str_view(attr, "attr");
            std::optional<Stats> s;
            {
                // The statistics are held by value, so the set can be released before the Python
                // object is made.
                const auto r = resolve(self);
                s = r->stats(n);
            }
            if (!s) return py::none();
            return wrap_stats(std::move(*s));
        },
        sig("(self, attr: str) -> Stats | None",
            "Summary statistics of an attribute column (NaN skipped), or `None` if absent.",
            {{"attr", "The attribute column name."}}));
    cls.def("z_stats", point_reader([](const PointSet& s) { return wrap_stats(s.z_stats()); }),
            sig("(self) -> Stats", "Summary statistics of the z values (NaN skipped)."));
    cls.def("bbox", point_reader([](const PointSet& s) { return wrap_bbox(points_bbox(s)); }),
            sig("(self) -> BBox", "Axis-aligned bounding box of the points' XY (NaN coordinates ignored)."));
    cls.def(
        "nearest",
        [](const PyPointSet& self, py::handle x, py::handle y) -> py::object {
            auto guard = borrow_self(self.flag);
            const double xx = to_f64(x, "x");
            const double yy = to_f64(y, "y");
            const auto r = resolve(self);
            const auto index = r->nearest(xx, yy);
            // Tests whether there is an index, not its value, so point 0 is returned as 0 and not
            // as None.
            if (!index) return py::none();
            return py::int_(*index);
        },
        sig("(self, x: float, y: float) -> int | None",
            "Index of the point nearest to (x, y) in the plane, or `None` for an empty set.",
            {{"x", "The world x."}, {"y", "The world y."}}));
    cls.def("history", point_reader([](const PointSet& s) { return str_list_object(s.history.entries()); }),
            sig("(self) -> list[str]", "Human-readable operation history for this point set."));

    // ---- attribute columns
    cls.def(
        "set_attr", [](PyPointSet& self, py::handle name, py::handle values) { set_attr(self, name, values); },
        sig("(self, name: str, values: PointColumn | list[float] | float) -> None",
            "Set (or replace) attribute `name` from a same-length column, list, or scalar.",
            {{"name", "The attribute column name."},
             {"values", "A column or list of one number per element, or one number for all."}}));
    cls.def("__getattr__", &get_column,
            sig("(self, name: str) -> PointColumn",
                "points.name reads a column as a PointColumn: x, y and z, or the attribute column\n"
                "`name`; AttributeError when there is none.",
                {{"name", "The column name."}})
                .raises_also({{"AttributeError", "No column of that name."}}));
    // Takes over assignment for every name, including those of properties: points.kind = 1.0
    // stores a column "kind", while points.kind goes on reading the property and attr("kind")
    // reads the column.
    cls.def(
        "__setattr__", [](PyPointSet& self, py::handle name, py::handle values) { set_attr(self, name, values); },
        sig("(self, name: str, value: PointColumn | list[float] | float) -> None",
            "points.name = values sets the attribute column `name`, as set_attr(name,\n"
            "values).",
            {{"name", "The attribute column name."},
             {"value", "A column or list of one number per element, or one number for all."}}));
    // Touches no state, so it takes no borrow and resolves nothing.
    cls.def(
        "__delattr__", [](PyPointSet&, py::handle) { raise_error(PyExc_AttributeError, "can't delete attribute"); },
        sig("(self, name: str) -> None", "Always AttributeError: columns are not deleted through attribute syntax.",
            {{"name", "The attribute name."}})
            .raises_also({{"AttributeError", "Always: columns are not deleted through attribute syntax."}}));

    // ---- geometry and surfaces
    cls.def("infer_geometry", &infer_geometry,
            sig("(self, tolerance: float = 0.001, edge: str = 'full_rect', max_bridge: float | None = 3.4, fallback: "
                "str = 'mesh') -> GridGeometry | StructuredShell | MeshShell",
                "Geometry only, never values: the regular `GridGeometry` the points sit on\n"
                "(with its `edge` outline). When no lattice fits, `fallback='mesh'` returns a\n"
                "`StructuredShell` (column/row attributes) or a `MeshShell` (triangulated)\n"
                "with a warning; `fallback='error'` raises instead.",
                {{"tolerance",
                  "How far a point may lie off the fitted lattice, in the coordinates' length\n"
                  "unit (a planar distance; finite and positive)."},
                 {"edge", "The outline of the geometry: \"full_rect\", \"occupied\" or \"convex_hull\"."},
                 {"max_bridge",
                  "For the mesh fallback: admit longer triangle edges where no lattice\n"
                  "adjacency holds, in cells; None for no bridging."},
                 {"fallback", "When no lattice fits: \"mesh\" returns a shell with a warning, \"error\" raises."}}));
    // The bound functions take plain handles without C++ defaults; the default values stand in
    // these signature texts.
    cls.def("to_surface", &to_surface_method,
            sig("(self, geom: GridGeometry | None = None, method: str = 'idw', tolerance: float = 0.001) -> Surface",
                "Grid the points' z onto `geom` (a `GridGeometry`), or onto the lattice\n"
                "inferred from the points when `geom` is None, with 'nearest', 'idw' or\n"
                "'min_curvature'. Minimum curvature honours every point exactly, extrapolates\n"
                "linearly beyond the data, and can overshoot between close points of\n"
                "different value (faults).",
                {{"geom", "The lattice to grid onto; None infers it from the points."},
                 {"method", "The gridding method: \"nearest\", \"idw\" (inverse distance) or \"min_curvature\"."},
                 {"tolerance",
                  "When geom is None: how far a point may lie off the fitted lattice, in the\n"
                  "coordinates' length unit (a planar distance; finite and positive)."}}));
    // The outline defaults to "occupied" here but to "full_rect" in infer_geometry.
    cls.def("to_structured_surface", &to_structured_surface_method,
            sig("(self, tolerance: float = 0.001, edge: str = 'occupied') -> StructuredMeshSurface",
                "Promote points carrying column/row attributes to a `StructuredMeshSurface`\n"
                "that keeps every point exactly.",
                {{"tolerance",
                  "How far a point may lie off the fitted lattice, in the coordinates' length\n"
                  "unit (a planar distance; finite and positive)."},
                 {"edge", "The outline of the shell: \"occupied\", \"full_rect\" or \"convex_hull\"."}}));
    // Bridging is off by default here, whereas infer_geometry passes 3.4 to the same
    // triangulation, so the two can give different meshes for one cloud. The 1.8 in the text
    // restates tri_surface::kDefaultMaxLink and has to change with it.
    cls.def("to_tri_surface", &to_tri_surface_method,
            sig("(self, max_link: float | None = None, max_bridge: float | None = None) -> TriSurface",
                "Triangulate the points on their detected lattice into a `TriSurface`;\n"
                "`max_link` is the longest kept edge in cells (1.8 by default), `max_bridge`\n"
                "admits longer edges where no lattice adjacency holds.",
                {{"max_link", "The longest kept edge, in cells; None for 1.8."},
                 {"max_bridge",
                  "Admit longer edges, up to this many cells, where no lattice adjacency\n"
                  "holds; None for no bridging."}}));
    cls.def("detect_topology", &detect_topology_method,
            sig("(self, nominal_cell: float | None = None) -> tuple[PointSet | None, TopologyReport]",
                "Recover column/row topology from bare coordinates: (labelled copy or None,\n"
                "TopologyReport). The copy is returned only when the report is verified.",
                {{"nominal_cell", "The expected cell size; None detects it."}}));
}

}  // namespace revazuv::py_bind
