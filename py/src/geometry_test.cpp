/*
 * Exercises the geometry bindings from both sides: C++ wraps Lattice and box values, Python
 * expressions evaluated in a scope dict read them back, and grid_geometry_arg turns the Python
 * object into a Lattice again. Expected values are whole repr strings and whole error messages, so
 * a change of wording or number format in the bindings needs a change here.
 */
#include <gtest/gtest.h>

#include "binding_test_support.hpp"
#include "bindings.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::py_true;
using embedded::raised;
using embedded::RaisedError;

class PyGeometryTest : public embedded::ModuleTest {};

TEST_F(PyGeometryTest, DerivedGeometriesCarryTheirNameAndEdge) {
    const Lattice lattice{100, 200, 25, 25, 4, 3, 30, true};
    auto hull = PolygonSet::convex_hull_xy({{0, 0}, {10, 0}, {0, 10}});
    ASSERT_TRUE(hull);
    py::dict scope;
    scope["g"] = wrap_grid_geometry(lattice, "wells geometry", *hull);
    // Wrapped without name or edge, so a.name covers the None case.
    scope["a"] = wrap_grid_geometry(lattice);
    EXPECT_EQ(py::str(eval("(g.name, g.kind, a.name)", scope)).cast<std::string>(),
              "('wells geometry', 'grid_geometry', None)");
    EXPECT_EQ(py::str(eval("repr(g)", scope)).cast<std::string>(),
              "GridGeometry(ncol=4, nrow=3, xinc=25, yinc=25, rotation_deg=30)");
    EXPECT_EQ(grid_geometry_arg(scope["g"], "target"), lattice);
}

TEST_F(PyGeometryTest, TargetArgumentsMustBeGridGeometry) {
    EXPECT_EQ(raised([] { grid_geometry_arg(py::int_(3), "target"); }),
              (RaisedError{"TypeError", "argument 'target': expected GridGeometry, got int"}));
    EXPECT_EQ(raised([] { grid_geometry_arg(py::none(), "geom"); }),
              (RaisedError{"TypeError", "argument 'geom': expected GridGeometry, got NoneType"}));
}

TEST_F(PyGeometryTest, BoxesPrintShortestNumbers) {
    py::dict scope;
    scope["b"] = wrap_bbox({-0.5, 1e-7, 1e21, NAN});
    EXPECT_EQ(py::str(eval("repr(b)", scope)).cast<std::string>(),
              "BBox(xmin=-0.5, ymin=0.0000001, xmax=1000000000000000000000, ymax=NaN)");
    // NaN is the only float unequal to itself, so b.ymax != b.ymax shows that it came through.
    EXPECT_TRUE(py_true("b.xmin == -0.5 and b.ymax != b.ymax", scope));
}

}  // namespace
}  // namespace revazuv::py_bind
