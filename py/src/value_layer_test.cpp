/*
 * Pins the Python form of layers, iso-lines and grids by comparing the repr of a converted value
 * with a literal string, so key order, nesting, list against tuple and float formatting are
 * checked together. NaN prints as nan in a repr, which makes it comparable there; the one-cell
 * grid checks it in Python instead, through a value that is unequal to itself.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "binding_test_support.hpp"
#include "surface_api.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::py_true;

class PyLayerConvertTest : public embedded::ModuleTest {};

std::string text(py::handle obj) { return py::repr(obj).cast<std::string>(); }

TEST_F(PyLayerConvertTest, GridRowsRunOverTheSecondAxis) {
    Array2D<double> grid(3, 2);
    // The tens digit is i and the units digit is j, so a swapped axis shows at once: row j=1 must
    // read 1, 11, 21.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) grid(i, j) = 10.0 * static_cast<double>(i) + static_cast<double>(j);
    EXPECT_EQ(text(shell::matrix_rows(grid)), "[[0.0, 10.0, 20.0], [1.0, 11.0, 21.0]]");

    Array2D<double> one(1, 1, NAN);
    py::dict scope;
    scope["rows"] = shell::matrix_rows(one);
    EXPECT_TRUE(py_true(
        "len(rows) == 1 and len(rows[0]) == 1 and type(rows[0][0]) is float and rows[0][0] != rows[0][0]", scope));
}

TEST_F(PyLayerConvertTest, EmptyLayerKeepsEveryKey) {
    ValueLayer layer;
    layer.name = "values";
    layer.range = {NAN, NAN};
    EXPECT_EQ(text(shell::value_layer_dict(layer)),
              "{'kind': 'trimesh', 'name': 'values', 'nodes': [], 'triangles': [], 'values': [], 'range': [nan, nan]}");
}

TEST_F(PyLayerConvertTest, LayerCarriesListsNotTuples) {
    ValueLayer layer;
    layer.name = "lane";
    layer.nodes = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
    layer.triangles = {{0, 1, 2}};
    layer.values = {1.0, NAN, 3.5};
    layer.range = {1.0, 3.5};
    EXPECT_EQ(text(shell::value_layer_dict(layer)),
              "{'kind': 'trimesh', 'name': 'lane', 'nodes': [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]], "
              "'triangles': [[0, 1, 2]], 'values': [1.0, nan, 3.5], 'range': [1.0, 3.5]}");
}

TEST_F(PyLayerConvertTest, IsoLinesKeepEveryLevelInOrder) {
    // Covers the small cases too: a polyline of one point and a level without polylines both keep
    // their place.
    IsoLines lines = {
        {2.0, {{{0.0, 0.5}, {1.0, 0.5}}, {{3.0, 3.0}}}},
        {1.0, {}},
    };
    EXPECT_EQ(text(shell::iso_lines_py(lines)), "[(2.0, [[(0.0, 0.5), (1.0, 0.5)], [(3.0, 3.0)]]), (1.0, [])]");
    EXPECT_EQ(text(shell::iso_lines_py({})), "[]");
}

}  // namespace
}  // namespace revazuv::py_bind
