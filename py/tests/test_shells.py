import inspect
import math

import pytest

from revazuv._revazuv import GridGeometry, MeshShell, StructuredShell

from mesh_fixtures import bent_nodes, lattice_nodes, load

CURVILINEAR_TAIL = (
    "; the mesh is curvilinear rather than a regular grid \u2014 use to_structured_surface, "
    "which carries explicit per-node XY"
)


def isnan_pair(p):
    return math.isnan(p[0]) and math.isnan(p[1])


@pytest.fixture
def shell(tmp_path):
    """A 3 x 2 lattice shell: x = 100 + 10 i, y = 200 + 20 j."""
    return load(tmp_path, lattice_nodes(3, 2)).shell


@pytest.fixture
def holed(tmp_path):
    """A 3 x 3 lattice without the node (1, 1)."""
    return load(tmp_path, lattice_nodes(3, 3, skip={(1, 1)})).shell


# ---------------------------------------------------------------------------------
# StructuredShell


def test_structured_shell_accessors(shell):
    assert type(shell) is StructuredShell
    assert (shell.kind, shell.name, shell.ncol, shell.nrow) == ("structured_shell", None, 3, 2)
    assert repr(shell) == "StructuredShell(ncol=3, nrow=2)"
    assert shell.x() == [[100.0, 110.0, 120.0], [100.0, 110.0, 120.0]]
    assert shell.y() == [[200.0, 200.0, 200.0], [220.0, 220.0, 220.0]]
    assert shell.x() is not shell.x()
    assert shell.node_xy(2, 1) == (120.0, 220.0)
    b = shell.bbox()
    assert (b.xmin, b.ymin, b.xmax, b.ymax) == (100.0, 200.0, 120.0, 220.0)
    with pytest.raises(TypeError):
        StructuredShell()
    with pytest.raises(AttributeError):
        shell.ncol = 4
    assert StructuredShell.node_xy.__text_signature__ == "(self, i, j)"
    assert str(inspect.signature(StructuredShell.infer_grid)) == "(self, tolerance=0.001)"


def test_absent_nodes_are_nan_and_left_out_of_the_box(holed):
    x = holed.x()
    assert math.isnan(x[1][1]) and math.isnan(holed.y()[1][1])
    assert x[0] == [100.0, 110.0, 120.0]
    assert isnan_pair(holed.node_xy(1, 1))
    b = holed.bbox()
    assert (b.xmin, b.ymin, b.xmax, b.ymax) == (100.0, 200.0, 120.0, 240.0)


@pytest.mark.parametrize(
    "i,j,error,text",
    [
        (3, 0, ValueError, "out of range: structured surface node (3, 0) outside shape (ncol=3, nrow=2)"),
        (0, 2, ValueError, "out of range: structured surface node (0, 2) outside shape (ncol=3, nrow=2)"),
        (-1, 0, OverflowError, "out of range: argument 'i': -1 is below 0"),
        (0, 1.0, TypeError, "'j'"),
        (None, 0, TypeError, "'i'"),
    ],
)
def test_node_xy_refusals(shell, i, j, error, text):
    with pytest.raises(error) as e:
        shell.node_xy(i, j)
    assert type(e.value) is error
    if error is ValueError:
        assert str(e.value) == text
    else:
        assert text in str(e.value)


def test_infer_grid_fits_the_lattice(shell):
    g = shell.infer_grid()
    assert type(g) is GridGeometry
    assert (g.ncol, g.nrow, g.name) == (3, 2, None)
    assert g.xinc == pytest.approx(10) and g.yinc == pytest.approx(20)
    assert (g.xori, g.yori) == (pytest.approx(100), pytest.approx(200))
    assert shell.infer_grid(tolerance=1).ncol == 3  # an int is accepted


@pytest.mark.parametrize("tolerance", [0, -1.0, math.nan, math.inf])
def test_infer_grid_tolerance_must_be_finite_positive(shell, tolerance):
    with pytest.raises(ValueError) as e:
        shell.infer_grid(tolerance)
    assert str(e.value) == "geometry inference failed: tolerance must be a finite positive number"


def test_infer_grid_refuses_none_and_curvilinear_shells(tmp_path, shell):
    with pytest.raises(TypeError, match="'tolerance'"):
        shell.infer_grid(tolerance=None)
    bent = load(tmp_path, bent_nodes()).shell
    assert bent.nominal_geometry is None
    with pytest.raises(ValueError) as e:
        bent.infer_grid()
    text = str(e.value)
    assert text.startswith(
        "geometry inference failed: column/row nodes miss the inferred regular lattice by a median of "
    )
    assert text.endswith(CURVILINEAR_TAIL)
    assert bent.infer_grid(tolerance=6).ncol == 6


def test_nominal_geometry_and_edge(shell):
    nominal = shell.nominal_geometry
    assert type(nominal) is GridGeometry and nominal.name is None
    assert (nominal.ncol, nominal.nrow) == (3, 2)
    assert shell.nominal_geometry is not nominal
    e1 = shell.edge
    e2 = shell.edge
    assert e1 is not e2
    assert e1.rings() == e2.rings()


def test_to_mesh_shell_labels_every_present_node(tmp_path, holed):
    # without its corner node (2, 2), a 3 x 3 lattice keeps three complete cells
    m = load(tmp_path, lattice_nodes(3, 3, skip={(2, 2)})).shell.to_mesh_shell()
    assert type(m) is MeshShell and m.name is None
    assert (m.n_nodes, m.n_triangles, m.components) == (8, 6, 1)
    assert m.labels() == [(0, 0, 0), (0, 1, 0), (0, 2, 0), (0, 0, 1), (0, 1, 1), (0, 2, 1), (0, 0, 2), (0, 1, 2)]
    assert m.nodes()[7] == (110.0, 240.0)
    # without its centre node no cell is complete
    with pytest.raises(ValueError, match="no complete cell"):
        holed.to_mesh_shell()


# ---------------------------------------------------------------------------------
# MeshShell


def signed_area(nodes, tri):
    (ax, ay), (bx, by), (cx, cy) = (nodes[k] for k in tri)
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)


def test_mesh_shell_of_a_lattice(shell):
    m = shell.to_mesh_shell()
    assert (m.kind, m.name, m.n_nodes, m.n_triangles, m.components) == ("mesh_shell", None, 6, 4, 1)
    assert repr(m) == "MeshShell(nodes=6, triangles=4, components=1)"
    nodes = m.nodes()
    assert nodes == [(100.0, 200.0), (110.0, 200.0), (120.0, 200.0), (100.0, 220.0), (110.0, 220.0), (120.0, 220.0)]
    tris = m.triangles()
    assert len(tris) == 4 and all(type(t) is tuple and len(t) == 3 for t in tris)
    assert all(signed_area(nodes, t) > 0 for t in tris)
    assert m.labels() == [(0, i, j) for j in range(2) for i in range(3)]
    b = m.bbox()
    assert (b.xmin, b.ymin, b.xmax, b.ymax) == (100.0, 200.0, 120.0, 220.0)
    g = m.infer_grid()
    assert (g.ncol, g.nrow, g.name) == (3, 2, None)
    assert g.xinc == pytest.approx(10)
    with pytest.raises(TypeError):
        MeshShell()


def test_wireframe_edges(shell):
    m = shell.to_mesh_shell()
    full = m.wireframe_edges()
    # two square cells: 7 sides, no diagonals
    assert sorted(full) == [(0, 1), (0, 3), (1, 2), (1, 4), (2, 5), (3, 4), (4, 5)]
    assert m.wireframe_edges(None) == full
    assert m.wireframe_edges(0) == full
    assert m.wireframe_edges(1) == full
    assert m.wireframe_edges(stride=2)
    with pytest.raises(OverflowError):
        m.wireframe_edges(-1)
    with pytest.raises(TypeError, match="'stride'"):
        m.wireframe_edges(1.5)
    assert str(inspect.signature(MeshShell.wireframe_edges)) == "(self, stride=None)"


def test_mesh_shell_components_count_separate_pieces(tmp_path):
    # column 2 absent in both rows: two separate cells
    m = load(tmp_path, lattice_nodes(5, 2, skip={(2, 0), (2, 1)})).shell.to_mesh_shell()
    assert (m.n_nodes, m.n_triangles, m.components) == (8, 4, 2)
    assert repr(m) == "MeshShell(nodes=8, triangles=4, components=2)"


def test_mesh_shell_infer_grid_refusals(tmp_path, shell):
    m = shell.to_mesh_shell()
    with pytest.raises(TypeError, match="'tolerance'"):
        m.infer_grid(tolerance=None)
    bent = load(tmp_path, bent_nodes()).shell.to_mesh_shell()
    with pytest.raises(ValueError, match="^geometry inference failed: "):
        bent.infer_grid()


def test_mesh_shell_edge_is_a_fresh_copy(shell):
    m = shell.to_mesh_shell()
    e1 = m.edge
    e2 = m.edge
    assert e1 is not e2 and e1.rings() == e2.rings()
