import inspect

import pytest

from revazuv import _revazuv
import wellx_fixtures as fx

needs_project = pytest.mark.skipif(bool(fx.missing_classes()), reason="needs the project and well classes")

SIGNATURE = (
    "(curve, stats=None, zones=None, include_empty=False, pivot=False, aggregate=False, weighted=True, "
    "decimals=None, cut=None, phi='PHIE', sw='SW', vsh=None)"
)

DEPTHS = [990.0, 1000.0, 1010.0, 1020.0, 1030.0]
LOGS = (DEPTHS, {"PHIE": ("v/v", [0.1, 0.2, 0.3, 0.4, 0.5]), "SW": ("v/v", [0.9, 0.2, 0.3, 0.8, 0.1])})


def test_wells_view_zone_table_signature():
    assert str(inspect.signature(_revazuv.WellsView.zone_table)) == SIGNATURE


def tops_project(tmp_path, wells=("W1",)):
    geo = fx.project(tmp_path, wells=wells, logs=LOGS)
    for w in wells:
        geo.well(w).add_top("A", 1000.0)
        geo.well(w).add_top("B", 1020.0)
    return geo


@needs_project
def test_well_zone_table_defaults(tmp_path):
    geo = tops_project(tmp_path)
    df = geo.well("W1").zone_table("phie")
    assert list(df.columns) == ["zone", "bore", "mean"]
    assert df["zone"].cat.ordered and list(df["zone"].cat.categories) == ["A", "B"]
    assert list(df["bore"]) == ["", ""]
    assert list(df["zone"]) == ["A", "B"]


@needs_project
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


@needs_project
def test_wells_view_labels_bores_by_well(tmp_path):
    geo = tops_project(tmp_path, wells=("W1", "W2"))
    df = geo.wells.zone_table("PHIE", pivot=True)
    assert list(df.columns) == ["W1", "W2"]
    geo.delete_well("W1")
    view = geo.wells
    assert list(view.zone_table("PHIE")["bore"].unique()) == ["W2"]
