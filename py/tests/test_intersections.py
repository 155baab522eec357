import os

import pytest

from revazuv import _revazuv
import well_fixtures as wf
import wellx_fixtures as fx


SURFACE_TYPE_ERROR = "surface must be Surface, StructuredMeshSurface, or TriSurface"


def test_result_classes_are_neither_constructible_nor_subclassable():
    for cls in (_revazuv.SurfaceIntersection, _revazuv.WellIntersectionSet, _revazuv.WellsView):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError, match="is not an acceptable base type"):
            type("Sub", (cls,), {})


def test_well_crosses_a_project_view_once(tmp_path):
    geo = fx.project(tmp_path)
    well = geo.well("W1")
    surface = geo.surface("grids/flat")
    hits = well.intersections(surface)
    assert len(hits) == 1
    hit = hits[0]
    assert hit.md == pytest.approx(1000.0, abs=1e-3)
    assert hit.xyz == pytest.approx((50.0, 50.0, -1000.0), abs=1e-3)
    assert (hit.well, hit.bore, hit.surface) == ("W1", "", "flat")
    assert repr(hit).endswith('well=Some("W1"), bore=Some(""), surface=Some("flat"))')
    single = well.intersection(surface, tolerance=1e-3)
    assert single.to_dict() == hit.to_dict()


def test_owned_surface_gives_the_same_crossing_and_its_own_label(tmp_path):
    geo = fx.project(tmp_path)
    path = str(fx.write_grid(tmp_path / "other.gri"))
    owned = _revazuv.Surface.load_irap_classic(path)
    hits = geo.well("W1").intersections(owned)
    assert [h.md for h in hits] == [pytest.approx(1000.0, abs=1e-3)]
    assert hits[0].surface == owned.name  # None for a loaded, unnamed surface


def test_no_crossing_and_no_trajectory(tmp_path):
    geo = fx.project(tmp_path)
    deep = geo.load_surface("deep", str(fx.write_grid(tmp_path / "deep.gri", z=-5000.0)))
    well = geo.well("W1")
    assert well.intersections(deep) == []
    assert well.intersection(deep) is None
    bare = tmp_path / "bare"
    bare.mkdir()
    geo.load_well("BARE", files=str(bare))
    assert geo.well("BARE").intersections(geo.surface("grids/flat")) == []
    assert geo.well("BARE").intersection(geo.surface("grids/flat")) is None


def test_argument_and_dispatch_errors(tmp_path):
    geo = fx.project(tmp_path)
    well = geo.well("W1")
    surface = geo.surface("grids/flat")
    with pytest.raises(TypeError, match="argument 'tolerance'"):
        well.intersections(surface, tolerance=None)
    for wrong in (None, 1.0, "flat.gri", _revazuv.NetSettings()):
        with pytest.raises(TypeError) as e:
            well.intersections(wrong)
        assert str(e.value) == SURFACE_TYPE_ERROR


def test_two_crossings_make_intersection_fail_through_the_bridge(tmp_path):
    geo = fx.project(tmp_path, wells=())
    geo.load_well("U", files=str(fx.well_dir(tmp_path, "U", rows=fx.U_TURN)))
    well = geo.well("U")
    surface = geo.surface("grids/flat")
    assert len(well.intersections(surface)) == 2
    with pytest.raises(ValueError) as e:
        well.intersection(surface)
    assert str(e.value) == (
        "parse error: ValueError: unsupported: trajectory crosses the surface 2 times; "
        "call intersections(...) and select a crossing explicitly"
    )


def test_deleted_well_and_deleted_view_surface_raise_unwrapped(tmp_path):
    geo = fx.project(tmp_path)
    well = geo.well("W1")
    surface = geo.surface("grids/flat")
    geo.delete_surface("grids/flat")
    with pytest.raises(ValueError) as e:
        well.intersections(surface)
    assert str(e.value) == "no surface 'grids/flat'"
    geo.delete_well("W1")
    with pytest.raises(ValueError) as e:
        well.intersections(surface)
    assert str(e.value) == "no well 'W1'"


def test_wells_view_sets_apply_as_a_project_top(tmp_path):
    geo = fx.project(tmp_path, wells=("A", "B"))
    surface = geo.surface("grids/flat")
    result = geo.wells.intersection(surface)
    assert result.summary() == {"hits": 2, "skipped": 0, "failed": 0}
    assert [h.well for h in result.hits] == ["A", "B"]
    assert result[-1].well == "B" and result[0].surface == "flat"
    result._apply_top(geo, "Flat")
    assert geo.well("A").tops() == [("Flat", result[0].md)]
    assert geo.well("B").tops() == [("Flat", result[1].md)]

    partial = geo.wells.filter(lambda w: w.id == "A").intersection(surface)
    with pytest.raises(ValueError) as e:
        partial._apply_top(geo, "Flat")
    assert str(e.value) == "well-top assignment requires a result from the complete project.wells view"

    other = _revazuv.GeoData(unit="m")
    with pytest.raises(ValueError) as e:
        result._apply_top(other, "Flat")
    assert str(e.value) == "well-top assignment result belongs to a different project"


def test_wells_view_notes_a_bore_crossing_twice(tmp_path):
    geo = fx.project(tmp_path, wells=("A",))
    geo.load_well("U", files=str(fx.well_dir(tmp_path, "U", rows=fx.U_TURN)))
    result = geo.wells.intersection(geo.surface("grids/flat"))
    assert [h.well for h in result.hits] == ["A"]
    assert [(f["well"], f["reason"]) for f in result.failed] == [("U", "multiple_intersections")]
    assert len(geo.wells.intersections(geo.surface("grids/flat"))) == 3
    with pytest.raises(ValueError) as e:
        result._apply_top(geo, "Flat")
    assert str(e.value).startswith("well-top assignment blocked by 1 failed bore(s); first U/: ")


def test_empty_project_gives_a_complete_empty_set(tmp_path):
    geo = _revazuv.GeoData(unit="m")
    owned = _revazuv.Surface.load_irap_classic(str(fx.write_grid(tmp_path / "g.gri")))
    result = geo.wells.intersections(owned)
    assert result.summary() == {"hits": 0, "skipped": 0, "failed": 0}
    result._apply_top(geo, "Flat")  # complete: accepted, nothing to write


# --- Well entry points on wells loaded without a grid ---------------------------------


@pytest.fixture
def grid(tmp_path):
    return _revazuv.Surface.load_irap_classic(str(fx.write_grid(tmp_path / "flat.gri")))


def test_loaded_well_crosses_an_owned_surface(tmp_path, grid):
    p = fx.vertical_wells(tmp_path)
    well = p.well("W1")
    hits = well.intersections(grid)
    assert len(hits) == 1
    hit = hits[0]
    assert hit.md == pytest.approx(1000.0, abs=1e-3)
    assert hit.xyz == pytest.approx((50.0, 50.0, -1000.0), abs=1e-3)
    assert (hit.well, hit.bore, hit.surface) == ("W1", "", None)
    assert repr(hit).endswith('well=Some("W1"), bore=Some(""), surface=None)')
    assert well.intersection(grid).to_dict() == hit.to_dict()
    assert well.intersection(grid, 0.01).md == pytest.approx(1000.0, abs=1e-2)


def test_loaded_crossings_carry_the_project_identity(tmp_path, grid):
    p, q = fx.vertical_wells(tmp_path), fx.vertical_wells(tmp_path)
    hit = p.well("W1").intersection(grid)
    p.well("W1").add_top("Flat", hit)
    assert p.well("W1").tops() == [("Flat", hit.md)]
    with pytest.raises(ValueError) as e:
        q.well("W1").add_top("Flat", hit)
    assert str(e.value) == "intersection belongs to a different project"


def test_loaded_no_crossing_no_trajectory_and_refusals(tmp_path, grid):
    p = fx.vertical_wells(tmp_path)
    p.load_well("BARE", head=(50.0, 50.0), files=str(wf.write_well(tmp_path / "bare", "BARE")))
    deep = _revazuv.Surface.load_irap_classic(str(fx.write_grid(tmp_path / "deep.gri", z=-5000.0)))
    assert p.well("W1").intersections(deep) == [] and p.well("W1").intersection(deep) is None
    assert p.well("BARE").intersections(grid) == [] and p.well("BARE").intersection(grid) is None
    with pytest.raises(TypeError) as e:
        p.well("W1").intersections(grid, tolerance=None)
    assert str(e.value) == "argument 'tolerance': expected float, got NoneType"
    for wrong in (None, 1.0, "flat.gri", _revazuv.NetSettings()):
        with pytest.raises(TypeError) as e:
            p.well("W1").intersection(wrong)
        assert str(e.value) == SURFACE_TYPE_ERROR


def test_loaded_two_crossings_go_through_the_bridge(tmp_path, grid):
    p = fx.vertical_wells(tmp_path, wells=())
    wf.load_well(p, tmp_path / "U", "U", head=(50.0, 50.0), paths={"": fx.STATIONS_U_TURN})
    well = p.well("U")
    hits = well.intersections(grid)
    assert len(hits) == 2 and hits[0].md < hits[1].md
    with pytest.raises(ValueError) as e:
        well.intersection(grid)
    assert str(e.value) == (
        "parse error: ValueError: unsupported: trajectory crosses the surface 2 times; "
        "call intersections(...) and select a crossing explicitly"
    )


def test_loaded_guard_and_lookup_errors_arrive_unwrapped(tmp_path, grid):
    p = _revazuv.GeoData(unit="m")
    paths = {"": fx.STATIONS_VERTICAL, "A": fx.STATIONS_VERTICAL}
    wf.load_well(p, tmp_path / "W1", "W1", head=(50.0, 50.0), paths=paths)
    with pytest.raises(ValueError) as e:
        p.well("W1").intersections(grid)
    assert str(e.value) == (
        "well 'W1' has 2 bores ('', 'A') — a top-level accessor can't pick one; "
        "use .sidetrack(name) for a specific bore or .set_default_bore(name)"
    )
    p.well("W1").set_default_bore("A")
    assert [h.bore for h in p.well("W1").intersections(grid)] == ["A"]
    well = p.well("W1")
    p.delete_well("W1")
    with pytest.raises(ValueError) as e:
        well.intersection(grid)
    assert str(e.value) == "no well 'W1'"


def test_loaded_every_surface_kind_gives_the_same_crossing(tmp_path, grid):
    well = fx.vertical_wells(tmp_path).well("W1")
    want = well.intersection(grid)
    for other in (grid.to_structured_mesh(), grid.to_tri_surface()):
        hit = well.intersection(other)
        assert (hit.md, hit.xyz, hit.surface) == (want.md, want.xyz, other.name)


def test_refused_tolerances_reach_python_with_one_prefix(tmp_path):
    geo = fx.project(tmp_path)
    well = geo.well("W1")
    surface = geo.surface("grids/flat")
    bore = well.sidetrack(well.bores()[0])
    for tol in (-1.0, 0.0, float("nan"), float("inf")):
        for call in (well.intersections, well.intersection, bore.intersections):
            with pytest.raises(ValueError) as info:
                call(surface, tolerance=tol)
            assert str(info.value) == "out of range: intersection tolerance must be finite and positive"
    # A tolerance wider than the surface is refused, not answered with the first plane met.
    for call in (well.intersections, well.intersection, bore.intersections):
        with pytest.raises(ValueError) as info:
            call(surface, tolerance=1e308)
        text = str(info.value)
        assert text.startswith("out of range: intersection tolerance 1000") and "exceeds the surface's width" in text


def test_example_well_with_a_huge_tolerance():
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "data")
    geo = _revazuv.GeoData(unit="m")
    well = geo.load_well("W1", files=os.path.join(examples, "W1"))
    top = geo.load_surface("Top", os.path.join(examples, "top.irap"))
    assert well.intersection(top, tolerance=1e-3).md == pytest.approx(1525.0, abs=1e-3)
    with pytest.raises(ValueError, match="^out of range: intersection tolerance .* exceeds the surface's width"):
        well.intersection(top, tolerance=1e308)
