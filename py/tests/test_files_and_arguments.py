"""Project files as a hostile file and a careless caller would try them: the unpacking
budget of a whole file, the header's checksum, paths of every kind, what a newer writer
stored, and arguments refused before any work."""

import json
import math
import os
import struct
import sys

import pytest

from revazuv._revazuv import GeoData, GridGeometry, PointSet, Surface, Trajectory

sys.path.insert(0, os.path.dirname(__file__))
from test_geodata_files import read_container, write_container, zeros_frame  # noqa: E402


def header_bytes(path):
    raw = open(path, "rb").read()
    (length,) = struct.unpack_from("<I", raw, 8)
    return raw, 12, 12 + length


# --- one unpacking budget for the whole file --------------------------------------------


def test_many_small_sections_of_zeros_do_not_open_into_gigabytes(tmp_path):
    # 64 model sections of 32 MiB of zeros each (a frame of about 1 KB): each is within
    # its own limit, together they are 2 GiB in a file of under 100 KB.
    path = str(tmp_path / "bomb.oproj")
    frame = zeros_frame(32 << 20, True)
    write_container(path, 2, {"unit": "Metres"}, [("model", f"model/m{k}", [], 1, frame) for k in range(64)])
    assert os.path.getsize(path) < 100 << 10
    with pytest.raises(ValueError) as info:
        GeoData.open(path)
    assert str(info.value) in {f"parse error: section 'model/m{k}' corrupt" for k in range(64)}


def write_irap(path, ncol=3, nrow=3, z=-1000.0, xinc=25.0):
    xmax, ymax = xinc * (ncol - 1), xinc * (nrow - 1)
    with open(path, "w") as f:
        f.write(
            f"-996 {nrow} {xinc:.6f} {xinc:.6f}\n0.000000 {xmax:.6f} 0.000000 {ymax:.6f}\n"
            f"{ncol} 0.000000 0.000000 0.000000\n0 0 0 0 0 0 0\n"
        )
        line = " ".join([str(z)] * 8) + "\n"
        full, rest = divmod(ncol * nrow, 8)
        f.write(line * full)
        if rest:
            f.write(" ".join([str(z)] * rest) + "\n")
    return str(path)


# --- the header is checked ---------------------------------------------------------------


def test_a_flipped_bit_in_the_header_is_refused(tmp_path):
    path = str(tmp_path / "p.oproj")
    g = GeoData()
    g.load_surface("grids/top", write_irap(tmp_path / "t.irap"))
    g.put_model_section("model/m", [], 1, b"payload")
    g.save(path)
    raw, start, end = header_bytes(path)
    header = raw[start:end]
    assert header.endswith(b'"}') and b'"header_crc32":"' in header
    for needle, flipped in (
        (b'"kind":"surface"', b'"kind":"surfacd"'),
        (b"grids/top", b"grids/tnp"),
        (b'"version":1', b'"versinn":1'),
    ):
        at = raw.index(needle, start, end)
        bad = raw[:at] + flipped + raw[at + len(flipped) :]
        open(path, "wb").write(bad)
        with pytest.raises(ValueError) as info:
            GeoData.open(path)
        assert str(info.value) == "parse error: .oproj header corrupt"
        with pytest.raises(ValueError):
            GeoData.inspect(path)
    # A file without the checksum (an older writer's) still opens; one whose entry has
    # no version is refused rather than read as version 0.
    write_container(path, 2, {"unit": "Metres"}, [("model", "model/m", [], 1, b"")])
    assert GeoData.inspect(path)["elements"] == [("model", "model/m")]
    header = json.dumps(
        {
            "format_version": 1,
            "app": {"unit": "Metres"},
            "sections": [{"kind": "model", "name": "m", "tags": [], "offset": 0, "size": 0}],
        },
        separators=(",", ":"),
    ).encode()
    open(path, "wb").write(b"OIO\x01" + struct.pack("<II", 2, len(header)) + header)
    with pytest.raises(ValueError) as info:
        GeoData.inspect(path)
    assert "missing field `version`" in str(info.value)


def test_merge_split_and_export_write_the_checksum(tmp_path):
    a, b = str(tmp_path / "a.oproj"), str(tmp_path / "b.oproj")
    g = GeoData()
    g.put_model_section("model/a", ["t"], 1, b"a")
    g.save(a)
    g.put_model_section("model/b", ["t"], 1, b"b")
    g.save(b)
    outputs = [str(tmp_path / n) for n in ("m.oproj", "s.oproj", "e.oproj")]
    GeoData.merge(a, b, outputs[0])
    GeoData.split(a, outputs[1], ["model/a"])
    GeoData.export(b, outputs[2], ["t"])
    for out in outputs:
        raw, start, end = header_bytes(out)
        assert b'"header_crc32":"' in raw[start:end], out


# --- every path is reachable --------------------------------------------------------------


def test_a_path_with_an_embedded_nul_is_refused_before_any_io(tmp_path):
    g = GeoData()
    target = str(tmp_path / "new.oproj")
    for call in (
        lambda: g.save(target + "\0.backup"),
        lambda: GeoData.open(target + "\0x"),
        lambda: GeoData.merge(target, target, target + "\0"),
        lambda: PointSet.load_csv(target + "\0"),
    ):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == "embedded null byte"
    assert os.listdir(tmp_path) == []


def test_a_name_that_is_not_utf8_can_be_saved_and_opened(tmp_path):
    raw_name = b"proj\xff\xfe.oproj"
    name = os.fsdecode(raw_name)  # as os.listdir gives it: surrogate escapes
    target = os.path.join(str(tmp_path), name)
    g = GeoData()
    g.put_model_section("model/m", [], 1, b"x")
    g.save(target)
    assert os.listdir(tmp_path) == [name]
    assert os.path.exists(os.path.join(os.fsencode(str(tmp_path)), raw_name))
    assert GeoData.open(target).model_section("model/m") == (1, b"x")
    missing = os.path.join(str(tmp_path), os.fsdecode(b"gone\xff.oproj"))
    with pytest.raises(ValueError) as info:
        GeoData.open(missing)
    text = str(info.value)
    assert text.endswith("gone\ufffd.oproj'") and text.encode("utf-8")  # printable


def test_a_stream_is_read_within_the_budget():
    if not os.path.exists("/dev/zero"):
        pytest.skip("no /dev/zero")
    for call in (lambda: PointSet.load_csv("/dev/zero"), lambda: PointSet.load_irap_points("/dev/zero")):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == (
            "I/O error: not a regular file and longer than the 268435456 bytes read from one: '/dev/zero'"
        )


# --- nothing a newer writer stored is lost -------------------------------------------------


def test_unknown_manifest_keys_are_written_back(tmp_path):
    first, second = str(tmp_path / "first.oproj"), str(tmp_path / "second.oproj")
    write_container(first, 2, {"unit": "Metres", "layout": {"panes": [1, 2]}, "zz": None}, [])
    GeoData.open(first).save(second)
    app = read_container(second)[1]["app"]
    assert app["layout"] == {"panes": [1, 2]} and "zz" in app and app["zz"] is None


def test_merge_split_and_export_refuse_a_newer_file(tmp_path):
    old, new = str(tmp_path / "old.oproj"), str(tmp_path / "new.oproj")
    GeoData().save(old)
    write_container(new, 3, {"unit": "Metres"}, [("model", "model/m", ["t"], 1, b"")])
    with pytest.raises(ValueError) as info:
        GeoData.open(new)
    text = str(info.value)
    for call in (
        lambda d: GeoData.merge(old, new, d),
        lambda d: GeoData.merge(new, old, d),
        lambda d: GeoData.split(new, d, ["model/m"]),
        lambda d: GeoData.export(new, d, ["t"]),
    ):
        dst = str(tmp_path / "out.oproj")
        with pytest.raises(ValueError) as info:
            call(dst)
        assert str(info.value) == text
        assert not os.path.exists(dst)


# --- arguments a caller gets wrong ----------------------------------------------------------


@pytest.mark.parametrize(
    "args,kwargs,text",
    [
        ((0, 0, 0, 1, 2, 3), {}, "xinc must be above 0, got 0"),
        ((0, 0, -1, 1, 2, 3), {}, "xinc must be above 0, got -1"),
        ((0, 0, 1, math.nan, 2, 3), {}, "yinc must be finite, got NaN"),
        ((0, 0, 1, math.inf, 2, 3), {}, "yinc must be finite, got inf"),
        ((math.nan, 0, 1, 1, 2, 3), {}, "xori must be finite, got NaN"),
        ((0, -math.inf, 1, 1, 2, 3), {}, "yori must be finite, got -inf"),
        ((0, 0, 1, 1, 2, 3), {"rotation_deg": math.nan}, "rotation_deg must be finite, got NaN"),
    ],
)
def test_a_grid_is_built_only_on_a_lattice(args, kwargs, text):
    # The geometry itself stores any value; what builds a grid on it refuses one that
    # would fold the grid or place its nodes nowhere, naming its own argument.
    g = GridGeometry(*args, **kwargs)
    small = Surface.constant(GridGeometry(0, 0, 1, 1, 3, 3), 1.0)
    points = PointSet.from_xyz([0, 1, 0], [0, 0, 1], [1, 2, 3])
    for call, name in (
        (lambda: Surface.constant(g, 1.0), "geom"),
        (lambda: small.resample(g), "target"),
        (lambda: points.to_surface(g), "geom"),
        (lambda: small.to_structured_mesh().resample(g), "target"),
        (lambda: small.to_tri_surface().resample(g), "target"),
    ):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == f"argument '{name}': {text}"


def test_a_grid_that_is_no_lattice_is_not_written(tmp_path):
    # A grid file may give a spacing of 0; the surface loads, but writing it back would
    # give a file whose nodes all sit on one column.
    src = tmp_path / "flat.irap"
    src.write_text(
        "-996 2 0.000000 1.000000\n0.000000 0.000000 0.000000 1.000000\n"
        "2 0.000000 0.000000 0.000000\n0 0 0 0 0 0 0\n1 2 3 4\n"
    )
    s = Surface.load_irap_classic(str(src))
    assert s.geometry.xinc == 0
    out = tmp_path / "out.irap"
    with pytest.raises(ValueError) as info:
        s.save_irap_classic(str(out))
    assert str(info.value) == "save_irap_classic: the grid's xinc must be above 0, got 0"
    assert not out.exists()


def test_grids_built_in_python_keep_to_the_node_budget(tmp_path):
    huge = GridGeometry(0, 0, 1, 1, 1 << 20, 1 << 20)
    with pytest.raises(ValueError) as info:
        Surface.constant(huge, 1.0)
    assert str(info.value) == (
        "argument 'geom': a grid of 1048576 x 1048576 nodes is above the 268435456 nodes a grid may hold"
    )
    small = Surface.constant(GridGeometry(0, 0, 1, 1, 3, 3), 1.0)
    with pytest.raises(ValueError, match="^argument 'target': a grid of"):
        small.resample(huge)
    points = PointSet.from_xyz([0, 1, 0], [0, 0, 1], [1, 2, 3])
    with pytest.raises(ValueError, match="^argument 'geom': a grid of"):
        points.to_surface(huge)


@pytest.mark.parametrize(
    "stations,head,kb,text",
    [
        (
            [(0, 0, 0), (100, math.nan, 0)],
            (0, 0),
            0,
            "argument 'stations': item 1: inclination must be finite, got NaN",
        ),
        ([(0, 0, math.inf)], (0, 0), 0, "argument 'stations': item 0: azimuth must be finite, got inf"),
        ([(0, 0, 0)], (math.nan, 0), 0, "argument 'head': must be finite, got (NaN, 0)"),
        ([(0, 0, 0)], (0, 0), -math.inf, "argument 'kb': must be finite, got -inf"),
    ],
)
def test_trajectory_refuses_non_finite_stations(stations, head, kb, text):
    with pytest.raises(ValueError) as info:
        Trajectory.from_stations(stations, head, kb)
    assert str(info.value) == text


def test_negative_and_oversized_integers_are_overflow_errors():
    s = Surface.constant(GridGeometry(0, 0, 1, 1, 3, 3), 1.0)
    mesh = s.to_structured_mesh()
    for call, text in (
        (lambda: s.smooth(-1), "out of range: argument 'radius': -1 is below 0"),
        (lambda: GridGeometry(0, 0, 1, 1, 3, -3), "out of range: argument 'nrow': -3 is below 0"),
        (lambda: mesh.z(-1, 0), "out of range: argument 'i': -1 is below 0"),
        (lambda: mesh.value_layer(stride=-1), "out of range: argument 'stride': -1 is below 0"),
        (lambda: GeoData().put_model_section("m", [], -1, b""), "out of range: argument 'version': -1 is below 0"),
        (
            lambda: GeoData().put_model_section("m", [], 2**32, b""),
            "out of range: argument 'version': 4294967296 is above 4294967295",
        ),
        (
            lambda: GridGeometry(0, 0, 1, 1, 2**64, 3),
            "out of range: argument 'ncol': 18446744073709551616 is above 18446744073709551615",
        ),
    ):
        with pytest.raises(OverflowError) as info:
            call()
        assert type(info.value) is OverflowError and str(info.value) == text
