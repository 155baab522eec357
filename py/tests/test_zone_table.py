import inspect
import warnings

import pytest

from revazuv import _revazuv
import well_fixtures as wf
import wellx_fixtures as fx


SIGNATURE = (
    "(curve, stats=None, zones=None, include_empty=False, pivot=False, aggregate=False, weighted=True, "
    "decimals=None, cut=None, phi='PHIE', sw='SW', vsh=None)"
)

DEPTHS = [990.0, 1000.0, 1010.0, 1020.0, 1030.0]
LOGS = (DEPTHS, {"PHIE": ("v/v", [0.1, 0.2, 0.3, 0.4, 0.5]), "SW": ("v/v", [0.9, 0.2, 0.3, 0.8, 0.1])})


def test_wells_view_zone_table_signature():
    assert str(inspect.signature(_revazuv.WellsView.zone_table)) == "(self, " + SIGNATURE[1:]


def tops_project(tmp_path, wells=("W1",)):
    geo = fx.project(tmp_path, wells=wells, logs=LOGS)
    for w in wells:
        geo.well(w).add_top("A", 1000.0)
        geo.well(w).add_top("B", 1020.0)
    return geo


def test_well_zone_table_defaults(tmp_path):
    geo = tops_project(tmp_path)
    df = geo.well("W1").zone_table("phie")
    assert list(df.columns) == ["zone", "bore", "mean"]
    assert df["zone"].cat.ordered and list(df["zone"].cat.categories) == ["A", "B"]
    assert list(df["bore"]) == ["", ""]
    assert list(df["zone"]) == ["A", "B"]


def test_well_zone_table_refusals_and_cutoffs(tmp_path):
    geo = tops_project(tmp_path)
    well = geo.well("W1")
    with pytest.raises(ValueError) as e:
        well.zone_table("PHIE", stats=["mean", "P50"])
    assert str(e.value) == (
        "zone_table: unknown stat 'P50' (expected one of: mean, sum, count, min, max, std, p10, p50, p90, "
        "samples, gross)"
    )
    with pytest.raises(ValueError, match=r"^zone_table: use either pivot=True or aggregate=True, not both$"):
        well.zone_table("PHIE", pivot=True, aggregate=True)
    for kwargs in ({"pivot": None}, {"phi": None}, {"stats": "mean"}, {"cut": 0.1}):
        with pytest.raises(TypeError):
            well.zone_table("PHIE", **kwargs)
    plain = well.zone_table("PHIE", stats=["count"])
    cut = well.zone_table("PHIE", stats=["count"], cut=_revazuv.NetSettings(phi_min=0.15, sw_max=0.5))
    assert list(cut["count"]) != list(plain["count"])


def test_wells_view_labels_bores_by_well(tmp_path):
    geo = tops_project(tmp_path, wells=("W1", "W2"))
    df = geo.wells.zone_table("PHIE", pivot=True)
    assert list(df.columns) == ["W1", "W2"]
    geo.delete_well("W1")
    view = geo.wells
    assert list(view.zone_table("PHIE")["bore"].unique()) == ["W2"]


# --- Well.zone_table across the bores of one well ------------------------------------


def two_bores(tmp_path):
    """Well M: main bore and sidetrack S, both positioned, tops A and B, PHIE on each."""
    geo = _revazuv.GeoData(unit="m")
    logs = {
        label: {"PHIE": (DEPTHS, [v + shift for v in LOGS[1]["PHIE"][1]]), "SW": (DEPTHS, LOGS[1]["SW"][1])}
        for label, shift in (("", 0.0), ("S", 0.1))
    }
    paths = {"": fx.STATIONS_VERTICAL, "S": fx.STATIONS_VERTICAL}
    wf.load_well(geo, tmp_path / "M", "M", head=(50.0, 50.0), paths=paths, logs=logs)
    wf.load_tops(geo, tmp_path / "tops.txt", tops={("M", label): [("A", 1000.0), ("B", 1020.0)] for label in ("", "S")})
    return geo


def test_zone_table_covers_every_bore_without_the_guard(tmp_path):
    well = two_bores(tmp_path).well("M")
    df = well.zone_table("phie")
    assert list(df.columns) == ["zone", "bore", "mean"]
    assert list(df["bore"]) == ["", "", "S", "S"]
    assert list(df["zone"]) == ["A", "B", "A", "B"]
    assert df["zone"].cat.ordered and list(df["zone"].cat.categories) == ["A", "B"]
    assert df["mean"].tolist() == pytest.approx([0.25, 0.45, 0.35, 0.55])

    pivot = well.zone_table("PHIE", stats=["mean", "count"], pivot=True)
    assert list(pivot.columns) == [("mean", ""), ("mean", "S"), ("count", ""), ("count", "S")]
    agg = well.zone_table("PHIE", stats=["count"], aggregate=True, decimals=1)
    assert list(agg.index.names) == ["zone", "bore"]
    assert agg.loc[("A", "all"), "count"] == 4


def test_zone_table_of_two_bores_cutoffs_and_errors(tmp_path):
    p = two_bores(tmp_path)
    well = p.well("M")
    plain = well.zone_table("PHIE", stats=["count"])
    net = well.zone_table("PHIE", stats=["count"], cut=_revazuv.NetSettings(phi_min=0.15, sw_max=0.5, vsh_max=0.5))
    assert plain["count"].tolist() == [2, 2, 2, 2]
    # Net where PHIE >= 0.15 and SW <= 0.5: main bore A keeps both samples, B one.
    assert net["count"].tolist() == [2, 1, 2, 1]
    with pytest.raises(ValueError, match=r"^zone_table: unknown stat 'P50' \(expected one of: mean, sum, count, "):
        well.zone_table("PHIE", stats=["P50"])
    with pytest.raises(TypeError, match=r"^argument 'pivot': expected bool, got NoneType$"):
        well.zone_table("PHIE", pivot=None)
    p.delete_well("M")
    with pytest.raises(ValueError, match=r"^no well 'M'$"):
        well.zone_table("PHIE")


def test_zone_table_of_a_curve_no_bore_holds_warns(tmp_path):
    geo = tops_project(tmp_path)
    message = "zone_table: no bore holds a curve 'PHIX'; the table has no statistics of it"
    for table in (lambda: geo.well("W1").zone_table("PHIX"), lambda: geo.wells.zone_table("PHIX")):
        with pytest.warns(UserWarning) as seen:
            df = table()
        assert [str(w.message) for w in seen] == [message]
        assert list(df.columns) == ["zone", "bore", "mean"] and len(df) == 0
    # A curve some bore holds, in any letter case, says nothing.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(geo.well("W1").zone_table("phie")) == 2
