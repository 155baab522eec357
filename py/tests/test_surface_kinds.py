"""What the three surface kinds share, tested once over each kind: missing lanes, the
value layer, iso-line refusals and, for the two mesh kinds, resampling, points and the
inferred lattice. What only one kind does stays in that kind's own test file."""

import math

import pytest

from revazuv._revazuv import GridGeometry, StructuredMeshSurface, Surface, TriSurface

import surface_grids
from mesh_fixtures import lattice_nodes, load

NCOL, NROW = 4, 3


def regular(tmp_path):
    rows = [[float(i + 10 * j) for i in range(NCOL)] for j in range(NROW)]
    return surface_grids.grid(tmp_path, rows, xori=100.0, yori=200.0, xinc=10.0, yinc=20.0)


def structured(tmp_path):
    return load(tmp_path, lattice_nodes(NCOL, NROW))


def triangulated(tmp_path):
    return structured(tmp_path).to_tri_surface()


# The same 4 x 3 lattice (x = 100 + 10 i, y = 200 + 20 j, value i + 10 j) as each kind,
# with the prefix the kind's history entries carry.
KINDS = {
    "regular": (regular, Surface, "surface"),
    "structured_mesh": (structured, StructuredMeshSurface, "structured_surface"),
    "tri_surface": (triangulated, TriSurface, "tri_surface"),
}
MESH_KINDS = ["structured_mesh", "tri_surface"]


@pytest.fixture(params=list(KINDS))
def surface(request, tmp_path):
    make, cls, _ = KINDS[request.param]
    s = make(tmp_path)
    assert type(s) is cls
    return s


@pytest.fixture(params=MESH_KINDS)
def mesh(request, tmp_path):
    make, _, prefix = KINDS[request.param]
    return make(tmp_path), prefix


def test_missing_lanes(surface):
    with pytest.raises(KeyError) as e:
        surface.attr_metadata("nope")
    assert e.value.args == ("no attribute layer 'nope'",)
    for call in (lambda: surface.iso_lines(interval=1.0, attr="nope"), lambda: surface.value_layer(attr="nope")):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "not found: no attribute layer 'nope'"


def test_missing_lane_of_a_mesh_kind(mesh):
    s, _ = mesh
    with pytest.raises(KeyError) as e:
        s.attr("nope")
    assert e.value.args == ("no attribute layer 'nope'",)


def test_value_layer(surface):
    layer = surface.value_layer()
    assert list(layer) == ["kind", "name", "nodes", "triangles", "values", "range"]
    assert (layer["kind"], layer["name"], layer["range"]) == ("trimesh", "values", [0.0, 23.0])
    assert len(layer["nodes"]) == NCOL * NROW and len(layer["values"]) == NCOL * NROW
    assert sorted(layer["values"]) == sorted(float(i + 10 * j) for i in range(NCOL) for j in range(NROW))
    for stride in (0, 1):
        other = surface.value_layer(stride=stride)
        assert other["nodes"] == layer["nodes"] and other["triangles"] == layer["triangles"]
        assert other["values"] == layer["values"]
    with pytest.raises(OverflowError):
        surface.value_layer(stride=-1)


def test_iso_lines_explicit_levels_win(surface):
    # The interval is not checked when levels are given.
    assert [lv for lv, _ in surface.iso_lines(interval=-1, levels=[1.0])] == [1.0]
    assert [lv for lv, _ in surface.iso_lines(interval=10)] == [0.0, 10.0, 20.0]


@pytest.mark.parametrize(
    "kwargs,error,text",
    [
        ({}, ValueError, "out of range: iso_lines: provide an interval or explicit levels"),
        ({"interval": 0}, ValueError, "out of range: iso-line interval must be a finite positive number, got 0"),
        ({"interval": -2.5}, ValueError, "out of range: iso-line interval must be a finite positive number, got -2.5"),
        (
            {"interval": math.inf},
            ValueError,
            "out of range: iso-line interval must be a finite positive number, got inf",
        ),
        (
            {"interval": -math.inf},
            ValueError,
            "out of range: iso-line interval must be a finite positive number, got -inf",
        ),
        ({"levels": "12"}, TypeError, "'levels'"),
        ({"interval": "1"}, TypeError, "'interval'"),
        ({"levels": [1.0], "simplify": "x"}, TypeError, "'simplify'"),
    ],
)
def test_iso_line_refusals(surface, kwargs, error, text):
    with pytest.raises(error) as e:
        surface.iso_lines(**kwargs)
    assert type(e.value) is error
    assert str(e.value) == text if error is ValueError else text in str(e.value)


def test_mesh_kind_resample(mesh):
    s, prefix = mesh
    target = GridGeometry(100, 200, 5, 5, 7, 9)
    with pytest.raises(TypeError) as e:
        s.resample(target, method="spline")
    assert str(e.value) == "unknown grid method 'spline' (expected 'nearest', 'idw', or 'min_curvature')"
    for bad in ((100, 200, 5, 5, 7, 9), None):
        with pytest.raises(TypeError, match="'target'"):
            s.resample(bad)
    r = s.resample(target, method="nearest")
    assert type(r) is Surface and r.name is None
    assert r.history()[-1] == f"{prefix}.resample(ncol=7, nrow=9, method=Nearest)"
    assert s.resample(target).history()[-1] == f"{prefix}.resample(ncol=7, nrow=9, method=MinimumCurvature)"


def test_mesh_kind_to_points(mesh):
    s, prefix = mesh
    p = s.to_points()
    assert type(p).__name__ == "PointSet" and p.name is None
    assert len(p.xyz()) == NCOL * NROW
    assert p.history()[-1] == f"{prefix}.to_points()"


def test_mesh_kind_infer_grid(mesh):
    s, _ = mesh
    g = s.infer_grid()
    assert type(g) is GridGeometry and g.name is None
    assert (g.ncol, g.nrow) == (NCOL, NROW)
    assert g.xinc == pytest.approx(10) and g.yinc == pytest.approx(20)
    with pytest.raises(TypeError, match="'tolerance'"):
        s.infer_grid(tolerance=None)
