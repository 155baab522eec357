"""The docs name only what exists: every repository path, C++ name and Python name that
the README and the pages under docs/ quote in code spans or link to is found in the
tree or the built module, so a rename cannot leave a page describing code that is gone."""

import builtins
import functools
import pathlib
import re

import pytest

import revazuv

ROOT = pathlib.Path(__file__).resolve().parents[2]
# docs/api.md is generated from the module's docstrings; test_api.py keeps it current.
DOCS = [ROOT / "README.md", *sorted(p for p in (ROOT / "docs").rglob("*.md") if p.name != "api.md")]
CODE_SUFFIXES = {".cpp", ".hpp", ".py", ".pyi", ".txt", ".toml", ".sh", ".cmake"}
# Roots a doc may name a path from: the repository, and the include roots of the layers.
PATH_ROOTS = ["", "src/", "src/core/", "toolkit/", "py/", "py/src/"]
# Folders that exist only once something is built or run, and places outside the tree.
NOT_IN_TREE = ("build", ".venv", "../", "/", "~", "http", "bench/scratch", "bench/.venv")

SPAN = re.compile(r"(?<!`)`([^`\n]+)`(?!`)")
LINK = re.compile(r"\]\(([^)\s#]+)(?:#[^)]*)?\)")
QUALIFIED = re.compile(r"^(?:[A-Za-z_]\w*::)+[A-Za-z_~]\w*(?:\(\))?$")
IDENT = re.compile(r"^[A-Za-z_]\w*(?:\(\))?$")
DOTTED = re.compile(r"^[A-Z]\w*(?:\.[A-Za-z_]\w*)+(?:\(\))?$")


@functools.lru_cache(maxsize=None)
def tracked():
    files = [p for p in ROOT.rglob("*") if p.is_file() and not _ignored(p.relative_to(ROOT))]
    return [p.relative_to(ROOT).as_posix() for p in files]


def _ignored(rel):
    first = rel.parts[0]
    return (
        first.startswith(("build", ".venv", ".git"))
        or "corpus" in rel.parts
        or "__pycache__" in rel.parts
        or rel.as_posix() == "py/tests/test_docs.py"  # its own examples of stale names
    )


@functools.lru_cache(maxsize=None)
def path_heads():
    """First components a repository path can start with: the top-level entries and the
    folders the docs name relative to an include root (src/core/well/ as `well/`)."""
    heads = {t.split("/", 1)[0] for t in tracked()}
    for root in PATH_ROOTS[1:]:
        heads |= {t[len(root) :].split("/", 1)[0] for t in tracked() if t.startswith(root) and "/" in t[len(root) :]}
    return heads


@functools.lru_cache(maxsize=None)
def code_text():
    parts = []
    for rel in tracked():
        p = ROOT / rel
        if p.suffix in CODE_SUFFIXES or p.name in ("Makefile", "CMakeLists.txt", "run"):
            parts.append(p.read_text(errors="replace"))
    return "\n".join(parts)


@functools.lru_cache(maxsize=None)
def words():
    return set(re.findall(r"[A-Za-z_~]\w*", code_text()))


def fenced_removed(text):
    return re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)


def references(doc):
    text = fenced_removed(doc.read_text())
    for m in SPAN.finditer(text):
        yield m.group(1).strip()
    for m in LINK.finditer(text):
        yield "link:" + m.group(1)


def path_exists(token, doc):
    token = token.rstrip("/")
    candidates = [(doc.parent / token).resolve()] + [ROOT / (r + token) for r in PATH_ROOTS]
    for c in candidates:
        if any(ch in token for ch in "*?["):
            try:
                rel = c.relative_to(ROOT).as_posix()
            except ValueError:
                continue
            if any(pathlib.PurePosixPath(t).match(rel) for t in tracked()):
                return True
        elif c.exists() or (not c.suffix and any(c.parent.glob(c.name + ".*"))):
            return True
    if "/" not in token:  # a bare file name: somewhere in the tree
        return any(t.rsplit("/", 1)[-1] == token for t in tracked())
    return False


def looks_like_path(token):
    if any(ch in token for ch in " <>{}=,;:()\"'|$") or token.startswith(("-", ".")) and not token.startswith("./"):
        return False
    if "/" in token:
        # A path of the tree starts where the tree does; W1/ or data/top.irap in the
        # user's guide are the user's files.
        return re.fullmatch(r"[\w./*+-]+", token) is not None and token.split("/", 1)[0] in path_heads()
    return (
        pathlib.PurePosixPath(token).suffix in CODE_SUFFIXES | {".md"} and re.fullmatch(r"[\w.*-]+", token) is not None
    )


def qualified_exists(token):
    token = token.removesuffix("()")
    if token in code_text():
        return True
    # A::B exists when A is declared as a namespace, class or struct and B is a word of the
    # code (a member or a name inside it).
    parts = token.split("::")
    declared = all(
        re.search(rf"\b(?:namespace|class|struct|enum class|enum)\s+(?:\w+::)*{re.escape(p)}\b", code_text())
        or re.search(rf"\b{re.escape(p)}::", code_text())
        for p in parts[:-1]
    )
    return declared and parts[-1] in words()


def python_exists(token):
    obj = revazuv
    for part in token.removesuffix("()").split("."):
        if not hasattr(obj, part):
            return False
        obj = getattr(obj, part)
    return True


def identifier_exists(token):
    name = token.removesuffix("()")
    return name in words() or hasattr(builtins, name) or hasattr(revazuv, name)


def distinctive(name):
    # Names that can only be code: snake_case with an underscore, or CamelCase.
    name = name.removesuffix("()")
    return ("_" in name.strip("_") and name.lower() == name) or re.search(r"[a-z][A-Z]|^[A-Z][a-z]+[A-Z]", name)


def broken_references(doc):
    bad = []
    for ref in references(doc):
        if ref.startswith("link:"):
            target = ref[5:]
            if not target.startswith(("http", "mailto:")) and not path_exists(target, doc):
                bad.append(f"link {target}")
            continue
        if ref.startswith(NOT_IN_TREE) or ref.startswith("../shared"):
            continue
        if looks_like_path(ref):
            if not path_exists(ref, doc):
                bad.append(f"path {ref}")
        elif QUALIFIED.match(ref):
            if not qualified_exists(ref):
                bad.append(f"C++ name {ref}")
        elif DOTTED.match(ref) and hasattr(revazuv, ref.split(".")[0]):
            if not python_exists(ref):
                bad.append(f"Python name {ref}")
        elif IDENT.match(ref) and distinctive(ref):
            if not identifier_exists(ref):
                bad.append(f"name {ref}")
    return bad


@pytest.mark.parametrize("doc", DOCS, ids=lambda p: p.relative_to(ROOT).as_posix())
def test_doc_names_only_what_exists(doc):
    assert broken_references(doc) == []


def test_the_check_finds_a_stale_reference(tmp_path):
    doc = tmp_path / "page.md"
    doc.write_text(
        "See `src/io/no_such_reader.cpp`, `survey_arc::NoSuchArc`, `Surface.no_such_method`,\n"
        "`no_such_function_anywhere` and [a page](design/missing.md); but `src/io/las.cpp`,\n"
        "`survey_arc::Arc`, `Surface.extrapolate`, `grid_min_curvature` and `make test` are fine.\n"
    )
    assert broken_references(doc) == [
        "path src/io/no_such_reader.cpp",
        "C++ name survey_arc::NoSuchArc",
        "Python name Surface.no_such_method",
        "name no_such_function_anywhere",
        "link design/missing.md",
    ]
