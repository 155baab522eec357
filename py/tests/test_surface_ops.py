"""Surface algebra, operators, lane assignment and analysis."""

import inspect
import math

import pytest

from revazuv._revazuv import GridGeometry, Surface
from surface_grids import grid, rows_of, same

ROWS = [[1.0, 2.0, 4.0], [0.0, -1.0, math.nan]]


@pytest.fixture
def s(tmp_path):
    return grid(tmp_path, ROWS)


def flat(surface, tmp_path):
    return [v for row in rows_of(surface, tmp_path) for v in row]


# --- node-wise and scalar operations ---------------------------------------------


@pytest.mark.parametrize(
    "make,expected,entries",
    [
        (lambda s: s + 1, [2, 3, 5, 1, 0, math.nan], ["surface.add_scalar(1)"]),
        (lambda s: 1 + s, [2, 3, 5, 1, 0, math.nan], ["surface.add_scalar(1)"]),
        (lambda s: s + True, [2, 3, 5, 1, 0, math.nan], ["surface.add_scalar(1)"]),
        (lambda s: s + 2.5, [3.5, 4.5, 6.5, 2.5, 1.5, math.nan], ["surface.add_scalar(2.5)"]),
        (lambda s: s - 1, [0, 1, 3, -1, -2, math.nan], ["surface.sub_scalar(1)"]),
        (lambda s: 1 - s, [0, -1, -3, 1, 2, math.nan], ["surface.mul_scalar(-1)", "surface.add_scalar(1)"]),
        (lambda s: s * 2, [2, 4, 8, 0, -2, math.nan], ["surface.mul_scalar(2)"]),
        (lambda s: 0.5 * s, [0.5, 1, 2, 0, -0.5, math.nan], ["surface.mul_scalar(0.5)"]),
        (lambda s: s / 0, [math.inf, math.inf, math.inf, math.nan, -math.inf, math.nan], ["surface.div_scalar(0)"]),
        (lambda s: s.powf(2), [1, 4, 16, 0, 1, math.nan], ["surface.powf_scalar(2)"]),
        (lambda s: s.clamp_min(1), [1, 2, 4, 1, 1, math.nan], ["surface.clamp_min_scalar(1)"]),
        (lambda s: s.clamp(0, 2), [1, 2, 2, 0, 0, math.nan], ["surface.clamp(0, 2)"]),
        (lambda s: s.abs(), [1, 2, 4, 0, 1, math.nan], ["surface.abs()"]),
        (lambda s: s.sqrt(), [1, math.sqrt(2), 2, 0, math.nan, math.nan], ["surface.sqrt()"]),
        (lambda s: s.ln(), [0, math.log(2), math.log(4), -math.inf, math.nan, math.nan], ["surface.ln()"]),
        (lambda s: s.log10(), [0, math.log10(2), math.log10(4), -math.inf, math.nan, math.nan], ["surface.log10()"]),
        (lambda s: s.exp(), [math.e, math.exp(2), math.exp(4), 1, math.exp(-1), math.nan], ["surface.exp()"]),
        (lambda s: s + s, [2, 4, 8, 0, -2, math.nan], ["rhs.surface.load_irap_classic", "surface.plus(surface)"]),
        (lambda s: s.minus(s), [0, 0, 0, 0, 0, math.nan], ["rhs.surface.load_irap_classic", "surface.minus(surface)"]),
        (lambda s: s * s, [1, 4, 16, 0, 1, math.nan], ["rhs.surface.load_irap_classic", "surface.times(surface)"]),
        (
            lambda s: s.divided_by(s + 1),
            [0.5, 2 / 3, 0.8, 0, -math.inf, math.nan],
            ["rhs.surface.load_irap_classic", "rhs.surface.add_scalar(1)", "surface.divided_by(surface)"],
        ),
    ],
)
def test_results(tmp_path, s, make, expected, entries):
    before = s.history()
    out = make(s)
    assert type(out) is Surface and out.name is None
    assert same(flat(out, tmp_path), [float(v) for v in expected])
    tail = out.history()[len(before) :]
    assert len(tail) == len(entries)
    assert all(t.startswith(e) for t, e in zip(tail, entries))
    assert out.history()[: len(before)] == before
    assert s.history() == before and s.attr_names() == []


def test_results_drop_lanes_and_names(tmp_path, s):
    s.set_attr("a", s * 1)
    promoted = s.attr["a"]
    for out in (s + 1, s.ln(), s * s, promoted.abs()):
        assert out.attr_names() == [] and out.primary_metadata is None and out.name is None


@pytest.mark.parametrize("method", ["plus", "minus", "times", "divided_by"])
def test_two_surface_methods_refuse_other_operands(s, method):
    with pytest.raises(TypeError, match="'other'"):
        getattr(s, method)(2.0)


@pytest.mark.parametrize(
    "operate,name",
    [
        (lambda a, b: a + b, "plus"),
        (lambda a, b: a - b, "minus"),
        (lambda a, b: a.times(b), "times"),
        (lambda a, b: a / b, "divided_by"),
    ],
)
def test_two_surfaces_need_the_same_lattice(tmp_path, s, operate, name):
    shifted = grid(tmp_path, ROWS, xori=0.5)
    with pytest.raises(ValueError) as e:
        operate(s, shifted)
    assert str(e.value) == f"geometry mismatch: Surface::{name}: operands have differing geometry — resample first"


def test_operator_refusals(s):
    for bad in ("x", None, [1.0], GridGeometry(0, 0, 1, 1, 1, 1)):
        with pytest.raises(TypeError) as e:
            s + bad
        assert str(e.value) == "Surface operands must be a float or another Surface"
    with pytest.raises(TypeError) as e:
        s * 2**2000
    assert str(e.value) == "Surface operands must be a float or another Surface"
    for other in (
        lambda: 1 / s,
        lambda: "x" + s,
        lambda: None - s,
        lambda: -s,
        lambda: +s,
        lambda: abs(s),
        lambda: s**2,
        lambda: s // 2,
        lambda: s % 2,
        lambda: s @ s,
    ):
        with pytest.raises(TypeError) as e:
            other()
        assert "Surface operands" not in str(e.value)


@pytest.mark.parametrize(
    "method,args,param", [("powf", ("2",), "n"), ("clamp_min", (None,), "lo"), ("clamp", (0, "1"), "hi")]
)
def test_float_arguments(s, method, args, param):
    with pytest.raises(TypeError, match=f"'{param}'"):
        getattr(s, method)(*args)


def test_clamp_with_crossed_or_nan_bounds_gives_no_result(s):
    for lo, hi in ((2, 1), (math.nan, 1), (0, math.nan)):
        with pytest.raises(ValueError):
            s.clamp(lo, hi)


def test_algebra_signatures():
    assert str(inspect.signature(Surface.ln)) == "(self)"
    assert str(inspect.signature(Surface.clamp)) == "(self, lo, hi)"
    assert str(inspect.signature(Surface.divided_by)) == "(self, other)"
    assert Surface.plus.__doc__.startswith("Node-wise plus of two surfaces")


# --- lane assignment through attributes ------------------------------------------


def test_attribute_assignment_stores_lanes(tmp_path, s):
    s.thick = s * 2
    s.name = s + 1
    s.ln = s * 1
    assert s.attr_names() == ["thick", "name", "ln"]
    assert s.name is None
    assert same(flat(s.attr["name"], tmp_path), [2, 3, 5, 1, 0, math.nan])
    assert type(s.ln()) is Surface  # reading stays generic
    s.thick = s + 0
    assert s.attr_names() == ["thick", "name", "ln"]
    assert same(flat(s.attr["thick"], tmp_path), [1, 2, 4, 0, -1, math.nan])


@pytest.mark.parametrize("value", [3, "x", None])
def test_attribute_assignment_refusals(s, value):
    with pytest.raises(TypeError) as e:
        setattr(s, "lane", value)
    assert str(e.value) == "Surface attribute 'lane' must be assigned another Surface"


def test_attribute_assignment_of_itself_and_deletion(s):
    with pytest.raises(TypeError) as e:
        s.lane = s
    assert str(e.value) == "Surface attribute 'lane' must be assigned another Surface"
    with pytest.raises(TypeError, match="'name' must be assigned"):
        s.name = "x"
    with pytest.raises(AttributeError) as e:
        del s.lane
    assert str(e.value) == "can't delete attribute"
    assert s.attr_names() == []


def test_attribute_assignment_checks_the_lattice(tmp_path, s):
    with pytest.raises(ValueError, match="^geometry mismatch: Surface::set_attr\\('lane'\\)"):
        s.lane = grid(tmp_path, [[1.0, 2.0], [3.0, 4.0]])


# --- analysis --------------------------------------------------------------------


def test_stats_sample_and_areas(tmp_path):
    t = grid(tmp_path, [[3.0, 1.0], [2.0, math.nan]], xori=100.0, yori=200.0, xinc=2.0, yinc=0.5)
    st = t.stats()
    assert (st.count, st.min, st.max, st.sum) == (3, 1.0, 3.0, 6.0)
    assert t.sample(102.0, 200.0) == 1.0
    assert t.sample(100.0, 200.0) == 3.0
    assert t.sample(1e6, 200.0) is None
    assert t.sample(102.0, 200.5) is None  # nearest node undefined
    assert t.area_above(2.0) == 2.0 and t.area_below(2.0) == 2.0 and t.area_above(2.5) == 1.0
    assert t.hypsometry() == [(1.0, 1.0), (2.0, 2.0), (3.0, 3.0)]
    assert (t * math.nan).hypsometry() == []
    with pytest.raises(TypeError, match="'y'"):
        t.sample(1.0, "2")


def test_resample_takes_a_lattice_only(tmp_path, s):
    target = GridGeometry(0, 0, 0.5, 0.5, 5, 3)
    out = s.resample(target)
    g = out.geometry
    assert (g.xori, g.yori, g.xinc, g.yinc, g.ncol, g.nrow) == (0, 0, 0.5, 0.5, 5, 3)
    assert out.history()[-1] == "surface.resample(ncol=5, nrow=3)"
    assert rows_of(out, tmp_path)[0][:3] == [1.0, 1.5, 2.0]
    with pytest.raises(TypeError) as e:
        s.resample(s)
    assert "'target'" in str(e.value) and "Surface" in str(e.value)


def test_smooth(tmp_path, s):
    assert same(flat(s.smooth(0), tmp_path), flat(s, tmp_path))
    one = s.smooth()
    assert one.history()[-1] == "surface.smooth(radius=1)"
    assert same(flat(one, tmp_path), [0.5, 6 / 5, 5 / 3, 0.5, 6 / 5, math.nan])
    with pytest.raises(OverflowError):
        s.smooth(-1)
    for bad in (1.5, None):
        with pytest.raises(TypeError, match="'radius'"):
            s.smooth(bad)


@pytest.mark.parametrize("method", ["nearest", " NEAREST ", "Nearest"])
def test_extrapolate_fills_holes(tmp_path, method):
    s = grid(tmp_path, ROWS, yinc=0.5)  # node (2, 0) is the hole's nearest neighbour
    out = s.extrapolate(method)
    assert flat(out, tmp_path) == [1.0, 2.0, 4.0, 0.0, -1.0, 4.0]
    assert out.history()[-1] == "surface.extrapolate(method=Nearest)"


def test_extrapolate_methods_and_refusals(tmp_path, s):
    assert s.extrapolate("inverse-distance").history()[-1] == "surface.extrapolate(method=InverseDistance)"
    assert s.extrapolate("min curvature").history()[-1] == "surface.extrapolate(method=MinimumCurvature)"
    full = s.extrapolate()
    assert flat(full.extrapolate(), tmp_path) == flat(full, tmp_path)
    with pytest.raises(TypeError) as e:
        s.extrapolate("kriging")
    assert str(e.value) == "unknown grid method 'kriging' (expected 'nearest', 'idw', or 'min_curvature')"
    with pytest.raises(ValueError) as e:
        (s * math.nan).extrapolate()
    assert str(e.value) == "out of range: surface.extrapolate requires at least one finite source node"
    with pytest.raises(TypeError, match="'method'"):
        s.extrapolate(None)


def test_dip(tmp_path):
    ramp = grid(tmp_path, [[0.0, 1.0, 2.0], [0.0, 1.0, 2.0], [0.0, 1.0, 2.0]])
    angle = flat(ramp.dip_angle(), tmp_path)
    assert all(a == pytest.approx(45.0) for a in angle)
    azimuth = flat(ramp.dip_azimuth(), tmp_path)
    assert all(a == pytest.approx(270.0) for a in azimuth)  # values fall towards -x, the west
    assert ramp.dip_azimuth().history()[-1] == "surface.dip_azimuth()"
    assert all(math.isnan(a) for a in flat((ramp * 0).dip_azimuth(), tmp_path))


def test_thickness(tmp_path, s):
    base = s + 10
    base.set_attr("lane", base + 0)
    th = s.thickness(base)
    assert same(flat(th, tmp_path), [10.0] * 5 + [math.nan])
    assert th.history()[: len(base.history())] == base.history()
    assert th.history()[-2:] == ["surface.minus(surface)", "surface.thickness(clamp_zero=false)"]
    crossing = s.thickness(s - 1, clamp_zero=True)
    assert same(flat(crossing, tmp_path), [0.0] * 5 + [math.nan])
    assert crossing.history()[-2:] == ["surface.clamp_min_scalar(0)", "surface.thickness(clamp_zero=true)"]
    assert Surface.thickness(s, base).stats().sum == 50.0
    with pytest.raises(TypeError, match="'clamp_zero'"):
        s.thickness(base, clamp_zero=1)
    with pytest.raises(TypeError, match="'base'"):
        s.thickness(1.0)
    with pytest.raises(ValueError) as e:
        s.thickness(grid(tmp_path, ROWS, yori=1.0))
    assert str(e.value) == "geometry mismatch: Surface::minus: operands have differing geometry — resample first"


def test_volume_between(tmp_path, s):
    assert s.volume_between(s) == 0.0
    assert s.volume_between(s + 2) == 10.0
    disjoint = s.volume_between(s * math.nan)
    assert disjoint == 0.0 and math.copysign(1.0, disjoint) == -1.0
    with pytest.raises(ValueError) as e:
        s.volume_between(grid(tmp_path, ROWS, xinc=2.0))
    assert str(e.value) == (
        "geometry mismatch: Surface::volume_between: operands have differing geometry — resample first"
    )


def test_constant(tmp_path, s):
    geom = GridGeometry(1, 2, 3, 4, 2, 2)
    for c in (Surface.constant(geom, 5.0), s.constant(geom, 5)):
        assert c.name is None and c.history() == ["surface.constant(value=5)"]
        assert flat(c, tmp_path) == [5.0] * 4
    assert (Surface.constant(geom, math.nan).stats().count) == 0
    with pytest.raises(TypeError, match="'geom'"):
        Surface.constant(s, 1.0)
    with pytest.raises(TypeError, match="'value'"):
        Surface.constant(geom, None)


def test_receiver_stays_borrowed_while_the_lock_is_released(tmp_path, s):
    import threading

    big = GridGeometry(0, 0, 0.0005, 0.0005, 4000, 2000)
    other = s + 1
    errors, done = [], threading.Event()

    def resample():
        try:
            s.resample(big)
        finally:
            done.set()

    worker = threading.Thread(target=resample)
    worker.start()
    while not done.is_set():
        try:
            s.lane = other  # needs the receiver exclusively
        except RuntimeError as e:
            errors.append(str(e))
    worker.join()
    assert "Already borrowed" in errors  # the other thread ran while the resample held its borrow
