"""The Surface handle: properties, lanes and their metadata dicts, grid files,
the attribute accessor, and project views."""

import inspect
import math
import threading

import pytest

from revazuv import _revazuv
from revazuv._revazuv import GridGeometry, Surface
from surface_grids import REEK, grid, rows_of


ROWS = [[1.0, 2.0, 3.0], [4.0, 5.0, math.nan]]


@pytest.fixture
def s(tmp_path):
    return grid(tmp_path, ROWS, xori=10.0, yori=20.0, xinc=2.0, yinc=3.0)


def same_geometry(a, b):
    fields = ("xori", "yori", "xinc", "yinc", "ncol", "nrow", "rotation_deg", "yflip")
    return all(getattr(a, f) == getattr(b, f) for f in fields)


# --- properties and files ------------------------------------------------------


def test_loaded_surface_describes_itself(tmp_path, s):
    assert s.kind == "surface" and s.name is None
    assert (s.ncol, s.nrow, s.rotation_deg) == (3, 2, 0.0)
    assert repr(s) == "Surface(ncol=3, nrow=2)"
    [entry] = s.history()
    assert entry.startswith("surface.load_irap_classic(path=") and entry.endswith(".irap)")
    assert s.attr_names() == [] and s.primary_metadata is None
    b = s.bbox()
    assert (b.xmin, b.ymin, b.xmax, b.ymax) == (10.0, 20.0, 14.0, 23.0)
    g = s.geometry
    assert same_geometry(g, GridGeometry(10, 20, 2, 3, 3, 2)) and g.name is None
    with pytest.raises(TypeError):
        Surface()


def test_signatures():
    assert str(inspect.signature(Surface.set_attr)) == "(self, name, values, metadata=None)"
    assert str(inspect.signature(Surface.iso_lines)) == "(self, interval=None, levels=None, attr=None, simplify=None)"
    assert str(inspect.signature(Surface.load_irap_classic)) == "(path)"
    assert str(inspect.signature(Surface.constant)) == "(geom, value)"
    assert str(inspect.signature(Surface._view_regular_grid)) == "(self, attr=None, stride=1)"
    assert str(inspect.signature(Surface.extrapolate)) == "(self, method='nearest')"


def test_edge_is_an_empty_set_without_a_hull(tmp_path, s):
    assert len(s.edge) == 1
    line = grid(tmp_path, [[1.0, 2.0, 3.0], [math.nan] * 3])
    assert len(line.edge) == 0
    assert len(line.geometry.edge) == 0


def test_grid_files_round_trip_the_primary_layer_only(tmp_path, s):
    s.set_attr("copy", s + 1)
    out = tmp_path / "saved.irap"
    assert s.save_irap_classic(str(out)) is None
    back = Surface.load_irap_classic(str(out))
    assert back.attr_names() == [] and back.name is None
    assert rows_of(back, tmp_path)[0] == [1.0, 2.0, 3.0]
    assert math.isnan(rows_of(back, tmp_path)[1][2])
    assert back.history() == [f"surface.load_irap_classic(path={out})"]


@pytest.mark.parametrize("loader", ["load_irap_classic", "load_cps3_grid"])
def test_loader_refusals(tmp_path, loader):
    load = getattr(Surface, loader)
    with pytest.raises(TypeError, match="'path'"):
        load(tmp_path / "x")
    with pytest.raises(ValueError) as e:
        load(str(tmp_path / "missing.grd"))
    assert type(e.value) is ValueError
    assert str(e.value) == f"I/O error: No such file or directory (os error 2): '{tmp_path / 'missing.grd'}'"


def test_save_to_an_unwritable_path(tmp_path, s):
    with pytest.raises(ValueError):
        s.save_irap_classic(str(tmp_path / "no" / "such" / "dir.irap"))


def test_real_rotated_grid(tmp_path, shared_data):
    reek = Surface.load_irap_classic(str(shared_data / REEK))
    # The header says 554 columns, 451 rows, rotated 140 degrees, 20 m spacing.
    assert (reek.ncol, reek.nrow) == (554, 451)
    assert reek.rotation_deg == pytest.approx(140.000015)
    g = reek.geometry
    assert (g.xinc, g.yinc, g.xori, g.yori) == (20.0, 20.0, 468895.125, 5932889.5)
    st = reek.stats()
    assert 0 < st.count < 554 * 451  # the grid has undefined nodes
    out = tmp_path / "reek.irap"
    reek.save_irap_classic(str(out))
    back = Surface.load_irap_classic(str(out))
    assert (back - reek).stats().max == 0.0 and (back - reek).stats().count == st.count
    # Node (0, 0) is the origin; the value there sampled back is the node's value.
    x, y = g.node_xy(300, 200)
    v = reek.sample(x, y)
    assert v is None or 1000 < v < 3000


# --- lanes -----------------------------------------------------------------------


def test_set_attr_adds_and_replaces_lanes_in_place(tmp_path, s):
    s.set_attr("a", s * 2)
    s.set_attr("b", s + 1, {"kind": "continuous", "units": "m"})
    s.set_attr("a", s * 3)
    assert s.attr_names() == ["a", "b"]
    assert rows_of(s.attr["a"], tmp_path)[0] == [3.0, 6.0, 9.0]
    assert s.history()[1:] == [
        "surface.set_attr(name=a)",
        "surface.set_attr_with_metadata(name=b)",
        "surface.set_attr(name=a)",
    ]
    # Without metadata an existing lane keeps its metadata; with metadata it is replaced.
    s.set_attr("b", s + 0)
    assert s.attr_metadata("b")["units"] == "m"
    s.set_attr("b", s + 0, {"label": "B"})
    assert s.attr_metadata("b") == {"id": "b", "label": "B", "kind": "continuous", "units": None, "codes": None}


@pytest.mark.parametrize(
    "geometry",
    [
        dict(xori=10.0 + 1e-9, yori=20.0, xinc=2.0, yinc=3.0),
        dict(xori=10.0, yori=20.0, xinc=2.0, yinc=3.0, rotation=5e-324),
        dict(xori=10.0, yori=20.0, xinc=2.0, yinc=3.0000000000000004),
    ],
)
def test_set_attr_requires_the_same_lattice(tmp_path, s, geometry):
    other = grid(tmp_path, ROWS, **geometry)
    with pytest.raises(ValueError) as e:
        s.set_attr("x", other)
    assert str(e.value) == (
        "geometry mismatch: Surface::set_attr('x'): attribute surface must match origin, increments, "
        "node counts, rotation, and yflip"
    )
    assert s.attr_names() == []


@pytest.mark.parametrize(
    "name,values,metadata,error,text",
    [
        (1, "s", None, TypeError, "'name'"),
        ("a", 1.0, None, TypeError, "'values'"),
        ("a", "s", [], TypeError, "'metadata'"),
        ("", "s", None, ValueError, "parse error: attribute metadata id and label must be non-empty, trimmed strings"),
        (
            " a",
            "s",
            None,
            ValueError,
            "parse error: attribute metadata id and label must be non-empty, trimmed strings",
        ),
        ("a", "s", {"id": "other"}, ValueError, "parse error: attribute metadata id 'other' must match lane name 'a'"),
        (
            "a",
            "half",
            {"kind": "categorical"},
            ValueError,
            "parse error: categorical attribute 'a' values must be integers or NaN",
        ),
    ],
)
def test_set_attr_refusals(s, name, values, metadata, error, text):
    operand = {"s": s + 0, "half": s * 0.5}.get(values, values)
    with pytest.raises(error) as e:
        s.set_attr(name, operand, metadata)
    assert type(e.value) is error
    if error is ValueError:
        assert str(e.value) == text
    else:
        assert text in str(e.value)
    assert s.attr_names() == []


def test_set_attr_with_itself_is_a_borrow_conflict(s):
    # The receiver is held exclusively while `values` is borrowed shared.
    with pytest.raises(RuntimeError) as e:
        s.set_attr("copy", s)
    assert type(e.value) is RuntimeError and str(e.value) == "Already mutably borrowed"
    assert s.attr_names() == []


def test_attr_metadata_name_must_be_a_str(s):
    with pytest.raises(TypeError, match="'name'"):
        s.attr_metadata(1)


# --- metadata dicts --------------------------------------------------------------

CATEGORICAL = {
    "id": "facies",
    "label": "Facies",
    "kind": "categorical",
    "units": None,
    "codes": {"1": {"label": "sand", "color": "#a0b1c2"}, "-3": {"color": None, "label": "shale"}, "12": {}},
}


def test_metadata_dict_round_trip(tmp_path):
    codes = grid(tmp_path, [[1.0, -3.0], [12.0, math.nan]])
    codes.set_attr("facies", codes * 1, CATEGORICAL)
    md = codes.attr_metadata("facies")
    assert list(md) == ["id", "label", "kind", "units", "codes"]
    assert md["codes"] == {
        "1": {"label": "sand", "color": "#A0B1C2"},
        "-3": {"label": "shale", "color": None},
        "12": {"label": None, "color": None},
    }
    assert list(md["codes"]) == ["1", "-3", "12"]
    assert all(list(r) == ["label", "color"] for r in md["codes"].values())
    # What comes out goes back in unchanged.
    codes.set_attr("facies", codes * 1, md)
    assert codes.attr_metadata("facies") == md


@pytest.mark.parametrize("metadata", [{}, {"label": None}, {"id": None, "kind": None, "units": None, "codes": None}])
def test_metadata_defaults(s, metadata):
    s.set_attr("lane", s + 0, metadata)
    assert s.attr_metadata("lane") == {
        "id": "lane",
        "label": "lane",
        "kind": "continuous",
        "units": None,
        "codes": None,
    }


BAD_METADATA = [
    ({1: "x"}, TypeError, "attribute metadata keys must be strings"),
    ({"Id": "lane"}, TypeError, "unknown attribute metadata key 'Id'"),
    ({"label": 3}, TypeError, "attribute metadata label must be a string or None"),
    ({"units": b"m"}, TypeError, "attribute metadata units must be a string or None"),
    (
        {"kind": "Categorical"},
        TypeError,
        "attribute metadata kind must be 'continuous' or 'categorical', got 'Categorical'",
    ),
    (
        {"kind": " continuous"},
        TypeError,
        "attribute metadata kind must be 'continuous' or 'categorical', got ' continuous'",
    ),
    ({"kind": "categorical", "codes": []}, TypeError, "attribute metadata codes must be a dict or None"),
    ({"kind": "categorical", "codes": {1: {}}}, TypeError, "attribute metadata code keys must be strings"),
    ({"kind": "categorical", "codes": {"1": "red"}}, TypeError, "attribute metadata code records must be dicts"),
    ({"kind": "categorical", "codes": {"1": {2: None}}}, TypeError, "attribute code record keys must be strings"),
    (
        {"kind": "categorical", "codes": {"1": {"colour": "#000000"}}},
        TypeError,
        "unknown attribute code record key 'colour'",
    ),
    (
        {"kind": "categorical", "codes": {"1": {"color": 0}}},
        TypeError,
        "attribute metadata color must be a string or None",
    ),
    # Shape is checked key by key before content: the bad kind wins over the bad id.
    ({"id": "", "kind": "x"}, TypeError, "attribute metadata kind must be 'continuous' or 'categorical', got 'x'"),
    ({"label": " Lane"}, ValueError, "parse error: attribute metadata id and label must be non-empty, trimmed strings"),
    ({"units": ""}, ValueError, "parse error: attribute metadata units must be null or a non-empty, trimmed string"),
    ({"codes": {}}, ValueError, "parse error: continuous attribute metadata must use codes=null"),
    (
        {"kind": "categorical", "codes": {"01": {}}},
        ValueError,
        "parse error: attribute code key '01' must be canonical integer string '1'",
    ),
    (
        {"kind": "categorical", "codes": {"one": {}}},
        ValueError,
        "parse error: attribute code key 'one' must be a canonical integer string",
    ),
    (
        {"kind": "categorical", "codes": {"1": {"label": ""}}},
        ValueError,
        "parse error: attribute code label must be null or a non-empty, trimmed string",
    ),
    (
        {"kind": "categorical", "codes": {"1": {"color": "#abc"}}},
        ValueError,
        "parse error: attribute code color '#ABC' must be #RRGGBB or null",
    ),
]


@pytest.mark.parametrize("metadata,error,text", BAD_METADATA)
def test_metadata_refusals(s, metadata, error, text):
    with pytest.raises(error) as e:
        s.set_attr("lane", s.abs(), metadata)
    assert type(e.value) is error and str(e.value) == text
    assert s.attr_names() == []


def test_categorical_lane_accepts_integer_codes_and_empty_table(tmp_path):
    codes = grid(tmp_path, [[1.0, 2.0], [math.nan, 4.0]])
    codes.set_attr("c", codes * 1, {"kind": "categorical", "codes": {}})
    assert codes.attr_metadata("c")["codes"] == {}


# --- the accessor ----------------------------------------------------------------


def test_accessor_promotes_lanes(tmp_path, s):
    acc = s.attr
    assert type(acc).__name__ == "AttrAccessor" and acc.names() == []
    s.set_attr("b", s * 10)
    assert acc.names() == ["b"] and "b" in acc and "B" not in acc
    one, two = acc["b"], acc("b")
    assert one is not two and one.name is None and one.attr_names() == []
    assert rows_of(one, tmp_path)[0] == [10.0, 20.0, 30.0]
    assert one.history()[-1] == "surface.as_attr_surface(name=b)"
    one.set_attr("extra", one * 1)
    assert two.attr_names() == [] and s.attr_names() == ["b"]
    s.set_attr("b", s + 0)
    assert rows_of(two, tmp_path)[0] == [10.0, 20.0, 30.0]


def test_accessor_refusals(s):
    with pytest.raises(KeyError) as e:
        s.attr["missing"]
    assert e.value.args == ("no attribute layer 'missing'",)
    assert ("missing" in s.attr) is False
    with pytest.raises(TypeError, match="'name'"):
        s.attr[0]
    with pytest.raises(TypeError):
        iter(s.attr)
    with pytest.raises(TypeError):
        _revazuv.AttrAccessor()


def test_promoted_categorical_lane_carries_its_metadata(tmp_path):
    codes = grid(tmp_path, [[1.0, -3.0], [12.0, math.nan]])
    codes.set_attr("facies", codes * 1, CATEGORICAL)
    promoted = codes.attr["facies"]
    assert promoted.primary_metadata == codes.attr_metadata("facies")
    # Resampling keeps it; arithmetic does not.
    assert promoted.resample(promoted.geometry).primary_metadata == promoted.primary_metadata
    assert (promoted + 0).primary_metadata is None


# --- project views ---------------------------------------------------------------


@pytest.fixture
def project(tmp_path):
    geo = _revazuv.GeoData("m")
    path = tmp_path / "top.irap"
    from surface_grids import irap_text

    path.write_text(irap_text(ROWS, xinc=2.0, yinc=3.0))
    geo.load_surface("maps/top", str(path))
    return geo


def test_view_reads_the_project_and_detaches_on_change(tmp_path, project):
    view = project.surface("maps/top")
    assert view.name == "top" and view.geometry.name == "top geometry"
    view.set_attr("lane", view + 1)
    assert view.attr_names() == ["lane"] and view.name == "top"
    again = project.surface("maps/top")
    assert again.attr_names() == []
    project.replace_surface("maps/top", view)
    assert again.attr_names() == ["lane"]


def test_assigning_to_a_view_detaches_it(project):
    view = project.surface("maps/top")
    view.thick = view * 2
    assert view.attr_names() == ["thick"]
    assert project.surface("maps/top").attr_names() == []
    v = project.surface("maps/top")
    v += 1
    assert v.name is None and project.surface("maps/top").stats().sum == 15.0


def test_stale_view(project):
    view = project.surface("maps/top")
    project.delete_surface("maps/top")
    assert view.kind == "surface" and view.name == "top"
    acc = view.attr
    for read in (
        lambda: view.ncol,
        view.history,
        view.stats,
        lambda: view + 1,
        lambda: acc.names(),
        lambda: view._view_regular_grid(),
        lambda: view.iso_lines(interval=1.0),
    ):
        with pytest.raises(ValueError) as e:
            read()
        assert str(e.value) == "no surface 'maps/top'"
    # An argument error comes before the lookup.
    with pytest.raises(TypeError, match="unknown grid method 'bogus'"):
        view.extrapolate("bogus")


def test_failed_set_attr_on_a_view(project):
    view = project.surface("maps/top")
    with pytest.raises(ValueError, match="must match lane name"):
        view.set_attr("a", view + 0, {"id": "other"})
    project.delete_surface("maps/top")
    # Detached before the refusal: the view no longer needs the project.
    assert view.ncol == 3 and view.attr_names() == []


def test_two_views_of_one_project_combine(project):
    a, b = project.surface("maps/top"), project.surface("maps/top")
    assert (a - b).stats().max == 0.0
    assert a.volume_between(a) == 0.0


def test_project_stays_borrowed_while_a_view_resamples(project):
    view = project.surface("maps/top")
    big = GridGeometry(0, 0, 0.001, 0.001, 3000, 3000)
    errors = []
    started = threading.Event()

    def resample():
        started.set()
        view.resample(big)

    worker = threading.Thread(target=resample)
    worker.start()
    started.wait()
    while worker.is_alive():
        try:
            project.rename_surface("maps/top", "maps/top")  # takes the project exclusively
        except RuntimeError as e:
            errors.append(str(e))
    worker.join()
    assert "Already borrowed" in errors
