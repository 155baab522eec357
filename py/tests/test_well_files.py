"""Wells and grids from files as they come from the field: logs recorded bottom-up,
nulls next to recorded samples, LAS 3.0 log sections, numbers run together, refused
files reported, and binary grids told apart from text."""

import math
import sys
import types
import warnings

import pytest

from revazuv import _revazuv
import wellx_fixtures as fx


# One table of samples: GR and PHIE each with a null between two recorded values.
DEPTHS = [1000.0, 1000.5, 1001.0, 1001.5, 1002.0, 1002.5, 1003.0]
TABLE = {
    "GR": ("gAPI", [10.0, 20.0, -999.25, 40.0, 50.0, 60.0, 70.0]),
    "PHIE": ("v/v", [0.20, 0.25, -999.25, 0.12, 0.05, 0.22, 0.18]),
    "SW": ("v/v", [0.30, 0.20, 0.40, 0.45, 0.10, 0.35, 0.90]),
}


def same(a, b):
    """Sequences equal value by value, NaN equal to NaN."""
    return len(a) == len(b) and all((math.isnan(x) and math.isnan(y)) or x == y for x, y in zip(a, b))


@pytest.fixture
def viewer(monkeypatch):
    fake = types.ModuleType("revazuv._viewer")
    fake.bundles = []
    fake.render = lambda bundle, **kwargs: fake.bundles.append(bundle)
    monkeypatch.setitem(sys.modules, "revazuv._viewer", fake)
    return fake


def top_down_and_bottom_up(tmp_path):
    """The same table loaded twice: written top-down (W_down) and bottom-up (W_up)."""
    geo = _revazuv.GeoData(unit="m")
    rows = list(zip(DEPTHS, *(values for _, values in TABLE.values())))
    for name, order in (("W_down", rows), ("W_up", rows[::-1])):
        d = tmp_path / name
        d.mkdir()
        fx.write_wellpath(d / f"{name}.wellpath", fx.VERTICAL)
        depths = [r[0] for r in order]
        curves = {m: (unit, [r[k + 1] for r in order]) for k, (m, (unit, _)) in enumerate(TABLE.items())}
        fx.write_las(d / f"{name}.las", name, depths, curves)  # bottom-up: STEP -0.5
        geo.load_well(name, files=str(d))
        geo.well(name).add_top("A", 1000.0)
        geo.well(name).add_top("B", 1001.5)
    return geo


def test_bottom_up_log_answers_like_the_same_log_top_down(tmp_path, viewer):
    geo = top_down_and_bottom_up(tmp_path)
    down, up = geo.well("W_down"), geo.well("W_up")
    assert up.log("GR").md() == DEPTHS == down.log("GR").md()
    probes = [999.0, 1000.0, 1000.25, 1000.5, 1001.0, 1001.25, 1002.75, 1003.0, 1003.5]
    assert same(
        [v if v is not None else -1 for v in (up.log("GR").at_md(d) for d in probes)],
        [v if v is not None else -1 for v in (down.log("GR").at_md(d) for d in probes)],
    )
    assert up.log("GR").at_md(1002.75) == 65.0  # inside the range: no longer None
    assert same(up.log("PHIE").at_md_many(probes[1:-1]), down.log("PHIE").at_md_many(probes[1:-1]))

    for kwargs in ({}, {"stats": ["count", "mean", "p50"]}, {"cut": _revazuv.NetSettings()}):
        a, b = up.zone_table("GR", **kwargs), down.zone_table("GR", **kwargs)
        assert a.drop(columns="well", errors="ignore").equals(b.drop(columns="well", errors="ignore")), kwargs
    up_net = up.sidetrack("").net_zone_stats("GR")
    down_net = down.sidetrack("").net_zone_stats("GR")
    assert [(n, s.count, s.mean) for n, s in up_net] == [(n, s.count, s.mean) for n, s in down_net]

    up.view()
    down.view()
    bundle_up, bundle_down = viewer.bundles
    assert bundle_up["md"] == bundle_down["md"] == DEPTHS
    for cu, cd in zip(bundle_up["curves"], bundle_down["curves"]):
        assert same(cu["values"], cd["values"]) and not all(math.isnan(v) for v in cu["values"])


def test_recorded_sample_next_to_a_null_keeps_its_value(tmp_path, viewer):
    geo = top_down_and_bottom_up(tmp_path)
    gr = geo.well("W_down").log("GR")
    assert gr.at_md(1000.5) == 20.0 and gr.at_md(1001.5) == 40.0  # both neighbours of the null
    assert math.isnan(gr.at_md(1001.0)) and math.isnan(gr.at_md(1000.75))
    # Net (PHIE >= 0.08, SW <= 0.5): zone A (1000 to 1001.5) at 1000 and 1000.5 (1001 has
    # no porosity); zone B (1001.5 on) at 1001.5, whose porosity 0.12 sits next to the
    # null, and at 1002.5.
    rows = geo.well("W_down").sidetrack("").net_zone_stats("GR")
    assert [(n, s.count) for n, s in rows] == [("A", 2), ("B", 2)]
    assert [s.mean for _, s in rows] == [15.0, 50.0]
    geo.well("W_down").view(curves=["GR"])
    values = viewer.bundles[-1]["curves"][0]["values"]
    assert values[1] == 20.0 and values[3] == 40.0 and math.isnan(values[2])


def write(path, text):
    path.write_text(text)
    return path


def path_note(well_id, top, bottom, head="(0, 0)"):
    """The warning of a well loaded without a well-path file, its path made up from its logs."""
    return (
        UserWarning,
        f"well '{well_id}': no well-path file; the main bore has a vertical path below the head {head} from MD "
        f"{top} to MD {bottom}, the depth span of its logs",
    )


def nothing_note(well_id, files):
    """The warning of a well from whose files nothing loaded."""
    return (
        UserWarning,
        f"well '{well_id}': nothing was loaded from '{files}' (no well-path, LAS or tops file was read); the well "
        "has no path, no logs and no tops, its head (0, 0) and KB 0 as given",
    )


def test_each_refused_file_is_one_warning_and_the_good_files_still_load(tmp_path):
    folder = tmp_path / "W1"
    folder.mkdir()
    write(folder / "W1.las", "~Version\n VERS. 2.0 :\n~Curve\n~A\n1 2\n")
    fx.write_las(folder / "W1_good.las", "W1", [100.0, 101.0], {"GR": ("gAPI", [10.0, 11.0])})
    write(folder / "W1_v3.las", "~Version\n VERS. 3.0 :\n WRAP. YES :\n~C\n D.m :\n~A\n1\n")
    geo = _revazuv.GeoData(unit="m")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        geo.load_well("W1", files=str(folder))
    assert [(w.category, str(w.message)) for w in seen] == [
        (UserWarning, "skipped 'W1.las': LAS: no md/depth curve"),
        (UserWarning, "skipped 'W1_v3.las': LAS 3.0: wrapped data (WRAP YES) is not supported"),
        path_note("W1", 100, 101),
    ]
    # Stack level as the module's other warnings: the same frame as the deprecation warning.
    with warnings.catch_warnings(record=True) as other:
        warnings.simplefilter("always")
        geo.load_well("W3", files=str(folder / "W1_good.las"), aliases={})
    assert {w.filename for w in seen} == {other[0].filename}
    assert geo.well("W1").sidetrack("").mnemonics() == ["GR"]

    # A warning turned into an error stops the load before anything is stored.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=r"^skipped 'W1.las': LAS: no md/depth curve$"):
            geo.load_well("W2", files=str(folder))
    assert geo.well("W2") is None


def test_ascii_line_column_names_are_the_curves(tmp_path):
    path = write(tmp_path / "W.las", "~A  DEPTH  DT  RHOB\n1500.0 123.4 2.31\n1500.5 124.0 2.35\n1501.0 125.5 2.40\n")
    geo = _revazuv.GeoData(unit="m")
    assert load_recording(geo, "W", path) == [path_note("W", 1500, 1501)]
    assert geo.well("W").sidetrack("").mnemonics() == ["DT", "RHOB"]
    assert geo.well("W").log("RHOB").values() == [2.31, 2.35, 2.40]


def test_numbers_run_together_keep_the_last_curve_aligned(tmp_path):
    path = write(
        tmp_path / "W.las",
        "~Version\n VERS. 2.0 :\n~Well\n NULL. -999.25 :\n"
        "~Curve\n DEPT.M :\n DT.US/M :\n RHOB.K/M3 :\n NPHI.V/V :\n~A\n"
        "1670.000 7.020101130.188 0.45\n"
        "1670.125 -999.2500-999.2500 0.46\n"
        "1670.250 123.45-2.5 0.47\n"
        "1670.375 120.0 2550 0.48\n",
    )
    geo = _revazuv.GeoData(unit="m")
    geo.load_well("W", files=str(path))
    well = geo.well("W")
    assert well.log("NPHI").values() == [0.45, 0.46, 0.47, 0.48]
    assert same(well.log("DT").values(), [math.nan, math.nan, 123.45, 120.0])
    assert same(well.log("RHOB").values(), [math.nan, math.nan, -2.5, 2550.0])


def test_las3_logs_come_from_the_log_data_section(shared_data):
    geo = _revazuv.GeoData(unit="m")
    geo.load_well("S", files=str(shared_data / "las" / "3.0_sample_3.0.las"))
    well = geo.well("S")
    assert well.sidetrack("").mnemonics() == [
        "DT",
        "RHOB",
        "NPHI",
        "SFLU",
        "SFLA",
        "ILM",
        "ILD",
        "YME",
        "CDES",
        "NMR[1]",
        "NMR[2]",
        "NMR[3]",
        "NMR[4]",
        "NMR[5]",
    ]
    # Recorded bottom-up (STEP -0.125): held in ascending depth.
    assert well.log("NMR[5]").md() == [1669.75, 1669.875, 1670.0]
    assert well.log("NMR[5]").values() == [17.0, 25.0, 13.0]


# The head of a binary IRAP grid: big-endian Fortran records (marker 32, id -996, ...)
# whose bytes hold 0x0A 0x7E, which once read as a LAS section line.
BINARY_IRAP = bytes.fromhex("00000020fffffc1c0000012c470a7e33470b1c4000000020") * 4


def test_binary_grid_is_not_text_and_its_refusal_reads_whole(tmp_path):
    gri = tmp_path / "grid.gri"
    gri.write_bytes(BINARY_IRAP)
    assert _revazuv.detect(str(gri)) == _revazuv.FormatKind.IrapClassicGrid
    binary_name = tmp_path / "grid.bin"
    binary_name.write_bytes(BINARY_IRAP)
    assert _revazuv.detect(str(binary_name)) == _revazuv.FormatKind.Unknown

    with pytest.raises(ValueError) as e:
        _revazuv.Surface.load_irap_classic(str(gri))
    assert str(e.value) == (
        f"unsupported format: IRAP classic '{gri}': the file is a binary grid; binary IRAP grids are not supported"
    )

    geo = _revazuv.GeoData(unit="m")
    with pytest.raises(ValueError) as e:
        geo.load_surface("g", str(gri))
    assert str(e.value) == (
        f"unsupported format: load_surface: '{gri}' is a binary grid; binary IRAP grids are not supported"
    )


def test_empty_grid_file_is_reported_empty(tmp_path):
    empty = tmp_path / "grid.fgr"
    empty.write_bytes(b"")
    geo = _revazuv.GeoData(unit="m")
    with pytest.raises(ValueError) as e:
        geo.load_surface("g", str(empty))
    assert str(e.value) == f"parse error: load_surface: '{empty}' is empty"


# --- well folders as people keep them ---------------------------------------------------


def caller_line():
    """The line number of the caller's next line."""
    return sys._getframe(1).f_lineno + 1


def load_recording(geo, well_id, files, **kwargs):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        line = caller_line()
        geo.load_well(well_id, files=str(files), **kwargs)
    # Each warning names the line that called load_well, in this file.
    assert all((w.filename, w.lineno) == (__file__, line) for w in seen), [(w.filename, w.lineno) for w in seen]
    return [(w.category, str(w.message)) for w in seen]


def test_a_csv_that_is_not_a_tops_file_is_skipped_with_a_warning(tmp_path):
    folder = tmp_path / "W1"
    folder.mkdir()
    fx.write_las(folder / "W1.las", "W1", [100.0, 101.0], {"GR": ("gAPI", [10.0, 11.0])})
    write(folder / "W1_gr.csv", "DEPTH,GR\n100,10\n101,11\n")  # a curve export
    write(folder / "W1_survey.csv", "md,x,y,z\n0,0,0,0\n")  # a survey table: no name column
    write(folder / "W1_tops.csv", "name,md\nTop A,100.5\n")
    geo = _revazuv.GeoData(unit="m")
    assert load_recording(geo, "W1", folder) == [
        (UserWarning, "skipped 'W1_gr.csv': not a tops file (no 'name'/'md' columns)"),
        (UserWarning, "skipped 'W1_survey.csv': not a tops file (no 'name'/'md' columns)"),
        path_note("W1", 100, 101),
    ]
    assert geo.well("W1").tops() == [("Top A", 100.5)]
    assert geo.well("W1").log("GR").values() == [10.0, 11.0]
    # A tops file that then fails still ends the load.
    write(folder / "W1_tops.csv", "name,md\nTop A,abc\n")
    with pytest.raises(ValueError, match=r"tops CSV '.*W1_tops\.csv': line 2: bad md 'abc'"):
        geo.load_well("W2", files=str(folder))


def test_a_file_no_well_reader_takes_is_named_when_given_or_named_for_the_well(tmp_path):
    geo = _revazuv.GeoData(unit="m")
    grid = write(tmp_path / "top.irap", "-996 1 5 5\n0 5 0 0\n2 0 0 0\n0 0 0 0 0 0 0\n1 2\n")
    assert load_recording(geo, "G", grid) == [
        (UserWarning, f"skipped '{grid}': not a well file (IRAP classic grid)"),
        nothing_note("G", grid),
    ]
    binary = tmp_path / "grid.gri"
    binary.write_bytes(BINARY_IRAP)
    assert load_recording(geo, "B", binary) == [
        (UserWarning, f"skipped '{binary}': not a well file (IRAP classic grid)"),
        nothing_note("B", binary),
    ]

    # In a folder: a path file in a layout no reader knows, named for the well, is
    # named; files not named for the well stay unmentioned.
    folder = tmp_path / "W1"
    folder.mkdir()
    fx.write_las(folder / "W1.las", "W1", [100.0, 101.0], {"GR": ("gAPI", [10.0, 11.0])})
    write(folder / "W1.dev", "MD X Y Z\n0 0 0 0\n100 0 0 -100\n")
    write(folder / "top.irap", grid.read_text())
    write(folder / "notes.dat", "field notes\n")
    assert load_recording(geo, "W1", folder) == [
        (UserWarning, "skipped 'W1.dev': not a well file (format not recognised)"),
        path_note("W1", 100, 101),
    ]
    assert geo.well("W1").log("GR").values() == [10.0, 11.0]


CURVES_FOUR = (
    "~Version\n VERS. 2.0 :\n~Well\n NULL. -999.25 :\n"
    "~Curve\n DEPT.M :\n SFLU.OHMM : run 1\n SFLU.OHMM : run 2\n .MV : unnamed\n"
    "~A\n100.0 1.0 2.0 3.0\n100.5 4.0 5.0 6.0\n"
)


def test_repeated_and_empty_mnemonics_are_each_reachable(tmp_path):
    folder = tmp_path / "W"
    folder.mkdir()
    write(folder / "W.las", CURVES_FOUR)
    write(folder / "W_more.las", CURVES_FOUR.replace("1.0 2.0 3.0", "7.0 8.0 9.0"))
    geo = _revazuv.GeoData(unit="m")
    seen = load_recording(geo, "W", folder)
    well = geo.well("W")
    # Within a file the repeats are numbered, and across the files of a bore too, in
    # the order the files are read: as one file holding both would be.
    assert well.sidetrack("").mnemonics() == ["SFLU", "SFLU:2", "UNKNOWN", "SFLU:3", "SFLU:4", "UNKNOWN:2"]
    assert well.log("SFLU").values() == [1.0, 4.0]
    assert well.log("sflu:2").values() == [2.0, 5.0]
    assert well.log("UNKNOWN").values() == [3.0, 6.0]
    assert well.log("SFLU:3").values() == [7.0, 4.0]
    assert well.log("SFLU:4").values() == [8.0, 5.0]
    assert well.log("unknown:2").values() == [9.0, 6.0]
    assert well.sidetrack("").log_stats("SFLU:3").mean == 5.5
    # One warning lists every renamed curve with its file.
    assert seen[-1] == (
        UserWarning,
        "well 'W': curves whose names an earlier file of the same bore holds were renamed: "
        "'SFLU' of 'W_more.las' is 'SFLU:3', 'SFLU:2' of 'W_more.las' is 'SFLU:4', "
        "'UNKNOWN' of 'W_more.las' is 'UNKNOWN:2'",
    )


def test_depth_equal_to_null_is_a_depth_and_a_text_index_is_refused(tmp_path):
    folder = tmp_path / "W"
    folder.mkdir()
    write(
        folder / "W.las",
        "~Version\n VERS. 2.0 :\n~Well\n STRT.M 999 :\n STOP.M 999.5 :\n STEP.M 0.25 :\n NULL. 999.25 :\n"
        "~Curve\n DEPT.M :\n GR.GAPI :\n~A\n999.00 1\n999.25 2\n999.50 999.25\n",
    )
    write(
        folder / "W_time.las", "~Version\n VERS. 2.0 :\n~Curve\n TIME.S :\n CAL.IN :\n~A\n00:00:00 8.5\n00:00:01 8.6\n"
    )
    geo = _revazuv.GeoData(unit="m")
    assert load_recording(geo, "W", folder) == [
        (UserWarning, "skipped 'W_time.las': LAS: index curve 'TIME' is indexed by time (unit 'S'), not depth"),
        path_note("W", 999, 999.5),
    ]
    gr = geo.well("W").log("GR")
    assert gr.md() == [999.0, 999.25, 999.5]
    assert same(gr.values(), [1.0, 2.0, math.nan])
    assert geo.well("W").sidetrack("").mnemonics() == ["GR"]


def las_text(unit_line, curves="DT\xb5.\xb5s/ft"):
    return "~Version\n VERS. 2.0 :\n~Curve\n" + unit_line + "\n " + curves + " : sonic\n~A\n100.0 80.0\n100.5 81.0\n"


def test_utf8_and_latin1_files_give_the_same_names(tmp_path, viewer):
    text = las_text(" DEPT.M :")
    utf8_bom = write_bytes(tmp_path / "U.las", b"\xef\xbb\xbf" + text.encode("utf-8"))
    latin1 = write_bytes(tmp_path / "L.las", text.encode("latin-1"))
    assert _revazuv.detect(str(utf8_bom)) == _revazuv.FormatKind.Las
    geo = _revazuv.GeoData(unit="m")
    for name, path in (("U", utf8_bom), ("L", latin1)):
        assert load_recording(geo, name, path) == [path_note(name, 100, 100.5)]
        well = geo.well(name)
        assert well.sidetrack("").mnemonics() == ["DT\xb5"]
        assert well.log("DT\xb5").values() == [80.0, 81.0]
        well.view()
        (curve,) = viewer.bundles[-1]["curves"]
        assert curve["mnemonic"] == "DT\xb5"
    # A UTF-8 character whose bytes include the Latin-1 blanks 0x85 and 0xA0 (\xc5 is
    # C3 85, \xe0 C3 A0) stays one character.
    path = write_bytes(tmp_path / "N.las", las_text(" DEPT.M :", "\xc5SGARD.m\xe0").encode("utf-8"))
    geo.load_well("N", files=str(path))
    assert geo.well("N").sidetrack("").mnemonics() == ["\xc5SGARD"]


def test_geojson_with_a_byte_order_mark_is_recognised(tmp_path):
    text = (
        '{"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"v": 1},'
        ' "geometry": {"type": "MultiPoint", "coordinates": [[1, 2], [3, 4], [5, 6]]}}]}'
    )
    path = write_bytes(tmp_path / "pts.txt", b"\xef\xbb\xbf" + text.encode())
    assert _revazuv.detect(str(path)) == _revazuv.FormatKind.GeoJson
    points = _revazuv.PointSet.load_geojson(str(path))
    assert len(points) == 3  # one point per position of the multipoint


@pytest.mark.parametrize(
    "project_unit,unit_line,warned",
    [
        (
            "m",
            " DEPT.FT :",
            "'W.las': depth unit 'FT' is not the project unit 'm'; depths are read as they stand, unconverted",
        ),
        (
            "m",
            " DEPT.F :",
            "'W.las': depth unit 'F' is not the project unit 'm'; depths are read as they stand, unconverted",
        ),
        (
            "ft",
            " DEPT.metres :",
            "'W.las': depth unit 'metres' is not the project unit 'ft'; depths are read as they stand, unconverted",
        ),
        ("m", " DEPT.M :", None),
        ("ft", " DEPT.feet :", None),
        ("m", " DEPT. :", None),
        ("m", " DEPT.UNK :", None),
    ],
)
def test_depth_unit_unlike_the_project_unit_is_named(tmp_path, project_unit, unit_line, warned):
    folder = tmp_path / "W"
    folder.mkdir()
    write(folder / "W.las", las_text(unit_line, "GR.GAPI"))
    geo = _revazuv.GeoData(unit=project_unit)
    assert load_recording(geo, "W", folder) == ([(UserWarning, warned)] if warned else []) + [
        path_note("W", 100, 100.5)
    ]
    assert geo.well("W").log("GR").md() == [100.0, 100.5]  # never converted


def test_binary_grid_is_no_points_file(tmp_path):
    gri = tmp_path / "grid.gri"
    gri.write_bytes(BINARY_IRAP)
    with pytest.raises(ValueError) as e:
        _revazuv.PointSet.load_irap_points(str(gri))
    assert str(e.value) == f"unsupported format: IRAP points reader: '{gri}' is a binary file, not plain X Y Z text"


def write_bytes(path, data):
    path.write_bytes(data)
    return path


def test_well_files_left_out_for_their_names_are_each_named(tmp_path):
    folder = tmp_path / "15_9-19"
    folder.mkdir()
    fx.write_wellpath(folder / "15_9-19_A.wellpath", fx.VERTICAL)
    fx.write_las(folder / "15_9-19A_logs.las", "15/9-19 A", [100.0, 101.0], {"GR": ("gAPI", [10.0, 11.0])})
    write(folder / "15_9-19A_tops.csv", "name,md\nTop,150\n")
    write(folder / "notes.txt", "field notes\n")  # no well file: silent
    geo = _revazuv.GeoData(unit="m")
    why = (
        "not named for well '15/9-19 A' (the well's files are named '15_9_19_a' or '15_9_19_a_...', case ignored "
        "and ' ', '-', '/' read as '_')"
    )
    assert load_recording(geo, "15/9-19 A", folder) == [
        (UserWarning, f"skipped '15_9-19A_logs.las': {why}"),
        (UserWarning, f"skipped '15_9-19A_tops.csv': {why}"),
    ]
    assert geo.well("15/9-19 A").sidetrack("").mnemonics() == []


def test_files_for_no_bore_on_a_pathless_main_bore_are_named(tmp_path):
    folder = tmp_path / "W3"
    folder.mkdir()
    fx.write_wellpath(folder / "W3_MAIN.wellpath", fx.VERTICAL)
    fx.write_wellpath(folder / "W3_ST1.wellpath", fx.VERTICAL)
    fx.write_las(folder / "W3_ST1_gr.las", "W3", [100.0, 101.0], {"GR": ("gAPI", [10.0, 11.0])})
    write(folder / "W3_tops.csv", "name,md\nTop,100.2\nBase,100.8\n")
    geo = _revazuv.GeoData(unit="m")
    assert load_recording(geo, "W3", folder) == [
        (
            UserWarning,
            "well 'W3': 'W3_tops.csv' named for no bore went to the main bore '', which has no path; the paths "
            "are on bores 'MAIN', 'ST1'",
        )
    ]
    well = geo.well("W3")
    assert well.bores() == ["", "MAIN", "ST1"]
    # The tops stay where they were put; the multi-bore error counts what bores() lists.
    assert well.sidetrack("").tops() == [("Top", 100.2), ("Base", 100.8)]
    with pytest.raises(ValueError) as e:
        well.tops()
    assert str(e.value).startswith("well 'W3' has 3 bores ('', 'MAIN', 'ST1') \u2014 ")


def test_a_well_with_nothing_loaded_says_so(tmp_path):
    empty = tmp_path / "W9"
    empty.mkdir()
    write(empty / "W9.w", "RMS well file\n1.0\n")
    geo = _revazuv.GeoData(unit="m")
    seen = load_recording(geo, "W9", empty)
    assert seen[-1] == nothing_note("W9", empty)
    well = geo.well("W9")
    assert (well.head, well.kb) == ((0.0, 0.0), 0.0)


def test_compressed_grid_is_named_as_compressed(tmp_path):
    import gzip

    text = b"-996 1 5 5\n0 5 0 0\n2 0 0 0\n0 0 0 0 0 0 0\n1 2\n"
    geo = _revazuv.GeoData(unit="m")
    for name in ("top.gri", "top.gri.gz"):
        path = write_bytes(tmp_path / name, gzip.compress(text))
        with pytest.raises(ValueError) as e:
            geo.load_surface("g", str(path))
        assert str(e.value) == f"unsupported format: load_surface: '{path}' is gzip-compressed; decompress it first"
    with pytest.raises(ValueError) as e:
        _revazuv.Surface.load_irap_classic(str(tmp_path / "top.gri"))
    assert str(e.value) == (
        f"unsupported format: IRAP classic '{tmp_path / 'top.gri'}': the file is gzip-compressed; decompress it first"
    )
