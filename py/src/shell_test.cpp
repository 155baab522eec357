/*
 * Checks the Python shell objects in an embedded interpreter. Each test builds a core shell in
 * C++, wraps it as a Python object, puts the wrapper in a dict that serves as the evaluation
 * scope, and compares what Python expressions print with exact text. Refused calls are compared as
 * a pair of Python exception type and full message, so rewording either one breaks a test. The
 * last test leaves the expressions aside and reads wrapped shells back into C++ to compare
 * pointers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "binding_test_support.hpp"
#include "mesh_api.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::raised;
using embedded::RaisedError;

constexpr double kNaN = NAN;

class PyShellTest : public embedded::ModuleTest {};

// An ncol x nrow lattice shell, x = 10 i, y = 20 j, with a nominal geometry.
std::shared_ptr<const StructuredShell> lattice_shell(std::size_t ncol, std::size_t nrow) {
    Array2D<double> x(ncol, nrow), y(ncol, nrow);
    for (std::size_t i = 0; i < ncol; ++i)
        for (std::size_t j = 0; j < nrow; ++j) {
            // x depends on i alone and y on j alone, so the lattice is not rotated: node (2, 1)
            // lies at (20, 20).
            x(i, j) = 10.0 * i;
            y(i, j) = 20.0 * j;
        }
    // The 10 and 20 repeat the factors of the loop above; change them together, or the nominal
    // geometry no longer matches the nodes.
    const Lattice nominal{0, 0, 10, 20, ncol, nrow, 0, false};
    return std::make_shared<const StructuredShell>(StructuredShell::make(x, y, nominal, PolygonSet{}));
}

// A str result comes back bare, while strings inside a tuple keep their quotes, hence the quoted
// names in the expected tuples.
std::string text_of(const char* expr, py::dict scope) { return py::str(eval(expr, scope)).cast<std::string>(); }

TEST_F(PyShellTest, DerivedObjectsCarryTheShellsName) {
    py::dict scope;
    scope["s"] = wrap_structured_shell(lattice_shell(3, 2), "Top geometry");
    EXPECT_EQ(text_of("(s.name, s.infer_grid().name, s.nominal_geometry.name)", scope),
              "('Top geometry', 'Top geometry', 'Top geometry')");
    EXPECT_EQ(text_of("(s.to_mesh_shell().name, s.to_mesh_shell().infer_grid().name)", scope),
              "('Top geometry', 'Top geometry')");
    scope["a"] = wrap_structured_shell(lattice_shell(3, 2), std::nullopt);
    EXPECT_EQ(text_of("(a.name, a.infer_grid().name, a.nominal_geometry.name, a.to_mesh_shell().name)", scope),
              "(None, None, None, None)");
}

TEST_F(PyShellTest, OneColumnOrOneRowHasNoCellToTriangulate) {
    for (const auto& [ncol, nrow] : {std::pair{1, 3}, std::pair{3, 1}, std::pair{1, 1}}) {
        // Labels a failure with the shape as two digits: 13 is one column by three rows.
        SCOPED_TRACE(ncol * 10 + nrow);
        py::dict scope;
        scope["s"] = wrap_structured_shell(lattice_shell(ncol, nrow), std::nullopt);
        // A cell needs two columns and two rows; all three shapes have (ncol - 1) * (nrow - 1) = 0
        // cells.
        EXPECT_EQ(raised([&] { eval("s.to_mesh_shell()", scope); }),
                  (RaisedError{"ValueError",
                               "geometry inference failed: structured shell has no complete cell to triangulate"}));
    }
}

TEST_F(PyShellTest, AllAbsentNodesGiveANanBox) {
    Array2D<double> x(2, 2, kNaN), y(2, 2, kNaN);
    py::dict scope;
    scope["s"] = wrap_structured_shell(
        std::make_shared<const StructuredShell>(StructuredShell::make(x, y, std::nullopt, PolygonSet{})), "empty");
    EXPECT_EQ(text_of("repr(s.bbox())", scope), "BBox(xmin=NaN, ymin=NaN, xmax=NaN, ymax=NaN)");
    EXPECT_EQ(text_of("(s.nominal_geometry, s.node_xy(1, 1))", scope), "(None, (nan, nan))");
}

TEST_F(PyShellTest, MeshBoxSkipsNanPerAxisAndIsInvertedWhenEmpty) {
    py::dict scope;
    // Node 0 still gives its y = 1 and node 1 its x = 2, although their other coordinate is NaN.
    scope["m"] = wrap_mesh_shell(std::make_shared<const MeshShell>(MeshShell::make(
                                     {{kNaN, 1}, {2, kNaN}, {4, 3}}, {}, {}, PolygonSet{}, std::vector<OptLabel>(3))),
                                 std::nullopt);
    EXPECT_EQ(text_of("repr(m.bbox())", scope), "BBox(xmin=2, ymin=1, xmax=4, ymax=3)");
    EXPECT_EQ(text_of("(m.labels(), m.n_triangles, m.components)", scope), "([None, None, None], 0, 0)");
    scope["e"] =
        wrap_mesh_shell(std::make_shared<const MeshShell>(MeshShell::make({}, {}, {}, PolygonSet{}, {})), std::nullopt);
    // With no node to narrow it, the box keeps min at +inf and max at -inf, unlike the NaN box of
    // a structured shell whose nodes are all absent.
    EXPECT_EQ(text_of("repr(e.bbox())", scope), "BBox(xmin=inf, ymin=inf, xmax=-inf, ymax=-inf)");
    EXPECT_EQ(text_of("(e.nodes(), e.triangles(), e.wireframe_edges(), repr(e))", scope),
              "([], [], [], 'MeshShell(nodes=0, triangles=0, components=0)')");
}

TEST_F(PyShellTest, UnlabelledNodesFitFromTheirCoordinates) {
    // A 3 x 2 lattice of spacing 5 without labels.
    std::vector<NodeXY> nodes{{0, 0}, {5, 0}, {10, 0}, {0, 5}, {5, 5}, {10, 5}};
    // Nodes run row by row, so the first cell has corners 0, 1, 4, 3 and is cut along the diagonal
    // 0-4.
    std::vector<Triangle> tris{{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}};
    py::dict scope;
    scope["m"] = wrap_mesh_shell(
        std::make_shared<const MeshShell>(MeshShell::make(nodes, tris, {}, PolygonSet{}, std::vector<OptLabel>(6))),
        "cloud geometry");
    EXPECT_EQ(text_of("m.labels()", scope), "[None, None, None, None, None, None]");
    EXPECT_EQ(text_of("(m.infer_grid().name, m.infer_grid().ncol, m.infer_grid().nrow, m.infer_grid().xinc)", scope),
              "('cloud geometry', 3, 2, 5.0)");
}

TEST_F(PyShellTest, ArgumentReadersShareTheCoreShell) {
    const auto shell = lattice_shell(2, 2);
    const py::object s = wrap_structured_shell(shell, std::nullopt);
    // Equal addresses show that wrapping and reading back pass on the same core shell, not a copy.
    EXPECT_EQ(structured_shell_arg(s, "shell").get(), shell.get());
    EXPECT_TRUE(is_structured_shell(s));
    EXPECT_FALSE(is_mesh_shell(s));
    const py::object m = eval("s.to_mesh_shell()", py::dict(py::arg("s") = s));
    EXPECT_TRUE(is_mesh_shell(m));
    EXPECT_EQ(mesh_shell_arg(m, "mesh").get(), mesh_shell_arg(m, "mesh").get());
    EXPECT_EQ(raised([&] { structured_shell_arg(m, "shell"); }),
              (RaisedError{"TypeError", "argument 'shell': expected StructuredShell, got MeshShell"}));
    EXPECT_EQ(raised([] { mesh_shell_arg(py::int_(1), "mesh"); }),
              (RaisedError{"TypeError", "argument 'mesh': expected MeshShell, got int"}));
}

}  // namespace
}  // namespace revazuv::py_bind
