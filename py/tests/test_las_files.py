"""LAS files as they come from the field, read through a well folder: wrapped records
of the wrong length, depths written as NULL, extra data columns, decimal commas and
time logs, each read or refused with one warning that names the file; and text that is
not UTF-8 read as Windows-1252."""

import math
import warnings

from revazuv import _revazuv


def write(path, text):
    path.write_text(text)
    return path


def load(tmp_path, files):
    """Writes the files (name -> text or bytes) into a folder W and loads well W;
    returns the well and the warning texts about its files (the folders hold no well
    path, which the load also says: that warning is left out here)."""
    folder = tmp_path / "W"
    folder.mkdir()
    for name, content in files.items():
        if isinstance(content, bytes):
            (folder / name).write_bytes(content)
        else:
            write(folder / name, content)
    geo = _revazuv.GeoData(unit="m")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        geo.load_well("W", files=str(folder))
    assert all(w.category is UserWarning for w in seen)
    said = [str(w.message) for w in seen]
    return geo.well("W"), [text for text in said if not text.startswith("well 'W': no well-path file")]


def same(a, b):
    return len(a) == len(b) and all((math.isnan(x) and math.isnan(y)) or x == y for x, y in zip(a, b))


HEADER = "~Version\n VERS. 2.0 :\n WRAP. {wrap} :\n~Well\n{well} NULL. -999.25 :\n~Curve\n DEPT.M :\n"


def test_a_short_wrapped_record_shifts_nothing_after_it(tmp_path):
    text = (
        HEADER.format(wrap="YES", well="")
        + " DT.US/M :\n RHOB.K/M3 :\n NPHI.V/V :\n CALI.IN :\n~A\n"
        + "100\n 80 2.1\n 0.30 8.5\n101\n 81 2.2\n 8.6\n102\n 82 2.3\n 0.32 8.7\n"
    )
    well, said = load(tmp_path, {"W.las": text})
    assert well.log("DT").md() == [100.0, 101.0, 102.0]
    assert same(well.log("NPHI").values(), [0.30, 8.6, 0.32])  # the short record keeps its own values
    assert same(well.log("CALI").values(), [8.5, math.nan, 8.7])
    assert said == [
        "'W.las': 1 wrapped record(s) do not hold one value per curve (5): short records are filled with NaN, "
        "long ones cut; the first, at depth 101 on line 16, holds 4"
    ]


def test_a_null_depth_outside_the_header_range_is_dropped(tmp_path):
    well_lines = " STRT.M 101 :\n STOP.M 104 :\n STEP.M 1 :\n"
    text = HEADER.format(wrap="NO", well=well_lines) + " GR.GAPI :\n~A\n101 10\n102 20\n-999.25 25\n103 30\n104 40\n"
    well, said = load(tmp_path, {"W.las": text})
    gr = well.log("GR")
    assert gr.md() == [101.0, 102.0, 103.0, 104.0]
    assert gr.values() == [10.0, 20.0, 30.0, 40.0]
    assert well.sidetrack("").md_range() == (101.0, 104.0)  # the default path starts at the first depth
    assert gr.at_md(0.0) is None
    assert said == [
        "'W.las': 1 row(s) whose depth is the NULL value -999.25 dropped: it is no depth of the header's range "
        "(STRT 101 to STOP 104 by STEP 1)"
    ]


def test_extra_columns_and_decimal_commas(tmp_path):
    extra = HEADER.format(wrap="NO", well="") + " GR.GAPI :\n~A\n100.0 10.5 7\n100.5 11.5 8\n101.0 12,5 9\n"
    commas = HEADER.format(wrap="NO", well="") + " RT.OHMM :\n~A\n100 10,5\n101 11,25\n"
    well, said = load(tmp_path, {"W_a.las": extra, "W_b.las": commas})
    assert well.sidetrack("").mnemonics()[:2] == ["GR", "UNKNOWN"]
    assert well.log("UNKNOWN").values() == [7.0, 8.0, 9.0]
    assert well.sidetrack("").log_stats("GR").count == 2  # 12,5 among decimal points is missing
    assert said == [
        "'W_a.las': 1 value(s) written with a decimal comma read as missing, the first '12,5' on line 12 (a decimal "
        "comma is read only in the curves of a file that writes no decimal point)",
        "'W_a.las': 1 data column(s) beyond the 2 defined curves kept as 'UNKNOWN'",
    ]
    # A file that writes no decimal point reads its decimal commas.
    assert well.log("RT").values() == [10.5, 11.25]


def test_time_logs_and_comma_files_are_refused_with_a_reason(tmp_path):
    head = "~Version\n VERS. 2.0 :\n~Curve\n"
    well, said = load(
        tmp_path,
        {
            "W.las": head + " DEPT.M :\n GR.GAPI :\n~A\n100 1\n101 2\n",
            "W_time.las": head + " ETIM.s :\n GR.GAPI :\n~A\n0 1\n1 2\n",
            "W_flag.las": head + " BATT. :\n GR.GAPI :\n~A\n0 1\n0 2\n",
            "W_comma.las": head + " DEPT.M :\n GR.GAPI :\n~A\n100,5 1,5\n101,0 2,5\n",
        },
    )
    assert well.sidetrack("").mnemonics() == ["GR"]
    assert sorted(said) == [
        "skipped 'W_comma.las': LAS: the depths of index curve 'DEPT' are written with a decimal comma (line 7: "
        "'100,5'); depths are read with a decimal point only",
        "skipped 'W_flag.las': LAS: index curve 'BATT' does not advance",
        "skipped 'W_time.las': LAS: index curve 'ETIM' is indexed by time (unit 's'), not depth",
    ]


def test_windows_1252_text_keeps_its_punctuation(tmp_path):
    las = "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n~A\n1000 1\n1100 2\n"
    well, said = load(tmp_path, {"W.las": las, "W_tops.csv": b"name,md\nTop \x96 Brent,1050\n"})
    assert said == []
    assert well.sidetrack("").tops() == [("Top \u2013 Brent", 1050.0)]
