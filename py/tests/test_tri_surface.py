import inspect
import math

import pytest

from revazuv._revazuv import MeshShell, TriSurface

from mesh_fixtures import lattice_nodes, load

NAN = math.nan


def same(a, b):
    return len(a) == len(b) and all(x == y or (math.isnan(x) and math.isnan(y)) for x, y in zip(a, b))


@pytest.fixture
def square(tmp_path):
    """Two triangles over the unit-10 square: nodes (100, 200), (110, 200), (100, 220),
    (110, 220) with values 0, 1, 10, NaN."""
    return load(tmp_path, lattice_nodes(2, 2, null={(1, 1)})).to_tri_surface()


@pytest.fixture
def grid(tmp_path):
    """A 4 x 3 lattice lifted to a TriSurface: 12 nodes, 12 triangles, values i + 10 j."""
    return load(tmp_path, lattice_nodes(4, 3), "grid.ev").to_tri_surface()


def test_accessors(square):
    assert type(square) is TriSurface
    assert (square.kind, square.name, square.n_points, square.n_triangles, square.components) == (
        "tri_surface",
        None,
        4,
        2,
        1,
    )
    assert repr(square) == "TriSurface(points=4, triangles=2, components=1, rings=1)"
    pts = square.points()
    assert pts[:3] == [(100.0, 200.0, 0.0), (110.0, 200.0, 1.0), (100.0, 220.0, 10.0)]
    assert pts[3][:2] == (110.0, 220.0) and math.isnan(pts[3][2])
    xyz = square.xyz()
    assert xyz is not pts and xyz[:3] == pts[:3] and math.isnan(xyz[3][2])
    assert same(square.values(), [0.0, 1.0, 10.0, NAN])
    tris = square.triangles()
    assert len(tris) == 2 and all(type(t) is tuple and sorted(t) != [] for t in tris)
    assert sorted({k for t in tris for k in t}) == [0, 1, 2, 3]
    assert square.attr_names() == [] and square.primary_metadata is None
    st = square.stats()
    assert (st.count, st.min, st.max) == (3, 0.0, 10.0)
    b = square.bbox()
    assert (b.xmin, b.ymin, b.xmax, b.ymax) == (100.0, 200.0, 110.0, 220.0)
    with pytest.raises(TypeError):
        TriSurface()
    assert TriSurface.set_attr.__text_signature__ == "(self, name, values, metadata=None)"
    assert (
        str(inspect.signature(TriSurface.iso_lines)) == "(self, interval=None, levels=None, attr=None, simplify=None)"
    )


def test_shell_and_wireframe(square):
    sh = square.shell
    assert type(sh) is MeshShell and sh.name is None
    assert (sh.n_nodes, sh.n_triangles) == (4, 2)
    assert sh.triangles() == square.triangles()
    assert square.wireframe_edges() == sh.wireframe_edges()
    assert sorted(square.wireframe_edges()) == [(0, 1), (0, 2), (1, 3), (2, 3)]
    assert square.wireframe_edges(1) == square.wireframe_edges(None)
    with pytest.raises(OverflowError):
        square.wireframe_edges(-2)


def test_set_attr(square):
    t = square.set_attr("a", [1, 2, 3, 4])
    assert type(t) is TriSurface and t is not square
    assert square.attr_names() == [] and t.attr_names() == ["a"]
    assert t.history()[-1] == "tri_surface.set_attr(name=a)"
    assert t.history()[:-1] == square.history()
    u = t.set_attr("b", [0.5] * 4).set_attr("a", [9, 9, 9, 9])
    assert u.attr_names() == ["a", "b"]
    promoted = u.attr("a")
    assert promoted.values() == [9.0] * 4 and promoted.attr_names() == []
    assert promoted.history()[-1] == "tri_surface.as_attr_surface(name=a)"
    with pytest.raises(TypeError, match="a str is not accepted where a list is expected"):
        square.set_attr("a", "1234")
    with pytest.raises(TypeError, match="'metadata'"):
        square.set_attr("a", [1, 2, 3, 4], metadata=["id"])


@pytest.mark.parametrize(
    "metadata,setter",
    [(None, "TriSurface::set_attr"), ({}, "TriSurface::set_attr_with_metadata")],
)
def test_set_attr_counts_values(square, metadata, setter):
    with pytest.raises(ValueError) as e:
        square.set_attr("a", [1, 2, 3, 4, 5], metadata)
    assert str(e.value) == f"geometry mismatch: {setter}: 5 lane values for 4 shell nodes"


def test_set_attr_with_metadata(square):
    t = square.set_attr("A", [1, 2, 3, 4], metadata={})
    assert t.attr_metadata("A") == {"id": "A", "label": "A", "kind": "continuous", "units": None, "codes": None}
    assert t.history()[-1] == "tri_surface.set_attr_with_metadata(name=A)"
    with pytest.raises(ValueError) as e:
        square.set_attr("A", [1, 2, 3, 4], metadata={"id": "B"})
    assert str(e.value) == "parse error: attribute metadata id 'B' must match lane name 'A'"
    cat = t.set_attr("facies", [1, NAN, 2, 3], metadata={"kind": "categorical", "units": "code"})
    assert cat.attr_metadata("facies")["kind"] == "categorical"
    # the existing categorical lane keeps its metadata and position: NaN passes, 2.5 does not
    kept = cat.set_attr("facies", [NAN, NAN, 4, 5])
    assert kept.attr_names() == ["A", "facies"] and kept.attr_metadata("facies")["units"] == "code"
    with pytest.raises(ValueError) as e:
        cat.set_attr("facies", [1, 2.5, 3, 4])
    assert str(e.value) == "parse error: categorical attribute 'facies' values must be integers or NaN"
    promoted = cat.attr("facies")
    assert promoted.primary_metadata["kind"] == "categorical"


def test_iso_lines(grid):
    lines = grid.iso_lines(interval=10)
    assert [level for level, _ in lines] == [0.0, 10.0, 20.0]
    ((level, polylines),) = grid.iso_lines(levels=[5.0])
    assert level == 5.0 and len(polylines) == 1
    # value i + 10 j reaches 5 at row 0.5 of column 0 and row 0.2 of column 3
    line = polylines[0]
    assert all(type(p) is tuple for p in line)
    assert line[0] == (100.0, 210.0) and line[-1] == pytest.approx((130.0, 204.0))


def test_value_layer(grid):
    layer = grid.value_layer()
    assert layer["nodes"][1] == [110.0, 200.0] and len(layer["triangles"]) == 12
    assert grid.value_layer(stride=1) == layer
    assert grid.set_attr("a", [1.0] * 12).value_layer(attr="a")["name"] == "a"


def test_edge_is_a_fresh_copy(square):
    e1, e2 = square.edge, square.edge
    assert e1 is not e2 and e1.rings() == e2.rings()
