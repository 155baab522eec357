import inspect
import pathlib
import re

import pytest

import revazuv
from revazuv import _revazuv


# Every class of the module in its fixed registration order.
CLASS_ORDER = [
    "FormatKind",
    "Stats",
    "BBox",
    "GridGeometry",
    "TopologyReport",
    "StructuredShell",
    "MeshShell",
    "TriSurface",
    "Surface",
    "AttrAccessor",
    "StructuredMeshSurface",
    "PointSet",
    "PointColumn",
    "PolygonSet",
    "PolygonColumn",
    "Trajectory",
    "SurfaceIntersection",
    "WellIntersectionSet",
    "Well",
    "Sidetrack",
    "Interval",
    "LogView",
    "GeoData",
    "WellsView",
    "NetSettings",
    "IngestSpec",
]


def cmake_project_version():
    text = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    return re.search(r"project\(revazuv VERSION ([0-9.]+)", text).group(1)


def test_version_and_reexport():
    # One source: project(VERSION) in CMakeLists.txt.
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", cmake_project_version())
    assert revazuv.__version__ == cmake_project_version()
    assert _revazuv.__version__ == cmake_project_version()
    assert _revazuv.__name__ == "revazuv._revazuv"


def test_module_documentation():
    assert _revazuv.__doc__ == (
        "The compiled extension module (`revazuv._revazuv`); re-exported by the\n`revazuv` Python package's `__init__`."
    )


def test_attributes_are_added_in_their_fixed_order():
    names = [n for n in vars(_revazuv) if not n.startswith("__") or n == "__version__"]
    assert names[:3] == ["__version__", "canonical_mnemonic", "detect"]
    classes = names[3:]
    assert all(inspect.isclass(getattr(_revazuv, n)) for n in classes)
    # Only the classes of this build, and those exactly in the fixed order.
    assert classes == [n for n in CLASS_ORDER if n in classes]
    for built in ["FormatKind", "Stats", "BBox", "GridGeometry", "NetSettings", "IngestSpec"]:
        assert built in classes


def test_reload_keeps_the_module_as_it_is():
    import importlib

    las = _revazuv.FormatKind.Las
    again = importlib.reload(_revazuv)
    assert again is _revazuv
    assert again.FormatKind.Las is las


def test_a_failing_step_ends_the_registration_with_its_exception():
    import importlib.util

    # A second module object cannot register the same classes again: the import
    # stops at FormatKind, after the version and the two functions.
    spec = importlib.util.find_spec("revazuv._revazuv")
    mod = importlib.util.module_from_spec(spec)
    with pytest.raises(ImportError, match="FormatKind"):
        spec.loader.exec_module(mod)
    names = [n for n in vars(mod) if not n.startswith("__") or n == "__version__"]
    assert names == ["__version__", "canonical_mnemonic", "detect"]


def test_panic_exception_is_not_a_module_attribute():
    for name, value in vars(_revazuv).items():
        if inspect.isclass(value):
            assert not issubclass(value, BaseException), name


def test_module_functions_show_their_signatures():
    assert str(inspect.signature(_revazuv.canonical_mnemonic)) == "(raw)"
    assert str(inspect.signature(_revazuv.detect)) == "(path)"
    assert "file format" in _revazuv.detect.__doc__
    assert "canonical curve mnemonic" in _revazuv.canonical_mnemonic.__doc__


# --- FormatKind ------------------------------------------------------------------

MEMBERS = [
    ("Cps3Grid", 0),
    ("Cps3Lines", 1),
    ("IrapClassicGrid", 2),
    ("IrapClassicPoints", 3),
    ("EarthVisionGrid", 4),
    ("Las", 5),
    ("WellPath", 6),
    ("PetrelTops", 7),
    ("CrsMetaXml", 8),
    ("GeoJson", 9),
    ("CsvPoints", 10),
    ("Unknown", 11),
]


@pytest.mark.parametrize("name,value", MEMBERS)
def test_format_kind_members(name, value):
    k = getattr(_revazuv.FormatKind, name)
    assert k is getattr(_revazuv.FormatKind, name)
    assert int(k) == value
    assert repr(k) == str(k) == f"FormatKind.{name}"
    assert k == value and not (k != value)
    assert k != value + 1


def test_format_kind_comparisons():
    FK = _revazuv.FormatKind
    assert FK.Las == FK.Las and not (FK.Las != FK.Las)
    assert FK.Las != FK.GeoJson
    assert (FK.Las == "Las") is False and (FK.Las != "Las") is True
    assert (FK.Las == 5.0) is False  # a float is not an integer
    assert FK.Cps3Lines == True  # noqa: E712  (a bool is an int)
    with pytest.raises(TypeError):
        FK.Las < FK.GeoJson
    with pytest.raises(TypeError):
        hash(FK.Las)
    with pytest.raises(TypeError):
        {FK.Las}
    with pytest.raises(TypeError):
        FK()
    assert FK.__doc__.startswith("The file formats detect() recognises")


# --- detect and canonical_mnemonic ---------------------------------------------------

REAL_FILES = [
    ("las/1.2_sample.las", "Las"),
    ("las/2.0_sample_2.0_wrapped.las", "Las"),
    ("las/3.0_sample_3.0.las", "Las"),
    ("irap/topreek_rota.fgr", "IrapClassicGrid"),
    ("points/pointset2.poi", "IrapClassicPoints"),
    ("points/poi_attr.csv", "CsvPoints"),
]


@pytest.mark.parametrize("rel,kind", REAL_FILES)
def test_detect_real_files(rel, kind, shared_data):
    path = shared_data / rel
    assert _revazuv.detect(str(path)) is getattr(_revazuv.FormatKind, kind)


def test_detect_by_content_and_extension(tmp_path):
    las = tmp_path / "x.dat"
    las.write_text("~Version information\n VERS. 2.0 :\n WRAP. NO :\n~Curve\n")
    assert _revazuv.detect(str(las)) is _revazuv.FormatKind.Las
    unknown = tmp_path / "notes.bin"
    unknown.write_bytes(b"\x00\x01 nothing to see\n")
    assert _revazuv.detect(str(unknown)) is _revazuv.FormatKind.Unknown


def test_detect_refusals(tmp_path):
    with pytest.raises(ValueError) as e:
        _revazuv.detect(str(tmp_path / "missing.las"))
    assert str(e.value).startswith("I/O error: ")
    with pytest.raises(ValueError) as e:
        _revazuv.detect(str(tmp_path))
    assert str(e.value).startswith("I/O error: ")
    with pytest.raises(TypeError, match="'path'"):
        _revazuv.detect(tmp_path / "x.las")
    with pytest.raises(TypeError, match="'path'"):
        _revazuv.detect(None)


@pytest.mark.parametrize(
    "raw,canonical",
    [
        ("GR", "GR"),
        ("  gamma  ", "GR"),
        ("phi_2019", "PHIE"),
        ("Custom_2020", "Custom"),
        ("Custom_202", "Custom_202"),
        ("myCurve", "myCurve"),
        ("", ""),
    ],
)
def test_canonical_mnemonic(raw, canonical):
    assert _revazuv.canonical_mnemonic(raw) == canonical


def test_canonical_mnemonic_takes_only_str():
    with pytest.raises(TypeError, match="'raw'"):
        _revazuv.canonical_mnemonic(b"GR")
