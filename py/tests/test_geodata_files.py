"""Project files as files: hostile input, checksums, sections of unknown kinds, atomic
replacement, open descriptors and the paths I/O errors name."""

import json
import os
import stat
import struct
import subprocess
import sys
import textwrap

import pytest

from revazuv import _revazuv
from revazuv._revazuv import GeoData, PolygonSet, Surface

MODULE_DIR = os.path.dirname(os.path.dirname(_revazuv.__file__))


def read_container(path):
    """(app_version, header dict, data bytes) of a container file."""
    raw = open(path, "rb").read()
    assert raw[:4] == b"OIO\x01"
    app_version, length = struct.unpack_from("<II", raw, 4)
    return app_version, json.loads(raw[12 : 12 + length]), raw[12 + length :]


def write_container(path, app_version, app, sections):
    """Writes a container by hand: sections are (kind, name, tags, version, stored bytes)."""
    entries, data = [], b""
    for kind, name, tags, version, stored in sections:
        entries.append(
            {"kind": kind, "name": name, "tags": tags, "version": version, "offset": len(data), "size": len(stored)}
        )
        data += stored
    header = json.dumps({"format_version": 1, "app": app, "sections": entries}, separators=(",", ":")).encode()
    with open(path, "wb") as f:
        f.write(b"OIO\x01" + struct.pack("<II", app_version, len(header)) + header + data)


def stored_section(path, name):
    _, header, data = read_container(path)
    for e in header["sections"]:
        if e["name"] == name:
            return e, data[e["offset"] : e["offset"] + e["size"]]
    raise KeyError(name)


def zeros_frame(total, declared):
    """`total` zero bytes as zstd compresses a run of one byte: a frame of RLE blocks of
    128 KiB, its content size in the frame header or not."""
    block = 128 << 10
    assert total % block == 0
    if declared:
        head = b"\x28\xb5\x2f\xfd" + bytes([0xE0]) + struct.pack("<Q", total)  # single segment, 8-byte size
    else:
        head = b"\x28\xb5\x2f\xfd" + bytes([0x00, 0x38])  # window descriptor: 128 KiB
    n = total // block
    rle = struct.pack("<I", (block << 3) | (1 << 1))[:3] + b"\x00"
    last = struct.pack("<I", (block << 3) | (1 << 1) | 1)[:3] + b"\x00"
    return head + rle * (n - 1) + last


def run_python(code, **kwargs):
    env = dict(os.environ, PYTHONPATH=MODULE_DIR + os.pathsep + os.environ.get("PYTHONPATH", ""))
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env, timeout=120, **kwargs
    )


# --- a small file must not unpack into gigabytes ----------------------------------------


@pytest.mark.parametrize("declared", [True, False], ids=["framed", "frameless"])
@pytest.mark.parametrize("gib", [2, 8])
def test_a_decompression_bomb_fails_fast_and_small(tmp_path, declared, gib):
    path = str(tmp_path / "bomb.oproj")
    frame = zeros_frame(gib << 30, declared)
    assert len(frame) < (300 << 10)
    write_container(path, 2, {"unit": "Metres"}, [("surface", "top", [], 2, frame)])
    result = run_python(f"""
        import resource, time
        from revazuv._revazuv import GeoData
        def cpu():
            r = resource.getrusage(resource.RUSAGE_SELF)
            return r.ru_utime + r.ru_stime
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        start = cpu()
        try:
            GeoData.open({path!r})
            print("opened")
        except ValueError as e:
            print(e)
        print(cpu() - start)
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak)
    """)
    assert result.returncode == 0, result.stderr
    text, seconds, grown_kib = result.stdout.splitlines()
    assert text == "parse error: section 'top' corrupt"
    assert float(seconds) < 1.0
    assert int(grown_kib) < 48 * 1024


# --- silent corruption is detected -------------------------------------------------------


def test_a_flipped_bit_in_a_saved_section_is_caught(tmp_path):
    path = str(tmp_path / "p.oproj")
    payload = os.urandom(200000)  # incompressible: stored verbatim inside the frame
    g = GeoData()
    g.put_model_section("model/noise", [], 1, payload)
    g.save(path)
    entry, stored = stored_section(path, "model/noise")
    raw = bytearray(open(path, "rb").read())
    start = len(raw) - len(read_container(path)[2]) + entry["offset"]
    raw[start + len(stored) // 2] ^= 0x04
    open(path, "wb").write(bytes(raw))
    with pytest.raises(ValueError) as info:
        GeoData.open(path)
    assert str(info.value) == "parse error: section 'model/noise' corrupt"


# --- nothing a newer writer stored is lost ------------------------------------------------


def test_sections_of_unknown_kinds_survive_open_and_save(tmp_path):
    first, second = str(tmp_path / "first.oproj"), str(tmp_path / "second.oproj")
    g = GeoData()
    g.put_model_section("model/a", ["m"], 3, b"model bytes")
    g.save(first)
    app_version, header, data = read_container(first)
    sections = [
        (e["kind"], e["name"], e["tags"], e["version"], data[e["offset"] : e["offset"] + e["size"]])
        for e in header["sections"]
    ]
    future = ("future_kind", "later/thing", ["x", "y"], 9, b"whatever a newer writer stores \x00\xff")
    write_container(first, app_version, header["app"], [future] + sections)

    h = GeoData.open(first)
    assert h.model_section_names() == ["model/a"]
    assert h.model_section("later/thing") is None
    h.save(second)
    entry, stored = stored_section(second, "later/thing")
    assert (entry["kind"], entry["tags"], entry["version"], stored) == ("future_kind", ["x", "y"], 9, future[4])
    assert ("future_kind", "later/thing") in GeoData.inspect(second)["elements"]
    assert GeoData.open(second).model_section("model/a") == (3, b"model bytes")

    # Its name stays taken: a dataset of that name is refused before anything is written.
    h.put_model_section("later/thing", [], 1, b"")
    with pytest.raises(ValueError) as info:
        h.save(second)
    assert "later/thing" in str(info.value)
    assert stored_section(second, "later/thing")[1] == future[4]


# --- temporary files that cannot be hijacked or shared ------------------------------------


def test_a_planted_link_is_left_alone(tmp_path):
    victim = tmp_path / "victim"
    victim.write_bytes(b"precious")
    path = tmp_path / "p.oproj"
    (tmp_path / "p.oproj.tmp").symlink_to(victim)
    GeoData().save(str(path))
    assert victim.read_bytes() == b"precious"
    assert os.readlink(tmp_path / "p.oproj.tmp") == str(victim)
    assert GeoData.inspect(str(path))["elements"] == []
    assert sorted(os.listdir(tmp_path)) == ["p.oproj", "p.oproj.tmp", "victim"]


def test_a_save_keeps_the_permission_bits(tmp_path):
    path = str(tmp_path / "p.oproj")
    GeoData().save(path)
    os.chmod(path, 0o600)
    GeoData().save(path)
    assert os.stat(path).st_mode & 0o777 == 0o600


def test_concurrent_saves_both_end_in_a_valid_file(tmp_path):
    path = str(tmp_path / "shared.oproj")
    code = f"""
        import sys
        from revazuv._revazuv import GeoData
        g = GeoData()
        g.put_model_section("model/" + sys.argv[1], [], 1, sys.argv[1].encode() * 200000)
        for _ in range(25):
            g.save({path!r})
        GeoData.open({path!r})
    """
    env = dict(os.environ, PYTHONPATH=MODULE_DIR + os.pathsep + os.environ.get("PYTHONPATH", ""))
    procs = [
        subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(code), who], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        for who in ("a", "b")
    ]
    for p in procs:
        _, err = p.communicate(timeout=120)
        assert p.returncode == 0, err.decode()
    assert GeoData.open(path).model_section_names() in (["model/a"], ["model/b"])
    assert os.listdir(tmp_path) == ["shared.oproj"]


def test_a_failed_write_leaves_no_temporary_file(tmp_path):
    path = str(tmp_path / "p.oproj")
    GeoData().save(path)
    before = open(path, "rb").read()
    result = run_python(f"""
        import os, resource, signal
        from revazuv._revazuv import GeoData
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
        g = GeoData()
        g.put_model_section("model/big", [], 1, os.urandom(1 << 20))
        try:
            g.save({path!r})
        except ValueError as e:
            print(e)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"I/O error: File too large (os error 27): '{path}'"
    assert open(path, "rb").read() == before
    assert os.listdir(tmp_path) == ["p.oproj"]


# --- file handles ------------------------------------------------------------------------


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_repeated_failures_leave_no_descriptor_open(tmp_path):
    directory = tmp_path / "looks.shp"
    directory.mkdir()
    (tmp_path / "bad.shp").write_bytes(b"\x00" * 50)
    (tmp_path / "bad.gri").write_bytes(b"-996 1 5 5 garbage")
    calls = [
        lambda: PolygonSet.load_shapefile(str(directory)),
        lambda: PolygonSet.load_shapefile(str(tmp_path / "bad.shp")),
        lambda: Surface.load_irap_classic(str(directory)),
        lambda: Surface.load_irap_classic(str(tmp_path / "bad.gri")),
        lambda: GeoData.open(str(directory)),
        lambda: GeoData.open(str(tmp_path / "bad.gri")),
    ]
    before = open_descriptors()
    for _ in range(200):
        for call in calls:
            with pytest.raises(ValueError):
                call()
    assert open_descriptors() == before


# --- I/O errors name the file -------------------------------------------------------------


@pytest.mark.parametrize(
    "call",
    [
        lambda p: GeoData().load_well("W1", files=p),
        lambda p: GeoData().load_surface("top", p),
        lambda p: Surface.load_irap_classic(p),
        lambda p: GeoData.open(p),
        lambda p: GeoData.inspect(p),
        lambda p: _revazuv.detect(p),
    ],
    ids=["load_well", "load_surface", "load_irap_classic", "open", "inspect", "detect"],
)
def test_io_errors_name_the_missing_path(tmp_path, call):
    missing = str(tmp_path / "data" / "W1")
    with pytest.raises(ValueError) as info:
        call(missing)
    assert type(info.value) is ValueError
    assert str(info.value) == f"I/O error: No such file or directory (os error 2): '{missing}'"


def test_save_errors_name_the_target(tmp_path):
    target = str(tmp_path / "missing" / "p.oproj")
    with pytest.raises(ValueError) as info:
        GeoData().save(target)
    assert str(info.value) == f"I/O error: No such file or directory (os error 2): '{target}'"


# --- a save replaces only a regular file, and writes through links ------------------------


def small_irap(path):
    with open(path, "w") as f:
        f.write("-996 2 25.0 25.0\n0.0 25.0 0.0 25.0\n2 0.0 0.0 0.0\n0 0 0 0 0 0 0\n1.5 2.5 3.5 4.5\n")
    return str(path)


def make_device(path):
    """A node of the null device in a test folder: only the superuser may make one."""
    if os.geteuid() != 0:
        pytest.skip("making a device node needs the superuser")
    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))


@pytest.mark.parametrize("kind", ["fifo", "directory", "device"])
def test_a_save_never_replaces_what_is_not_a_regular_file(tmp_path, kind):
    target = str(tmp_path / "target")
    if kind == "fifo":
        os.mkfifo(target)
        text, is_kind = "not a regular file (a named pipe), not replaced", stat.S_ISFIFO
    elif kind == "directory":
        os.mkdir(target)
        text, is_kind = "Is a directory (os error 21)", stat.S_ISDIR
    else:
        make_device(target)
        text, is_kind = "not a regular file (a character device), not replaced", stat.S_ISCHR
    surface = Surface.load_irap_classic(small_irap(tmp_path / "g.irap"))
    for save in (GeoData().save, surface.save_irap_classic):
        with pytest.raises(ValueError) as info:
            save(target)
        assert str(info.value) == f"I/O error: {text}: '{target}'"
        assert is_kind(os.lstat(target).st_mode)
    assert sorted(os.listdir(tmp_path)) == ["g.irap", "target"]


def test_a_save_writes_through_a_link(tmp_path):
    (tmp_path / "real").mkdir()
    real = tmp_path / "real" / "p.oproj"
    real.write_bytes(b"old")
    link = tmp_path / "link.oproj"
    link.symlink_to(os.path.join("real", "p.oproj"))
    g = GeoData()
    g.put_model_section("model/m", [], 1, b"x")
    g.save(str(link))
    assert os.readlink(link) == os.path.join("real", "p.oproj")
    assert GeoData.open(str(real)).model_section("model/m") == (1, b"x")
    # A grid, through a link that dangles: the file it names is made.
    grid_link = tmp_path / "grid.irap"
    grid_link.symlink_to("made.irap")
    Surface.load_irap_classic(small_irap(tmp_path / "g.irap")).save_irap_classic(str(grid_link))
    assert os.path.islink(grid_link)
    assert Surface.load_irap_classic(str(tmp_path / "made.irap")).ncol == 2
    assert sorted(os.listdir(tmp_path)) == ["g.irap", "grid.irap", "link.oproj", "made.irap", "real"]
    assert os.listdir(tmp_path / "real") == ["p.oproj"]


# --- a project file must be a regular file ------------------------------------------------


def test_opening_a_pipe_is_refused(tmp_path):
    import threading

    fifo = str(tmp_path / "p.oproj")
    os.mkfifo(fifo)
    project = str(tmp_path / "real.oproj")
    GeoData().save(project)
    data = open(project, "rb").read()

    def feed():
        fd = os.open(fifo, os.O_WRONLY)
        try:
            os.write(fd, data)
        except BrokenPipeError:
            pass  # the reader refused the pipe and closed it
        finally:
            os.close(fd)

    writer = threading.Thread(target=feed)
    writer.start()
    with pytest.raises(ValueError) as info:
        GeoData.open(fifo)
    writer.join()
    assert str(info.value) == f"I/O error: a project must be a regular file: '{fifo}'"


# --- file names that are not UTF-8 in history ---------------------------------------------


def test_history_names_a_path_that_is_not_utf8(tmp_path):
    folder = os.fsencode(str(tmp_path))
    raw = {
        "grid": b"grid\xff.irap",
        "cps3": b"top\xff.cps3grid",
        "mesh": b"mesh\xff.ev",
        "points": b"pts\xff.xyz",
        "polygons": b"poly\xff.xyz",
    }
    with open(os.path.join(folder, raw["grid"]), "wb") as f:
        f.write(open(small_irap(tmp_path / "g.irap"), "rb").read())
    with open(os.path.join(folder, raw["cps3"]), "wb") as f:
        f.write(b"FSLIMI 0 10 0 10\nFSNROW 2 2\nFSXINC 10 10\n->\n1 2 3 4\n")
    with open(os.path.join(folder, raw["mesh"]), "wb") as f:
        f.write(
            b"# Type: scattered data\n# Version: 6\n# Format: free\n# Field: 1 x\n# Field: 2 y\n"
            b"# Field: 3 z meters\n# Field: 4 column\n# Field: 5 row\n# End:\n"
            b"0 0 1 1 1\n10 0 2 2 1\n0 10 3 1 2\n10 10 4 2 2\n"
        )
    with open(os.path.join(folder, raw["points"]), "wb") as f:
        f.write(b"0 0 1\n10 0 2\n0 10 3\n")
    with open(os.path.join(folder, raw["polygons"]), "wb") as f:
        f.write(b"0 0 1\n10 0 1\n10 10 1\n0 0 1\n999 999 999\n")
    path = {k: os.path.join(str(tmp_path), os.fsdecode(v)) for k, v in raw.items()}
    # Each undecodable byte reads as a backslash escape, the same for every kind.
    shown = {k: p.replace("\udcff", "\\xff") for k, p in path.items()}

    g = GeoData()
    loaded = [
        (g.load_surface("grids/grid", path["grid"]), f"surface.load_irap_classic(path={shown['grid']})"),
        (g.load_surface("grids/cps3", path["cps3"]), f"surface.load_cps3_grid(path={shown['cps3']})"),
        (
            g.load_structured_surface("grids/mesh", path["mesh"]),
            f"structured_surface.load_earthvision_grid(path={shown['mesh']})",
        ),
        (g.load_points("pts", path["points"]), f"points.load_irap_points(path={shown['points']})"),
        (g.load_polygons("poly", path["polygons"]), f"polygons.load_irap_polygons(path={shown['polygons']})"),
    ]
    for dataset, entry in loaded:
        assert dataset.history() == [entry]
    target = str(tmp_path / "p.oproj")
    g.save(target)
    back = GeoData.open(target)
    for name, (_, entry) in zip(["grids/grid", "grids/cps3", "grids/mesh"], loaded):
        assert back.surface(name).history() == [entry]
    assert back.points("pts").history() == [loaded[3][1]]
    assert back.polygons("poly").history() == [loaded[4][1]]


# --- the header checksum ------------------------------------------------------------------


def test_files_from_before_the_checksum_still_open(tmp_path):
    # Written by an earlier version: header version 1 without a checksum.
    old = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "corpus", "project")
    path = os.path.join(old, "seed-small.oproj")
    _, header, _ = read_container(path)
    assert header["format_version"] == 1 and "header_crc32" not in header
    g = GeoData.open(path)
    assert g.surface("grid").ncol == 3 and len(g.points("points")) == 5
    # Saved again, the header says it carries the checksum, and does.
    target = str(tmp_path / "again.oproj")
    g.save(target)
    _, header, _ = read_container(target)
    assert header["format_version"] == 2 and len(header["header_crc32"]) == 8
    assert GeoData.open(target).surface("grid").ncol == 3


def test_a_missing_or_damaged_checksum_key_is_refused(tmp_path):
    path = str(tmp_path / "p.oproj")
    g = GeoData()
    g.put_model_section("model/m", [], 1, b"x")
    g.save(path)
    raw = open(path, "rb").read()
    length = struct.unpack_from("<I", raw, 8)[0]
    header = raw[12 : 12 + length]
    key = header.index(b'"header_crc32"')
    for damaged in (
        header[:key] + b'"header_crc33"' + header[key + 14 :],  # one flipped bit in the name
        header[:key] + b'"header_crc"' + header[key + 14 :],  # two bytes lost
        header[: key - 1] + b"}",  # the key gone from a header whose version carries it
    ):
        with open(path, "wb") as f:
            f.write(raw[:8] + struct.pack("<I", len(damaged)) + damaged + raw[12 + length :])
        with pytest.raises(ValueError) as info:
            GeoData.open(path)
        assert str(info.value) == "parse error: .oproj header corrupt"
