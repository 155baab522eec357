"""The stand-alone Trajectory: building from stations, positions, TVD and MD at TVD."""

import inspect
import math

import pytest

from revazuv import _revazuv

Trajectory = _revazuv.Trajectory


def test_cannot_be_constructed():
    with pytest.raises(TypeError):
        Trajectory()


def test_vertical_survey():
    t = Trajectory.from_stations([(0, 0, 0), (1000.0, 0.0, 0.0), (1500, 0, 45)], (5.0, 7), 25)
    assert t.md_range() == (0.0, 1500.0)
    assert repr(t) == "Trajectory(md 0.0..1500.0)"
    for md in [0.0, 1.5, 733.25, 1000.0, 1500.0]:
        assert t.tvd(md) == pytest.approx(md - 25.0, abs=1e-9)
        x, y, z = t.xyz(md)
        assert (x, y) == pytest.approx((5.0, 7.0), abs=1e-9) and z == -t.tvd(md)
    for tvd in [-25.0, 0.0, 975.0, 1475.0]:
        assert t.md_at_tvd(tvd) == pytest.approx(tvd + 25.0)
    for md in [-0.001, 1500.001, math.nan]:
        assert t.tvd(md) is None and t.xyz(md) is None
    assert t.md_at_tvd(1475.5) is None


def test_deviated_survey_moves_along_the_azimuth():
    # Azimuths are clockwise from north: 0 moves along +y (north), 90 along +x (east).
    north = Trajectory.from_stations([(0, 0, 0), (100, 10, 0), (200, 20, 0)], (0, 0), 0)
    east = Trajectory.from_stations([(0, 0, 0), (100, 10, 90), (200, 20, 90)], (0, 0), 0)
    xn, yn, zn = north.xyz(200)
    xe, ye, ze = east.xyz(200)
    assert yn > 10 and abs(xn) < 1e-9
    assert xe == pytest.approx(yn) and abs(ye) < 1e-9
    assert zn == ze and -zn < 200
    assert north.md_at_tvd(north.tvd(100)) == pytest.approx(100)  # exact at a station


def test_one_station():
    t = Trajectory.from_stations([(100.0, 0.0, 0.0)], (1.0, 2.0), 10.0)
    assert t.md_range() == (100.0, 100.0)
    assert t.tvd(100) == 90.0 and t.tvd(100.5) is None
    assert t.md_at_tvd(90.0) == 100.0 and t.md_at_tvd(90.5) is None
    assert repr(t) == "Trajectory(md 100.0..100.0)"


@pytest.mark.parametrize(
    "stations,message",
    [
        ([], "out of range: trajectory needs at least one station"),
        ([(1000, 0, 0), (1000, 1, 0)], "out of range: station measured depth must strictly increase"),
        ([(1000, 0, 0), (900, 1, 0)], "out of range: station measured depth must strictly increase"),
        ([(0, 0, 0), (1, 2)], "expected tuple of length 3, but got tuple of length 2"),
    ],
)
def test_station_refusals(stations, message):
    with pytest.raises(ValueError) as info:
        Trajectory.from_stations(stations, (0, 0), 0)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args,argument",
    [
        (([[0, 0, 0]], (0, 0), 0), "stations"),
        (("000", (0, 0), 0), "stations"),
        (([(0, 0, 0)], [0, 0], 0), "head"),
        (([(0, 0, 0)], (0, 0), "25"), "kb"),
    ],
)
def test_argument_kinds(args, argument):
    with pytest.raises(TypeError, match=argument):
        Trajectory.from_stations(*args)


def test_head_tuple_length():
    with pytest.raises(ValueError) as info:
        Trajectory.from_stations([(0, 0, 0)], (0, 0, 0), 0)
    assert str(info.value) == "expected tuple of length 2, but got tuple of length 3"


def test_repr_rounds_to_one_decimal():
    t = Trajectory.from_stations([(0.25, 0, 0), (1234.56, 0, 0)], (0, 0), 0)
    assert repr(t) == "Trajectory(md 0.2..1234.6)"


def test_intersections_refuse_a_non_surface():
    t = Trajectory.from_stations([(0, 0, 0), (10, 0, 0)], (0, 0), 0)
    with pytest.raises(TypeError) as info:
        t.intersections(None)
    assert str(info.value) == "surface must be Surface, StructuredMeshSurface, or TriSurface"


def with_self(sig):
    """The class-level signature of a method whose instance signature is `sig`."""
    return "(self)" if sig == "()" else "(self, " + sig[1:]


@pytest.mark.parametrize(
    "name,sig",
    [
        ("md_range", "()"),
        ("xyz", "(md)"),
        ("tvd", "(md)"),
        ("md_at_tvd", "(tvd)"),
        ("intersections", "(surface, tolerance=0.001)"),
        ("intersection", "(surface, tolerance=0.001)"),
    ],
)
def test_signatures(name, sig):
    # On the class the receiver shows as self; on an instance it is bound away.
    assert str(inspect.signature(getattr(Trajectory, name))) == with_self(sig)
    assert str(inspect.signature(Trajectory.from_stations)) == "(stations, head, kb)"
