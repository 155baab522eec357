import sys
import types

import pytest

from revazuv import _revazuv
import well_fixtures as wf
import wellx_fixtures as fx


LOGS = ([1000.0, 1010.0], {"GR": ("gAPI", [50.0, 60.0]), "PHIE": ("v/v", [0.2, 0.3])})


@pytest.fixture
def viewer(monkeypatch):
    fake = types.ModuleType("revazuv._viewer")
    fake.calls = []

    def render(*args, **kwargs):
        fake.calls.append((args, kwargs))
        return "session"

    fake.render = render
    monkeypatch.setitem(sys.modules, "revazuv._viewer", fake)
    return fake


def test_well_view_hands_one_bundle_and_only_given_keywords(tmp_path, viewer):
    geo = fx.project(tmp_path, logs=LOGS)
    assert geo.well("W1").view(save="out.html") == "session"
    ((args, kwargs),) = viewer.calls
    assert kwargs == {"save": "out.html"}
    (bundle,) = args
    assert list(bundle) == ["id", "display_name", "x", "y", "datum_m", "md", "tvd", "curves", "zones"]
    assert bundle["id"] == bundle["display_name"] == "W1"
    assert [c["mnemonic"] for c in bundle["curves"]] == ["GR", "PHIE"]


def test_well_view_curve_selection_and_conflicts(tmp_path, viewer):
    geo = fx.project(tmp_path, logs=LOGS)
    well = geo.well("W1")
    well.view(curves=["phie"])
    assert [c["mnemonic"] for c in viewer.calls[-1][0][0]["curves"]] == ["PHIE"]
    spec = types.SimpleNamespace(curves=None)
    well.view(spec=spec, curves=None)
    assert viewer.calls[-1][1] == {"spec": spec}
    assert len(viewer.calls[-1][0][0]["curves"]) == 2
    with pytest.raises(TypeError, match="a str is not accepted where a list is expected"):
        well.view(spec=types.SimpleNamespace(curves="GR"))
    with pytest.raises(ValueError, match=r"^view\(\): pass EITHER spec=ViewSpec"):
        well.view(spec=spec, curves=["GR"])
    with pytest.raises(ValueError, match=r"^view\(\): pass EITHER settings=ViewSettings"):
        well.view(settings=object(), serve=False)


def test_wells_view_renders_a_list_and_missing_viewer_is_import_error(tmp_path, viewer, monkeypatch):
    geo = fx.project(tmp_path, wells=("A", "B"), logs=LOGS)
    geo.wells.view(flags=["x"])
    ((args, kwargs),) = viewer.calls
    assert [b["id"] for b in args[0]] == ["A", "B"] and kwargs == {"flags": ["x"]}
    monkeypatch.setitem(sys.modules, "revazuv._viewer", None)
    with pytest.raises(ImportError) as e:
        geo.well("A").view()
    assert str(e.value).startswith(
        "revazuv._viewer (the WellLogBundle producer) failed to import: ModuleNotFoundError: "
    )


# --- Well.view of a well with sidetracks ----------------------------------------------


def three_bores(tmp_path, logs_on=("",)):
    """Well W at (50, 50), kb 0: main bore and sidetracks S1, S2, all vertical; GR on the
    bores `logs_on`, top A on the main bore."""
    geo = _revazuv.GeoData(unit="m")
    logs = {label: {"GR": ([1000.0, 1010.0], [50.0, 60.0], "gAPI")} for label in logs_on}
    paths = {label: fx.STATIONS_VERTICAL for label in ("", "S1", "S2")}
    wf.load_well(geo, tmp_path / "W", "W", head=(50.0, 50.0), paths=paths, logs=logs)
    wf.load_tops(geo, tmp_path / "tops.txt", tops={("W", ""): [("A", 1000.0)]})
    return geo


def test_sidetracked_well_view_renders_the_bundle_with_only_given_keywords(tmp_path, viewer):
    well = three_bores(tmp_path).well("W")
    assert well.view(save="out.html") == "session"
    ((args, kwargs),) = viewer.calls
    assert kwargs == {"save": "out.html"}
    (bundle,) = args
    assert list(bundle) == ["id", "display_name", "x", "y", "datum_m", "md", "tvd", "curves", "zones"]
    assert (bundle["id"], bundle["display_name"], bundle["x"], bundle["y"], bundle["datum_m"]) == ("W", "W", 50, 50, 0)
    assert bundle["md"] == [1000.0, 1010.0] and bundle["tvd"] == pytest.approx([1000.0, 1010.0])
    (curve,) = bundle["curves"]
    assert list(curve.items()) == [
        ("mnemonic", "GR"),
        ("canonical", curve["canonical"]),
        ("unit", "gAPI"),
        ("core", False),
        ("values", [50.0, 60.0]),
    ]
    assert [list(z) for z in bundle["zones"]] == [["name", "top_md", "base_md", "top_tvd", "base_tvd"]]

    well.view(spec=None, settings=None, curves=None, flags=["a"], serve=True, template="t")
    assert list(viewer.calls[-1][1].items()) == [("template", "t"), ("flags", ["a"]), ("serve", True)]


def test_sidetracked_well_view_bore_choice(tmp_path, viewer):
    assert three_bores(tmp_path / "a", logs_on=("S2",)).well("W").view() == "session"
    assert [c["mnemonic"] for c in viewer.calls[-1][0][0]["curves"]] == ["GR"]
    assert three_bores(tmp_path / "b", logs_on=()).well("W").view() == "session"
    assert viewer.calls[-1][0][0]["curves"] == [] and len(viewer.calls[-1][0][0]["zones"]) == 1
    p = three_bores(tmp_path / "c", logs_on=("S1", "S2"))
    with pytest.raises(ValueError) as e:
        p.well("W").view()
    assert str(e.value) == (
        "well 'W' has 2 bores carrying logs (S1, S2) — view() can't pick one; call set_default_bore(name) first"
    )
    p.well("W").set_default_bore("S2")
    p.well("W").view()
    assert viewer.calls[-1][0][0]["zones"] == []


def test_sidetracked_well_view_checks_before_reading(tmp_path, viewer, monkeypatch):
    p = three_bores(tmp_path)
    well = p.well("W")
    spec = types.SimpleNamespace(curves=["gr"])
    with pytest.raises(ValueError, match=r"^view\(\): pass EITHER spec=ViewSpec\(\.\.\.\) OR the legacy "):
        well.view(spec=spec, tops={"A": 1})
    with pytest.raises(ValueError, match=r"^view\(\): pass EITHER settings=ViewSettings\(\.\.\.\) OR the legacy "):
        well.view(settings=object(), serve=False)
    with pytest.raises(TypeError, match="^argument 'curves': a str is not accepted where a list is expected$"):
        well.view(curves="GR")
    assert viewer.calls == []
    well.view(spec=spec)
    assert viewer.calls[-1][1] == {"spec": spec}
    assert [c["mnemonic"] for c in viewer.calls[-1][0][0]["curves"]] == ["GR"]
    monkeypatch.setitem(sys.modules, "revazuv._viewer", None)
    with pytest.raises(ImportError) as e:
        well.view()
    assert str(e.value) == (
        "revazuv._viewer (the WellLogBundle producer) failed to import: ModuleNotFoundError: "
        "import of revazuv._viewer halted; None in sys.modules"
    )
