"""Crossings of trajectories and bores with surfaces, and top edits from crossings."""

import pytest

from revazuv import _revazuv
import well_fixtures as wf
from well_fixtures import is_borrow_error, while_borrowed

VERTICAL = [(0.0, 0.0, 0.0), (1000.0, 0.0, 0.0), (2000.0, 0.0, 0.0)]
# Down to 1000, a build to 100 degrees towards the east, then rising at 10 degrees.
RETURNING = [(0.0, 0.0, 0.0), (1000.0, 0.0, 0.0), (1200.0, 100.0, 90.0), (1600.0, 100.0, 90.0)]


def flat(z):
    geom = _revazuv.GridGeometry(-100.0, -100.0, 50.0, 50.0, 15, 5)
    return _revazuv.Surface.constant(geom, z)


def twice_crossed_level(path):
    """A surface level (z up) that the returning path crosses twice."""
    deepest = max(path.tvd(md) for md in range(1000, 1601, 5))
    return -(deepest - 20.0)


def load_well_w(geo, folder, **paths):
    """Well W at (0, 0), kb 25, with the bores `paths` ({label: stations})."""
    return wf.load_well(geo, folder, "W", kb=25.0, paths=paths)


@pytest.fixture
def project(tmp_path):
    geo = _revazuv.GeoData(unit="m")
    load_well_w(geo, tmp_path / "W", **{"": VERTICAL, "B": RETURNING})
    return geo


# --- Trajectory ----------------------------------------------------------------------


def test_trajectory_crossing_carries_only_the_surface_label():
    t = _revazuv.Trajectory.from_stations(VERTICAL, (10.0, 20.0), 25.0)
    [hit] = t.intersections(flat(-975.0))
    assert hit.md == pytest.approx(1000.0, abs=1e-3)
    assert hit.xyz == pytest.approx((10.0, 20.0, -975.0), abs=1e-3)
    assert (hit.well, hit.bore, hit.surface) == (None, None, None)
    one = t.intersection(flat(-975.0), tolerance=1e-4)
    assert one.md == pytest.approx(1000.0, abs=1e-3)
    assert t.intersection(flat(100.0)) is None
    assert t.intersections(flat(100.0)) == []


def test_trajectory_with_two_crossings():
    t = _revazuv.Trajectory.from_stations(RETURNING, (0.0, 0.0), 0.0)
    surface = flat(twice_crossed_level(t))
    hits = t.intersections(surface)
    assert len(hits) == 2 and hits[0].md < hits[1].md
    with pytest.raises(ValueError) as info:
        t.intersection(surface)
    assert str(info.value) == (
        "unsupported: trajectory crosses the surface 2 times; call intersections(...) and select a crossing explicitly"
    )


def test_trajectory_tolerance_is_checked_by_the_core():
    t = _revazuv.Trajectory.from_stations(VERTICAL, (0.0, 0.0), 0.0)
    with pytest.raises(ValueError, match="^out of range: "):
        t.intersections(flat(-500.0), tolerance=-1.0)
    with pytest.raises(TypeError, match="tolerance"):
        t.intersections(flat(-500.0), tolerance=None)


# --- Sidetrack -----------------------------------------------------------------------


def test_bore_crossings_are_labelled(project):
    bore = project.well("W").sidetrack("B")
    surface = flat(twice_crossed_level(_revazuv.Trajectory.from_stations(RETURNING, (0.0, 0.0), 25.0)))
    hits = bore.intersections(surface)
    assert len(hits) == 2
    assert [(h.well, h.bore, h.surface) for h in hits] == [("W", "B", None)] * 2
    with pytest.raises(ValueError) as info:
        bore.intersection(surface)
    assert str(info.value) == (
        "trajectory crosses the surface 2 times; call intersections(...) and select a crossing explicitly"
    )
    [main_hit] = project.well("W").sidetrack("").intersections(flat(-975.0))
    assert (main_hit.bore, main_hit.md) == ("", pytest.approx(1000.0, abs=1e-3))


def test_bore_crossing_errors_travel_as_parse_errors(tmp_path, project):
    bore = project.well("W").sidetrack("B")
    wf.remove_bore(project, tmp_path / "W", "W", "B", kb=25.0)
    with pytest.raises(ValueError) as info:
        bore.intersections(flat(-500.0))
    assert str(info.value) == "parse error: ValueError: no bore 'B'"
    project.delete_well("W")
    with pytest.raises(ValueError) as info:
        bore.intersection(flat(-500.0))
    assert str(info.value) == "parse error: ValueError: no well 'W'"


def test_bore_without_trajectory_has_no_crossings(tmp_path):
    # A top written through the handle of a removed bore brings the bore back without
    # a path.
    project = _revazuv.GeoData(unit="m")
    load_well_w(project, tmp_path / "W", **{"": VERTICAL, "B": RETURNING, "Empty": VERTICAL})
    handle = project.well("W").sidetrack("Empty")
    wf.remove_bore(project, tmp_path / "W", "W", "Empty", kb=25.0)
    handle.add_top("Mark", 100.0)
    bore = project.well("W").sidetrack("Empty")
    assert bore.md_range() is None
    assert bore.intersections(flat(-500.0)) == []
    assert bore.intersection(flat(-500.0)) is None


def test_bore_crossing_borrow_clash(project):
    bore = project.well("W").sidetrack("")
    surface = flat(-975.0)
    raised = while_borrowed(project, lambda: bore.intersections(surface), exclusive=True).raised
    assert is_borrow_error(raised) and str(raised) == "Already mutably borrowed"


# --- top edits from crossings ----------------------------------------------------------


def test_tops_from_bore_crossings(project):
    main = project.well("W").sidetrack("")
    [hit] = main.intersections(flat(-975.0))
    main.add_top("Horizon", hit)
    assert main.tops() == [("Horizon", pytest.approx(1000.0, abs=1e-3))]
    [deeper] = main.intersections(flat(-1475.0))
    main.replace_top("horizon", deeper)
    assert main.tops()[0][1] == pytest.approx(1500.0, abs=1e-3)

    other = project.well("W").sidetrack("B").intersections(flat(-975.0))[0]
    with pytest.raises(ValueError) as info:
        main.add_top("Other", other)
    assert str(info.value) == "geometry mismatch: intersection belongs to bore 'B', not ''"


def test_trajectory_crossing_is_judged_by_position(project):
    main = project.well("W").sidetrack("")
    on_path = _revazuv.Trajectory.from_stations(VERTICAL, (0.0, 0.0), 25.0).intersection(flat(-975.0))
    main.add_top("FromPath", on_path)
    off_path = _revazuv.Trajectory.from_stations(VERTICAL, (5.0, 0.0), 25.0).intersection(flat(-975.0))
    with pytest.raises(ValueError, match=r"^geometry mismatch: intersection XYZ does not match bore '' at MD "):
        main.add_top("OffPath", off_path)
    assert [t[0] for t in main.tops()] == ["FromPath"]


def test_crossing_of_another_project_is_refused(tmp_path, project):
    other = _revazuv.GeoData(unit="m")
    load_well_w(other, tmp_path / "other", **{"": VERTICAL})
    [foreign] = other.well("W").sidetrack("").intersections(flat(-975.0))
    project.well("W").set_default_bore("")
    for handle in [project.well("W").sidetrack(""), project.well("W")]:
        with pytest.raises(ValueError) as info:
            handle.add_top("Foreign", foreign)
        assert str(info.value) == "intersection belongs to a different project"
    # Even while the project is borrowed: the refusal comes before the exclusive borrow.
    main = project.well("W").sidetrack("")
    raised = while_borrowed(project, lambda: main.replace_top("Foreign", foreign), exclusive=False).raised
    assert isinstance(raised, ValueError) and "different project" in str(raised)
    assert project.well("W").sidetrack("").tops() == []


def test_well_top_from_a_sidetrack_crossing(project):
    well = project.well("W")
    well.set_default_bore("")
    [hit] = well.sidetrack("").intersections(flat(-975.0))
    well.add_top("Horizon", hit)
    assert well.tops() == [("Horizon", pytest.approx(1000.0, abs=1e-3))]
    [hit_b] = well.sidetrack("B").intersections(flat(-500.0))
    with pytest.raises(ValueError) as info:
        well.replace_top("Horizon", hit_b)
    assert str(info.value) == "geometry mismatch: intersection belongs to bore 'B', not ''"


def test_well_crossings_through_the_well(project):
    well = project.well("W")
    with pytest.raises(ValueError, match=r"^well 'W' has 2 bores \('', 'B'\) \u2014 "):
        well.intersections(flat(-975.0))
    well.set_default_bore("")
    [hit] = well.intersections(flat(-975.0))
    assert (hit.well, hit.bore) == ("W", "")
    assert well.intersection(flat(-975.0)).md == pytest.approx(1000.0, abs=1e-3)
    well.add_top("Horizon", hit)
    assert well.tops() == [("Horizon", pytest.approx(1000.0, abs=1e-3))]
