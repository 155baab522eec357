"""What a regular surface hands to viewers and other representations: value
layers, iso-lines, the lifts to the other surface kinds and the two float32
grid transports."""

import math
import struct

import pytest

from revazuv._revazuv import GridGeometry, Surface
from surface_grids import REEK, grid

NAN_BYTES = b"\x00\x00\xc0\x7f"


def singles(data):
    return list(struct.unpack(f"<{len(data) // 4}f", data))


def single(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def ramp(tmp_path, ncol, nrow, **geometry):
    """Node (i, j) holds 100 * j + i."""
    return grid(tmp_path, [[100.0 * j + i for i in range(ncol)] for j in range(nrow)], **geometry)


# --- value layers ----------------------------------------------------------------


def test_value_layer_dict(tmp_path):
    s = grid(tmp_path, [[1.0, 2.0], [3.0, math.nan]], xori=10.0, yori=20.0, xinc=2.0, yinc=3.0)
    layer = s.value_layer()
    assert list(layer) == ["kind", "name", "nodes", "triangles", "values", "range"]
    assert layer["kind"] == "trimesh" and layer["name"] == "values"
    assert sorted(map(tuple, layer["nodes"])) == [(10.0, 20.0), (10.0, 23.0), (12.0, 20.0), (12.0, 23.0)]
    assert all(type(n) is list and len(n) == 2 for n in layer["nodes"])
    assert len(layer["triangles"]) == 2
    assert all(type(t) is list and all(type(k) is int for k in t) for t in layer["triangles"])
    by_node = {tuple(n): v for n, v in zip(layer["nodes"], layer["values"])}
    assert by_node[(10.0, 20.0)] == 1.0 and by_node[(12.0, 20.0)] == 2.0 and math.isnan(by_node[(12.0, 23.0)])
    assert layer["range"] == [1.0, 3.0]
    for stride in (0, 1):
        other = s.value_layer(stride=stride)
        assert other["nodes"] == layer["nodes"] and other["triangles"] == layer["triangles"]
    s.set_attr("lane", s * math.nan)
    lane = s.value_layer(attr="lane")
    assert lane["name"] == "lane" and all(math.isnan(v) for v in lane["values"])
    assert all(math.isnan(v) for v in lane["range"])


def test_value_layer_stride_and_refusals(tmp_path):
    s = ramp(tmp_path, 9, 5)
    coarse = s.value_layer(stride=4)
    assert len(coarse["nodes"]) < 45 and coarse["range"] == [0.0, 408.0]
    with pytest.raises(OverflowError):
        s.value_layer(stride=-1)
    with pytest.raises(TypeError, match="'attr'"):
        s.value_layer(attr=1)
    with pytest.raises(ValueError) as e:
        s.value_layer(attr="missing")
    assert str(e.value) == "not found: no attribute layer 'missing'"


# --- iso-lines -------------------------------------------------------------------


def test_iso_lines(tmp_path):
    s = ramp(tmp_path, 3, 2)  # values 0, 1, 2 and 100, 101, 102
    lines = s.iso_lines(levels=[0.5, 1000.0])
    assert [level for level, _ in lines] == [0.5, 1000.0]
    (level, polylines), (_, none) = lines
    assert none == [] and len(polylines) == 1
    assert all(type(p) is tuple and len(p) == 2 and all(type(c) is float for c in p) for p in polylines[0])
    assert s.iso_lines(levels=[]) == []
    spaced = s.iso_lines(interval=50.0)
    assert [lv for lv, _ in spaced] == [0.0, 50.0, 100.0]
    assert s.iso_lines(interval=50.0, simplify=0.1)[1][0] == spaced[1][0]
    assert (s * math.nan).iso_lines(interval=1.0) == []


# --- lifts -----------------------------------------------------------------------


def test_to_tri_surface_carries_lanes(tmp_path):
    s = ramp(tmp_path, 3, 2)
    s.set_attr("twice", s * 2, {"units": "m"})
    tri = s.to_tri_surface()
    assert type(tri).__name__ == "TriSurface" and tri.name is None
    assert tri.attr_names() == ["twice"] and tri.attr_metadata("twice") == s.attr_metadata("twice")


def test_to_structured_mesh_carries_lanes(tmp_path):
    s = ramp(tmp_path, 3, 2)
    s.set_attr("twice", s * 2)
    mesh = s.to_structured_mesh()
    assert type(mesh).__name__ == "StructuredMeshSurface" and mesh.name is None
    assert mesh.attr_names() == ["twice"]


# --- the regular-grid transport --------------------------------------------------

GRID_KEYS = [
    "name",
    "dimensions",
    "origin",
    "step_i",
    "step_j",
    "elevations",
    "values",
    "elevation_mask",
    "value_mask",
    "elevation_range",
    "range",
    "triangle_count",
    "stride",
]


def test_regular_grid_transport_of_the_primary_layer(tmp_path):
    s = ramp(tmp_path, 5, 3, xori=1.0, yori=2.0, xinc=0.5, yinc=2.0)
    t = s._view_regular_grid()
    assert list(t) == GRID_KEYS
    assert t["name"] == "values" and t["dimensions"] == [5, 3] and t["stride"] == 1
    assert t["origin"] == [1.0, 2.0] and t["step_i"] == [0.5, 0.0] and t["step_j"] == [0.0, 2.0]
    assert singles(t["elevations"]) == [100.0 * j + i for j in range(3) for i in range(5)]
    assert t["values"] == t["elevations"] and t["value_mask"] == t["elevation_mask"] == b"\x01" * 15
    assert t["elevation_range"] == t["range"] == [0.0, 204.0]
    assert t["triangle_count"] == 16
    coarse = s._view_regular_grid(stride=100)
    assert coarse["stride"] == 4 and coarse["dimensions"] == [2, 2]
    assert singles(coarse["elevations"]) == [0.0, 4.0, 200.0, 204.0]
    assert coarse["step_i"] == [2.0, 0.0] and coarse["step_j"] == [0.0, 4.0] and coarse["triangle_count"] == 2


@pytest.mark.parametrize("ncol,stride,columns", [(10, 4, [0, 3, 6, 9]), (11, 4, [0, 3, 7, 10]), (5, 2, [0, 2, 4])])
def test_regular_grid_sampling_spreads_evenly(tmp_path, ncol, stride, columns):
    t = ramp(tmp_path, ncol, 1)._view_regular_grid(stride=stride)
    assert singles(t["elevations"]) == [float(c) for c in columns]
    assert t["dimensions"] == [len(columns), 1] and t["triangle_count"] == 0


def test_regular_grid_single_node(tmp_path):
    s = grid(tmp_path, [[7.0]], xori=3.0, yori=4.0, xinc=2.0, yinc=5.0, rotation=90.0)
    t = s._view_regular_grid(stride=9)
    assert (t["stride"], t["dimensions"], t["triangle_count"]) == (1, [1, 1], 0)
    assert t["step_i"][0] == pytest.approx(0.0, abs=1e-12) and t["step_i"][1] == pytest.approx(2.0)


def test_regular_grid_masks_and_special_values(tmp_path):
    base = grid(tmp_path, [[1.0, 1.0, 1.0], [1.0, 0.0, 1.0], [1.0, 1.0, 1.0]])
    elev = base.ln()  # 0 everywhere, -inf at the centre
    elev.set_attr("big", base * 1e300)
    elev.set_attr("holes", (base - 1).ln() * 0)  # NaN everywhere
    t = elev._view_regular_grid(attr="big")
    assert t["name"] == "big"
    assert t["elevations"][16:20] == NAN_BYTES and t["elevation_mask"][4] == 0
    assert t["triangle_count"] == 0  # the infinite centre breaks all four cells
    assert singles(t["values"])[0] == math.inf and t["value_mask"] == b"\x01" * 9
    assert t["range"] == [0.0, 1e300] and t["elevation_range"] == [0.0, 0.0]
    h = elev._view_regular_grid(attr="holes")
    assert h["values"] == NAN_BYTES * 9 and h["value_mask"] == b"\x00" * 9 and h["range"] == [0.0, 1.0]


def test_regular_grid_value_holes_do_not_break_triangles(tmp_path):
    s = ramp(tmp_path, 2, 2)
    s.set_attr("lane", grid(tmp_path, [[1.0, math.nan], [3.0, 4.0]]))
    t = s._view_regular_grid(attr="lane")
    assert t["elevation_mask"] == b"\x01" * 4 and t["value_mask"] == b"\x01\x00\x01\x01"
    assert t["triangle_count"] == 2


def test_regular_grid_rotated_and_flipped_placement(tmp_path):
    s = ramp(tmp_path, 3, 3, xinc=1.0, yinc=1.0, rotation=30.0)
    t = s._view_regular_grid()
    c, k = math.cos(math.radians(30)), math.sin(math.radians(30))
    assert t["step_i"] == pytest.approx([c, k]) and t["step_j"] == pytest.approx([-k, c])
    g = s.geometry
    assert t["origin"] == list(g.node_xy(0, 0))


@pytest.mark.parametrize(
    "kwargs,error,text",
    [
        ({"stride": 0}, ValueError, "Surface._view_regular_grid: stride must be at least 1"),
        ({"stride": -1}, OverflowError, "out of range: argument 'stride': -1 is below 0"),
        ({"stride": None}, TypeError, "'stride'"),
        ({"stride": 1.0}, TypeError, "'stride'"),
        ({"attr": 3}, TypeError, "'attr'"),
        ({"attr": "missing"}, ValueError, "no attribute layer 'missing'"),
    ],
)
def test_regular_grid_refusals(tmp_path, kwargs, error, text):
    with pytest.raises(error) as e:
        ramp(tmp_path, 2, 2)._view_regular_grid(**kwargs)
    assert type(e.value) is error
    assert str(e.value) == text if error is ValueError else text in str(e.value)


# --- the shared-lane transport ---------------------------------------------------


def test_shared_transport_basics(tmp_path):
    s = ramp(tmp_path, 3, 3)
    t = s._view_shared_regular_grid([None])
    assert list(t) == ["dimensions", "origin", "step_i", "step_j", "lanes", "mask", "triangle_count", "stride"]
    assert (t["dimensions"], t["triangle_count"], t["stride"], t["mask"]) == ([3, 3], 8, 1, b"\x01" * 9)
    [lane] = t["lanes"]
    assert list(lane) == ["values", "range"] and lane["range"] == [0.0, 202.0]
    assert singles(lane["values"]) == [100.0 * j + i for j in range(3) for i in range(3)]
    two = s._view_shared_regular_grid((None, None))
    assert two["lanes"][0] == two["lanes"][1] == lane


def test_shared_transport_sampling(tmp_path):
    s = ramp(tmp_path, 11, 3)
    s.set_attr("twice", s * 2)
    t = s._view_shared_regular_grid(["twice", None], stride=10)
    assert t["stride"] == 2 and t["dimensions"] == [6, 2] and t["triangle_count"] == 10
    expected = [100.0 * j + i for j in (0, 2) for i in (0, 2, 4, 6, 8, 10)]
    assert singles(t["lanes"][1]["values"]) == expected
    assert singles(t["lanes"][0]["values"]) == [2 * v for v in expected]
    assert t["step_i"] == [2.0, 0.0] and t["step_j"] == [0.0, 2.0]


def test_shared_transport_rebuilds_when_a_lane_would_show_nothing(tmp_path):
    s = ramp(tmp_path, 5, 5)
    lone = [[math.nan] * 5 for _ in range(5)]
    lone[1][1] = 42.0
    s.set_attr("lone", grid(tmp_path, lone))
    s.set_attr("empty", s * math.nan)
    t = s._view_shared_regular_grid([None, "lone"], stride=4)
    assert t["stride"] == 1 and t["dimensions"] == [5, 5] and len(t["mask"]) == 25
    assert t["lanes"][1]["range"] == [42.0, 42.0] and singles(t["lanes"][1]["values"])[6] == 42.0
    # An entirely undefined lane shows nothing either way and triggers no rebuild.
    e = s._view_shared_regular_grid(["empty"], stride=4)
    assert e["stride"] == 4 and e["dimensions"] == [2, 2]
    assert e["lanes"][0] == {"values": NAN_BYTES * 4, "range": None}


def test_shared_transport_value_encoding(tmp_path):
    s = ramp(tmp_path, 2, 2)
    s.set_attr("tenth", s * 0 + 0.1)
    s.set_attr("inf", (s * 0).ln())  # -inf everywhere
    t = s._view_shared_regular_grid(["tenth", "inf"])
    tenth = t["lanes"][0]
    assert singles(tenth["values"]) == [single(0.1)] * 4
    assert tenth["range"] == [single(0.1)] * 2 and tenth["range"][0] != 0.1
    assert t["lanes"][1] == {"values": NAN_BYTES * 4, "range": None}


def test_shared_transport_refuses_unfaithful_values(tmp_path):
    geom = GridGeometry(0, 0, 1, 1, 3, 3)
    s = Surface.constant(geom, 0.0)
    s.set_attr("code", Surface.constant(geom, 16777216.0), {"kind": "categorical"})
    assert singles(s._view_shared_regular_grid(["code"])["lanes"][0]["values"]) == [16777216.0] * 9
    s.set_attr("code", Surface.constant(geom, 16777217.0))
    with pytest.raises(ValueError) as e:
        s._view_shared_regular_grid([None, "code"])
    assert str(e.value) == "shared categorical surface lane 'code' value 16777217 is not exactly representable as f32"
    # A continuous lane may round; a value beyond the single range may not, even
    # where no sample is taken (node (1, 1) is skipped at stride 2).
    s.set_attr("cont", Surface.constant(geom, 16777217.0))
    assert s._view_shared_regular_grid(["cont"])["lanes"][0]["range"] == [16777216.0, 16777216.0]
    big = s.attr["cont"] * 0
    big.set_attr("huge", grid(tmp_path, [[0.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.0]]) * 1e39)
    with pytest.raises(ValueError) as e:
        big._view_shared_regular_grid(["huge"], stride=2)
    assert str(e.value) == (
        "shared surface lane 'huge' contains finite value 1000000000000000000000000000000000000000 "
        "outside the f32 transport range"
    )


@pytest.mark.parametrize(
    "args,kwargs,error,text",
    [
        (("abc",), {}, TypeError, "'attrs'"),
        ((5,), {}, TypeError, "'attrs'"),
        (([None, 3],), {}, TypeError, "'attrs'"),
        (([None],), {"stride": None}, TypeError, "'stride'"),
        (([None],), {"stride": -2}, OverflowError, "out of range: argument 'stride': -2 is below 0"),
        (([None],), {"stride": 0}, ValueError, "Surface._view_shared_regular_grid: stride must be at least 1"),
        (([],), {}, ValueError, "Surface._view_shared_regular_grid: at least one lane is required"),
        (([None, "nope", "other"],), {}, ValueError, "no attribute layer 'nope'"),
    ],
)
def test_shared_transport_refusals(tmp_path, args, kwargs, error, text):
    with pytest.raises(error) as e:
        ramp(tmp_path, 5, 1)._view_shared_regular_grid(*args, **kwargs)
    assert type(e.value) is error
    assert str(e.value) == text if error is ValueError else text in str(e.value)


def test_shared_transport_needs_two_by_two(tmp_path):
    with pytest.raises(ValueError) as e:
        ramp(tmp_path, 5, 1)._view_shared_regular_grid([None])
    assert str(e.value) == ("Surface._view_shared_regular_grid: affine shared transport requires at least 2x2 nodes")


def test_transports_of_a_real_rotated_grid(shared_data):
    reek = Surface.load_irap_classic(str(shared_data / REEK))
    t = reek._view_regular_grid(stride=8)
    n_i, n_j = t["dimensions"]
    assert (n_i, n_j) == (71, 58) and len(t["elevations"]) == 4 * n_i * n_j
    st = reek.stats()
    assert t["elevation_range"] == [st.min, st.max]
    g = reek.geometry
    last = g.node_xy(553, 450)
    x = t["origin"][0] + (n_i - 1) * t["step_i"][0] + (n_j - 1) * t["step_j"][0]
    y = t["origin"][1] + (n_i - 1) * t["step_i"][1] + (n_j - 1) * t["step_j"][1]
    assert (x, y) == pytest.approx(last)
    shared = reek._view_shared_regular_grid([None], stride=8)
    assert shared["dimensions"] == [71, 58]
    lo, hi = shared["lanes"][0]["range"]
    assert lo == pytest.approx(st.min, rel=1e-6) and hi == pytest.approx(st.max, rel=1e-6)
