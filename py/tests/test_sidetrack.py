"""Sidetrack handles: exact-label resolution, read accessors, log assignment,
statistics, net pay, top edits and bore intersections."""

import inspect
import math

import pytest

from revazuv import _revazuv
import well_fixtures as wf
from well_fixtures import is_borrow_error, while_borrowed

VERTICAL = wf.VERTICAL
HEAD, KB = (10.0, 20.0), 30.0


def load_project(tmp_path, extra_logs=None):
    """Well W: main bore with tops only; bore B with a trajectory, curves and picks.

    Path files name the bores; a lone path file would be the main bore, so a second
    sidetrack Z with a path keeps the main bore without one."""
    geo = _revazuv.GeoData(unit="m")
    md = [1000.0, 1010.0, 1020.0, 1030.0, 1040.0, 1050.0]
    logs = {
        "GR": (md, [10.0, 20.0, 30.0, 40.0, 50.0, 60.0]),
        "PHIE": (md, [0.05, 0.10, 0.20, 0.20, 0.09, 0.30]),
        "SW": (md, [0.20, 0.30, 0.45, 0.60, 0.30, 0.10]),
        "VSH": (md, [0.0, 0.6, 0.1, 0.1, 0.1, 0.1]),
        **(extra_logs or {}),
    }
    wf.load_well(geo, tmp_path / "W", "W", head=HEAD, kb=KB, paths={"B": VERTICAL, "Z": VERTICAL}, logs={"B": logs})
    wf.load_tops(
        geo,
        tmp_path / "tops.txt",
        tops={("W", ""): [("MainTop", 100.0)], ("W", "B"): [("Alpha", 1000.0), ("Beta", 1030.0)]},
        contacts={("W", "B"): [("OWC", 1025.0), ("GOC", 1005.0)]},
    )
    return geo


def remove_bore(geo, tmp_path, label):
    wf.remove_bore(geo, tmp_path / "W", "W", label, head=HEAD, kb=KB)


@pytest.fixture
def project(tmp_path):
    return load_project(tmp_path)


@pytest.fixture
def bore(project):
    return project.well("W").sidetrack("B")


def test_sidetrack_cannot_be_constructed():
    with pytest.raises(TypeError):
        _revazuv.Sidetrack()


def test_label_and_repr(project, bore):
    assert bore.label == "B" and repr(bore) == 'Sidetrack(label="B")'
    main = project.well("W").sidetrack("")
    assert repr(main) == 'Sidetrack(label="")'
    project.delete_well("W")
    assert bore.label == "B" and repr(bore) == 'Sidetrack(label="B")'
    with pytest.raises(ValueError, match=r"^no well 'W'$"):
        bore.tops()


def test_reads(bore):
    assert bore.mnemonics() == ["GR", "PHIE", "SW", "VSH"]
    assert bore.tops() == [("Alpha", 1000.0), ("Beta", 1030.0)]
    assert bore.zones() == [("Alpha", 1000.0, 1030.0), ("Beta", 1030.0, 2000.0)]
    assert bore.contacts() == [("OWC", 1025.0), ("GOC", 1005.0)]
    assert bore.contact("owc") == ("OWC", 1025.0) and bore.contact("x") is None
    assert bore.md_range() == (0.0, 2000.0)
    assert bore.tvd(1000) == 970.0 and bore.xyz(1000) == (10.0, 20.0, -970.0)
    assert bore.tvd(0) == -30.0 and bore.tvd(2000) == 1970.0
    for md in [-0.5, 2000.5, math.nan]:
        assert bore.tvd(md) is None and bore.xyz(md) is None
    with pytest.raises(TypeError, match="name"):
        bore.contact(1)


def test_zones_follow_strat_order(tmp_path, project, bore):
    # A tops file of another well, with Beta over Alpha, sets the project's order.
    wf.load_tops(project, tmp_path / "order.txt", tops={("X", ""): [("Beta", 10.0), ("Alpha", 20.0)]})
    assert [z[0] for z in bore.zones()] == ["Beta", "Alpha"]


def test_bore_without_trajectory(project):
    main = project.well("W").sidetrack("")
    assert main.md_range() is None
    assert main.tvd(100) is None and main.xyz(100) is None
    [(name, top, base)] = main.zones()
    assert (name, top) == ("MainTop", 100.0) and math.isnan(base)


def test_removed_bore(tmp_path, project, bore):
    remove_bore(project, tmp_path, "B")
    for read in [bore.tops, bore.mnemonics, lambda: bore.log("GR"), lambda: bore.log_stats("GR")]:
        with pytest.raises(ValueError, match=r"^no bore 'B'$"):
            read()


def test_sidetrack_ignores_the_default_bore(project, bore):
    well = project.well("W")
    well.set_default_bore("")
    assert bore.tops() == [("Alpha", 1000.0), ("Beta", 1030.0)]
    assert well.tops() == [("MainTop", 100.0)]


# --- logs ------------------------------------------------------------------------------


def test_assign_log(bore):
    bore.assign_log("CALC", [1.0, 2.0], (3.0, 4), unit="v/v")
    assert bore.mnemonics()[-1] == "CALC"
    v = bore.log("calc")
    assert v.values() == [3.0, 4.0]
    assert v.history() == ["log.new", "sidetrack.assign_log(name=CALC)"]
    with pytest.raises(ValueError) as info:
        bore.assign_log("gr", [1.0], [1.0])
    assert str(info.value) == "log 'gr' already exists on this bore"


def test_assign_log_overwrite(tmp_path):
    # A second file's "gr" is loaded as "gr:2" (names are unique per bore, case ignored).
    project = load_project(tmp_path, extra_logs={"gr": ([1.0], [1.0])})
    bore = project.well("W").sidetrack("B")
    assert bore.mnemonics() == ["GR", "PHIE", "SW", "VSH", "gr:2"]
    bore.assign_log("Gr", [5.0, 6.0], [7.0, 8.0], overwrite=True)
    assert bore.mnemonics() == ["PHIE", "SW", "VSH", "gr:2", "Gr"]
    assert bore.log("GR").values() == [7.0, 8.0]
    with pytest.raises(ValueError) as info:
        bore.assign_log("gr", [1.0, 2.0], [1.0, 2.0, 3.0], overwrite=True)
    assert str(info.value) == "parse error: log 'gr': md len 2 != values len 3"
    assert bore.mnemonics() == ["PHIE", "SW", "VSH", "gr:2", "Gr"]


def test_assigned_log_is_held_in_ascending_depth_whatever_order_it_comes_in(project):
    # Alpha runs from 1000 to 1030, Beta from 1030 on.
    md, values = [1000.0, 1010.0, 1030.0, 1040.0], [1.0, 2.0, 5.0, 7.0]
    bore = project.well("W").sidetrack("B")
    bore.assign_log("DOWN", md, values)
    bore.assign_log("UP", md[::-1], values[::-1])
    shuffled = [2, 0, 3, 1]
    bore.assign_log("MIXED", [md[k] for k in shuffled], [values[k] for k in shuffled])
    probes = [999.0, 1000.0, 1005.0, 1020.0, 1030.0, 1035.0, 1040.0, 1041.0]
    down = [bore.log("DOWN").at_md(d) for d in probes]
    assert down == [None, 1.0, 1.5, 3.5, 5.0, 6.0, 7.0, None]
    for name in ("UP", "MIXED"):
        assert bore.log(name).md() == md and bore.log(name).values() == values
        assert [bore.log(name).at_md(d) for d in probes] == down
        assert [(z, s.count, s.mean) for z, s in bore.zone_stats(name)] == [
            (z, s.count, s.mean) for z, s in bore.zone_stats("DOWN")
        ]
    assert [(z, s.count) for z, s in bore.zone_stats("UP")] == [("Alpha", 2), ("Beta", 2)]
    # Equal depths keep the order they came in.
    bore.assign_log("TIES", [1010.0, 1000.0, 1010.0], [1.0, 2.0, 3.0])
    assert bore.log("TIES").values() == [2.0, 1.0, 3.0]
    # A sample without a depth cannot be placed: the caller's error, nothing stored.
    with pytest.raises(ValueError, match=r"^md holds NaN at position 1: every sample needs a depth$"):
        bore.assign_log("NAN", [1000.0, math.nan], [1.0, 2.0])
    assert bore.log("NAN") is None


@pytest.mark.parametrize(
    "kwargs,argument",
    [
        (dict(mnemonic=1, md=[], values=[]), "mnemonic"),
        (dict(mnemonic="X", md="12", values=[]), "md"),
        (dict(mnemonic="X", md=[], values=[None]), "values"),
        (dict(mnemonic="X", md=[], values=[], unit=None), "unit"),
        (dict(mnemonic="X", md=[], values=[], overwrite=1), "overwrite"),
    ],
)
def test_assign_log_argument_errors(bore, kwargs, argument):
    with pytest.raises(TypeError, match=argument):
        bore.assign_log(**kwargs)
    assert "X" not in bore.mnemonics()


def test_assign_log_recreates_a_removed_bore(tmp_path, project, bore):
    remove_bore(project, tmp_path, "B")
    bore.assign_log("NEW", [1.0], [2.0])
    assert project.well("W").bores() == ["", "B"]
    assert bore.mnemonics() == ["NEW"]


def test_log_stats_and_zone_stats(bore):
    s = bore.log_stats("gr")
    assert (s.count, s.mean) == (6, 35.0)
    assert bore.log_stats("RHOB") is None
    rows = bore.zone_stats("GR")
    assert [(name, st.count, st.mean) for name, st in rows] == [("Alpha", 3, 20.0), ("Beta", 3, 50.0)]
    assert bore.zone_stats("gr", zone="beta").mean == 50.0
    assert bore.zone_stats("GR", zone="Gamma") is None
    assert bore.zone_stats("RHOB") == [] and bore.zone_stats("RHOB", zone="Alpha") is None


def test_net_zone_stats(bore):
    # Default cutoffs 0.08 / 0.5 / 0.5 with no shale curve: 1010, 1020 net in Alpha;
    # 1040, 1050 net in Beta (1030 fails sw).
    rows = bore.net_zone_stats("GR")
    assert [(n, s.count, s.mean) for n, s in rows] == [("Alpha", 2, 25.0), ("Beta", 2, 55.0)]
    # Shale curve given: 1010 fails vsh 0.6 > 0.5.
    rows = bore.net_zone_stats("GR", vsh="VSH")
    assert [(n, s.count) for n, s in rows] == [("Alpha", 1), ("Beta", 2)]
    # NetSettings as base, one override: phi_min 0.1 from cut, sw_max 0.4 given.
    cut = _revazuv.NetSettings(phi_min=0.1, sw_max=0.9, vsh_max=0.05)
    rows = bore.net_zone_stats("GR", vsh="VSH", cut=cut, sw_max=0.4)
    assert [(n, s.count) for n, s in rows] == [("Alpha", 0), ("Beta", 0)]
    rows = bore.net_zone_stats("GR", cut=cut, sw_max=0.4)
    assert [(n, s.count) for n, s in rows] == [("Alpha", 1), ("Beta", 1)]
    geo = bore.net_zone_stats("GR", geomean=True)
    assert geo[0][0] == "Alpha" and geo[0][1] == pytest.approx(math.sqrt(20.0 * 30.0))


def test_net_zone_stats_without_porosity(bore):
    rows = bore.net_zone_stats("GR", phi="NOPE")
    assert [(n, s.count) for n, s in rows] == [("Alpha", 0), ("Beta", 0)]
    assert all(math.isnan(g) for _, g in bore.net_zone_stats("GR", phi="NOPE", geomean=True))


@pytest.mark.parametrize(
    "kwargs,argument",
    [
        (dict(value="GR", cut="x"), "cut"),
        (dict(value="GR", phi=None), "phi"),
        (dict(value="GR", phi_min="0.1"), "phi_min"),
        (dict(value="GR", geomean=None), "geomean"),
    ],
)
def test_net_zone_stats_argument_errors(bore, kwargs, argument):
    with pytest.raises(TypeError, match=argument):
        bore.net_zone_stats(**kwargs)


# --- log view, top edits ---------------------------------------------------------------


def test_log_view_of_the_bore(bore):
    v = bore.log("gr")
    assert repr(v) == 'LogView(mnemonic="gr", n=6)'
    assert bore.log("RHOB") is None


def test_top_edits(bore):
    bore.add_top("Gamma", 1500)
    bore.replace_top("GAMMA", 1600.0)
    assert [t[1] for t in bore.tops() if t[0].lower() == "gamma"] == [1600.0]
    bore.remove_top("GAMMA")
    assert [t[0] for t in bore.tops()] == ["Alpha", "Beta"]
    with pytest.raises(ValueError) as info:
        bore.add_top("X", 2500)
    assert str(info.value) == "out of range: top MD 2500 outside active trajectory range 0..2000"
    with pytest.raises(ValueError) as info:
        bore.remove_top("Nope")
    assert str(info.value) == "not found: top 'Nope' on bore 'B'"
    with pytest.raises(TypeError) as info:
        bore.add_top("X", [1000])
    assert str(info.value) == "top depth must be a finite MD number or SurfaceIntersection"


def test_top_edit_on_a_removed_bore_recreates_it(tmp_path, project, bore):
    remove_bore(project, tmp_path, "B")
    bore.add_top("Fresh", 5000)  # a new bore has no trajectory, so no range check
    assert project.well("W").bores() == ["", "B"]
    assert bore.tops() == [("Fresh", 5000.0)] and bore.md_range() is None


def test_top_edit_borrow_clash(project, bore):
    raised = while_borrowed(project, lambda: bore.add_top("X", 1000), exclusive=False).raised
    assert is_borrow_error(raised) and str(raised) == "Already borrowed"
    assert bore.tops() == [("Alpha", 1000.0), ("Beta", 1030.0)]


def test_intersections_refuse_a_non_surface(bore):
    with pytest.raises(TypeError) as info:
        bore.intersections("surface.irap")
    assert str(info.value) == "surface must be Surface, StructuredMeshSurface, or TriSurface"


SIGNATURES = [
    ("mnemonics", "()"),
    ("contact", "(name)"),
    ("tvd", "(md)"),
    ("assign_log", "(mnemonic, md, values, unit='', overwrite=False)"),
    ("log_stats", "(mnemonic)"),
    ("zone_stats", "(mnemonic, zone=None)"),
    (
        "net_zone_stats",
        "(value, phi='PHIE', sw='SW', vsh=None, cut=None, phi_min=None, sw_max=None, vsh_max=None, geomean=False)",
    ),
    ("_view_raw", "(curves=None)"),
    ("log", "(mnemonic)"),
    ("add_top", "(name, md_or_hit)"),
    ("remove_top", "(name)"),
    ("intersections", "(surface, tolerance=0.001)"),
    ("intersection", "(surface, tolerance=0.001)"),
]


def with_self(sig):
    """The class-level signature of a method whose instance signature is `sig`."""
    return "(self)" if sig == "()" else "(self, " + sig[1:]


@pytest.mark.parametrize("name,sig", SIGNATURES)
def test_signatures(name, sig):
    # On the class the receiver shows as self; on an instance it is bound away.
    assert str(inspect.signature(getattr(_revazuv.Sidetrack, name))) == with_self(sig)
