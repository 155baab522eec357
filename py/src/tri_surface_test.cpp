/*
 * Checks the Python TriSurface through an embedded interpreter, on a small square mesh of two
 * triangles. Surfaces are wrapped as Python objects, used through expressions or attribute calls,
 * and turned back into core surfaces for comparison. The tests cover how names pass to derived
 * objects, that derived surfaces share one mesh shell and leave the receiver alone, and how C++
 * callers reach or refuse an object.
 */
#include <gtest/gtest.h>

#include "binding_test_support.hpp"
#include "mesh_api.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::raised;
using embedded::RaisedError;

class PyTriSurfaceTest : public embedded::ModuleTest {};

// Two triangles over a square, labelled as the cell (0, 0) of a lattice.
TriSurface square() {
    // The labels follow node order: node 1 at (10, 0) is one step in i, node 2 at (0, 10) one step
    // in j. Both triangles run counter-clockwise and share the diagonal from node 0 to node 3.
    std::vector<OptLabel> labels{NodeLabel{0, 0, 0}, NodeLabel{0, 1, 0}, NodeLabel{0, 0, 1}, NodeLabel{0, 1, 1}};
    auto shell = std::make_shared<const MeshShell>(
        MeshShell::make({{0, 0}, {10, 0}, {0, 10}, {10, 10}}, {{0, 1, 3}, {0, 3, 2}}, {}, PolygonSet{}, labels));
    return TriSurface::from_shell(shell, {1, 2, 3, 4});
}

// Comparing the printed form lets one expectation cover a whole tuple, None included.
std::string text_of(const char* expr, py::dict scope) { return py::str(eval(expr, scope)).cast<std::string>(); }

TEST_F(PyTriSurfaceTest, DerivedObjectsFollowTheNamingRules) {
    py::dict scope;
    scope["t"] = wrap_tri_surface(square(), "Base");
    EXPECT_EQ(text_of("(t.name, t.shell.name, t.infer_grid().name, t.shell.infer_grid().name)", scope),
              "('Base', 'Base geometry', 'Base geometry', 'Base geometry')");
    EXPECT_EQ(text_of("(t.set_attr('a', [1, 2, 3, 4]).name, t.set_attr('a', [1, 2, 3, 4]).attr('a').name)", scope),
              "('Base', 'Base')");
    // The target has a different name, which shows that the result is named after the surface and
    // not the grid.
    scope["g"] = wrap_grid_geometry(Lattice{0, 0, 5, 5, 3, 3, 0, false}, "other");
    EXPECT_EQ(text_of("t.resample(g, 'nearest').name", scope), "Base");
    EXPECT_EQ(text_of("t.to_points().name", scope), "Base");
    scope["u"] = wrap_tri_surface(square(), std::nullopt);
    EXPECT_EQ(text_of("(u.name, u.shell.name, u.infer_grid().name)", scope), "(None, None, None)");
}

TEST_F(PyTriSurfaceTest, DerivedSurfacesShareTheShellAndLeaveTheReceiver) {
    const py::object t = wrap_tri_surface(square(), std::nullopt);
    // tri_surface_arg returns a clone, so equal shell pointers also show that cloning does not
    // copy the mesh.
    const auto shell = tri_surface_arg(t, "surface").shell;
    EXPECT_EQ(mesh_shell_arg(t.attr("shell"), "shell").get(), shell.get());
    const py::object u = t.attr("set_attr")("a", eval("[5, 6, 7, 8]"));
    const TriSurface copy = tri_surface_arg(u, "surface");
    EXPECT_EQ(copy.shell.get(), shell.get());
    EXPECT_EQ(copy.attr_names(), std::vector<std::string>{"a"});
    EXPECT_EQ(tri_surface_arg(u.attr("attr")("a"), "surface").shell.get(), shell.get());
    EXPECT_EQ(tri_surface_arg(t, "surface").attr_names(), std::vector<std::string>{});
    EXPECT_EQ(tri_surface_arg(t, "surface").history.entries(), std::vector<std::string>{"tri_surface.from_shell"});
}

TEST_F(PyTriSurfaceTest, InPlaceAccessForTheIntersectionDispatch) {
    const py::object t = wrap_tri_surface(square(), "Base");
    std::optional<std::string> label;
    std::size_t nodes = 0;
    EXPECT_TRUE(try_with_tri_surface(t, label, [&](const TriSurface& s) { nodes = s.node_count(); }));
    EXPECT_EQ(label, "Base");
    EXPECT_EQ(nodes, 4u);
    EXPECT_TRUE(is_tri_surface(t));
    EXPECT_FALSE(is_tri_surface(t.attr("shell")));
    label.reset();
    // The callback would set nodes to 0, so the unchanged 4 shows that it was not called.
    EXPECT_FALSE(try_with_tri_surface(t.attr("shell"), label, [&](const TriSurface&) { nodes = 0; }));
    EXPECT_EQ(nodes, 4u);
    EXPECT_FALSE(label);
    EXPECT_EQ(raised([&] { tri_surface_arg(t.attr("shell"), "value"); }),
              (RaisedError{"TypeError", "argument 'value': expected TriSurface, got MeshShell"}));
}

}  // namespace
}  // namespace revazuv::py_bind
