import inspect
import math

import pytest

from revazuv import _revazuv
from revazuv._revazuv import BBox, GridGeometry


def test_construction_defaults_and_properties():
    g = GridGeometry(0, 0, 25, 25, 100, 80)
    assert (g.xori, g.yori, g.xinc, g.yinc) == (0.0, 0.0, 25.0, 25.0)
    assert (g.ncol, g.nrow) == (100, 80) and type(g.ncol) is int
    assert g.rotation_deg == 0.0 and type(g.rotation_deg) is float
    assert g.yflip is False
    assert g.name is None and g.kind == "grid_geometry"
    assert repr(g) == "GridGeometry(ncol=100, nrow=80, xinc=25, yinc=25, rotation_deg=0)"
    assert str(inspect.signature(GridGeometry)) == (
        "(xori, yori, xinc, yinc, ncol, nrow, rotation_deg=0.0, yflip=False)"
    )
    k = GridGeometry(xori=1, yori=2, xinc=0.5, yinc=-3, ncol=0, nrow=1, rotation_deg=30.25, yflip=True)
    assert (k.xori, k.yori, k.xinc, k.yinc, k.ncol, k.nrow, k.rotation_deg, k.yflip) == (
        1.0,
        2.0,
        0.5,
        -3.0,
        0,
        1,
        30.25,
        True,
    )
    assert repr(k) == "GridGeometry(ncol=0, nrow=1, xinc=0.5, yinc=-3, rotation_deg=30.25)"
    # Every value is stored as given, the non-finite ones too.
    odd = GridGeometry(math.nan, -math.inf, math.nan, math.inf, 1, 1, -math.inf)
    assert math.isnan(odd.xori) and odd.yori == -math.inf and math.isnan(odd.xinc)
    assert repr(odd) == "GridGeometry(ncol=1, nrow=1, xinc=NaN, yinc=inf, rotation_deg=-inf)"
    assert GridGeometry(0, 0, 0, 0, 0, 0).xinc == 0.0
    with pytest.raises(AttributeError):
        g.xinc = 1.0


@pytest.mark.parametrize(
    "args,kwargs,error,name",
    [
        ((0, 0, 1, 1, 2.5, 3), {}, TypeError, "ncol"),
        ((0, 0, 1, 1, 2, "3"), {}, TypeError, "nrow"),
        (("0", 0, 1, 1, 2, 3), {}, TypeError, "xori"),
        ((0, None, 1, 1, 2, 3), {}, TypeError, "yori"),
        ((0, 0, 1, 1, 2, 3), {"yflip": 1}, TypeError, "yflip"),
        ((0, 0, 1, 1, 2, 3), {"rotation_deg": None}, TypeError, "rotation_deg"),
        ((0, 0, 1, 1, -2, 3), {}, OverflowError, "ncol"),
        ((0, 0, 1, 1, 2, 2**64), {}, OverflowError, "nrow"),
    ],
)
def test_construction_refusals(args, kwargs, error, name):
    with pytest.raises(error) as e:
        GridGeometry(*args, **kwargs)
    assert type(e.value) is error
    assert f"'{name}'" in str(e.value)


def test_first_bad_argument_is_reported():
    with pytest.raises(TypeError, match="'xinc'"):
        GridGeometry(0, 0, "a", 1, 2.5, 3)


def close(a, b):
    return all(math.isclose(x, y, abs_tol=1e-9) for x, y in zip(a, b))


def test_node_xy():
    g = GridGeometry(10, 20, 25, 50, 4, 3)
    assert g.node_xy(0, 0) == (10.0, 20.0)
    assert g.node_xy(4, 3) == (110.0, 170.0)  # beyond the last node: extrapolated
    with pytest.raises(OverflowError) as e:
        g.node_xy(-1, 0)
    assert str(e.value) == "out of range: argument 'i': -1 is below 0"
    with pytest.raises(TypeError, match="'j'"):
        g.node_xy(0, 1.0)
    r = GridGeometry(10, 20, 25, 50, 4, 3, rotation_deg=90)
    assert close(r.node_xy(1, 0), (10, 45))
    assert close(r.node_xy(0, 1), (-40, 20))
    f = GridGeometry(10, 20, 25, 50, 4, 3, yflip=True)
    assert close(f.node_xy(0, 1), (10, -30))


@pytest.mark.parametrize("rotation,yflip", [(0, False), (30, False), (140, True), (-75.5, True)])
def test_xy_to_ij_inverts_node_xy(rotation, yflip):
    g = GridGeometry(461000.5, 5930000.25, 12.5, 25, 10, 10, rotation, yflip)
    for i, j in [(0, 0), (3, 7), (9, 1)]:
        assert close(g.xy_to_ij(*g.node_xy(i, j)), (i, j))


def test_xy_to_ij_none_cases():
    assert GridGeometry(0, 0, 0, 1, 2, 2).xy_to_ij(1, 1) is None
    assert GridGeometry(0, 0, 1, 0, 2, 2).xy_to_ij(1, 1) is None
    assert GridGeometry(0, 0, 1, 1, 2, 2).xy_to_ij(math.nan, 1) is None
    assert GridGeometry(0, 0, 1, 1, 2, 2).xy_to_ij(1, math.inf) is None
    assert GridGeometry(math.inf, 0, 1, 1, 2, 2).xy_to_ij(0, 1) is None
    assert GridGeometry(0, 0, 1, 1, 2, 2, rotation_deg=math.nan).xy_to_ij(0, 1) is None
    with pytest.raises(TypeError, match="'y'"):
        GridGeometry(0, 0, 1, 1, 2, 2).xy_to_ij(1, "1")


def test_bbox():
    b = GridGeometry(10, 20, 25, 50, 4, 3).bbox()
    assert type(b) is BBox
    assert (b.xmin, b.ymin, b.xmax, b.ymax) == (10.0, 20.0, 85.0, 120.0)
    assert repr(b) == "BBox(xmin=10, ymin=20, xmax=85, ymax=120)"
    one = GridGeometry(5.5, 0, 25, 50, 1, 3).bbox()
    assert one.xmin == one.xmax == 5.5
    r = GridGeometry(0, 0, 1, 1, 2, 2, rotation_deg=90).bbox()
    assert close((r.xmin, r.ymin, r.xmax, r.ymax), (-1, 0, 0, 1))
    # NaN coordinates are skipped: no x is a number, the y range stands.
    n = GridGeometry(math.nan, 20, 1, 5, 3, 2).bbox()
    assert repr(n) == "BBox(xmin=inf, ymin=20, xmax=-inf, ymax=25)"
    # Negative spacing: the box still runs from the smaller to the larger corner.
    neg = GridGeometry(10, 20, -1, 5, 3, 2).bbox()
    assert (neg.xmin, neg.ymin, neg.xmax, neg.ymax) == (8.0, 20.0, 10.0, 25.0)
    assert repr(GridGeometry(0, math.inf, 1, 1, 2, 2).bbox()) == "BBox(xmin=0, ymin=inf, xmax=1, ymax=inf)"
    with pytest.raises(AttributeError):
        b.xmin = 0.0
    with pytest.raises(TypeError):
        BBox()


def test_identity_comparison_only():
    a = GridGeometry(0, 0, 1, 1, 2, 2)
    b = GridGeometry(0, 0, 1, 1, 2, 2)
    assert a != b and a == a
    assert len({a, b}) == 2


def test_edge_is_the_lattice_footprint():
    g = GridGeometry(0, 0, 25, 25, 100, 80)
    e1, e2 = g.edge, g.edge
    assert e1 is not e2
    assert type(e1) is _revazuv.PolygonSet
    assert e1.name is None
    assert e1.history() == ["polygons.from_grid_geometry"]
    b = e1.bbox()
    assert (b.xmin, b.ymin, b.xmax, b.ymax) == (0.0, 0.0, 2475.0, 1975.0)
