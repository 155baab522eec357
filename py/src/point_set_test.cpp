/*
 * Checks the factories that turn core sets into Python objects. Each test wraps core sets, puts
 * the objects into a dict used as the scope of embedded Python expressions, and compares the
 * result's text with an expected string. The first two also read the core set afterwards, to show
 * that a write through Python stayed in the wrapped object.
 */
#include <gtest/gtest.h>

#include <string>

#include "binding_test_support.hpp"
#include "bindings.hpp"
#include "points_api.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::raised;
using embedded::RaisedError;

class PyPointSeamsTest : public embedded::ModuleTest {};

std::string text(const char* expr, py::dict scope) { return py::str(eval(expr, scope)).cast<std::string>(); }

TEST_F(PyPointSeamsTest, OwnedPointSetsCarryTheGivenNameAndAreIndependent) {
    PointSet core = PointSet::from_coords({{1, 2, 3}, {4, 5, 6}});
    core.set_attr("phi", {0.1, 0.2});
    py::dict scope;
    scope["a"] = wrap_point_set(core, "top reservoir");
    scope["b"] = wrap_point_set(core, std::nullopt);
    EXPECT_EQ(text("(a.name, b.name, a.kind, len(a), a.attr_names())", scope),
              "('top reservoir', None, 'point_set', 2, ['phi'])");
    // One number fills both rows of a; b was wrapped from the same core set and must keep its
    // column.
    eval("a.set_attr('phi', 1.0)", scope);
    EXPECT_EQ(text("(a.attr('phi'), b.attr('phi'), a.history()[-1])", scope),
              "([1.0, 1.0], [0.1, 0.2], 'points.set_attr(name=phi)')");
    EXPECT_EQ(*core.attr("phi"), (std::vector<double>{0.1, 0.2}));
}

TEST_F(PyPointSeamsTest, OwnedPolygonSetsCopyTheirInput) {
    PolygonSet core = PolygonSet::from_grid_geometry(Lattice{0, 0, 10, 10, 3, 2, 0, false});
    py::dict scope;
    scope["p"] = wrap_polygon_set(core, std::nullopt);
    scope["q"] = wrap_polygon_set(core, "outline");
    // Three by two nodes spaced 10 apart span 20 by 10, hence the area of 200.
    EXPECT_EQ(text("(p.name, q.name, p.kind, p.total_area(), p.history())", scope),
              "(None, 'outline', 'polygon_set', 200.0, ['polygons.from_grid_geometry'])");
    eval("p.set_attr('id', 7)", scope);
    EXPECT_EQ(text("(p.attr_names(), q.attr_names())", scope), "(['id'], [])");
    EXPECT_TRUE(core.attr_names().empty());
}

TEST_F(PyPointSeamsTest, ForeignResultsAreTheirFamilysObjects) {
    // The surfaces a point set converts into come from other families' factories.
    py::dict scope;
    // A regular 4 by 4 grid, so that to_surface can infer its lattice without a geom.
    std::vector<Point3> grid;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) grid.push_back({i * 10.0, j * 10.0, 1.0 + i});
    PointSet core = PointSet::from_coords(std::move(grid));
    scope["s"] = wrap_point_set(core, std::nullopt);
    EXPECT_EQ(text("type(s.to_surface(method='nearest')).__name__", scope), "Surface");
    EXPECT_EQ(text("type(s.to_tri_surface()).__name__", scope), "TriSurface");
}

}  // namespace
}  // namespace revazuv::py_bind
