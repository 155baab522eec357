"""GeoData: construction, project files, metadata, assets and model sections."""

import inspect
import json
import os
import struct
import warnings

import pytest

from revazuv._revazuv import GeoData

ENVELOPE = b'{"asset_type":"seismic","codec":"raw","provider":"acme","schema_version":1}'
ASSET = "@asset/acme/cube"


def manifest(path):
    """The project manifest a file carries: the container header's "app" value."""
    raw = open(path, "rb").read()
    assert raw[:3] == b"OIO"
    (length,) = struct.unpack_from("<I", raw, 8)
    return json.loads(raw[12 : 12 + length])["app"]


def app_version(path):
    return struct.unpack_from("<I", open(path, "rb").read(), 4)[0]


# --- construction and signatures -----------------------------------------------------


def test_construction_and_unit_words():
    assert GeoData().unit == "m"
    assert GeoData("FEET").unit == "ft"
    assert GeoData(unit="Metres").unit == "m"
    assert GeoData("foot").unit == "ft"


@pytest.mark.parametrize(
    "unit, exc, text",
    [
        (None, TypeError, None),
        (3, TypeError, None),
        ("", ValueError, "unit must be a non-empty, trimmed string"),
        (" m", ValueError, "unit must be a non-empty, trimmed string"),
        ("Yard", ValueError, "unknown unit 'yard' (expected 'ft' or 'm')"),
    ],
)
def test_construction_refusals(unit, exc, text):
    with pytest.raises(exc) as info:
        GeoData(unit=unit)
    if text is not None:
        assert str(info.value) == text


def test_class_documentation_and_constructor_signature():
    assert str(inspect.signature(GeoData)) == "(unit='m')"
    assert GeoData.__text_signature__ == '(unit="m")'
    assert GeoData.__doc__.startswith("A load-once subsurface project under one declared length unit.")


def test_geodata_is_final():
    with pytest.raises(TypeError):
        type("Sub", (GeoData,), {})


# --- metadata --------------------------------------------------------------------------


@pytest.mark.parametrize("prop, what", [("display_name", "display name"), ("crs", "CRS")])
def test_display_name_and_crs(prop, what):
    g = GeoData()
    assert getattr(g, prop) is None
    setattr(g, prop, "EPSG:23031")
    assert getattr(g, prop) == "EPSG:23031"
    for bad in [" EPSG:23031", "EPSG:23031\n", ""]:
        with pytest.raises(ValueError) as info:
            setattr(g, prop, bad)
        assert str(info.value) == f"parse error: project {what} must be null or a non-empty, trimmed string"
        assert getattr(g, prop) == "EPSG:23031"
    with pytest.raises(TypeError):
        setattr(g, prop, 5)
    with pytest.raises(AttributeError) as info:
        delattr(g, prop)
    assert str(info.value) == "property has no deleter"
    setattr(g, prop, None)
    assert getattr(g, prop) is None


def test_read_only_properties_refuse_assignment_and_deletion():
    g = GeoData()
    for prop in ["unit", "owner", "tags", "strat_order"]:
        with pytest.raises(AttributeError):
            setattr(g, prop, "x")
        with pytest.raises(AttributeError):
            delattr(g, prop)


def test_owner_tags_and_strat_order():
    g = GeoData()
    assert g.owner is None
    g.set_owner("")
    assert g.owner == ""
    with pytest.raises(TypeError):
        g.set_owner(None)
    assert g.owner == ""

    assert g.tags == []
    g.set_tags(("a", "b"))
    tags = g.tags
    tags.append("c")
    assert g.tags == ["a", "b"]
    assert g.tags is not g.tags
    with pytest.raises(TypeError, match="a str is not accepted where a list is expected"):
        g.set_tags("ab")
    with pytest.raises(TypeError):
        g.set_tags(["a", 1])
    assert g.tags == ["a", "b"]
    assert g.strat_order == []


# --- assets ----------------------------------------------------------------------------


def test_asset_round_trip_in_memory():
    g = GeoData()
    g.add_asset(ASSET, "seismic", ENVELOPE, ["raw"], 1, b"\x00\x01\x02")
    a = g.asset(ASSET)
    assert list(a) == ["kind", "envelope", "version", "tags", "bytes"]
    assert a == {"kind": "seismic", "envelope": ENVELOPE, "version": 1, "tags": ["raw"], "bytes": b"\x00\x01\x02"}
    assert type(a["envelope"]) is bytes and type(a["bytes"]) is bytes
    assert g.asset_names() == [ASSET]

    g.replace_asset(ASSET, "seismic", ENVELOPE, [], 1, b"new")
    assert g.asset(ASSET)["bytes"] == b"new"
    g.rename_asset(ASSET, "@asset/acme/cube2")
    assert g.asset_names() == ["@asset/acme/cube2"]
    assert g.asset(ASSET) is None
    assert g.delete_asset("@asset/acme/cube2") is True
    assert g.delete_asset("@asset/acme/cube2") is False
    assert g.asset_names() == []


@pytest.mark.parametrize(
    "call, text",
    [
        (
            lambda g: g.add_asset(ASSET, "seismic", ENVELOPE.replace(b":", b": ", 1), [], 1, b""),
            "parse error: asset envelope must be canonical compact UTF-8 JSON",
        ),
        (
            lambda g: g.add_asset(ASSET, "wells", ENVELOPE, [], 1, b""),
            "parse error: asset kind 'wells' disagrees with envelope asset_type 'seismic'",
        ),
        (
            lambda g: g.add_asset("@asset/acme", "seismic", ENVELOPE, [], 1, b""),
            "parse error: invalid asset name '@asset/acme': empty and traversal path segments are forbidden",
        ),
        (
            lambda g: g.add_asset("@asset/acme/old", "seismic", ENVELOPE, [], 1, b""),
            "parse error: asset '@asset/acme/old' already exists",
        ),
        (
            lambda g: g.replace_asset("@asset/acme/none", "seismic", ENVELOPE, [], 1, b""),
            "not found: asset '@asset/acme/none'",
        ),
        (lambda g: g.rename_asset("@asset/acme/none", "@asset/acme/x"), "not found: asset '@asset/acme/none'"),
    ],
)
def test_asset_refusals_leave_the_project_unchanged(call, text):
    g = GeoData()
    g.add_asset("@asset/acme/old", "seismic", ENVELOPE, [], 1, b"old")
    with pytest.raises(ValueError) as info:
        call(g)
    assert str(info.value) == text
    assert g.asset_names() == ["@asset/acme/old"]
    assert g.asset("@asset/acme/old")["bytes"] == b"old"


@pytest.mark.parametrize(
    "kwargs, exc",
    [
        ({"envelope": ENVELOPE.decode()}, TypeError),
        ({"envelope": bytearray(ENVELOPE)}, TypeError),
        ({"data": memoryview(b"x")}, TypeError),
        ({"tags": "raw"}, TypeError),
        ({"version": -1}, OverflowError),
        ({"version": 2**32}, OverflowError),
        ({"version": 1.0}, TypeError),
    ],
)
def test_asset_argument_types(kwargs, exc):
    args = {"name": ASSET, "kind": "seismic", "envelope": ENVELOPE, "tags": [], "version": 1, "data": b""}
    args.update(kwargs)
    g = GeoData()
    with pytest.raises(exc):
        g.add_asset(**args)
    assert g.asset_names() == []


# --- model sections --------------------------------------------------------------------


def test_model_sections():
    g = GeoData()
    g.put_model_section("m1", ["t"], 4294967295, b"")
    assert g.model_section("m1") == (4294967295, b"")
    g.put_model_section("m2", [], 0, b"abc")
    g.put_model_section("m1", [], 7, b"again")
    assert g.model_section_names() == ["m1", "m2"]
    assert g.model_section("m1") == (7, b"again")
    assert g.model_section("none") is None
    for version, exc in [(-1, OverflowError), (2**32, OverflowError), ("1", TypeError)]:
        with pytest.raises(exc):
            g.put_model_section("m3", [], version, b"")
    with pytest.raises(TypeError):
        g.put_model_section("m3", [], 1, bytearray(b"x"))
    assert g.model_section_names() == ["m1", "m2"]


# --- project files ---------------------------------------------------------------------


def filled_project(unit="m"):
    g = GeoData(unit)
    g.display_name = "Survey"
    g.crs = "EPSG:23031"
    g.set_owner(" owner ")
    g.set_tags(["north", "2024"])
    g.put_model_section("model/a", ["keep"], 3, b"\x00abc")
    g.put_model_section("model/b", [], 4, b"b")
    g.set_element_tags("model/b", ["elem"])  # model sections keep their own tags
    g.add_asset(ASSET, "seismic", ENVELOPE, ["keep"], 1, b"payload")
    return g


def test_save_open_inspect_round_trip(tmp_path):
    path = str(tmp_path / "survey.oproj")
    g = filled_project("ft")
    assert g.save(path) is None

    summary = GeoData.inspect(path)
    assert list(summary) == ["owner", "display_name", "crs", "tags", "created", "modified", "unit", "elements"]
    assert summary["owner"] == " owner "
    assert summary["display_name"] == "Survey"
    assert summary["crs"] == "EPSG:23031"
    assert summary["tags"] == ["north", "2024"]
    assert type(summary["created"]) is int and summary["created"] == summary["modified"] > 0
    assert summary["unit"] == "Feet"
    assert summary["elements"] == [("model", "model/a"), ("model", "model/b"), ("asset", ASSET)]

    h = GeoData.open(path)
    assert type(h) is GeoData and h is not g
    assert h.unit == "ft"
    assert (h.display_name, h.crs, h.owner, h.tags) == ("Survey", "EPSG:23031", " owner ", ["north", "2024"])
    assert h.model_section_names() == ["model/a", "model/b"]
    assert h.model_section("model/a") == (3, b"\x00abc")
    assert h.asset(ASSET) == g.asset(ASSET)
    assert app_version(path) == 2

    m = manifest(path)
    assert m["unit"] == "Feet" and m["revazuv_version"] == "0.3.15"


def test_inspect_reports_the_manifest_unit_word(tmp_path):
    path = str(tmp_path / "m.oproj")
    GeoData().save(path)
    assert GeoData.inspect(path)["unit"] == "Metres"
    assert GeoData.open(path).unit == "m"
    assert GeoData.inspect(path)["elements"] == []


def test_save_into_a_missing_directory(tmp_path):
    g = filled_project()
    target = tmp_path / "missing" / "p.oproj"
    with pytest.raises(ValueError) as info:
        g.save(str(target))
    assert str(info.value).startswith("I/O error: ")
    assert not (tmp_path / "missing").exists()
    assert g.model_section_names() == ["model/a", "model/b"]


def test_a_failed_save_keeps_the_old_file(tmp_path):
    path = str(tmp_path / "p.oproj")
    GeoData().save(path)
    before = open(path, "rb").read()
    g = GeoData()
    g.put_model_section("@asset/x/y", [], 1, b"")
    with pytest.raises(ValueError) as info:
        g.save(path)
    assert str(info.value) == "parse error: project element name '@asset/x/y' uses reserved prefix '@asset/'"
    assert open(path, "rb").read() == before


@pytest.mark.parametrize("call", ["open", "inspect"])
def test_missing_and_malformed_files_are_value_errors(tmp_path, call):
    with pytest.raises(ValueError) as info:
        getattr(GeoData, call)(str(tmp_path / "none.oproj"))
    assert not isinstance(info.value, OSError)
    bad = tmp_path / "bad.oproj"
    bad.write_bytes(b"not a project file at all")
    with pytest.raises(ValueError):
        getattr(GeoData, call)(str(bad))


def test_path_arguments_are_str_only(tmp_path):
    with pytest.raises(TypeError):
        GeoData.open(tmp_path / "p.oproj")
    with pytest.raises(TypeError):
        GeoData().save(tmp_path / "p.oproj")
    with pytest.raises(TypeError):
        GeoData.merge(str(tmp_path / "a"), str(tmp_path / "b"), None)


def test_split_and_export(tmp_path):
    src = str(tmp_path / "src.oproj")
    filled_project().save(src)

    dst = str(tmp_path / "split.oproj")
    assert GeoData.split(src, dst, ("model/b", "acme/cube")) is None
    assert GeoData.inspect(dst)["elements"] == [("model", "model/b"), ("asset", ASSET)]
    assert manifest(dst) == manifest(src)

    GeoData.export(src, dst, ["keep"])
    part = GeoData.open(dst)
    assert part.model_section_names() == ["model/a"]
    assert part.asset_names() == [ASSET]

    GeoData.export(src, dst, ["nothing"])
    assert GeoData.inspect(dst)["elements"] == []
    assert GeoData.open(dst).display_name == "Survey"

    with pytest.raises(TypeError, match="a str is not accepted where a list is expected"):
        GeoData.split(src, dst, "model/a")
    with pytest.raises(TypeError, match="a str is not accepted where a list is expected"):
        GeoData.export(src, dst, "keep")


def test_merge_replaces_sections_of_the_same_kind_and_name(tmp_path):
    a, b, dst = (str(tmp_path / n) for n in ["a.oproj", "b.oproj", "ab.oproj"])
    ga = GeoData("ft")
    ga.display_name = "A"
    ga.put_model_section("shared", [], 1, b"from a")
    ga.put_model_section("only-a", [], 1, b"a")
    ga.save(a)
    gb = GeoData("m")
    gb.display_name = "B"
    gb.put_model_section("only-b", [], 1, b"b")
    gb.put_model_section("shared", [], 2, b"from b")
    gb.save(b)

    assert GeoData.merge(a, b, dst) is None
    assert GeoData.inspect(dst)["elements"] == [("model", "only-a"), ("model", "only-b"), ("model", "shared")]
    merged = GeoData.open(dst)
    assert merged.unit == "ft" and merged.display_name == "A"
    assert merged.model_section("shared") == (2, b"from b")

    with pytest.raises(ValueError):
        GeoData.merge(a, str(tmp_path / "none.oproj"), dst)


def write_grid(path):
    path.write_text(
        "-996 2 10.000000 10.000000\n0.000000 10.000000 0.000000 10.000000\n"
        "2 0.000000 0.000000 0.000000\n0 0 0 0 0 0 0\n1 2 3 4\n"
    )
    return str(path)


def test_merge_refuses_one_name_under_two_kinds(tmp_path):
    # Such a file could not be opened again: the merge writes nothing instead.
    a, b, dst = (str(tmp_path / n) for n in ["a.oproj", "b.oproj", "ab.oproj"])
    ga = GeoData()
    ga.load_surface("top", write_grid(tmp_path / "g.irap"))
    ga.save(a)
    gb = GeoData()
    gb.put_model_section("top", [], 1, b"model")
    gb.save(b)
    with pytest.raises(ValueError) as info:
        GeoData.merge(a, b, dst)
    assert str(info.value) == (
        "parse error: merge: sections of kinds 'surface' and 'model' share the name 'top'; "
        "a project file holds each name once"
    )
    assert not os.path.exists(dst)
    # Replacing a's surface by b's of the same kind and name is a plain merge.
    GeoData.merge(a, a, dst)
    assert GeoData.inspect(dst)["elements"] == [("surface", "top")]
    assert GeoData.open(dst).surface("top").ncol == 2


# --- borrows ---------------------------------------------------------------------------


def test_a_method_that_meets_its_own_exclusive_borrow_raises_runtime_error():
    # strat_hint holds the project exclusively while it warns; a hook that reads the
    # project through a receiver method meets that borrow.
    g = GeoData()
    seen = []

    def hook(message, category, filename, lineno, file=None, line=None):
        for read in (lambda: g.tags, lambda: g.model_section_names(), lambda: g.unit):
            with pytest.raises(RuntimeError) as info:
                read()
            seen.append(str(info.value))
        with pytest.raises(RuntimeError) as info:
            g.set_tags(["x"])
        seen.append(str(info.value))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = hook
        g.strat_hint("A < B")
    assert seen == ["Already mutably borrowed"] * 3 + ["Already borrowed"]
    assert g.tags == []


def test_static_operations_run_in_threads(tmp_path):
    # The file operations release the interpreter lock; several may run at once.
    import threading

    g = filled_project()
    paths = [str(tmp_path / f"p{k}.oproj") for k in range(4)]
    errors = []

    def work(p):
        try:
            g.save(p)
            GeoData.open(p)
            GeoData.inspect(p)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(p,)) for p in paths]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert all(os.path.exists(p) for p in paths)


# --- the interpreter lock --------------------------------------------------------------
#
# A FIFO blocks the opener until the other end is opened: a file operation that reaches
# one waits inside the core, and the test thread can only go on meanwhile when the
# operation has released the interpreter lock.


@pytest.fixture
def hang_guard():
    import faulthandler

    faulthandler.dump_traceback_later(60, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def run_in_thread(call):
    import threading

    out = []

    def body():
        try:
            out.append(call())
        except BaseException as e:  # noqa: BLE001 - handed to the test
            out.append(e)

    t = threading.Thread(target=body)
    t.start()
    return t, out


def open_other_end(fifo, flags):
    import time

    deadline = time.monotonic() + 30
    while True:
        try:
            return os.open(fifo, flags | os.O_NONBLOCK)
        except OSError:  # no reader yet (ENXIO)
            if time.monotonic() > deadline:
                raise
            time.sleep(0.005)


@pytest.mark.parametrize(
    "op",
    [
        lambda f, d: GeoData.open(f),
        lambda f, d: GeoData.inspect(f),
        lambda f, d: GeoData.split(f, d, ["x"]),
        lambda f, d: GeoData.export(f, d, ["x"]),
        lambda f, d: GeoData.merge(f, f, d),
    ],
)
def test_static_file_operations_release_the_lock(tmp_path, hang_guard, op):
    fifo = str(tmp_path / "src.oproj")
    os.mkfifo(fifo)
    t, out = run_in_thread(lambda: op(fifo, str(tmp_path / "dst.oproj")))
    fd = open_other_end(fifo, os.O_WRONLY)  # succeeds once the operation waits on its open
    try:
        os.write(fd, b"not a project file")
    except BrokenPipeError:
        pass  # refused once open: a project must be a regular file
    os.close(fd)
    t.join()
    assert isinstance(out[0], ValueError)


def test_save_releases_the_lock_and_holds_a_shared_borrow(tmp_path, hang_guard):
    import time

    g = filled_project()
    # A payload that takes the writer a while: four bits of entropy a byte, no repeats.
    g.put_model_section("model/slow", [], 1, os.urandom(64 << 20).translate(bytes(i % 16 for i in range(256))))
    target = tmp_path / "p.oproj"
    t, out = run_in_thread(lambda: g.save(str(target)))

    deadline = time.monotonic() + 30
    while True:  # until the save holds its borrow
        try:
            g.set_tags(["changed"])
        except RuntimeError as e:
            assert str(e) == "Already borrowed"
            break
        assert time.monotonic() < deadline
        time.sleep(0.002)
    # Reads share the borrow; changes through the project's own members raise the
    # class's borrow error.
    assert g.display_name == "Survey" and g.model_section("model/b") == (4, b"b")
    assert g.well("A") is None
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        g.load_well("A", files="/nonexistent")

    t.join()
    assert out == [None]
    assert GeoData.open(str(target)).model_section("model/b") == (4, b"b")
    g.set_tags(["after"])
    assert g.tags == ["after"]
