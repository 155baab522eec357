/*
 * Tests the Python structured surface class both from Python expressions and through the C++
 * functions other bindings use to wrap, view and unwrap it. Most tests wrap a small lattice with
 * easily predicted coordinates and values, then check names, shell identity or the exact Python
 * error. Views are tested with a plain dict in place of a project, which shows what works before
 * any lookup happens.
 */
#include <gtest/gtest.h>

#include "binding_test_support.hpp"
#include "mesh_api.hpp"
#include "surface_api.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::raised;
using embedded::RaisedError;

class PyStructuredSurfaceTest : public embedded::ModuleTest {};

// An ncol x nrow lattice surface, x = 10 i, y = 20 j, value i + 10 j, with a nominal
// geometry.
StructuredMeshSurface lattice_surface(std::size_t ncol, std::size_t nrow) {
    // Arrays are sized and indexed as (column, row). Node (2, 1) therefore gets x = 20, y = 20 and
    // value 12.
    Array2D<double> x(ncol, nrow), y(ncol, nrow), v(ncol, nrow);
    for (std::size_t i = 0; i < ncol; ++i)
        for (std::size_t j = 0; j < nrow; ++j) {
            x(i, j) = 10.0 * i;
            y(i, j) = 20.0 * j;
            v(i, j) = i + 10.0 * j;
        }
    // Origin (0, 0), increments 10 and 20, the node counts, no rotation and no flip: the same
    // lattice as the explicit coordinates above, so grid inference can succeed.
    const Lattice nominal{0, 0, 10, 20, ncol, nrow, 0, false};
    return StructuredMeshSurface::make(x, y, v, nominal, PolygonSet{});
}

std::string text_of(const char* expr, py::dict scope) { return py::str(eval(expr, scope)).cast<std::string>(); }

// Derived surfaces keep the name, derived geometries and shells add " geometry" to it, and an
// unnamed source gives unnamed results.
TEST_F(PyStructuredSurfaceTest, DerivedObjectsFollowTheNamingRules) {
    py::dict scope;
    scope["s"] = wrap_structured_surface(lattice_surface(3, 2), "Top");
    // The suffix is added once only: inferring a grid from the shell, already named "Top
    // geometry", does not extend it again.
    EXPECT_EQ(text_of("(s.name, s.shell.name, s.infer_grid().name, s.shell.infer_grid().name)", scope),
              "('Top', 'Top geometry', 'Top geometry', 'Top geometry')");
    // The same nominal geometry is unnamed when read from the surface and named when read through
    // its shell.
    EXPECT_EQ(text_of("(s.nominal_geometry.name, s.shell.nominal_geometry.name)", scope), "(None, 'Top geometry')");
    EXPECT_EQ(text_of("(s.to_tri_surface().name, s.to_tri_surface().shell.name)", scope), "('Top', 'Top geometry')");
    EXPECT_EQ(text_of("(s.to_tri_surface().infer_grid().name, s.shell.to_mesh_shell().name)", scope),
              "('Top geometry', 'Top geometry')");
    // The target grid's own name, "other", must not reach the resampled surface.
    scope["g"] = wrap_grid_geometry(Lattice{0, 0, 5, 5, 5, 5, 0, false}, "other");
    EXPECT_EQ(text_of("s.resample(g, 'nearest').name", scope), "Top");
    scope["a"] = wrap_structured_surface(lattice_surface(3, 2), std::nullopt);
    EXPECT_EQ(text_of("(a.name, a.shell.name, a.infer_grid().name, a.to_tri_surface().name)", scope),
              "(None, None, None, None)");
    // Both lane arguments are two rows of three, matching 3 columns and 2 rows. A lane taken out
    // as a surface is named after the surface, not the lane.
    EXPECT_EQ(
        text_of("(s.set_attr('a', [[1, 2, 3], [4, 5, 6]]).name, s.set_attr('a', [[1] * 3] * 2).attr('a').name)", scope),
        "('Top', 'Top')");
}

TEST_F(PyStructuredSurfaceTest, DerivedSurfacesShareTheShell) {
    const py::object s = wrap_structured_surface(lattice_surface(3, 2), std::nullopt);
    // Shell pointers are compared by address, so equal coordinates in a duplicated shell would not
    // pass.
    const auto shell = structured_surface_arg(s, "surface").shell;
    EXPECT_EQ(structured_shell_arg(s.attr("shell"), "shell").get(), shell.get());
    const py::object t = s.attr("set_attr")("a", eval("[[1.0] * 3] * 2"));
    EXPECT_EQ(structured_surface_arg(t, "surface").shell.get(), shell.get());
    EXPECT_EQ(structured_surface_arg(t.attr("attr")("a"), "surface").shell.get(), shell.get());
    // The copy is the receiver's content, detached from it.
    const StructuredMeshSurface copy = structured_surface_arg(t, "surface");
    EXPECT_EQ(copy.attr_names(), std::vector<std::string>{"a"});
    // Setting the lane on t's source must have left s without any lane.
    EXPECT_EQ(structured_surface_arg(s, "surface").attr_names(), std::vector<std::string>{});
}

// With 4 columns and 1 row there are no four nodes enclosing a cell, so every product that rests
// on triangles must raise the same ValueError.
TEST_F(PyStructuredSurfaceTest, OneRowHasNoCellToTriangulate) {
    py::dict scope;
    scope["s"] = wrap_structured_surface(lattice_surface(4, 1), std::nullopt);
    const RaisedError no_cell{"ValueError",
                              "geometry inference failed: structured shell has no complete cell to triangulate"};
    EXPECT_EQ(raised([&] { eval("s.to_tri_surface()", scope); }), no_cell);
    EXPECT_EQ(raised([&] { eval("s.shell.to_mesh_shell()", scope); }), no_cell);
    EXPECT_EQ(raised([&] { eval("s.value_layer()", scope); }), no_cell);
    EXPECT_EQ(raised([&] { eval("s.iso_lines(interval=1)", scope); }), no_cell);
}

TEST_F(PyStructuredSurfaceTest, InPlaceAccessForTheIntersectionDispatch) {
    const py::object s = wrap_structured_surface(lattice_surface(3, 2), "Top");
    std::optional<std::string> label;
    // Written only by the callbacks, so its value shows whether one ran.
    std::uint64_t seen = 0;
    EXPECT_TRUE(try_with_structured_surface(s, label, [&](const StructuredMeshSurface& v) { seen = v.ncol(); }));
    EXPECT_EQ(label, "Top");
    EXPECT_EQ(seen, 3u);
    // Cleared so that the check further down can show that refused calls leave the label alone.
    label.reset();
    EXPECT_FALSE(try_with_structured_surface(py::str("Top"), label, [&](const StructuredMeshSurface&) { seen = 0; }));
    // A TriSurface made from the same data is still another type and must be refused, not
    // converted.
    EXPECT_FALSE(try_with_structured_surface(s.attr("to_tri_surface")(), label,
                                             [&](const StructuredMeshSurface&) { seen = 0; }));
    EXPECT_EQ(seen, 3u);
    EXPECT_FALSE(label);
    // What the operation throws passes through.
    EXPECT_THROW(
        try_with_structured_surface(s, label, [](const StructuredMeshSurface&) { throw GeoError::parse("inner"); }),
        GeoError);
    EXPECT_EQ(raised([] { structured_surface_arg(py::none(), "value"); }),
              (RaisedError{"TypeError", "argument 'value': expected StructuredMeshSurface, got NoneType"}));
}

TEST_F(PyStructuredSurfaceTest, ViewsAnswerNameAndKindWithoutTheirProject) {
    py::dict scope;
    // The dict is no project, so any member that tried to look the surface up could not succeed;
    // name and kind must answer from the view alone.
    scope["v"] = structured_surface_view(py::dict(), " horizons/ Top ");
    EXPECT_TRUE(is_structured_surface(scope["v"]));
    EXPECT_EQ(text_of("(v.name, v.kind)", scope), "('Top', 'structured_mesh')");
    // Arguments are converted before the view is resolved.
    scope["g"] = wrap_grid_geometry(Lattice{0, 0, 1, 1, 2, 2, 0, false});
    // Getting the message about the method, and not one about the lookup, shows that the arguments
    // are checked first.
    EXPECT_EQ(
        raised([&] { eval("v.resample(g, 'spline')", scope); }),
        (RaisedError{"TypeError", "unknown grid method 'spline' (expected 'nearest', 'idw', or 'min_curvature')"}));
    // The negative index is likewise caught during conversion, before a surface is needed.
    EXPECT_EQ(raised([&] { eval("v.z(-1, 0)", scope); }),
              (RaisedError{"OverflowError", "out of range: argument 'i': -1 is below 0"}));
    EXPECT_EQ(raised([&] { eval("v.set_attr('a', 'abc')", scope); }).type, "TypeError");
    EXPECT_EQ(raised([&] { eval("v.iso_lines(levels=5)", scope); }).type, "TypeError");
}

}  // namespace
}  // namespace revazuv::py_bind
