"""The shipped typing stub describes the built module: the same names, and for every
function and method with a signature the same parameters (names, kinds, which have
defaults). `make stubs` regenerates the stub from the module."""

import ast
import inspect
import pathlib

import pytest

import revazuv
from revazuv import _revazuv

PACKAGE = pathlib.Path(revazuv.__file__).resolve().parent
STUB = PACKAGE / "_revazuv.pyi"


def stub_tree():
    if not STUB.exists():
        pytest.fail(f"no typing stub next to the module: {STUB}")
    return ast.parse(STUB.read_text())


def is_public(name):
    return not name.startswith("_")


def stub_params(fn):
    """[(name, kind, has_default)] of a stub function, in order."""
    a = fn.args
    out = []
    positional = a.posonlyargs + a.args
    first_default = len(positional) - len(a.defaults)
    for k, arg in enumerate(a.posonlyargs):
        out.append((arg.arg, "POSITIONAL_ONLY", k >= first_default))
    for k, arg in enumerate(a.args, start=len(a.posonlyargs)):
        out.append((arg.arg, "POSITIONAL_OR_KEYWORD", k >= first_default))
    if a.vararg:
        out.append((a.vararg.arg, "VAR_POSITIONAL", False))
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        out.append((arg.arg, "KEYWORD_ONLY", default is not None))
    if a.kwarg:
        out.append((a.kwarg.arg, "VAR_KEYWORD", False))
    return out


def module_params(obj):
    return [
        (p.name, p.kind.name, p.default is not inspect.Parameter.empty)
        for p in inspect.signature(obj).parameters.values()
    ]


def decorators(fn):
    return {ast.unparse(d) for d in fn.decorator_list}


def test_package_ships_the_stub_and_the_typed_marker():
    assert STUB.is_file()
    assert (PACKAGE / "py.typed").is_file()


def test_stub_lists_the_module_names():
    tree = stub_tree()
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
    module = {n for n in vars(_revazuv) if is_public(n)}
    assert {n for n in names if is_public(n)} == module
    assert "__version__" in names


def stub_classes():
    return [node for node in stub_tree().body if isinstance(node, ast.ClassDef)]


@pytest.mark.parametrize("node", stub_classes(), ids=lambda n: n.name)
def test_stub_class_members_match_the_module(node):
    cls = getattr(_revazuv, node.name)
    stub_members = {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            stub_members.setdefault(item.name, []).append(item)
        elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            stub_members.setdefault(item.target.id, [])
        elif isinstance(item, ast.Assign):
            for t in item.targets:
                if isinstance(t, ast.Name):
                    stub_members.setdefault(t.id, [])
    module_members = {n for n in vars(cls) if is_public(n)}
    assert {n for n in stub_members if is_public(n)} == module_members
    for name, fns in stub_members.items():
        missing = object()
        member = inspect.getattr_static(cls, name, missing)
        assert member is not missing, name
        for fn in fns:
            if "property" in decorators(fn) or any(d.endswith(".setter") for d in decorators(fn)):
                assert isinstance(member, property), name
                continue
            target = getattr(cls, name)
            if getattr(target, "__text_signature__", None) is None:
                continue
            assert stub_params(fn) == module_params(target), f"{node.name}.{name}"


def test_stub_functions_match_the_module():
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            fn = getattr(_revazuv, node.name)
            assert stub_params(node) == module_params(fn), node.name
