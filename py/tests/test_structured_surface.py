import inspect
import math
import pathlib
import warnings

import pytest

from revazuv import _revazuv
from revazuv._revazuv import GridGeometry, StructuredMeshSurface, StructuredShell, TriSurface

from mesh_fixtures import bent_nodes, lattice_nodes, load, write_ev

NAN = math.nan


def same(a, b):
    """Equal lists of floats (or nested lists), NaN equal to NaN."""
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b or (math.isnan(a) and math.isnan(b))


@pytest.fixture
def surf(tmp_path):
    """4 x 3 lattice (x = 100 + 10 i, y = 200 + 20 j), value i + 10 j, node (1, 1) null."""
    return load(tmp_path, lattice_nodes(4, 3, null={(1, 1)}))


def rows(ncol, nrow, f):
    return [[float(f(i, j)) for i in range(ncol)] for j in range(nrow)]


# ---------------------------------------------------------------------------------
# Handle and accessors


def test_loaded_surface_accessors(tmp_path, surf):
    path = str(tmp_path / "grid.ev")
    assert type(surf) is StructuredMeshSurface
    assert (surf.kind, surf.name, surf.ncol, surf.nrow) == ("structured_mesh", None, 4, 3)
    assert repr(surf) == "StructuredMeshSurface(ncol=4, nrow=3)"
    assert surf.history() == [f"structured_surface.load_earthvision_grid(path={path})"]
    assert surf.attr_names() == [] and surf.primary_metadata is None
    values = surf.values()
    assert len(values) == 3 and all(len(r) == 4 for r in values)
    assert same(values, [[0.0, 1.0, 2.0, 3.0], [10.0, NAN, 12.0, 13.0], [20.0, 21.0, 22.0, 23.0]])
    for j in range(3):
        for i in range(4):
            assert same(values[j][i], surf.z(i, j))
    assert surf.x()[2] == [100.0, 110.0, 120.0, 130.0] and surf.y()[2] == [240.0] * 4
    # a null value keeps its position
    assert math.isnan(surf.z(1, 1)) and surf.node_xy(1, 1) == (110.0, 220.0)
    b = surf.bbox()
    assert (b.xmin, b.ymin, b.xmax, b.ymax) == (100.0, 200.0, 130.0, 240.0)
    st = surf.stats()
    assert (st.count, st.min, st.max) == (11, 0.0, 23.0)
    with pytest.raises(TypeError):
        StructuredMeshSurface()
    assert str(inspect.signature(StructuredMeshSurface.set_attr)) == "(self, name, values, metadata=None)"
    assert StructuredMeshSurface.set_attr.__text_signature__ == "(self, name, values, metadata=None)"
    assert str(inspect.signature(StructuredMeshSurface.load_earthvision_grid)) == "(path)"


@pytest.mark.parametrize(
    "call,error,text",
    [
        (
            lambda s: s.z(4, 0),
            ValueError,
            "out of range: structured surface node (4, 0) outside shape (ncol=4, nrow=3)",
        ),
        (
            lambda s: s.node_xy(0, 3),
            ValueError,
            "out of range: structured surface node (0, 3) outside shape (ncol=4, nrow=3)",
        ),
        (lambda s: s.z(-1, 0), OverflowError, "out of range: argument 'i': -1 is below 0"),
        (lambda s: s.z(0, "1"), TypeError, "'j'"),
    ],
)
def test_node_refusals(surf, call, error, text):
    with pytest.raises(error) as e:
        call(surf)
    assert type(e.value) is error
    if error is ValueError:
        assert str(e.value) == text
    elif text:
        assert text in str(e.value)


def test_absent_shell_node(tmp_path):
    s = load(tmp_path, lattice_nodes(3, 3, skip={(2, 0)}))
    x, y = s.node_xy(2, 0)
    assert math.isnan(x) and math.isnan(y) and math.isnan(s.z(2, 0))


def test_shell_and_nominal_geometry(surf):
    sh = surf.shell
    assert type(sh) is StructuredShell and sh.name is None
    assert (sh.ncol, sh.nrow) == (4, 3)
    assert surf.shell is not sh
    g = surf.nominal_geometry
    assert type(g) is GridGeometry and g.name is None and (g.ncol, g.nrow) == (4, 3)
    e1 = surf.edge
    assert e1 is not surf.edge and e1.rings() == surf.edge.rings()


def test_load_earthvision_refusals(tmp_path):
    with pytest.raises(TypeError, match="'path'"):
        StructuredMeshSurface.load_earthvision_grid(pathlib.Path(tmp_path / "x.ev"))
    with pytest.raises(ValueError) as e:
        StructuredMeshSurface.load_earthvision_grid(str(tmp_path / "missing.ev"))
    assert str(e.value).startswith("I/O error: ")
    mixed = tmp_path / "mixed.ev"
    mixed.write_text("# EarthVision\n0 0 1 1 1\n1 0 2\n")
    with pytest.raises(ValueError) as e:
        StructuredMeshSurface.load_earthvision_grid(str(mixed))
    assert str(e.value) == "geometry inference failed: EarthVision grid mixes indexed and unindexed nodes"


# ---------------------------------------------------------------------------------
# Lanes


def test_set_attr_returns_a_new_surface(surf):
    lane = rows(4, 3, lambda i, j: 100 + i - j)
    t = surf.set_attr("poro", lane)
    assert type(t) is StructuredMeshSurface and t is not surf
    assert surf.attr_names() == [] and t.attr_names() == ["poro"]
    assert same(t.values(), surf.values())
    assert t.attr("poro").values() == lane
    assert t.history()[-1] == "structured_surface.set_attr(name=poro)"
    assert t.attr_metadata("poro") == {
        "id": "poro",
        "label": "poro",
        "kind": "continuous",
        "units": None,
        "codes": None,
    }
    u = t.set_attr("perm", rows(4, 3, lambda i, j: 1)).set_attr("poro", rows(4, 3, lambda i, j: 2))
    assert u.attr_names() == ["poro", "perm"]
    assert u.attr("poro").values() == rows(4, 3, lambda i, j: 2)
    promoted = u.attr("perm")
    assert promoted.attr_names() == [] and promoted.primary_metadata["id"] == "perm"
    assert promoted.history()[-1] == "structured_surface.as_attr_surface(name=perm)"


@pytest.mark.parametrize(
    "values",
    [
        [[0.0] * 4] * 2,
        [[0.0] * 4] * 4,
        [[0.0] * 4, [0.0] * 5, [0.0] * 4],
        [[0.0] * 4, [0.0] * 3, [0.0] * 4],
    ],
)
def test_set_attr_shape(surf, values):
    with pytest.raises(ValueError) as e:
        surf.set_attr("a", values)
    assert str(e.value) == "set_attr expects 3 rows of 4 values (the shape values() returns)"


def test_set_attr_with_metadata(surf):
    cat = {"kind": "categorical", "codes": {"1": {"label": "sand", "color": "#ff0000"}}}
    ok = rows(4, 3, lambda i, j: 1)
    ok[0][0] = NAN
    t = surf.set_attr("facies", ok, metadata=cat)
    assert t.attr_metadata("facies")["codes"] == {"1": {"label": "sand", "color": "#FF0000"}}
    assert t.history()[-1] == "structured_surface.set_attr_with_metadata(name=facies)"
    bad = rows(4, 3, lambda i, j: 1)
    bad[2][3] = 2.5
    with pytest.raises(ValueError) as e:
        surf.set_attr("facies", bad, metadata=cat)
    assert str(e.value) == "parse error: categorical attribute 'facies' values must be integers or NaN"
    # an existing categorical lane keeps its metadata and refuses the same values
    with pytest.raises(ValueError) as e:
        t.set_attr("facies", bad)
    assert str(e.value) == "parse error: categorical attribute 'facies' values must be integers or NaN"
    with pytest.raises(ValueError) as e:
        surf.set_attr("A", ok, metadata={"id": "B"})
    assert str(e.value) == "parse error: attribute metadata id 'B' must match lane name 'A'"
    with pytest.raises(TypeError, match="'metadata'"):
        surf.set_attr("A", ok, metadata=[("id", "A")])
    with pytest.raises(TypeError, match="a str is not accepted where a list is expected"):
        surf.set_attr("A", "1234")


# ---------------------------------------------------------------------------------
# Conversions and display products


def test_iso_lines(surf):
    lines = surf.iso_lines(levels=[5.0])
    assert len(lines) == 1 and lines[0][0] == 5.0
    assert all(type(p) is tuple and len(p) == 2 for line in lines[0][1] for p in line)


def test_to_tri_surface_is_lossless(surf):
    t = surf.set_attr("a", rows(4, 3, lambda i, j: i * j)).to_tri_surface()
    assert type(t) is TriSurface and t.name is None
    assert (t.n_points, t.attr_names()) == (12, ["a"])
    assert same([p[2] for p in t.points()], [v for row in surf.values() for v in row])
    assert t.history()[-1] == "structured_surface.to_tri_surface()"


def test_to_points(tmp_path):
    s = load(tmp_path, lattice_nodes(3, 2, skip={(2, 1)}, null={(0, 1)}))
    p = s.to_points()
    assert type(p).__name__ == "PointSet" and p.name is None
    assert len(p.xyz()) == 5 and math.isnan(p.xyz()[3][2])
    assert p.history()[-1] == "structured_surface.to_points()"


def test_infer_grid_refuses_a_bent_mesh(tmp_path):
    bent = load(tmp_path, bent_nodes(), "bent.ev")
    with pytest.raises(ValueError, match="^geometry inference failed: column/row nodes miss"):
        bent.infer_grid()


@pytest.mark.parametrize("decimals, tolerance", [(2, 1e-2), (3, 1e-3), (4, 1e-3)])
def test_lattice_written_with_rounded_coordinates_fits(decimals, tolerance):
    # A 175 x 275 grid rotated 30 degrees whose node XY were exported rounded: both the
    # column/row fit and the fit of the bare points find its lattice at the default
    # tolerance for that rounding, not a mesh.
    ncol, nrow, xinc, yinc, rot = 175, 275, 20.0, 25.0, math.radians(30.0)
    xs, ys, cols, rows = [], [], [], []
    for j in range(nrow):
        for i in range(ncol):
            xs.append(round(456789.123456 + i * xinc * math.cos(rot) - j * yinc * math.sin(rot), decimals))
            ys.append(round(6789012.654321 + i * xinc * math.sin(rot) + j * yinc * math.cos(rot), decimals))
            cols.append(i + 1.0)
            rows.append(j + 1.0)
    points = _revazuv.PointSet.from_xyz(xs, ys, [0.0] * len(xs))
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no fallback to a mesh
        bare = points.infer_geometry(tolerance=tolerance)
    assert isinstance(bare, GridGeometry)
    points.set_attr("column", cols)
    points.set_attr("row", rows)
    indexed = points.to_structured_surface(tolerance=tolerance).infer_grid(tolerance)
    for g in (bare, indexed):
        assert (g.ncol, g.nrow) == (ncol, nrow)
        assert g.rotation_deg == pytest.approx(30.0, abs=1e-5)
        assert (g.xinc, g.yinc) == pytest.approx((xinc, yinc), abs=10.0**-decimals / 100)
    assert (indexed.xori, indexed.yori) == pytest.approx((xs[0], ys[0]), abs=10.0**-decimals)


# ---------------------------------------------------------------------------------
# Project views


def test_project_view_resolves_on_every_call(tmp_path):
    path = write_ev(tmp_path / "top.ev", lattice_nodes(3, 2))
    geo = _revazuv.GeoData()
    view = geo.load_structured_surface("horizons/Top", path)
    assert type(view) is StructuredMeshSurface
    assert (view.name, view.ncol, view.shell.name) == ("Top", 3, "Top geometry")
    assert view.infer_grid().name == "Top geometry"
    assert view.nominal_geometry.name is None and view.shell.nominal_geometry.name == "Top geometry"
    lane = view.set_attr("a", [[1.0] * 3] * 2)
    assert lane.name == "Top" and view.attr_names() == []
    geo.delete_surface("horizons/Top")
    assert (view.kind, view.name) == ("structured_mesh", "Top")
    for call in (lambda: view.ncol, view.values, lambda: repr(view), view.history):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "no structured surface 'horizons/Top'"
    assert lane.attr_names() == ["a"]


# ---------------------------------------------------------------------------------
# A real rotated grid


def test_real_rotated_grid_lifts_without_loss(shared_data):
    # The file's header: 554 columns, 451 rows, spacing 20, rotation 140.000015 degrees.
    surface = _revazuv.Surface.load_irap_classic(str(shared_data / "irap" / "topreek_rota.fgr"))
    mesh = surface.to_structured_mesh()
    assert (mesh.ncol, mesh.nrow) == (554, 451)
    values = mesh.values()
    assert len(values) == 451 and len(values[0]) == 554
    assert same(mesh.z(553, 450), values[450][553]) and same(mesh.z(7, 300), values[300][7])
    fitted = mesh.infer_grid()
    assert (fitted.ncol, fitted.nrow) == (554, 451)
    assert fitted.xinc == pytest.approx(20) and fitted.yinc == pytest.approx(20)
    assert fitted.rotation_deg % 360 == pytest.approx(140.000015, abs=1e-6)
    assert mesh.node_xy(0, 0) == pytest.approx((468895.125, 5932889.5))
    a, b = mesh.stats(), surface.stats()
    assert (a.count, a.min, a.max) == (b.count, b.min, b.max) and a.count < 554 * 451
    tri = mesh.to_tri_surface()
    assert tri.n_points == 554 * 451
    assert tri.stats().count == a.count
    assert tri.shell.infer_grid().rotation_deg % 360 == pytest.approx(140.000015, abs=1e-6)
