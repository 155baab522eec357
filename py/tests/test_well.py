"""Well, Interval and LogView handles: resolution on every call, the multi-bore guard,
tops, contacts, logs, positions, top edits and the attribute fallbacks.

The wells are loaded from files written into a temporary folder (well_fixtures).
"""

import inspect
import math

import pytest

from revazuv import _revazuv
import well_fixtures as wf
from well_fixtures import is_borrow_error, while_borrowed

VERTICAL = wf.VERTICAL
GR_MD = [900.0, 950.0, 1000.0, 1050.0, 1100.0]
GR_VALUES = [10.0, 20.0, 30.0, 40.0, 50.0]


def one_well(tmp_path, well_id, tops=(), **files):
    """A project with one well loaded from `files` (see well_fixtures.write_well) and
    `tops` on its main bore."""
    geo = _revazuv.GeoData(unit="m")
    wf.load_well(geo, tmp_path / "one" / "well", well_id, **files)
    if tops:
        wf.load_tops(geo, tmp_path / "one" / "tops.txt", tops={(well_id, ""): list(tops)})
    return geo


@pytest.fixture
def project(tmp_path):
    geo = _revazuv.GeoData(unit="m")
    wf.load_well(
        geo,
        tmp_path / "W-1",
        "W-1",
        head=(100.0, 200.0),
        kb=25.0,
        paths={"": VERTICAL},
        logs={"": {"GR": (GR_MD, GR_VALUES, "API")}},
    )
    wf.load_tops(
        geo,
        tmp_path / "tops.txt",
        tops={("W-1", ""): [("Upper Sand", 950.0), ("Lower Sand", 1050.0)]},
        contacts={("W-1", ""): [("OWC", 1020.0)]},
    )
    return geo


@pytest.fixture
def well(project):
    return project.well("W-1")


@pytest.fixture
def multibore(tmp_path):
    """Main bore without a trajectory, sidetracks A and B with one each."""
    geo = _revazuv.GeoData(unit="m")
    wf.load_well(geo, tmp_path / "M", "M", paths={"A": VERTICAL, "B": VERTICAL})
    tops = {("M", label): [(f"Top{label}", top)] for label, top in [("A", 1100.0), ("B", 1200.0)]}
    tops[("M", "")] = [("MainTop", 500.0)]
    wf.load_tops(geo, tmp_path / "tops.txt", tops=tops)
    return geo


# --- the handle ----------------------------------------------------------------------


def test_well_cannot_be_constructed():
    with pytest.raises(TypeError):
        _revazuv.Well()


def test_single_bore_well_fields(well):
    assert well.id == "W-1"
    assert well.head == (100.0, 200.0) and isinstance(well.head, tuple)
    assert well.kb == 25.0
    assert well.crs is None
    assert well.is_multibore is False
    assert well.default_bore is None
    assert well.bores() == [""]
    [st] = well.sidetracks()
    assert isinstance(st, _revazuv.Sidetrack) and st.label == ""


def test_crs_is_reported(tmp_path):
    p = one_well(tmp_path, "C", crs="EPSG:23031")
    assert p.well("C").crs == "EPSG:23031"


def test_deleted_well_keeps_id_and_repr_only(project, well):
    project.delete_well("W-1")
    assert well.id == "W-1"
    assert repr(well) == 'Well(id="W-1")'
    for read in [lambda: well.kb, lambda: well.bores(), lambda: well.tops(), lambda: well.brent]:
        with pytest.raises(ValueError, match=r"^no well 'W-1'$"):
            read()
    with pytest.raises(AttributeError) as info:
        well._anything
    assert info.value.args == ("_anything",)


def test_renamed_well_is_not_followed(project, well):
    project.rename_well("W-1", "W-2")
    with pytest.raises(ValueError, match=r"^no well 'W-1'$"):
        well.tops()
    assert project.well("W-2").kb == 25.0


def test_repr_quotes_the_id(tmp_path):
    p = _revazuv.GeoData(unit="m")
    p.load_well('a"b\\c\td', files=str(wf.write_well(tmp_path / "empty", "E")))
    assert repr(p.well('a"b\\c\td')) == r'Well(id="a\"b\\c\td")'


def test_sidetrack_lookup(multibore):
    w = multibore.well("M")
    assert w.sidetrack("missing") is None
    assert w.sidetrack("A").label == "A"
    assert w.bores() == ["", "A", "B"]
    assert [s.label for s in w.sidetracks()] == ["", "A", "B"]
    with pytest.raises(TypeError, match="label"):
        w.sidetrack(1)


MULTI_MESSAGE = (
    "well 'M' has 3 bores ('', 'A', 'B') \u2014 a top-level accessor can't pick one; "
    "use .sidetrack(name) for a specific bore or .set_default_bore(name)"
)


@pytest.mark.parametrize(
    "call",
    [
        lambda w: w.log("GR"),
        lambda w: w.top("TopA"),
        lambda w: w.tops(),
        lambda w: w.contacts(),
        lambda w: w.contact("OWC"),
        lambda w: w.xyz(1000),
        lambda w: w.tvd(1000),
        lambda w: w.md_at_tvd(100),
        lambda w: w.add_top("X", 1000),
        lambda w: w.replace_top("TopA", 1000),
        lambda w: w.remove_top("TopA"),
    ],
)
def test_multibore_guard(multibore, call):
    w = multibore.well("M")
    assert w.is_multibore is True
    with pytest.raises(ValueError) as info:
        call(w)
    assert str(info.value) == MULTI_MESSAGE
    assert multibore.well("M").sidetrack("A").tops() == [("TopA", 1100.0)]


def test_default_bore_lifts_the_guard(multibore):
    w = multibore.well("M")
    w.set_default_bore("A")
    assert w.default_bore == "A"
    assert w.tops() == [("TopA", 1100.0)]
    # Every handle on the well sees the selection.
    assert multibore.well("M").tvd(1000) == 1000.0
    w.set_default_bore("")
    assert w.default_bore == "" and w.tops() == [("MainTop", 500.0)]


def test_guard_counts_the_bores_that_bores_lists(tmp_path):
    p = one_well(tmp_path, "W", paths={"": VERTICAL, "B": VERTICAL})
    with pytest.raises(ValueError) as info:
        p.well("W").tops()
    assert p.well("W").bores() == ["", "B"]
    assert str(info.value).startswith("well 'W' has 2 bores ('', 'B') \u2014 ")


def test_set_default_bore_is_case_sensitive(multibore):
    w = multibore.well("M")
    with pytest.raises(ValueError) as info:
        w.set_default_bore("a")
    assert str(info.value) == "not found: well 'M' has no bore 'a' (bores: A, B)"
    assert w.default_bore is None
    with pytest.raises(TypeError, match="label"):
        w.set_default_bore(None)


def test_attribute_fallback_ignores_the_guard(multibore):
    w = multibore.well("M")
    assert w.MainTop.name == "MainTop"  # main bore by the core rule
    with pytest.raises(AttributeError) as info:
        w.TopA
    assert str(info.value) == "'Well' object has no attribute or top 'TopA'"


# --- tops, contacts, logs, positions -------------------------------------------------


def test_tops_contacts_and_lookups(well):
    assert well.tops() == [("Upper Sand", 950.0), ("Lower Sand", 1050.0)]
    assert well.contacts() == [("OWC", 1020.0)]
    assert well.contact("owc") == ("OWC", 1020.0)
    assert well.contact("GOC") is None
    assert well.top("missing") is None
    assert well.log("missing") is None
    iv = well.top("upper sand")
    assert isinstance(iv, _revazuv.Interval) and iv.name == "Upper Sand"
    view = well.log("gr")
    assert isinstance(view, _revazuv.LogView) and repr(view) == 'LogView(mnemonic="gr", n=5)'


def test_empty_bore_reads(tmp_path):
    p = one_well(tmp_path, "E")
    w = p.well("E")
    assert w.tops() == [] and w.contacts() == []
    assert w.xyz(10) is None and w.tvd(10) is None and w.md_at_tvd(10) is None


def test_positions(well):
    assert well.tvd(1000) == 975.0
    assert well.xyz(1000) == (100.0, 200.0, -975.0)
    assert well.md_at_tvd(975) == 1000.0
    assert well.tvd(2000) == 1975.0 and well.tvd(0) == -25.0
    for md in [2000.5, -1.0, math.nan]:
        assert well.tvd(md) is None and well.xyz(md) is None
    with pytest.raises(TypeError, match="md"):
        well.tvd("1000")


def test_attribute_access_to_tops(tmp_path, well):
    p = one_well(tmp_path, "A", tops=[("Brent", 10.0), ("tops", 20.0)])
    w = p.well("A")
    assert w.brent.name == "Brent" and w.BRENT.top_md == 10.0
    assert callable(w.tops)  # a member wins over a top of the same name
    with pytest.raises(AttributeError) as info:
        w.label
    assert str(info.value) == "'Well' object has no attribute or top 'label'"


# --- top edits -----------------------------------------------------------------------


def test_add_replace_remove_top(well):
    well.add_top("Base", 1500)
    assert well.tops()[-1] == ("Base", 1500.0)
    iv = well.top("base")
    well.replace_top("BASE", 1600.5)
    assert iv.top_md == 1600.5
    well.remove_top("base")
    with pytest.raises(ValueError, match=r"^top 'base' no longer present$"):
        iv.top_md
    well.add_top("base", 1700.0)
    assert iv.name == "base" and iv.top_md == 1700.0


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda w: w.add_top("  ", 1000), "parse error: top name cannot be empty"),
        (lambda w: w.add_top("X", math.nan), "out of range: top measured depth must be finite"),
        (lambda w: w.add_top("X", 5000), "out of range: top MD 5000 outside active trajectory range 0..2000"),
        (lambda w: w.add_top("upper sand", 1000), "parse error: top 'upper sand' already exists on bore ''"),
        (lambda w: w.replace_top("Nope", 1000), "not found: top 'Nope' on bore ''"),
        (lambda w: w.remove_top("Nope"), "not found: top 'Nope' on bore ''"),
    ],
)
def test_top_edit_refusals_leave_the_tops(well, call, message):
    before = well.tops()
    with pytest.raises(ValueError) as info:
        call(well)
    assert str(info.value) == message
    assert well.tops() == before


def test_duplicated_tops_are_refused(tmp_path):
    p = one_well(tmp_path, "D", tops=[("Dup", 10.0), ("DUP", 20.0)])
    w = p.well("D")
    with pytest.raises(ValueError) as info:
        w.replace_top("dup", 15)
    assert str(info.value) == (
        "parse error: top 'dup' is duplicated on bore ''; remove the legacy duplicates explicitly"
    )
    with pytest.raises(ValueError) as info:
        w.remove_top("dup")
    assert str(info.value) == "parse error: top 'dup' is duplicated on bore ''; cannot choose one to remove"


def test_top_value_kinds(well):
    with pytest.raises(TypeError) as info:
        well.add_top("X", "1500")
    assert str(info.value) == "top depth must be a finite MD number or SurfaceIntersection"
    with pytest.raises(TypeError, match="name"):
        well.add_top(5, 1500)

    class Depth:
        def __float__(self):
            return 1234.5

    well.add_top("F", Depth())
    well.add_top("B", True)  # a bool converts like float(True)
    assert ("F", 1234.5) in well.tops() and ("B", 1.0) in well.tops()


# --- borrows -------------------------------------------------------------------------


def test_project_borrow_clashes(project, well):
    raised = while_borrowed(project, lambda: well.kb, exclusive=True).raised
    assert is_borrow_error(raised) and str(raised) == "Already mutably borrowed"
    assert while_borrowed(project, lambda: well.kb, exclusive=False).result == 25.0  # shared borrows nest
    raised = while_borrowed(project, lambda: well.add_top("X", 1000), exclusive=False).raised
    assert is_borrow_error(raised) and str(raised) == "Already borrowed"
    assert "X" not in [t[0] for t in well.tops()]
    well.add_top("X", 1000)


# --- Interval ------------------------------------------------------------------------


def test_interval_members(well):
    iv = well.top("Upper Sand")
    assert (iv.name, iv.top_md, iv.base_md, iv.thickness_md()) == ("Upper Sand", 950.0, 1050.0, 100.0)
    assert repr(iv) == 'Interval(name="Upper Sand", top_md=950, base_md=1050)'
    last = well.top("lower sand")
    assert last.base_md == 2000.0  # the last trajectory node
    for name in ["name", "top_md", "base_md"]:
        assert isinstance(inspect.getattr_static(_revazuv.Interval, name), property)


def test_interval_without_trajectory_closes_at_nan(tmp_path):
    p = one_well(tmp_path, "N", tops=[("Only", 12.5)])
    iv = p.well("N").top("only")
    assert math.isnan(iv.base_md) and math.isnan(iv.thickness_md())
    assert repr(iv) == 'Interval(name="Only", top_md=12.5, base_md=NaN)'


def test_interval_curves_as_attributes(well):
    iv = well.top("Upper Sand")
    s = iv.gr
    assert isinstance(s, _revazuv.Stats)
    assert (s.count, s.mean) == (2, 25.0)  # 950 and 1000; 1050 is the base
    assert iv.GR.mean == s.mean
    with pytest.raises(AttributeError) as info:
        iv.RHOB
    assert str(info.value) == "'Interval' object has no attribute or log 'RHOB'"


def test_interval_log_clip(well):
    view = well.top("upper sand").log("Gr")
    assert view.md() == [950.0, 1000.0]
    assert view.history() == ["log.new", "log.clip(top_md=950, base_md=1050)"]
    assert well.top("upper sand").log("RHOB") is None


def test_stale_interval(project, well):
    iv = well.top("upper sand")
    well.remove_top("Upper Sand")
    for read in [
        lambda: iv.name,
        lambda: iv.base_md,
        lambda: iv.thickness_md(),
        lambda: iv.log("GR"),
        lambda: repr(iv),
        lambda: iv.GR,
    ]:
        with pytest.raises(ValueError, match=r"^top 'upper sand' no longer present$"):
            read()
    with pytest.raises(AttributeError) as info:
        iv._private
    assert info.value.args == ("_private",)
    project.delete_well("W-1")
    with pytest.raises(ValueError, match=r"^no well 'W-1'$"):
        iv.top_md


def test_interval_follows_the_default_bore(multibore):
    w = multibore.well("M")
    w.set_default_bore("A")
    w.sidetrack("B").add_top("Shared", 1500.0)
    w.sidetrack("A").add_top("Shared", 1400.0)
    iv = w.top("Shared")
    assert iv.top_md == 1400.0
    w.set_default_bore("B")
    assert iv.top_md == 1500.0


# --- LogView -------------------------------------------------------------------------


def test_log_view_reads(well):
    v = well.log("GR")
    assert len(v) == 5
    assert v.values() == GR_VALUES and v.md() == GR_MD
    assert v.values_md() == (GR_VALUES, GR_MD)
    assert v.history() == ["log.new"]
    s = v.stats()
    assert (s.count, s.mean, s.min, s.max) == (5, 30.0, 10.0, 50.0)
    assert v.geomean() == pytest.approx(math.exp(sum(map(math.log, GR_VALUES)) / 5))


def test_log_view_at_md(well):
    v = well.log("GR")
    assert v.at_md(900) == 10.0 and v.at_md(1100) == 50.0
    assert v.at_md(925) == 15.0
    for md in [899.9, 1100.1, math.nan]:
        assert v.at_md(md) is None
    assert v.at_md_many((900, 925.0, 2000)) == [10.0, 15.0, None]
    assert v.at_md_many([]) == []
    with pytest.raises(TypeError, match="depths"):
        v.at_md_many("1500")
    with pytest.raises(TypeError, match="depths"):
        v.at_md_many([1.0, "x"])
    with pytest.raises(TypeError, match="md"):
        v.at_md(None)


def test_log_view_nan_neighbour_and_single_sample(tmp_path):
    p = one_well(tmp_path, "L", logs={"": {"A": ([1.0, 2.0], [math.nan, 4.0]), "ONE": ([5.0], [7.0])}})
    w = p.well("L")
    assert math.isnan(w.log("a").at_md(1.5))
    assert w.log("one").at_md(5.0) == 7.0
    assert w.log("one").at_md(5.5) is None


def test_empty_clip(tmp_path):
    p = one_well(tmp_path, "E", logs={"": {"GR": ([1.0, 2.0], [3.0, 4.0])}}, tops=[("Deep", 100.0), ("Deeper", 200.0)])
    v = p.well("E").top("deep").log("GR")
    assert len(v) == 0 and repr(v) == 'LogView(mnemonic="GR", n=0)'
    assert v.values() == [] and v.md() == [] and v.values_md() == ([], [])
    assert math.isnan(v.geomean()) and v.stats().count == 0 and v.at_md(150) is None


def test_stale_log_view(project, well):
    v = well.top("upper sand").log("gr")
    well.remove_top("Upper Sand")
    with pytest.raises(ValueError, match=r"^log 'gr' no longer present$"):
        v.at_md_many([])
    with pytest.raises(ValueError, match=r"^log 'gr' no longer present$"):
        repr(v)
    well.add_top("upper sand", 950)
    assert len(v) == 2  # resolves again
    project.delete_well("W-1")
    with pytest.raises(ValueError, match=r"^no well 'W-1'$"):
        len(v)


def test_log_view_bore_binding(multibore):
    w = multibore.well("M")
    w.sidetrack("A").assign_log("GR", [1.0], [1.0])
    w.sidetrack("B").assign_log("GR", [1.0, 2.0], [2.0, 2.0])
    w.set_default_bore("A")
    follows = w.log("GR")
    pinned = w.sidetrack("A").log("gr")
    assert repr(pinned) == 'LogView(mnemonic="gr", n=1)'
    w.set_default_bore("B")
    assert len(follows) == 2 and len(pinned) == 1


# --- signatures ----------------------------------------------------------------------

SIGNATURES = [
    ("Well", "set_default_bore", "(label)"),
    ("Well", "bores", "()"),
    ("Well", "sidetrack", "(label)"),
    ("Well", "log", "(mnemonic)"),
    ("Well", "xyz", "(md)"),
    ("Well", "md_at_tvd", "(tvd)"),
    ("Well", "add_top", "(name, md_or_hit)"),
    ("Well", "intersections", "(surface, tolerance=0.001)"),
    (
        "Well",
        "zone_table",
        "(curve, stats=None, zones=None, include_empty=False, pivot=False, aggregate=False, "
        "weighted=True, decimals=None, cut=None, phi='PHIE', sw='SW', vsh=None)",
    ),
    (
        "Well",
        "view",
        "(spec=None, settings=None, curves=None, tops=None, flatten_default=None, phie_cutoff=None, "
        "flags=None, serve=None, save=None, *, template=None)",
    ),
    ("Interval", "thickness_md", "()"),
    ("Interval", "log", "(mnemonic)"),
    ("LogView", "at_md_many", "(depths)"),
    ("LogView", "values_md", "()"),
]


def with_self(sig):
    """The class-level signature of a method whose instance signature is `sig`."""
    return "(self)" if sig == "()" else "(self, " + sig[1:]


@pytest.mark.parametrize("cls,name,sig", SIGNATURES)
def test_signatures(cls, name, sig):
    # On the class the receiver shows as self; on an instance it is bound away.
    assert str(inspect.signature(getattr(getattr(_revazuv, cls), name))) == with_self(sig)


# --- a real LAS file -----------------------------------------------------------------


def test_real_las_well_through_the_handles(shared_data):
    path = shared_data / "las" / "6038187_v1.2_short.las"
    lines = path.read_text(encoding="latin-1").splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("~A")) + 1
    rows = [line.split() for line in lines[start:] if line.strip()]
    header = lines[start - 1].split()
    gamn = header.index("GAMN") - 1  # "~A" takes a column of the header line

    p = _revazuv.GeoData(unit="m")
    p.load_well("S", files=str(path))
    w = p.well("S")
    name = _revazuv.canonical_mnemonic("GAMN")
    assert name in w.sidetrack("").mnemonics()
    v = w.log(name)
    assert len(v) == len(rows)
    assert v.md() == [float(r[0]) for r in rows]
    assert v.values()[:3] == [float(r[gamn]) for r in rows[:3]]
    assert v.at_md(float(rows[1][0])) == float(rows[1][gamn])
    s = w.sidetrack("").log_stats(name.lower())
    assert s.count == sum(1 for r in rows if float(r[gamn]) != -99999)
    assert w.xyz(20.0) is None  # a log file alone positions nothing
