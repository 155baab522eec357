"""inspect.signature of the bound methods, on the class and on an instance.

The docstrings carry "name(self, ...)" lines: on a class the signature shows self,
on an instance the bound method drops exactly that one parameter."""

import inspect

import pytest

from revazuv import _revazuv
from revazuv._revazuv import GeoData, GridGeometry, IngestSpec, NetSettings, StructuredMeshSurface

import mesh_fixtures
import surface_grids


def geometry(_tmp):
    return GridGeometry(0.0, 0.0, 1.0, 1.0, 3, 2)


def surface(tmp):
    return surface_grids.grid(tmp, [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])


def structured(tmp):
    return mesh_fixtures.load(tmp, mesh_fixtures.lattice_nodes(3, 3))


def tri(tmp):
    return structured(tmp).to_tri_surface()


def points(tmp):
    return tri(tmp).to_points()


# (factory of an instance, method, its parameters after self)
CASES = [
    (lambda _: GeoData(), "save", "path"),
    (lambda _: GeoData(), "set_owner", "owner"),
    (lambda _: GeoData(), "rename_surface", "old, new"),
    (lambda _: GeoData(), "load_well", "id, head=None, kb=None, files=None, ingest=None, aliases=None"),
    (lambda _: GeoData(), "strat_hint", "spec=None, *, above=None, below=None"),
    (lambda _: GeoData(), "model_section_names", ""),
    (geometry, "node_xy", "i, j"),
    (geometry, "xy_to_ij", "x, y"),
    (geometry, "bbox", ""),
    (surface, "set_attr", "name, values, metadata=None"),
    (surface, "iso_lines", "interval=None, levels=None, attr=None, simplify=None"),
    (surface, "save_irap_classic", "path"),
    (structured, "set_attr", "name, values, metadata=None"),
    (structured, "attr_metadata", "name"),
    (tri, "set_attr", "name, values, metadata=None"),
    (tri, "value_layer", "attr=None, stride=None"),
    (tri, "wireframe_edges", "stride=None"),
    (points, "nearest", "x, y"),
    (points, "set_attr", "name, values"),
    (lambda _: NetSettings(), "to_dict", ""),
    (lambda _: IngestSpec(), "to_dict", ""),
]


@pytest.mark.parametrize("make, name, params", CASES, ids=[f"{c[1]}-{i}" for i, c in enumerate(CASES)])
def test_signature_on_class_and_instance(tmp_path, make, name, params):
    obj = make(tmp_path)
    on_class = str(inspect.signature(getattr(type(obj), name)))
    on_instance = str(inspect.signature(getattr(obj, name)))
    assert on_class == (f"(self, {params})" if params else "(self)")
    assert on_instance == f"({params})"


@pytest.mark.parametrize(
    "cls, params",
    [
        (GeoData, "unit='m'"),
        (GridGeometry, "xori, yori, xinc, yinc, ncol, nrow, rotation_deg=0.0, yflip=False"),
        (NetSettings, "phi_min=0.08, sw_max=0.5, vsh_max=0.5"),
    ],
)
def test_constructors_keep_their_first_parameter(cls, params):
    assert str(inspect.signature(cls)) == f"({params})"


def test_no_text_signature_marks_self_with_a_dollar():
    for cls_name, cls in vars(_revazuv).items():
        if not inspect.isclass(cls):
            continue
        for name, member in vars(cls).items():
            if type(member).__name__ != "instancemethod":
                continue  # CPython's own slot wrappers keep their "$self"
            text = getattr(member, "__text_signature__", None)
            assert text is None or "$" not in text, f"{cls_name}.{name}: {text}"


def test_static_methods_have_no_self():
    assert str(inspect.signature(GeoData.open)) == "(path)"
    assert str(inspect.signature(StructuredMeshSurface.load_earthvision_grid)) == "(path)"
