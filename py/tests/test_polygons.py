import math
import pathlib

import pytest

from revazuv import _revazuv
from revazuv._revazuv import BBox, PointSet, PolygonColumn, PolygonSet


SQUARE = [[0, 0], [1, 0], [1, 1], [0, 1]]


def write(tmp_path, name, text):
    p = tmp_path / name
    p.write_text(text)
    return str(p)


def two_squares():
    return PolygonSet.from_rings([SQUARE, [[10, 0, 5], [12, 0, 5], [12, 2, 5], [10, 2, 5], [10, 0, 5]]])


# ---------------------------------------------------------------------------------
# Construction and reads


def test_class_and_member_documentation():
    with pytest.raises(TypeError):
        PolygonSet()
    # Each docstring starts with the member's documented description; the typed
    # Parameters and Returns sections follow (the signatures are checked by test_api.py).
    assert PolygonSet.__doc__ == "A collection of polygon rings (boundaries, faults, contacts)."
    assert PolygonSet.kind.__doc__.startswith('Stable kind label for type dispatch without imports: `"polygon_set"`.')
    assert PolygonSet.area.__doc__.startswith(
        "Per-polygon unsigned-area column. Callable for compatibility:\n`polygons.area()` returns the total area."
    )
    assert PolygonSet.from_rings.__doc__.startswith(
        "Build an in-memory `PolygonSet` from `rings` — each ring a list of\n"
        "`[x, y, z]` (z optional/ignored) or `[x, y]` vertices. Rings with fewer\n"
        "than three vertices are dropped."
    )
    assert PolygonSet.contains.__doc__.startswith("Whether `(x, y)` is inside any polygon (boundary-exclusive).")
    assert PolygonSet.history.__doc__.startswith("Human-readable operation history for this polygon set.")


def test_from_rings_unit_square():
    polys = PolygonSet.from_rings([SQUARE])
    assert len(polys) == 1 and bool(polys)
    area = polys.area
    assert isinstance(area, PolygonColumn) and area.values() == [1.0]
    assert polys.total_area() == 1.0 and area() == 1.0
    assert repr(area) == "PolygonColumn(name='area', len=1)"
    assert polys.rings() == [[[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.0]]]
    assert polys.history() == ["polygons.from_rings"]
    assert polys.kind == "polygon_set" and polys.name is None
    assert polys.attr_names() == [] and polys.attr("area") is None


def test_from_rings_drops_short_rings_and_z():
    polys = two_squares()
    polys2 = PolygonSet.from_rings([[[0, 0], [5, 5]], SQUARE, ((3, 3, 1), (4, 3, 1), (4, 4, 1))])
    assert len(polys2) == 2 and polys2.area.values() == [1.0, 0.5]
    assert polys.rings()[1][0] == [10.0, 0.0, 0.0] and len(polys.rings()[1]) == 5
    b = polys.bbox()
    assert isinstance(b, BBox) and (b.xmin, b.ymin, b.xmax, b.ymax) == (0.0, 0.0, 12.0, 2.0)
    with pytest.raises(ValueError) as e:
        PolygonSet.from_rings([SQUARE, [[0, 0], [1]]])
    assert str(e.value) == "from_rings: each vertex needs at least [x, y]"
    for bad in ("abc", [["ab", "cd", "ef"]], [[1, 2, 3]], [[[0, "a"], [1, 0], [1, 1]]], None):
        with pytest.raises(TypeError) as e:
            PolygonSet.from_rings(bad)
        assert "rings" in str(e.value)


def test_empty_set():
    polys = PolygonSet.from_rings([])
    assert len(polys) == 0 and not polys
    total = polys.total_area()
    assert total == 0.0 and math.copysign(1.0, total) == -1.0
    b = polys.bbox()
    assert all(math.isnan(v) for v in (b.xmin, b.ymin, b.xmax, b.ymax))
    assert polys.rings() == [] and polys.area.values() == []


def test_contains_is_boundary_exclusive():
    polys = PolygonSet.from_rings([[[0, 0], [4, 0], [4, 4], [0, 4]], [[2, 2], [6, 2], [6, 6], [2, 6]]])
    cases = [
        ((1, 1), True),
        ((0, 0), False),
        ((2, 0), False),
        ((4, 3), True),
        ((5, 5), True),
        ((6, 4), False),
        ((7, 7), False),
        ((float("nan"), 1), False),
    ]
    for (x, y), inside in cases:
        assert polys.contains(x, y) is inside, (x, y)
    with pytest.raises(TypeError):
        polys.contains("1", 1)


# ---------------------------------------------------------------------------------
# Attribute columns


def test_attribute_access_and_set_attr():
    polys = two_squares()
    polys.set_attr("Net Pay", [1.5, 2.5])
    col = polys.net_pay
    assert isinstance(col, PolygonColumn) and col.values() == [1.5, 2.5]
    assert repr(col) == "PolygonColumn(name='net_pay', len=2)"
    assert polys.attr("net_pay") is None and polys.attr("Net Pay") == [1.5, 2.5]
    with pytest.raises(TypeError) as e:
        polys.net_pay()
    assert str(e.value) == "PolygonColumn 'net_pay' is not callable; use .values() or assign it as an attribute"
    polys.depth = 3
    assert polys.attr("depth") == [3.0, 3.0]
    polys.depth = (4, 5)
    assert polys.attr_names() == ["Net Pay", "depth"] and polys.attr("depth") == [4.0, 5.0]
    polys.scaled = polys.depth * 2
    assert polys.attr("scaled") == [8.0, 10.0]
    assert polys.history()[-1] == "polygons.set_attr(name=scaled)"
    with pytest.raises(ValueError) as e:
        polys.set_attr("bad", [1, 2, 3])
    assert str(e.value) == "PolygonSet.set_attr: column has 3 rows, expected 2"
    with pytest.raises(TypeError) as e:
        polys.bad = "1"
    assert str(e.value) == "PolygonSet.set_attr: expected a numeric column, a same-length list[float], or a scalar"
    with pytest.raises(AttributeError) as e:
        polys.porosity
    assert str(e.value) == "'PolygonSet' object has no attribute or column 'porosity'"
    assert "bad" not in polys.attr_names()


def test_area_is_derived_and_members_win():
    polys = two_squares()
    for assign in (lambda: setattr(polys, "area", 1.0), lambda: polys.set_attr("area", [1.0, 2.0])):
        with pytest.raises(AttributeError) as e:
            assign()
        assert str(e.value) == "cannot assign derived polygon column 'area'; create a named attribute instead"
    polys.Area = 7.0
    assert polys.attr("Area") == [7.0, 7.0] and polys.area.values() == [1.0, 4.0]
    polys.kind = 1.0
    assert polys.kind == "polygon_set" and polys.attr("kind") == [1.0, 1.0]
    with pytest.raises(TypeError):
        polys.name = "x"
    with pytest.raises(AttributeError) as e:
        del polys.kind
    assert str(e.value) == "can't delete attribute"


def test_area_column_total():
    polys = two_squares()
    area = polys.area
    assert area() == 5.0 and area.stats().sum == 5.0
    doubled = area * 2
    assert doubled.values() == [2.0, 8.0]
    with pytest.raises(TypeError) as e:
        doubled()
    assert str(e.value) == "PolygonColumn 'area' is not callable; use .values() or assign it as an attribute"
    with pytest.raises(TypeError):
        area(1)
    assert (1 - area).values() == [0.0, -3.0]
    with pytest.raises(TypeError):
        1 / area
    with pytest.raises(TypeError) as e:
        area / "2"
    assert str(e.value) == ("PolygonColumn.__truediv__: operands must be a scalar or a column from the same container")
    three = PolygonSet.from_rings([SQUARE, SQUARE, SQUARE]).area
    assert repr(three) == "PolygonColumn(name='area', len=3)"
    points = PointSet.from_xyz([1, 2, 3], [0, 0, 0], [0, 0, 0])
    points.a = three
    assert points.attr("a") == [1.0, 1.0, 1.0]


# ---------------------------------------------------------------------------------
# Loaders


def test_load_irap_polygons_and_geojson(tmp_path):
    path = write(
        tmp_path, "p.pol", "0 0 1\n4 0 1\n4 4 1\n0 0 1\n999 999 999\n10 10 0\n12 10 0\n12 12 0\n10 10 0\n999 999 999\n"
    )
    polys = PolygonSet.load_irap_polygons(path)
    assert len(polys) == 2 and polys.area.values() == [8.0, 2.0]
    assert polys.history() == [f"polygons.load_irap_polygons(path={path})"] and polys.name is None
    gj = write(
        tmp_path,
        "p.geojson",
        '{"type": "FeatureCollection", "features": [{"type": "Feature", '
        '"geometry": {"type": "Polygon", "coordinates": '
        '[[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]]}, "properties": {}}]}',
    )
    polys = PolygonSet.load_geojson(gj)
    assert polys.total_area() == 4.0 and polys.history() == [f"polygons.load_geojson(path={gj})"]
    with pytest.raises(ValueError) as e:
        PolygonSet.load_shapefile(str(tmp_path / "none.shp"))
    assert str(e.value) == f"parse error: shapefile: No such file or directory (os error 2): '{tmp_path / 'none.shp'}'"
    with pytest.raises(ValueError):
        PolygonSet.load_cps3_lines(str(tmp_path / "none.CPS3lines"))
    for loader in (
        PolygonSet.load_geojson,
        PolygonSet.load_irap_polygons,
        PolygonSet.load_shapefile,
        PolygonSet.load_cps3_lines,
    ):
        with pytest.raises(TypeError):
            loader(pathlib.Path(path))


def test_geojson_interior_rings_are_holes(tmp_path):
    # A 10 x 10 square with a 4 x 4 hole from (3, 3) to (7, 7): one polygon of area 84.
    gj = write(
        tmp_path,
        "holed.geojson",
        '{"type": "Polygon", "coordinates": [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]], '
        "[[3, 3], [3, 7], [7, 7], [7, 3], [3, 3]]]}",
    )
    polys = PolygonSet.load_geojson(gj)
    assert len(polys) == 1 and polys.total_area() == 84.0
    for x, y, inside in [(1, 1, True), (8, 5, True), (5, 5, False), (3, 5, False), (7, 7, False), (10, 5, False)]:
        assert polys.contains(x, y) == inside, (x, y)
    # clip keeps the nodes inside the square and outside the hole (edges excluded).
    geom = _revazuv.GridGeometry(0.0, 0.0, 1.0, 1.0, 11, 11)
    clipped = polys.clip(_revazuv.Surface.constant(geom, 1.0))
    kept = {(i, j) for i in range(11) for j in range(11) if clipped.sample(float(i), float(j)) is not None}
    kept = {(i, j) for (i, j) in kept if not math.isnan(clipped.sample(float(i), float(j)))}
    want = {(i, j) for i in range(1, 10) for j in range(1, 10) if not (3 <= i <= 7 and 3 <= j <= 7)}
    assert kept == want


def test_load_cps3_lines(tmp_path):
    path = write(tmp_path, "f.CPS3lines", "->1\n0 0 1\n3 0 1\n3 3 1\n0 0 1\n->2 fault\n5 5 0\n6 5 0\n6 6 0\n")
    polys = PolygonSet.load_cps3_lines(path)
    assert len(polys) == 2 and polys.area.values() == [4.5, 0.5]
    assert polys.history() == [f"polygons.load_cps3_lines(path={path})"]


def test_real_polygon_files(shared_data):
    for name in ("mypoly.pol", "top_upper_reek_faultpoly.pol"):
        path = shared_data / "polygons" / name
        rows = [line.split() for line in path.read_text().splitlines() if line.strip()]
        blocks, current = [], []
        for row in rows:
            if float(row[0]) == 999.0:
                blocks.append(current)
                current = []
            else:
                current.append((float(row[0]), float(row[1])))
        if current:
            blocks.append(current)
        polys = PolygonSet.load_irap_polygons(str(path))
        kept = [b for b in blocks if len(b) >= 3]
        assert len(polys) == len(kept)
        ring = polys.rings()[0]
        assert [v[:2] for v in ring[: len(kept[0])]] == [list(v) for v in kept[0]]
        b = polys.bbox()
        xs = [v[0] for blk in kept for v in blk]
        ys = [v[1] for blk in kept for v in blk]
        assert (b.xmin, b.ymin, b.xmax, b.ymax) == (min(xs), min(ys), max(xs), max(ys))
        assert polys.total_area() > 0


# ---------------------------------------------------------------------------------
# Clipping


def test_clip_refuses_other_objects():
    polys = two_squares()
    for bad in (1.0, polys, None):
        with pytest.raises(TypeError) as e:
            polys.clip(bad)
        assert "surface" in str(e.value)


def test_clip_returns_a_new_unnamed_surface():
    xs, ys, zs = [], [], []
    for j in range(5):
        for i in range(5):
            xs.append(float(i))
            ys.append(float(j))
            zs.append(float(i + j))
    surface = PointSet.from_xyz(xs, ys, zs).to_surface(method="nearest")
    polys = PolygonSet.from_rings([[[0.5, 0.5], [3.5, 0.5], [3.5, 3.5], [0.5, 3.5]]])
    clipped = polys.clip(surface)
    assert clipped is not surface and clipped.kind == "surface" and clipped.name is None
    if hasattr(clipped, "sample"):
        assert clipped.sample(2.0, 2.0) == 4.0
        outside = clipped.sample(0.0, 0.0)
        assert outside is None or math.isnan(outside)
        assert surface.sample(0.0, 0.0) == 0.0


def test_clip_refuses_a_tri_surface():
    xs, ys, zs = [], [], []
    for j in range(5):
        for i in range(5):
            xs.append(float(i))
            ys.append(float(j))
            zs.append(1.0)
    tri = PointSet.from_xyz(xs, ys, zs).to_tri_surface()
    with pytest.raises(TypeError):
        two_squares().clip(tri)


# ---------------------------------------------------------------------------------
# Project views


def test_views_and_detaching(tmp_path):
    path = write(tmp_path, "p.pol", "0 0 0\n2 0 0\n2 2 0\n0 0 0\n999 999 999\n")
    geo = _revazuv.GeoData()
    view = geo.load_polygons("faults/main", path)
    assert view.name == "main" and view.total_area() == 2.0
    assert geo.polygons("faults/main").history() == [f"polygons.load_irap_polygons(path={path})"]
    view.throw = 12.0
    assert view.attr_names() == ["throw"] and view.name == "main"
    assert geo.polygons("faults/main").attr_names() == []
    other = geo.polygons("faults/main")
    geo.delete_polygons("faults/main")
    with pytest.raises(ValueError) as e:
        other.rings()
    assert str(e.value) == "no polygon set 'faults/main'"
    with pytest.raises(ValueError):
        other.set_attr("a", 1.0)
    with pytest.raises(AttributeError):
        other.area = 1.0
    assert other.kind == "polygon_set" and other.name == "main"
    assert view.attr("throw") == [12.0]
