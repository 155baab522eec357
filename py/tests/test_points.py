import math
import pathlib
import textwrap
import warnings

import pytest
from child_process import run_child

from revazuv import _revazuv
from revazuv._revazuv import BBox, GridGeometry, PointColumn, PointSet, PolygonColumn, PolygonSet, Stats


def grid_points(ncol=10, nrow=10, inc=25.0, x0=1000.0, y0=2000.0, skip=()):
    xs, ys, zs = [], [], []
    for j in range(nrow):
        for i in range(ncol):
            if (i, j) in skip:
                continue
            xs.append(x0 + i * inc)
            ys.append(y0 + j * inc)
            zs.append(100.0 + i + 0.5 * j)
    return PointSet.from_xyz(xs, ys, zs)


def scattered_points():
    # No lattice fits, and too irregular to triangulate on one.
    return PointSet.from_xyz(
        [0.0, 10.0, 3.0, 7.5, 1.2, 9.1], [0.0, 1.0, 8.0, 5.5, 4.4, 9.9], [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    )


def write(tmp_path, name, text):
    p = tmp_path / name
    p.write_text(text)
    return str(p)


# ---------------------------------------------------------------------------------
# Construction and reads


def test_classes_have_no_constructor():
    for cls in (PointSet, PointColumn, PolygonColumn, _revazuv.TopologyReport):
        with pytest.raises(TypeError):
            cls()


def test_from_xyz_reads():
    ps = PointSet.from_xyz([1, 2.5, 3], (4, 5, 6), [7, 8, float("nan")])
    assert len(ps) == 3 and bool(ps)
    assert repr(ps) == "PointSet(len=3)"
    assert ps.kind == "point_set" and ps.name is None
    assert ps.xy() == [(1.0, 4.0), (2.5, 5.0), (3.0, 6.0)]
    xyz = ps.xyz()
    assert xyz[:2] == [(1.0, 4.0, 7.0), (2.5, 5.0, 8.0)] and math.isnan(xyz[2][2])
    assert ps.xy() is not ps.xy()
    assert ps.history() == ["points.from_coords"]
    assert ps.attr_names() == [] and ps.attr("a") is None and ps.stats("a") is None
    z = ps.z_stats()
    assert isinstance(z, Stats) and z.count == 2 and z.mean == 7.5
    b = ps.bbox()
    assert isinstance(b, BBox) and (b.xmin, b.ymin, b.xmax, b.ymax) == (1.0, 4.0, 3.0, 6.0)
    assert ps.nearest(2.4, 5.2) == 1 and type(ps.nearest(0, 0)) is int


def test_empty_set():
    ps = PointSet.from_xyz([], [], [])
    assert len(ps) == 0 and not ps
    assert repr(ps) == "PointSet(len=0)"
    b = ps.bbox()
    assert all(math.isnan(v) for v in (b.xmin, b.ymin, b.xmax, b.ymax))
    assert ps.nearest(1.0, 2.0) is None
    assert ps.z_stats().count == 0


def test_from_xyz_refusals():
    with pytest.raises(ValueError) as e:
        PointSet.from_xyz([1, 2], [1, 2], [1])
    assert str(e.value) == "from_xyz: x, y, z must have equal length"
    for args in (("12", [1, 2], [1, 2]), ([1, 2], "12", [1, 2]), ([1, 2], [1, 2], "12"), ([1, "a"], [1, 2], [1, 2])):
        with pytest.raises(TypeError):
            PointSet.from_xyz(*args)


def test_from_xyz_buffers_read_as_their_items():
    # Buffers of native doubles are copied whole; every other buffer goes item by item.
    # Both give exactly the values of the items, in order.
    import array
    import struct

    xs = [0.5, -0.0, float("nan"), 1e300, -7.25, 3.0]
    want = PointSet.from_xyz(xs, xs[::-1], xs).xyz()

    def same(ps):
        # Bit for bit: signed zeros and NaN included.
        bits = [struct.pack("<3d", *p) for p in ps.xyz()]
        assert bits == [struct.pack("<3d", *p) for p in want]

    same(PointSet.from_xyz(array.array("d", xs), array.array("d", xs[::-1]), array.array("d", xs)))
    same(PointSet.from_xyz(memoryview(array.array("d", xs)), xs[::-1], xs))
    np = pytest.importorskip("numpy")
    a = np.array(xs)
    same(PointSet.from_xyz(a, a[::-1], a))
    wide = np.array([xs, xs]).T  # columns are strided views
    same(PointSet.from_xyz(wide[:, 0], np.ascontiguousarray(a[::-1]), wide[:, 1]))
    same(PointSet.from_xyz(a.astype(">f8"), a[::-1].astype(">f8"), a))
    ints = PointSet.from_xyz(np.arange(3), np.arange(3, dtype=np.int32), np.array([1.5, 2.5, 3.5], np.float32))
    assert ints.xyz() == [(0.0, 0.0, 1.5), (1.0, 1.0, 2.5), (2.0, 2.0, 3.5)]
    assert len(PointSet.from_xyz(np.zeros(0), [], np.zeros(0))) == 0
    with pytest.raises(TypeError):
        PointSet.from_xyz(np.zeros((2, 2)), [1, 2], [1, 2])
    with pytest.raises(ValueError, match="equal length"):
        PointSet.from_xyz(a, a[:2], a)


def test_bbox_ignores_nan_coordinates():
    nan = float("nan")
    b = PointSet.from_xyz([nan, 1.0, 5.0], [2.0, nan, -3.0], [0, 0, 0]).bbox()
    assert (b.xmin, b.ymin, b.xmax, b.ymax) == (1.0, -3.0, 5.0, 2.0)
    b = PointSet.from_xyz([nan, nan], [2.0, 3.0], [0, 0]).bbox()
    assert (b.xmin, b.xmax) == (math.inf, -math.inf) and (b.ymin, b.ymax) == (2.0, 3.0)


# ---------------------------------------------------------------------------------
# Attribute columns


def test_set_attr_values_and_refusals():
    ps = PointSet.from_xyz([1, 2, 3], [1, 2, 3], [1, 2, 3])
    ps.porosity = 5.0
    assert ps.attr("porosity") == [5.0, 5.0, 5.0]
    ps.set_attr("perm", (1, 2, 3))
    ps.set_attr("porosity", [0.1, 0.2, 0.3])
    assert ps.attr_names() == ["porosity", "perm"]
    assert ps.attr("porosity") == [0.1, 0.2, 0.3]
    assert ps.history() == [
        "points.from_coords",
        "points.set_attr(name=porosity)",
        "points.set_attr(name=perm)",
        "points.set_attr(name=porosity)",
    ]
    ps.twice = ps.perm * 2
    assert ps.attr("twice") == [2.0, 4.0, 6.0]
    with pytest.raises(ValueError) as e:
        ps.bad = [1.0, 2.0]
    assert str(e.value) == "PointSet.set_attr: column has 2 rows, expected 3"
    with pytest.raises(ValueError) as e:
        ps.set_attr("bad", PointSet.from_xyz([1], [1], [1]).x)
    assert str(e.value) == "PointSet.set_attr: column has 1 rows, expected 3"
    for bad in ("1.0", [1.0, "2", 3.0], None, {"a": 1}):
        with pytest.raises(TypeError) as e:
            ps.set_attr("bad", bad)
        assert str(e.value) == "PointSet.set_attr: expected a numeric column, a same-length list[float], or a scalar"
    with pytest.raises(TypeError):
        ps.set_attr(1, 1.0)
    assert ps.attr_names() == ["porosity", "perm", "twice"]


def test_coordinates_cannot_be_assigned():
    ps = PointSet.from_xyz([1, 2], [1, 2], [1, 2])
    for name in ("x", "y", "z"):
        with pytest.raises(AttributeError) as e:
            ps.set_attr(name, 1.0)
        assert str(e.value) == f"cannot assign coordinate column '{name}'; create a named attribute instead"
    with pytest.raises(AttributeError):
        ps.y = [1.0, 2.0]
    ps.Z = 3.0
    assert ps.attr("Z") == [3.0, 3.0] and ps.attr_names() == ["Z"]


def test_attribute_access(tmp_path):
    path = write(tmp_path, "p.csv", "east,north,depth,x,Net Pay,x \n1,10,100,7,0.5,9\n2,20,200,8,0.25,9\n")
    ps = PointSet.load_csv(path, x="east", y="north", z="depth")
    assert ps.attr_names() == ["x", "Net Pay", "x "]
    # The one-letter coordinates win over a stored column of that name.
    col = ps.x
    assert isinstance(col, PointColumn) and col.values() == [1.0, 2.0] and repr(col) == "PointColumn(name='x', len=2)"
    assert ps.y.values() == [10.0, 20.0] and ps.z.values() == [100.0, 200.0]
    assert ps.attr("x") == [7.0, 8.0]
    # X is a column name: exact first, then the first normalized match, never a coordinate.
    assert ps.X.values() == [7.0, 8.0]
    spaced = PointSet.load_csv(write(tmp_path, "q.csv", "x,y,z,x \n1,2,3,9\n"))
    assert spaced.X.values() == [9.0] and spaced.x.values() == [1.0]
    for typed in ("net_pay", "NET_PAY", "Net-Pay"):
        col = getattr(ps, typed)
        assert col.values() == [0.5, 0.25] and repr(col) == f"PointColumn(name='{typed}', len=2)"
    assert ps.attr("net_pay") is None
    with pytest.raises(AttributeError) as e:
        ps.porosity
    assert str(e.value) == "'PointSet' object has no attribute or column 'porosity'"
    assert not hasattr(ps, "porosity")
    # Members win over columns of the same name.
    ps.name = 1.0
    ps.kind = 2.0
    assert ps.name is None and ps.kind == "point_set"
    assert ps.attr("name") == [1.0, 1.0] and ps.attr("kind") == [2.0, 2.0]
    with pytest.raises(AttributeError) as e:
        del ps.kind
    assert str(e.value) == "can't delete attribute"
    with pytest.raises(AttributeError):
        del ps.anything


def test_column_copies_are_detached():
    ps = PointSet.from_xyz([1, 2], [1, 2], [1, 2])
    ps.a = [1.0, 2.0]
    col = ps.a
    ps.a = [5.0, 6.0]
    assert col.values() == [1.0, 2.0]


def test_stats_of_a_column():
    ps = PointSet.from_xyz([1, 2, 3, 4], [0, 0, 0, 0], [0, 0, 0, 0])
    ps.v = [1.0, float("nan"), 3.0, 5.0]
    s = ps.stats("v")
    assert isinstance(s, Stats) and (s.count, s.mean, s.min, s.max) == (3, 3.0, 1.0, 5.0)
    assert ps.stats("V") is None


def test_borrow_conflict_during_set_attr():
    ps = PointSet.from_xyz([1, 2], [1, 2], [1, 2])

    class Reentrant:
        def __float__(self):
            return float(len(ps))

    with pytest.raises(RuntimeError) as e:
        ps.set_attr("a", Reentrant())
    assert str(e.value) == "Already mutably borrowed"
    assert ps.attr_names() == []
    other = PointSet.from_xyz([1, 2], [1, 2], [1, 2])
    other.set_attr("a", Reentrant())
    assert other.attr("a") == [2.0, 2.0]


# ---------------------------------------------------------------------------------
# Columns


def test_column_arithmetic():
    ps = PointSet.from_xyz([1, 2, 4], [0, 0, 0], [0, 0, 0])
    x = ps.x
    assert (x + 1).values() == [2.0, 3.0, 5.0]
    assert (x - 1).values() == [0.0, 1.0, 3.0]
    assert (x * 2).values() == [2.0, 4.0, 8.0]
    assert (x / 2).values() == [0.5, 1.0, 2.0]
    assert (10 - x).values() == [9.0, 8.0, 6.0]
    assert (2 + x).values() == [3.0, 4.0, 6.0] and (True * x).values() == [1.0, 2.0, 4.0]
    assert (x + x).values() == [2.0, 4.0, 8.0] and repr(x * x) == "PointColumn(name='x', len=3)"
    with pytest.raises(TypeError):
        10 / x
    with pytest.raises(TypeError):
        "a" + x
    with pytest.raises(TypeError):
        -x
    z = PointSet.from_xyz([0, -1, float("nan")], [0, 0, 0], [0, 0, 0]).x / 0
    assert math.isnan(z.values()[0]) and z.values()[1] == -math.inf and math.isnan(z.values()[2])
    with pytest.raises(TypeError) as e:
        x + [1, 2, 3]
    assert str(e.value) == "PointColumn.__add__: operands must be a scalar or a column from the same container"
    with pytest.raises(ValueError) as e:
        x - PointSet.from_xyz([1, 2], [0, 0], [0, 0]).x
    assert str(e.value) == "PointColumn.__sub__: columns have different lengths (3 vs 2)"
    with pytest.raises(TypeError):
        x()
    y = x
    y += 1
    assert x.values() == [1.0, 2.0, 4.0] and y.values() == [2.0, 3.0, 5.0]


def test_columns_of_both_classes_mix():
    ps = PointSet.from_xyz([1, 2, 3], [0, 0, 0], [0, 0, 0])
    polys = PolygonSet.from_rings([[[0, 0], [1, 0], [1, 1]], [[0, 0], [2, 0], [2, 2]], [[0, 0], [3, 0], [3, 3]]])
    area = polys.area
    left = ps.x + area
    assert isinstance(left, PointColumn) and repr(left) == "PointColumn(name='x', len=3)"
    assert left.values() == [1.5, 4.0, 7.5]
    right = area + ps.x
    assert isinstance(right, PolygonColumn) and right.values() == [1.5, 4.0, 7.5]
    with pytest.raises(TypeError) as e:
        right()
    assert str(e.value) == "PolygonColumn 'area' is not callable; use .values() or assign it as an attribute"
    with pytest.raises(ValueError) as e:
        area * PointSet.from_xyz([1], [1], [1]).x
    assert str(e.value) == "PolygonColumn.__mul__: columns have different lengths (3 vs 1)"


def test_column_stats_and_len():
    ps = PointSet.from_xyz([1, 2], [0, 0], [0, 0])
    ps.v = float("nan")
    s = ps.v.stats()
    assert s.count == 0 and s.sum == 0 and math.isnan(s.mean)
    assert len(ps.x) == 2 and bool(ps.x)
    assert not PointSet.from_xyz([], [], []).x
    assert ps.x.stats().mean == 1.5
    assert PointColumn.__doc__ and PolygonColumn.__doc__


# ---------------------------------------------------------------------------------
# Loaders


def test_load_csv(tmp_path):
    path = write(tmp_path, "wells.csv", "x,y,z,phi,name\n1,2,3,0.2,a\n4,5,6,0.3,b\n")
    ps = PointSet.load_csv(path)
    assert ps.xyz() == [(1.0, 2.0, 3.0), (4.0, 5.0, 6.0)]
    assert ps.attr_names() == ["phi"] and ps.name is None
    assert ps.history() == [f"points.load_csv(path={path})"]
    with pytest.raises(TypeError):
        PointSet.load_csv(pathlib.Path(path))
    with pytest.raises(TypeError):
        PointSet.load_csv(path, x=None)
    with pytest.raises(ValueError) as e:
        PointSet.load_csv(str(tmp_path / "missing.csv"))
    assert str(e.value) == f"I/O error: No such file or directory (os error 2): '{tmp_path / 'missing.csv'}'"


def test_load_irap_points_and_geojson(tmp_path):
    path = write(tmp_path, "p.poi", "1.0 2.0 3.0\n4.5 5.5 -6.5\n")
    ps = PointSet.load_irap_points(path)
    assert ps.xyz() == [(1.0, 2.0, 3.0), (4.5, 5.5, -6.5)]
    assert ps.history() == [f"points.load_irap_points(path={path})"]
    gj = write(
        tmp_path,
        "p.geojson",
        '{"type": "FeatureCollection", "features": [{"type": "Feature", '
        '"geometry": {"type": "Point", "coordinates": [1, 2, 3]}, '
        '"properties": {"phi": 0.25}}]}',
    )
    ps = PointSet.load_geojson(gj)
    assert ps.xyz() == [(1.0, 2.0, 3.0)] and ps.attr("phi") == [0.25]
    assert ps.history() == [f"points.load_geojson(path={gj})"]
    with pytest.raises(TypeError):
        PointSet.load_irap_points(path.encode())


def test_load_earthvision_grid_is_deprecated(tmp_path):
    missing = str(tmp_path / "none.grd")
    message = (
        "PointSet.load_earthvision_grid() is deprecated; use "
        "StructuredMeshSurface.load_earthvision_grid() to preserve null nodes and topology."
    )
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning) as e:
            PointSet.load_earthvision_grid(missing)
        assert str(e.value) == message
    with pytest.warns(DeprecationWarning, match="load_earthvision_grid"):
        with pytest.raises(ValueError):
            PointSet.load_earthvision_grid(missing)


def test_real_point_files(shared_data):
    poi = shared_data / "points" / "pointset2.poi"
    rows = [line.split() for line in poi.read_text().splitlines() if line.strip()]
    # The file closes with a 999 separator row.
    assert [float(v) for v in rows[-1]] == [999.0, 999.0, 999.0]
    rows = rows[:-1]
    ps = PointSet.load_irap_points(str(poi))
    assert len(ps) == len(rows) == 30
    assert ps.xyz()[0] == tuple(float(v) for v in rows[0])
    assert ps.nearest(float(rows[7][0]), float(rows[7][1])) == 7

    csv = shared_data / "points" / "poi_attr.csv"
    lines = csv.read_text().splitlines()
    ps = PointSet.load_csv(str(csv), x="X_UTME", y="Y_UTMN", z="Z_TVDSS")
    assert len(ps) == len(lines) - 1 == 8
    assert ps.xy()[0] == (461288.81485, 5933414.92191)
    assert ps.attr("MyNum")[:2] == [1.0, 2.0] and ps.mynum.values() == ps.attr("MyNum")
    assert "Well" not in ps.attr_names()


# ---------------------------------------------------------------------------------
# Geometry inference


def test_infer_geometry_on_a_lattice():
    ps = grid_points(6, 4, inc=25.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        g = ps.infer_geometry()
    assert isinstance(g, GridGeometry) and g.kind == "grid_geometry" and g.name is None
    assert (g.ncol, g.nrow, g.xinc, g.yinc) == (6, 4, 25.0, 25.0)
    assert (g.xori, g.yori) == (1000.0, 2000.0)
    assert len(g.edge) == 1 and g.edge.total_area() == 125.0 * 75.0
    hull = ps.infer_geometry(edge=" Convex Hull ")
    assert hull.edge.total_area() == 125.0 * 75.0


@pytest.mark.parametrize(
    "edge,message",
    [
        (
            "alpha-shape",
            "geometry edge 'alpha_shape' has been removed; use 'occupied' for the data footprint, "
            "'full_rect' for the bounding lattice rectangle, or 'convex_hull'",
        ),
        (
            "TIN",
            "geometry edge 'tin' has been removed; use 'occupied' for the data footprint, "
            "'full_rect' for the bounding lattice rectangle, or 'convex_hull'",
        ),
        ("", "unknown geometry edge '' (expected 'occupied', 'convex_hull', or 'full_rect')"),
        (" Outline  Box", "unknown geometry edge 'outline__box' (expected 'occupied', 'convex_hull', or 'full_rect')"),
    ],
)
def test_edge_keywords(edge, message):
    ps = grid_points(3, 3)
    for call in (lambda: ps.infer_geometry(edge=edge, tolerance=-1.0), lambda: ps.to_structured_surface(edge=edge)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message


def test_fallback_keywords_and_tolerance_order():
    ps = grid_points(3, 3)
    with pytest.raises(ValueError) as e:
        ps.infer_geometry(fallback="mesh-shell", tolerance=0.0)
    assert str(e.value) == "unknown geometry fallback 'mesh-shell' (expected 'mesh', legacy 'tri', or 'error')"
    with pytest.raises(ValueError) as e:
        ps.infer_geometry(fallback=" BOGUS ")
    assert str(e.value) == "unknown geometry fallback 'bogus' (expected 'mesh', legacy 'tri', or 'error')"
    for tol in (0.0, -1.0, float("nan"), float("inf")):
        with pytest.raises(ValueError) as e:
            ps.infer_geometry(tolerance=tol, fallback=" Mesh_Shell ")
        assert str(e.value) == "geometry inference failed: tolerance must be a finite positive number"
    with pytest.raises(TypeError):
        ps.infer_geometry(tolerance=None)
    with pytest.raises(TypeError):
        ps.infer_geometry(edge=1)
    assert isinstance(ps.infer_geometry(fallback="RAISE"), GridGeometry)


def test_legacy_tri_fallback_warns_first():
    ps = grid_points(3, 3)
    with pytest.warns(DeprecationWarning) as record:
        g = ps.infer_geometry(fallback="tri")
    assert isinstance(g, GridGeometry)
    assert str(record[0].message) == (
        "infer_geometry(fallback='tri') is deprecated because infer_geometry now returns geometry-only "
        "shells; use fallback='mesh' instead."
    )
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            ps.infer_geometry(fallback="tri_surface", tolerance=-1.0)


def test_no_lattice_under_the_error_policy():
    with pytest.raises(ValueError) as e:
        scattered_points().infer_geometry(fallback="error")
    text = str(e.value)
    assert text.startswith(
        "geometry inference failed: no regular lattice fits these points (geometry inference failed: "
    )
    assert text.endswith(
        ') and fallback="error" was requested — pass an explicit GridGeometry or use an '
        "explicit value-bearing conversion"
    )


def test_empty_set_fails_every_attempt():
    empty = PointSet.from_xyz([], [], [])
    with pytest.raises(ValueError) as e:
        empty.infer_geometry()
    text = str(e.value)
    assert text.startswith("geometry inference failed: no regular lattice fits these points (")
    assert "); the MeshShell fallback also failed (" in text
    assert text.endswith(") — pass an explicit GridGeometry or fix the input cloud")
    with pytest.raises(ValueError) as e:
        empty.infer_geometry(fallback="error")
    assert 'fallback="error" was requested' in str(e.value)


def test_mesh_shell_fallback():
    # A lattice with a missing interior node and a crooked row: no regular lattice, but
    # the detected lattice triangulates.
    ps = grid_points(8, 8, skip={(3, 3)})
    xs, ys, zs = zip(*ps.xyz())
    ys = [y + (0.37 if x == 1000.0 + 5 * 25.0 else 0.0) for x, y in zip(xs, ys)]
    ps = PointSet.from_xyz(xs, ys, zs)
    with pytest.warns(UserWarning) as record:
        shell = ps.infer_geometry()
    assert len(record) == 1
    assert str(record[0].message).startswith("infer_geometry: no regular lattice fits these points (")
    assert str(record[0].message).endswith(
        '); returning the MeshShell fallback (pass fallback="error" to raise instead)'
    )
    assert shell.kind == "mesh_shell" and shell.name is None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            ps.infer_geometry(max_bridge=None)


def test_structured_shell_fallback():
    # Column/row attributes of a curvilinear mesh: rows bent, so no regular lattice.
    xs, ys, zs, cols, rows = [], [], [], [], []
    for j in range(5):
        for i in range(5):
            xs.append(i * 10.0 + j * j * 0.7)
            ys.append(j * 10.0 + i * i * 0.3)
            zs.append(float(i + j))
            cols.append(i + 1)
            rows.append(j + 1)
    ps = PointSet.from_xyz(xs, ys, zs)
    ps.column = cols
    ps.row = rows
    with pytest.warns(UserWarning) as record:
        shell = ps.infer_geometry()
    assert len(record) == 1 and "returning StructuredShell geometry" in str(record[0].message)
    assert shell.kind == "structured_shell" and shell.name is None
    with pytest.warns(UserWarning):
        hull = ps.infer_geometry(edge="convex_hull")
    assert hull.kind == "structured_shell"
    with pytest.raises(ValueError):
        ps.infer_geometry(fallback="error")


# ---------------------------------------------------------------------------------
# Gridding and conversions


def test_to_surface_argument_order():
    ps = grid_points(3, 3)
    # The method is parsed first, whatever geom is.
    with pytest.raises(TypeError) as e:
        ps.to_surface(geom=1.5, method="Min  Curvature")
    assert str(e.value) == "unknown grid method 'min__curvature' (expected 'nearest', 'idw', or 'min_curvature')"
    with pytest.raises(TypeError) as e:
        ps.to_surface(geom=1.5)
    assert str(e.value) == "to_surface: geom must be a GridGeometry (or None to infer one), got float"
    with pytest.raises(TypeError) as e:
        ps.to_surface(geom=ps)
    assert str(e.value) == "to_surface: geom must be a GridGeometry (or None to infer one), got PointSet"
    for tol in (0.0, -1.0, float("nan")):
        with pytest.raises(ValueError) as e:
            ps.to_surface(tolerance=tol)
        assert str(e.value) == "to_surface: tolerance must be a finite positive number"
    with pytest.raises(ValueError) as e:
        scattered_points().to_surface()
    assert str(e.value).startswith("to_surface: no regular lattice fits these points (geometry inference failed: ")
    assert str(e.value).endswith(
        ") — the points are not lattice-regular; pass an explicit GridGeometry or use to_tri_surface()"
    )


def test_to_surface_grids():
    ps = grid_points(4, 3)
    s = ps.to_surface(method="nearest")
    assert s.kind == "surface" and s.name is None
    # An explicit geometry ignores the tolerance.
    s = ps.to_surface(GridGeometry(1000, 2000, 25, 25, 4, 3), "Inverse Distance", -1.0)
    assert s.kind == "surface"
    with pytest.raises(ValueError) as e:
        PointSet.from_xyz([], [], []).to_surface(GridGeometry(0, 0, 1, 1, 2, 2))
    assert str(e.value) == "empty input: grid: no points to grid"


def test_to_surface_refuses_shells_and_tri_surfaces():
    ps = grid_points(5, 5, skip={(2, 2)})
    tri = ps.to_tri_surface()
    assert tri.kind == "tri_surface" and tri.name is None
    with pytest.raises(TypeError) as e:
        ps.to_surface(geom=tri)
    assert str(e.value) == (
        "to_surface: received a value-bearing TriSurface, not a GridGeometry — resample that "
        "TriSurface or pass an explicit GridGeometry"
    )
    with pytest.raises(TypeError) as e:
        ps.to_surface(geom=tri.shell)
    assert str(e.value) == (
        "to_surface: received a MeshShell geometry from infer_geometry, not a GridGeometry — "
        "use to_tri_surface() for the value-bearing representation, or pass an explicit "
        "GridGeometry"
    )


def test_to_tri_surface_limits_are_the_cores():
    ps = grid_points(4, 4)
    with pytest.raises(ValueError) as e:
        ps.to_tri_surface(max_link=5.0)
    assert str(e.value).startswith("geometry inference failed: ")
    with pytest.raises(TypeError):
        ps.to_tri_surface(max_link="1.5")


def test_to_tri_surface_warns_when_most_of_a_cloud_is_left_out():
    import random

    rng = random.Random(7)
    # 1,000 scattered points: almost every triangle is longer than max_link cells of
    # the detected grid, so most points end up in none: one UserWarning says so.
    xs = [rng.uniform(0, 1000) for _ in range(1000)]
    ys = [rng.uniform(0, 1000) for _ in range(1000)]
    zs = [rng.uniform(-1, 1) for _ in range(1000)]
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        tri = PointSet.from_xyz(xs, ys, zs).to_tri_surface()
    texts = [str(w.message) for w in seen if issubclass(w.category, UserWarning)]
    assert len(texts) == 1, texts
    left_out = 1000 - tri.n_points
    assert texts[0].startswith(f"to_tri_surface: {left_out} of 1000 distinct points are in no kept triangle")
    for word in ("max_link", "max_bridge", "infer_geometry"):
        assert word in texts[0]
    # A jittered lattice keeps nearly every point: no warning.
    xs, ys, zs = [], [], []
    for j in range(30):
        for i in range(30):
            xs.append(i * 25 + rng.uniform(-2, 2))
            ys.append(j * 25 + rng.uniform(-2, 2))
            zs.append(rng.uniform(-1, 1))
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        tri = PointSet.from_xyz(xs, ys, zs).to_tri_surface()
    assert not [w for w in seen if issubclass(w.category, UserWarning)]
    assert tri.n_points > 800


def test_to_structured_surface_needs_column_and_row():
    with pytest.raises(ValueError) as e:
        grid_points(3, 3).to_structured_surface()
    assert str(e.value) == (
        "geometry inference failed: structured surface conversion requires column/row topology attributes"
    )


def test_to_structured_surface_refuses_a_tiny_input_claiming_a_huge_mesh(tmp_path):
    # Four points whose column/row indices lie 16,000 apart: a CSV of under 100 bytes
    # once built a mesh of 256 million empty nodes (1.8 GB, 2 s). The padding bound
    # of the grid readers (64 nodes per point, at least 65,536) refuses it at once.
    import time

    path = tmp_path / "far.csv"
    path.write_text("x,y,z,col,row\n0,0,1,0,0\n1,0,1,16000,0\n0,1,1,0,16000\n1,1,1,16000,16000\n")
    assert len(path.read_bytes()) < 100
    ps = PointSet.load_csv(str(path), "x", "y", "z")
    start = time.perf_counter()
    with pytest.raises(ValueError) as e:
        ps.to_structured_surface()
    assert time.perf_counter() - start < 0.5
    assert str(e.value) == "geometry inference failed: column/row attributes span too many nodes (16001 x 16001)"


# ---------------------------------------------------------------------------------
# Topology detection


def test_detect_topology_on_a_clean_grid():
    ps = grid_points(10, 10, inc=25.0)
    labelled, report = ps.detect_topology()
    assert isinstance(report, _revazuv.TopologyReport)
    assert report.verified is True
    assert repr(report) == (
        "TopologyReport(verified=true, blocks=1 (largest 100), assigned=100/100, "
        "cell=(25.000, 25.000), azimuth=0.000, conflicts=0, stalled_frontier=0, "
        "coincident_dropped=0, coincident_ambiguous=0)"
    )
    assert (report.distinct_nodes, report.assigned, report.blocks, report.largest_block) == (100, 100, 1, 100)
    assert type(report.blocks) is int and type(report.detected_cell_i) is float
    assert isinstance(labelled, PointSet) and len(labelled) == 100 and labelled.name is None
    assert labelled.attr_names() == ["column", "row"]
    assert sorted(set(labelled.attr("column"))) == [float(c) for c in range(1, 11)]
    assert labelled.history()[-1] == "points.detect_topology()"
    assert ps.attr_names() == []
    with pytest.raises(AttributeError):
        report.blocks = 2


def test_detect_topology_on_a_faulted_grid():
    # A throw of half a cell between the left and the right halves.
    xs, ys, zs = [], [], []
    for j in range(10):
        for i in range(10):
            xs.append(i * 25.0)
            ys.append(j * 25.0 + (12.5 if i >= 5 else 0.0))
            zs.append(float(i))
    labelled, report = PointSet.from_xyz(xs, ys, zs).detect_topology(nominal_cell=25.0)
    assert labelled is None and report.verified is False
    assert repr(report).startswith("TopologyReport(verified=false, ")


def test_detect_topology_refusals():
    with pytest.raises(ValueError) as e:
        PointSet.from_xyz([0, 1, 2], [0, 0, 0], [0, 0, 0]).detect_topology()
    assert str(e.value).startswith("geometry inference failed: ")
    with pytest.raises(TypeError):
        grid_points(3, 3).detect_topology(nominal_cell="25")


# ---------------------------------------------------------------------------------
# Project views


def test_views_resolve_on_every_call(tmp_path):
    path = write(tmp_path, "a.poi", "1 2 3\n4 5 6\n")
    geo = _revazuv.GeoData()
    view = geo.load_points("pts/ Top A ", path)
    assert view.name == "Top A" and len(view) == 2
    assert geo.points("pts/ Top A ").xy() == [(1.0, 2.0), (4.0, 5.0)]
    geo.rename_points("pts/ Top A ", "b")
    with pytest.raises(ValueError) as e:
        len(view)
    assert str(e.value) == "no point set 'pts/ Top A '"
    for call in (
        lambda: repr(view),
        lambda: view.xy(),
        lambda: view.anything,
        lambda: hasattr(view, "anything"),
        lambda: view.set_attr("a", 1.0),
    ):
        with pytest.raises(ValueError):
            call()
    with pytest.raises(AttributeError):
        view.set_attr("x", 1.0)
    assert view.kind == "point_set" and view.name == "Top A"
    geo.load_points("pts/ Top A ", write(tmp_path, "c.poi", "7 8 9\n"))
    assert view.xyz() == [(7.0, 8.0, 9.0)]


def test_changing_a_view_detaches_it(tmp_path):
    geo = _revazuv.GeoData()
    view = geo.load_points("wells", write(tmp_path, "a.poi", "1 2 3\n4 5 6\n"))
    with pytest.raises(ValueError):
        view.set_attr("phi", [1.0])
    assert geo.points("wells").attr_names() == []
    view.phi = [0.1, 0.2]
    assert view.attr_names() == ["phi"] and view.name == "wells"
    assert view.history()[-1] == "points.set_attr(name=phi)"
    assert geo.points("wells").attr_names() == []
    geo.delete_points("wells")
    assert len(view) == 2 and view.phi.values() == [0.1, 0.2]


def test_csv_cells_that_are_not_numbers_are_nan_with_one_warning(tmp_path):
    path = write(tmp_path, "p.csv", "x,y,z,por,well\n1,2,3,0.2,A\n4,5,6,n/a,B\n7,8,9,0.3,C\n")
    message = (
        f"points CSV '{path}': cells that are not numbers are NaN in column 'por' (1 cell, the first 'n/a' "
        "on line 3); column 'well' holds no number and is left out"
    )
    g = _revazuv.GeoData(unit="m")
    for load in (lambda: PointSet.load_csv(path), lambda: g.load_points("p", path)):
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            ps = load()
        assert [(w.category, str(w.message)) for w in seen] == [(UserWarning, message)]
        assert ps.attr_names() == ["por"]
        por = ps.attr("por")
        assert por[0] == 0.2 and math.isnan(por[1]) and por[2] == 0.3
    # A warning raised as an error stores nothing.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            g.load_points("q", path)
    assert g.points("p") is not None and g.points("q") is None


def test_csv_without_the_coordinate_columns_names_what_it_has(tmp_path):
    path = write(tmp_path, "p.csv", "easting,northing,depth\n1,2,3\n")
    g = _revazuv.GeoData(unit="m")
    assert _revazuv.detect(path) == _revazuv.FormatKind.CsvPoints
    with pytest.raises(ValueError) as e:
        g.load_points("p", path)
    assert str(e.value) == (
        f"not found: points CSV '{path}': column 'x' (the header has 'easting', 'northing', 'depth')"
    )
    # The columns named as the guide says.
    ps = PointSet.load_csv(path, x="easting", y="northing", z="depth")
    assert ps.z.values() == [3.0]


INTERRUPTED_CHILD = textwrap.dedent("""
    import os, signal, sys, threading, time
    import numpy as np
    from revazuv import PointSet
    rng = np.random.default_rng(5)
    i, j = np.meshgrid(np.arange(1500.0), np.arange(1400.0))
    x = 452000 + 25 * (i.ravel() + rng.uniform(-0.1, 0.1, i.size))
    y = 6780000 + 25 * (j.ravel() + rng.uniform(-0.1, 0.1, i.size))
    ps = PointSet.from_xyz(x, y, 0 * x)
    call = getattr(ps, sys.argv[1])
    threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    t0 = time.perf_counter()
    try:
        call()
        print("finished", time.perf_counter() - t0)
    except KeyboardInterrupt:
        print("interrupted", time.perf_counter() - t0)
""")


@pytest.mark.parametrize("method", ["to_tri_surface", "detect_topology"])
def test_ctrl_c_interrupts_triangulation_and_detection_promptly(method):
    # 2.1 million points: either call takes seconds; Ctrl-C 0.3 s in must end it
    # within half a second (with some room for a busy machine).
    word, elapsed = run_child(INTERRUPTED_CHILD, method)
    assert word == "interrupted"
    assert elapsed < 0.3 + 0.5 + 0.4
