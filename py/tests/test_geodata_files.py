"""Project files as files: hostile input, checksums, sections of unknown kinds, atomic
replacement, open descriptors and the paths I/O errors name."""

import json
import os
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
