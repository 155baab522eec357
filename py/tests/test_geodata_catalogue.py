"""GeoData: element catalogue (lookups, listings, loaders, wells, tops, hints, renames,
deletions and replace_surface)."""

import json
import pathlib
import struct
import warnings

import pytest
import wellx_fixtures as fx

from revazuv._revazuv import GeoData, IngestSpec


def manifest(project, tmp_path):
    """The manifest the project saves: the container header's "app" value."""
    path = tmp_path / "manifest-probe.oproj"
    project.save(str(path))
    raw = path.read_bytes()
    (length,) = struct.unpack_from("<I", raw, 8)
    return json.loads(raw[12 : 12 + length])["app"]


def write_wellpath(path, rows, head=(100.0, 200.0), kb=10.0):
    lines = [
        f"# WELL HEAD X: {head[0]}",
        f"# WELL HEAD Y: {head[1]}",
        f"# KB DATUM: {kb}",
        "MD X Y Z TVD DX DY DLS INCL VS AZIM",
    ]
    for md, tvd in rows:
        lines.append(f"{md} {head[0]} {head[1]} {kb - tvd} {tvd} 0 0 0 0 0 0")
    path.write_text("\n".join(lines) + "\n")


def write_las(path, well, mnemonic="GR_X", depths=(1000.0, 1001.0, 1002.0)):
    fx.write_las(path, well, depths, {mnemonic: ("API", [50 + k for k in range(len(depths))])})


def write_petrel_tops(path, picks):
    text = (
        "# Petrel well tops\nVERSION 2\nBEGIN HEADER\nX\nY\nZ\nTWT\nTWT auto\nZ auto\nMD\nZone\n"
        "Type\nSurface\nWell\nEND HEADER\n"
    )
    for well, name, md in picks:
        text += f'456000 6780000 -1500 0 0 0 {md} 0 Horizon "{name}" "{well}"\n'
    path.write_text(text)


def well_dir(tmp_path, name, with_path=True, mnemonic="GR_X"):
    d = tmp_path / name
    d.mkdir()
    if with_path:
        write_wellpath(d / f"{name}.wellpath", [(0.0, 0.0), (2000.0, 2000.0)])
    write_las(d / f"{name}.las", name, mnemonic)
    return str(d)


def write_grid(path, ncol=3, nrow=3, z=-1000.0, xinc=50.0):
    """An IRAP classic grid from (0, 0) with ncol x nrow nodes at height z."""
    xmax, ymax = xinc * (ncol - 1), xinc * (nrow - 1)
    path.write_text(
        f"-996 {nrow} {xinc:.6f} {xinc:.6f}\n0.000000 {xmax:.6f} 0.000000 {ymax:.6f}\n"
        f"{ncol} 0.000000 0.000000 0.000000\n0 0 0 0 0 0 0\n" + " ".join([str(z)] * (ncol * nrow)) + "\n"
    )
    return str(path)


# --- lookups, listings and signatures --------------------------------------------------


def test_lookups_of_missing_names_and_empty_listings():
    g = GeoData()
    assert g.well("A") is None
    assert g.points("p") is None
    assert g.polygons("p") is None
    assert g.surface("s") is None
    assert g.surfaces() == []
    assert g.well_top_names() == []
    assert g.well_top_set("Top A") == []
    assert g.delete_well_top("Top A") == 0
    for call in (g.well, g.points, g.polygons, g.surface):
        with pytest.raises(TypeError):
            call(pathlib.Path("x"))


def test_wells_of_an_empty_project():
    w = GeoData().wells
    assert type(w).__name__ == "WellsView"
    assert len(w) == 0


def test_catalogue_signatures():
    expected = {
        "load_surface": "(self, name, path)",
        "load_structured_surface": "(self, name, path)",
        "load_points": "(self, name, path)",
        "load_points_with_topology": "(self, name, path, topology_path)",
        "load_polygons": "(self, name, path)",
        "surface": "(self, name)",
        "replace_surface": "(self, name, value)",
        "rename_surface": "(self, old, new)",
        "delete_surface": "(self, name)",
        "points": "(self, name)",
        "rename_points": "(self, old, new)",
        "delete_points": "(self, name)",
        "polygons": "(self, name)",
        "rename_polygons": "(self, old, new)",
        "delete_polygons": "(self, name)",
        "well_top_names": "(self)",
        "well_top_set": "(self, name)",
        "delete_well_top": "(self, name)",
        "load_well": "(self, id, head=None, kb=None, files=None, ingest=None, aliases=None)",
        "load_well_tops": "(self, path, ingest=None)",
        "strat_hint": "(self, spec=None, *, above=None, below=None)",
        "well": "(self, id)",
        "rename_well": "(self, old, new)",
        "delete_well": "(self, id)",
        "surfaces": "(self)",
    }
    for name, sig in expected.items():
        assert getattr(GeoData, name).__text_signature__ == sig, name
    doc = GeoData.load_well.__doc__
    assert "optional" in doc and "(0, 0)" in doc and "this load only" in doc and "deprecated" in doc
    doc = GeoData.strat_hint.__doc__
    assert "eprecated" in doc and '"A < B"' in doc and '"A > B"' in doc


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda g: g.rename_well("A", "B"), "not found: well 'A'"),
        (lambda g: g.rename_points("A", "B"), "not found: point set 'A'"),
        (lambda g: g.rename_polygons("A", "B"), "not found: polygon set 'A'"),
        (lambda g: g.rename_surface("A", "B"), "not found: surface 'A'"),
    ],
)
def test_renames_of_missing_names(call, text):
    with pytest.raises(ValueError) as info:
        call(GeoData())
    assert str(info.value) == text


def test_deletions_of_missing_names_return_false():
    g = GeoData()
    assert g.delete_well("A") is False
    assert g.delete_points("A") is False
    assert g.delete_polygons("A") is False
    assert g.delete_surface("A") is False
    with pytest.raises(TypeError):
        g.delete_well(None)


def test_replace_surface_refuses_other_values():
    g = GeoData()
    for value in (1.5, None, "surface", g):
        with pytest.raises(TypeError) as info:
            g.replace_surface("s", value)
        assert str(info.value) == "replace_surface value must be Surface, StructuredMeshSurface, or TriSurface"


@pytest.mark.parametrize("path", ["/nonexistent/grid.irap"])
def test_loader_errors_are_value_errors(path):
    g = GeoData()
    for call in (g.load_points, g.load_polygons):
        with pytest.raises(ValueError):
            call("x", path)
    with pytest.raises(ValueError) as info:
        g.load_surface("x", path)
    assert str(info.value).startswith("I/O error: ")
    assert g.surfaces() == [] and g.points("x") is None


# --- load_well arguments -------------------------------------------------------------


def test_load_well_requires_files():
    with pytest.raises(ValueError) as info:
        GeoData().load_well("A1")
    assert str(info.value) == "load_well: `files` (a well directory or file) is required"
    with pytest.raises(ValueError):
        GeoData().load_well("A1", head=(1.0, 2.0), kb=3.0, files=None)


@pytest.mark.parametrize("aliases", [{}, {"gr_x": "GR"}])
def test_load_well_either_ingest_or_aliases_before_any_warning(tmp_path, aliases):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(ValueError) as info:
            GeoData().load_well("A1", files=str(tmp_path), ingest=IngestSpec(), aliases=aliases)
    assert str(info.value) == (
        "load_well: pass EITHER ingest=IngestSpec(...) OR the deprecated aliases= kwarg, not both"
    )
    assert caught == []


@pytest.mark.parametrize(
    "kwargs",
    [
        {"head": [1.0, 2.0]},
        {"head": (1.0, 2.0, 3.0)},
        {"head": (1.0, "2")},
        {"kb": "10"},
        {"files": pathlib.Path("/tmp")},
        {"ingest": {"aliases": {}}},
        {"aliases": {"gr": 1}},
        {"aliases": [("gr", "GR")]},
    ],
)
def test_load_well_argument_types(kwargs):
    args = {"files": "/tmp"}
    args.update(kwargs)
    g = GeoData()
    with pytest.raises(TypeError):
        g.load_well("A1", **args)
    assert len(g.wells) == 0


def test_load_well_refuses_an_ingest_spec_of_the_other_unit(tmp_path):
    g = GeoData("ft")
    with pytest.raises(ValueError) as info:
        g.load_well("A1", files=str(tmp_path), ingest=IngestSpec(unit="m"))
    assert str(info.value) == "load_well: IngestSpec unit 'm' disagrees with the project unit 'ft' (well 'A1')"
    assert g.well("A1") is None


def test_load_well_aliases_warning_turned_into_an_error_changes_nothing(tmp_path):
    g = GeoData()
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning) as info:
            g.load_well("A1", files=well_dir(tmp_path, "A1"), aliases={})
    assert str(info.value) == (
        "load_well(aliases=...) is deprecated and mutates sticky project state; pass "
        "ingest=IngestSpec(aliases=...) instead (removal in a future minor)."
    )
    assert g.well("A1") is None


# --- wells -----------------------------------------------------------------------------


def test_load_well_lookup_rename_delete(tmp_path):
    g = GeoData()
    w = g.load_well("A1", files=well_dir(tmp_path, "A1"))
    assert type(w).__name__ == "Well" and w.id == "A1"
    assert w.head == (100.0, 200.0) and w.kb == 10.0  # from the well-path header
    assert g.well("A1").id == "A1"
    assert g.well("a1") is None

    g.load_well("B2", files=well_dir(tmp_path, "B2", with_path=False))
    assert [x.id for x in g.wells.iter()] == ["A1", "B2"]
    g.rename_well("A1", "C3")
    assert [x.id for x in g.wells.iter()] == ["B2", "C3"]
    with pytest.raises(ValueError) as info:
        w.kb
    assert str(info.value) == "no well 'A1'"
    with pytest.raises(ValueError) as info:
        g.rename_well("B2", "C3")
    assert str(info.value) == "parse error: rename_well: destination 'C3' already exists"
    assert g.delete_well("C3") is True
    assert [x.id for x in g.wells.iter()] == ["B2"]


def test_load_well_head_and_kb_defaults_and_arguments(tmp_path):
    g = GeoData()
    plain = well_dir(tmp_path, "W1", with_path=False)
    assert g.load_well("W1", files=plain).head == (0.0, 0.0)
    assert g.well("W1").kb == 0.0
    w = g.load_well("W2", head=(5, 6.5), kb=True, files=plain)
    assert (w.head, w.kb) == ((5.0, 6.5), 1.0)
    # A name already held keeps its well; the files are still read.
    again = g.load_well("W1", head=(9.0, 9.0), files=plain)
    assert again.head == (0.0, 0.0)
    with pytest.raises(ValueError):
        g.load_well("W1", files=str(tmp_path / "missing"))


def mnemonics(well):
    return well.sidetrack("").mnemonics()


def test_curve_aliases_plain_ingest_and_sticky(tmp_path):
    g = GeoData()
    # A new project has no alias map: the mnemonics stay as the LAS file has them.
    assert mnemonics(g.load_well("P", files=well_dir(tmp_path, "P"))) == ["GR_X"]
    # An IngestSpec's aliases apply to its own load only.
    spec = IngestSpec(aliases={"gr_x": "GAMMA"})
    assert mnemonics(g.load_well("I", files=well_dir(tmp_path, "I"), ingest=spec)) == ["GAMMA"]
    assert mnemonics(g.load_well("J", files=well_dir(tmp_path, "J"))) == ["GR_X"]
    # The deprecated aliases= sets a sticky map for every later load.
    with pytest.warns(DeprecationWarning, match=r"load_well\(aliases=\.\.\.\) is deprecated"):
        w = g.load_well("S", files=well_dir(tmp_path, "S"), aliases={"GR_X": "GAMMA"})
    assert mnemonics(w) == ["GAMMA"]
    assert mnemonics(g.load_well("T", files=well_dir(tmp_path, "T"))) == ["GAMMA"]
    # An IngestSpec without aliases loads without any map, and leaves the sticky one in place.
    assert mnemonics(g.load_well("U", files=well_dir(tmp_path, "U"), ingest=IngestSpec(unit="metres"))) == ["GR_X"]
    assert mnemonics(g.load_well("V", files=well_dir(tmp_path, "V"))) == ["GAMMA"]


def test_load_well_of_a_real_las_file(tmp_path, shared_data):
    las = str(shared_data / "las/2.0_sample_2.0.las")
    g = GeoData()
    w = g.load_well("Sample", files=las)
    bore = w.sidetrack("")
    # The file's ~Curve section lists DEPT and seven curves.
    assert len(bore.mnemonics()) == 7


# --- tops and hints --------------------------------------------------------------------


def test_load_well_tops_and_top_listings(tmp_path):
    g = GeoData()
    g.load_well("A-7", files=well_dir(tmp_path, "A-7"))
    g.load_well("B-2", files=well_dir(tmp_path, "B-2"))
    tops = tmp_path / "tops.txt"
    write_petrel_tops(
        tops, [("A-7", "Top A", 1000), ("A-7", "Top B", 1100), ("B-2", "Top A", 2100), ("C-9", "Top C", 10)]
    )
    assert g.load_well_tops(str(tops)) == 3
    assert g.strat_order == ["Top A", "Top B", "Top C"]
    assert g.well_top_names() == ["Top A", "Top B"]
    rows = g.well_top_set("top a")
    assert [r[:3] for r in rows] == [("A-7", "", 1000.0), ("B-2", "", 2100.0)]
    assert rows[0][3] == pytest.approx((100.0, 200.0, 10.0 - 1000.0))
    assert g.delete_well_top("TOP A") == 2
    assert g.well_top_names() == ["Top B"]


def test_a_failed_load_well_tops_leaves_no_ingest_hints_behind(tmp_path):
    g = GeoData()
    spec = IngestSpec(strat_hints=["Upper < Lower", ("A", "B")])
    with pytest.raises(ValueError):
        g.load_well_tops(str(tmp_path / "missing.txt"), ingest=spec)
    assert manifest(g, tmp_path)["strat_hints"] == []
    with pytest.raises(TypeError):
        g.load_well_tops(str(tmp_path / "missing.txt"), ingest={"strat_hints": []})
    with pytest.raises(TypeError):
        g.load_well_tops(tmp_path / "missing.txt")

    # A hint that names no top of the file fails the load; neither this project nor a
    # reopened copy keeps it, so later loads still work.
    tops = tmp_path / "tops.txt"
    write_petrel_tops(tops, [("W", "Top A", 1000), ("V", "Top B", 1100)])  # no well orders the two
    with pytest.raises(ValueError) as info:
        g.load_well_tops(str(tops), ingest=IngestSpec(strat_hints=["Nowhere < Top A"]))
    assert str(info.value) == (
        "parse error: strat hint entry 'Nowhere': no loaded well top matches it (from the "
        "IngestSpec strat_hints / strat_hint hints)"
    )
    path = str(tmp_path / "p.oproj")
    g.save(path)
    for project in (g, GeoData.open(path)):
        assert project.strat_order == []
        assert project.load_well_tops(str(tops)) == 0
        assert project.strat_order == ["Top A", "Top B"]

    # A load that succeeds keeps its hints with the project's.
    assert g.load_well_tops(str(tops), ingest=IngestSpec(strat_hints=["Top B < Top A"])) == 0
    assert g.strat_order == ["Top B", "Top A"]
    assert manifest(g, tmp_path)["strat_hints"] == [["Top B", "Top A"]]


def test_strat_hint_forms(tmp_path):
    g = GeoData()
    with pytest.warns(DeprecationWarning) as record:
        g.strat_hint("A < B")
        g.strat_hint("D > C")
        g.strat_hint(above="E", below="F")
    assert str(record[0].message) == (
        "GeoData.strat_hint(...) is deprecated and mutates sticky project state; pass "
        "load_well_tops(ingest=IngestSpec(strat_hints=[...])) instead (removal in a future minor)."
    )
    assert manifest(g, tmp_path)["strat_hints"] == [["A", "B"], ["C", "D"], ["E", "F"]]


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((), {}, 'strat_hint: pass a shorthand string (e.g. "A < B") or above=/below='),
        ((), {"above": "A"}, "strat_hint: use EITHER a shorthand string OR above=/below=, not both"),
        ((), {"below": "A"}, "strat_hint: use EITHER a shorthand string OR above=/below=, not both"),
        (
            ("A < B",),
            {"above": "A", "below": "B"},
            "strat_hint: use EITHER a shorthand string OR above=/below=, not both",
        ),
        (("A < B",), {"below": "B"}, "strat_hint: use EITHER a shorthand string OR above=/below=, not both"),
        (
            (None,),
            {"above": None, "below": None},
            'strat_hint: pass a shorthand string (e.g. "A < B") or above=/below=',
        ),
    ],
)
def test_strat_hint_refusals_warn_first(tmp_path, args, kwargs, text):
    g = GeoData()
    with pytest.warns(DeprecationWarning):
        with pytest.raises(ValueError) as info:
            g.strat_hint(*args, **kwargs)
    assert str(info.value) == text
    assert manifest(g, tmp_path)["strat_hints"] == []


def test_strat_hint_malformed_shorthand_and_warning_as_error(tmp_path):
    g = GeoData()
    with pytest.warns(DeprecationWarning):
        with pytest.raises(ValueError) as info:
            g.strat_hint("A B")
    assert str(info.value).startswith("parse error: ")
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            g.strat_hint("A < B")
    with pytest.raises(TypeError):
        g.strat_hint("A", "B")  # above and below are keyword-only
    assert manifest(g, tmp_path)["strat_hints"] == []


def test_catalogue_members_meet_a_borrow_of_their_project_with_runtime_error():
    # While strat_hint holds the project exclusively (it warns under that borrow),
    # lookups, listings and loaders of the same project raise the class's borrow error,
    # which `except Exception` catches, never the panic exception.
    g = GeoData()
    texts = []
    calls = [
        lambda: g.well("A"),
        lambda: g.points("A"),
        lambda: g.polygons("A"),
        lambda: g.surface("A"),
        lambda: g.surfaces(),
        lambda: g.wells,
        lambda: g.load_well("A", files="/nonexistent"),
        lambda: g.load_surface("s", "/nonexistent"),
        lambda: g.load_points("p", "/nonexistent"),
        lambda: g.delete_well("A"),
        lambda: g.well_top_names(),
    ]

    def hook(*args, **kwargs):
        for call in calls:
            try:
                call()
            except Exception as e:  # noqa: BLE001 - the type is what is tested
                texts.append((type(e), str(e)))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = hook
        g.strat_hint("A < B")
    shared, exclusive = (RuntimeError, "Already mutably borrowed"), (RuntimeError, "Already borrowed")
    assert texts == [shared] * 6 + [exclusive] * 4 + [shared]


def test_changes_during_another_threads_save_raise_runtime_error(tmp_path):
    # The save holds a shared borrow with the interpreter lock released; a change to the
    # project made meanwhile from this thread raises RuntimeError, never the panic
    # exception (which `except Exception` would not catch). A bulky model section keeps
    # each save long enough to be met; saves repeat until every member has met one.
    import os
    import threading
    import time

    g = GeoData()
    g.put_model_section("bulk", [], 1, os.urandom(24 << 20))
    grid = tmp_path / "g.gri"
    write_grid(grid)
    xyz = tmp_path / "p.xyz"
    xyz.write_text("1 2 3\n4 5 6\n")
    calls = {
        "load_surface": lambda: g.load_surface("s", str(grid)),
        "load_points": lambda: g.load_points("p", str(xyz)),
        "delete_well": lambda: g.delete_well("W"),
    }
    path = str(tmp_path / "p.oproj")
    met = {}
    deadline = time.monotonic() + 60
    while len(met) < len(calls):
        assert time.monotonic() < deadline, f"saves never met: {sorted(set(calls) - set(met))}"
        saved = []
        t = threading.Thread(target=lambda: saved.append(g.save(path)))
        t.start()
        while t.is_alive():
            for name, call in calls.items():
                try:
                    call()
                except Exception as e:  # noqa: BLE001 - the type is what is tested
                    met[name] = (type(e), str(e))
        t.join()
        assert saved == [None]
    assert met == {name: (RuntimeError, "Already borrowed") for name in calls}
    assert GeoData.open(path).model_section("bulk")[0] == 1


# --- surfaces --------------------------------------------------------------------------


def test_load_surface_views_and_names(tmp_path):
    g = GeoData()
    s = g.load_surface("grids/top", write_grid(tmp_path / "a.irap"))
    assert type(s).__name__ == "Surface"
    assert s.name == "top"
    assert g.surface("grids/top").name == "top"
    assert (s.ncol, s.nrow) == (3, 3)
    # A name already held keeps its surface; the new file is still read.
    again = g.load_surface("grids/top", write_grid(tmp_path / "b.irap", ncol=4))
    assert again.ncol == 3
    bad = tmp_path / "bad.irap"
    bad.write_text("-996 3 50 50\nnot numbers\n")
    with pytest.raises(ValueError):
        g.load_surface("grids/top", str(bad))
    assert g.surface("grids/top").ncol == 3


def test_rename_moves_the_surface_away_from_old_views(tmp_path):
    g = GeoData()
    a = g.load_surface("a", write_grid(tmp_path / "a.irap"))
    g.rename_surface("a", "b")
    with pytest.raises(ValueError) as info:
        a.ncol
    assert str(info.value) == "no surface 'a'"
    assert g.surface("b").ncol == 3
    assert g.delete_surface("b") is True
    assert g.surfaces() == []


def test_replace_surface_with_a_view_of_the_same_project(tmp_path):
    g = GeoData()
    g.load_surface("r1", write_grid(tmp_path / "a.irap"))
    g.load_surface("r2", write_grid(tmp_path / "b.irap", z=-5.0))
    g.set_element_tags("r1", ["keep"])
    g.replace_surface("r1", g.surface("r1"))
    assert [s.name for s in g.surfaces()] == ["r1", "r2"]
    path = str(tmp_path / "p.oproj")
    g.save(path)
    # One order in memory and on disk, the place the surface had; the tags stay.
    assert GeoData.inspect(path)["elements"] == [("surface", "r1"), ("surface", "r2")]
    assert [s.name for s in GeoData.open(path).surfaces()] == ["r1", "r2"]
    GeoData.export(path, str(tmp_path / "e.oproj"), ["keep"])
    assert GeoData.inspect(str(tmp_path / "e.oproj"))["elements"] == [("surface", "r1")]

    with pytest.raises(ValueError) as info:
        g.replace_surface("r1", g.load_surface("big", write_grid(tmp_path / "c.irap", ncol=4)))
    assert str(info.value) == (
        "geometry mismatch: replace_surface('r1'): replacement geometry/topology differs from the stored surface"
    )
    with pytest.raises(ValueError) as info:
        g.replace_surface("none", g.surface("r1"))
    assert str(info.value) == "not found: surface 'none'"
    stale = g.surface("r2")
    g.delete_surface("r2")
    with pytest.raises(ValueError) as info:
        g.replace_surface("r1", stale)
    assert str(info.value) == "no surface 'r2'"


def test_real_rotated_grid_round_trip(tmp_path, shared_data):
    grid = str(shared_data / "irap/topreek_rota.fgr")
    g = GeoData()
    s = g.load_surface("reek/top", grid)
    assert (s.ncol, s.nrow) == (554, 451)
    assert s.rotation_deg == pytest.approx(140.0)
    path = str(tmp_path / "reek.oproj")
    g.save(path)
    h = GeoData.open(path)
    t = h.surface("reek/top")
    assert (t.ncol, t.nrow, t.name) == (554, 451, "top")


def test_surfaces_are_grouped_by_kind_and_tri_surfaces_are_copies(tmp_path):
    g = GeoData()
    g.load_surface("r2", write_grid(tmp_path / "a.irap"))
    tri = g.surface("r2").to_tri_surface()
    g.load_surface("t1", write_grid(tmp_path / "b.irap"))
    g.replace_surface("t1", tri)  # equal topology: the stored kind changes
    g.load_surface("r1", write_grid(tmp_path / "c.irap"))
    path = str(tmp_path / "p.oproj")
    g.save(path)
    h = GeoData.open(path)
    assert [type(s).__name__ for s in h.surfaces()] == ["Surface", "Surface", "TriSurface"]
    assert [s.name for s in h.surfaces()] == ["r2", "r1", "t1"]
    copy = h.surface("t1")
    assert type(copy).__name__ == "TriSurface"
    assert h.delete_surface("t1") is True
    assert copy.name == "t1"


# --- point and polygon sets ------------------------------------------------------------


def test_load_points_real_file_views_and_rename(tmp_path, shared_data):
    pts = str(shared_data / "points/pointset2.poi")
    g = GeoData()
    p = g.load_points("pts/all", pts)
    assert type(p).__name__ == "PointSet"
    assert p.name == "all"
    n = len(p)
    # Every row but the closing "999 999 999" marker row is a point.
    rows = [line.split() for line in open(pts) if line.strip()]
    assert rows[-1] == ["999.000000"] * 3
    assert n == len(rows) - 1
    g.rename_points("pts/all", "b")
    with pytest.raises(ValueError) as info:
        len(p)
    assert str(info.value) == "no point set 'pts/all'"
    assert len(g.points("b")) == n
    assert g.delete_points("b") is True


def test_load_polygons_real_file(tmp_path, shared_data):
    pol = str(shared_data / "polygons/mypoly.pol")
    g = GeoData()
    p = g.load_polygons("outline", pol)
    assert type(p).__name__ == "PolygonSet" and p.name == "outline"
    g.rename_polygons("outline", "o2")
    assert g.polygons("outline") is None and g.polygons("o2") is not None
    assert g.delete_polygons("o2") is True


def test_loaders_refuse_a_name_of_another_surface_kind(tmp_path):
    g = GeoData()
    g.load_surface("s", write_grid(tmp_path / "a.irap"))
    # Refused before the file is opened: the path does not exist.
    with pytest.raises(ValueError) as info:
        g.load_structured_surface("s", str(tmp_path / "none.ev"))
    assert str(info.value) == (
        "parse error: load_structured_surface: surface name 's' already belongs to a regular surface"
    )
    assert [type(x).__name__ for x in g.surfaces()] == ["Surface"]
