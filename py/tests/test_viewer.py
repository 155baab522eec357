import sys
import types

import pytest

from revazuv import _revazuv
import wellx_fixtures as fx

needs_project = pytest.mark.skipif(bool(fx.missing_classes()), reason="needs the project and well classes")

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


@needs_project
def test_well_view_hands_one_bundle_and_only_given_keywords(tmp_path, viewer):
    geo = fx.project(tmp_path, logs=LOGS)
    assert geo.well("W1").view(save="out.html") == "session"
    (args, kwargs), = viewer.calls
    assert kwargs == {"save": "out.html"}
    bundle, = args
    assert list(bundle) == ["id", "display_name", "x", "y", "datum_m", "md", "tvd", "curves", "zones"]
    assert bundle["id"] == bundle["display_name"] == "W1"
    assert [c["mnemonic"] for c in bundle["curves"]] == ["GR", "PHIE"]


@needs_project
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


@needs_project
def test_wells_view_renders_a_list_and_missing_viewer_is_import_error(tmp_path, viewer, monkeypatch):
    geo = fx.project(tmp_path, wells=("A", "B"), logs=LOGS)
    geo.wells.view(flags=["x"])
    (args, kwargs), = viewer.calls
    assert [b["id"] for b in args[0]] == ["A", "B"] and kwargs == {"flags": ["x"]}
    monkeypatch.setitem(sys.modules, "revazuv._viewer", None)
    with pytest.raises(ImportError) as e:
        geo.well("A").view()
    assert str(e.value).startswith("revazuv._viewer (the WellLogBundle producer) failed to import: ModuleNotFoundError: ")
