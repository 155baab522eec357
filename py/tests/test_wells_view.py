import inspect

import pytest

from revazuv import _revazuv
import wellx_fixtures as fx


LOGS = ([1000.0, 1010.0, 1020.0], {"PHIE": ("v/v", [0.2, 0.3, 0.4])})


def test_signatures():
    sig = lambda name: str(inspect.signature(getattr(_revazuv.WellsView, name)))
    assert sig("filter") == "(self, pred)"
    assert sig("tops") == "(self, name)"
    assert sig("len") == sig("is_empty") == sig("iter") == "(self)"
    assert sig("intersection") == sig("intersections") == "(self, surface, tolerance=0.001)"
    assert sig("view") == (
        "(self, spec=None, settings=None, curves=None, tops=None, flatten_default=None, phie_cutoff=None, "
        "flags=None, serve=None, save=None, *, template=None)"
    )


def test_views_narrow_by_predicate_and_top(tmp_path):
    geo = fx.project(tmp_path, wells=("A", "B", "C"), logs=LOGS)
    geo.well("A").add_top("TopA", 1000.0)
    geo.well("C").add_top("topa", 1005.0)
    view = geo.wells
    assert repr(view) == "WellsView(len=3)" and not view.is_empty()
    assert [w.id for w in view.iter()] == ["A", "B", "C"]
    assert view.filter(lambda w: False).is_empty()
    with pytest.raises(KeyError):
        view.filter(lambda w: {}["x"])
    narrowed = view.TopA
    assert [w.id for w in narrowed.iter()] == ["A", "C"]
    stats = narrowed.PHIE
    assert [s.count for s in stats] == [3, 2]
    assert view.tops("X").is_empty()
    with pytest.raises(AttributeError) as e:
        view.X
    assert str(e.value) == "no well in this view carries top 'X'"


def test_stale_ids_are_kept_and_skipped(tmp_path):
    geo = fx.project(tmp_path, wells=("A", "B"))
    view = geo.wells
    geo.delete_well("A")
    assert len(view) == 2 and [w.id for w in view.iter()] == ["A", "B"]
    assert view.intersection(geo.surface("grids/flat")).summary() == {"hits": 1, "skipped": 0, "failed": 0}


def test_completeness_follows_ids_and_order(tmp_path):
    geo = fx.project(tmp_path, wells=("A", "B"))
    surface = geo.surface("grids/flat")
    geo.wells.intersection(surface)._apply_top(geo, "T")
    reordered = geo.wells.filter(lambda w: True)
    reordered.intersection(surface)._apply_top(geo, "T")
    with pytest.raises(ValueError, match="complete project.wells view"):
        geo.wells.filter(lambda w: w.id == "B").intersection(surface)._apply_top(geo, "T")


@pytest.mark.parametrize("tolerance", [float("nan"), float("inf"), -float("inf"), -1e-3, 0.0])
def test_an_unusable_tolerance_is_the_callers_error(tmp_path, tolerance):
    geo = fx.project(tmp_path, wells=("A", "B"))
    surface = geo.surface("grids/flat")
    for evaluate in (geo.wells.intersection, geo.wells.intersections):
        with pytest.raises(ValueError) as info:
            evaluate(surface, tolerance=tolerance)
        assert str(info.value) == "out of range: intersection tolerance must be finite and positive"


def test_a_renamed_well_is_crossed_and_topped_under_its_new_name(tmp_path):
    geo = fx.project(tmp_path, wells=("W-1",))
    geo.rename_well("W-1", "W-2")
    result = geo.wells.intersection(geo.surface("grids/flat"))
    assert result.summary() == {"hits": 1, "skipped": 0, "failed": 0}
    result._apply_top(geo, "Flat")
    assert [row[:2] for row in geo.well_top_set("Flat")] == [("W-2", "")]
    path = str(tmp_path / "p.oproj")
    geo.save(path)
    reopened = _revazuv.GeoData.open(path)
    assert reopened.wells.intersection(reopened.surface("grids/flat")).summary()["hits"] == 1
