"""The typing stub and the API reference of revazuv._revazuv, written from the module.

Every bound member's docstring is written by one helper (py/src/signature.hpp): a
signature line CPython reads as __text_signature__, then the text, then "Parameters"
(one `name : type[, default X]` line per parameter, its description indented below)
and "Returns" (the type). This script walks the built module and writes from them

    python py/tools/apiref.py stub  PATH   the typing stub (py/revazuv/_revazuv.pyi)
    python py/tools/apiref.py docs  PATH   the API reference (docs/api.md)
    python py/tools/apiref.py check        both compared with the checked-in files

`make stubs` and `make docs` run it; py/tests/test_api.py fails when either file is not
what it writes now. The output depends only on the module: classes in the module's
registration order, members in their class's registration order, no addresses, dates
or paths.
"""

from __future__ import annotations

import dataclasses
import inspect
import pathlib
import re
import sys
import types

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB_PATH = ROOT / "py" / "revazuv" / "_revazuv.pyi"
DOCS_PATH = ROOT / "docs" / "api.md"

# Members every pybind11 class carries that are not part of the API.
SKIPPED = {"__doc__", "__module__", "__dict__", "__weakref__", "_pybind11_conduit_v1_"}


@dataclasses.dataclass
class Param:
    name: str
    type: str | None  # None for self
    default: str | None  # as written in the signature line
    kind: str  # inspect.Parameter kind name
    text: str = ""


@dataclasses.dataclass
class Member:
    name: str
    kind: str  # "method", "staticmethod", "function", "property", "constant"
    text: str  # the docstring without its Parameters and Returns sections
    params: list[Param]
    returns: str | None
    settable: bool = False
    raises: list[tuple[str, str]] = dataclasses.field(default_factory=list)


_SECTION = re.compile(r"\n*^(Parameters\n-{10}|Returns\n-{7}|Raises\n-{6})\n", re.M)
_PARAM = re.compile(r"^(\w+) : (.+?)(?:, default (.+))?$")


def split_doc(doc: str | None) -> tuple[str, dict[str, tuple[str, str | None, str]], str | None]:
    """(text, {param: (type, default, description)}, return type) of a docstring."""
    doc = doc or ""
    parts = _SECTION.split(doc)
    text = parts[0].strip("\n")
    params: dict[str, tuple[str, str | None, str]] = {}
    returns = None
    for head, body in zip(parts[1::2], parts[2::2]):
        if head.startswith("Returns"):
            returns = body.strip()
            continue
        if head.startswith("Raises"):
            continue
        current = None
        for line in body.split("\n"):
            if line.startswith("    ") and current is not None:
                t, d, desc = params[current]
                params[current] = (t, d, (desc + "\n" + line[4:]).strip("\n"))
            elif line.strip():
                m = _PARAM.match(line)
                if m is None:
                    raise ValueError(f"unreadable parameter line {line!r}")
                current = m.group(1)
                params[current] = (m.group(2), m.group(3), "")
    return text, params, returns


def split_raises(doc: str | None) -> list[tuple[str, str]]:
    """(exception, when) of the docstring's Raises section, in order."""
    parts = _SECTION.split(doc or "")
    out: list[tuple[str, str]] = []
    for head, body in zip(parts[1::2], parts[2::2]):
        if not head.startswith("Raises"):
            continue
        for line in body.split("\n"):
            if line.startswith("    ") and out:
                out[-1] = (out[-1][0], (out[-1][1] + "\n" + line[4:]).strip("\n"))
            elif line.strip():
                out.append((line.strip(), ""))
    return out


def text_params(obj: object) -> list[tuple[str, str | None, str]]:
    """(name, default as written, kind) from the member's signature line."""
    text = getattr(obj, "__text_signature__", None)
    if text is None:
        return []
    sig = inspect.signature(obj)  # type: ignore[arg-type]
    written = _written_defaults(text)
    return [(p.name, written.get(p.name), p.kind.name) for p in sig.parameters.values()]


def _written_defaults(text: str) -> dict[str, str]:
    out = {}
    depth, quote, start, pieces = 0, "", 1, []
    for k, c in enumerate(text):
        if quote:
            quote = "" if c == quote else quote
        elif c in "\"'":
            quote = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                pieces.append(text[start:k])
        elif c == "," and depth == 1:
            pieces.append(text[start:k])
            start = k + 1
    for piece in pieces:
        if "=" in piece:
            name, default = piece.split("=", 1)
            out[name.strip()] = default.strip()
    return out


def describe(name: str, raw: object, owner: object) -> Member | None:
    if isinstance(raw, property):
        text, _, returns = split_doc(raw.__doc__)
        return Member(
            name, "property", text, [], returns, settable=raw.fset is not None, raises=split_raises(raw.__doc__)
        )
    if isinstance(raw, staticmethod):
        fn, kind = raw.__func__, "staticmethod"
    elif type(raw).__name__ in ("method", "instancemethod"):
        fn, kind = getattr(owner, name), "method"
    elif isinstance(raw, types.BuiltinFunctionType) and owner is None:
        fn, kind = raw, "function"
    elif owner is not None and isinstance(raw, owner):  # type: ignore[arg-type]
        return Member(name, "constant", "", [], owner.__name__)  # type: ignore[union-attr]
    else:
        return None
    text, documented, returns = split_doc(fn.__doc__)
    params = []
    for pname, default, pkind in text_params(fn):
        ptype, _, desc = documented.get(pname, (None, None, ""))
        params.append(Param(pname, ptype, default, pkind, desc))
    return Member(name, kind, text, params, returns, raises=split_raises(fn.__doc__))


def module_members(module: types.ModuleType) -> tuple[list[Member], list[tuple[type, list[Member]]]]:
    functions, classes = [], []
    for name, value in vars(module).items():
        if name.startswith("__"):
            continue
        if inspect.isclass(value):
            members = []
            for mname, raw in vars(value).items():
                if mname in SKIPPED:
                    continue
                m = describe(mname, raw, value)
                if m is not None:
                    members.append(m)
            classes.append((value, members))
        else:
            m = describe(name, value, None)
            if m is not None:
                functions.append(m)
    return functions, classes


def signature_text(m: Member, typed: bool) -> str:
    pieces = []
    star_done = False
    for p in m.params:
        if p.kind == "KEYWORD_ONLY" and not star_done:
            pieces.append("*")
            star_done = True
        piece = p.name
        if typed and p.type:
            piece += f": {p.type}"
        if p.default is not None:
            piece += f" = {p.default}" if typed and p.type else f"={p.default}"
        pieces.append(piece)
    out = f"({', '.join(pieces)})"
    if typed and m.returns:
        out += f" -> {m.returns}"
    return out


# ---------------------------------------------------------------------------------
# The stub


def _doc_block(text: str, indent: str) -> list[str]:
    if not text:
        return []
    body = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    lines = body.split("\n")
    if len(lines) == 1:
        return [f'{indent}"""{lines[0]}"""']
    return [f'{indent}"""{lines[0]}'] + [f"{indent}{l}" if l else "" for l in lines[1:]] + [f'{indent}"""']


def _full_doc(obj: object) -> str:
    """The docstring without its Returns section, and without its Parameters section
    when no parameter is described (the stub's annotations already say the types)."""
    doc = getattr(obj, "__doc__", None)
    text, params, _ = split_doc(doc)
    sections = []
    if any(desc for _, _, desc in params.values()):
        lines = ["Parameters", "----------"]
        for n, t, d, desc in ((n, t, d, desc) for n, (t, d, desc) in params.items()):
            lines.append(f"{n} : {t}" + (f", default {d}" if d is not None else ""))
            lines += ["    " + l for l in desc.split("\n")] if desc else []
        sections.append("\n".join(lines))
    raises = split_raises(doc)
    if raises:
        lines = ["Raises", "------"]
        for exc, when in raises:
            lines.append(exc)
            lines += ["    " + l for l in when.split("\n")] if when else []
        sections.append("\n".join(lines))
    return "\n\n".join(([text] if text else []) + sections)


def write_stub(module: types.ModuleType) -> str:
    functions, classes = module_members(module)
    public = sorted(n for n in vars(module) if not n.startswith("_"))
    out = [
        "# The typing stub of revazuv._revazuv, written by py/tools/apiref.py from the",
        "# module's docstrings (`make stubs`); do not edit by hand.",
    ]
    out += _doc_block((module.__doc__ or "").strip("\n"), "")
    out += ["", "from __future__ import annotations", "", "from typing import Any, Callable, ClassVar", ""]
    out += [f"__all__: list[str] = {public!r}", "", "__version__: str", ""]
    for m in functions:
        fn = getattr(module, m.name)
        out.append(f"def {m.name}{signature_text(m, True)}:")
        out += _doc_block(_full_doc(fn), "    ") or ["    ..."]
        out.append("")
    for cls, members in classes:
        out.append(f"class {cls.__name__}:")
        body = _doc_block(cls.__doc__ or "", "    ")
        for m in members:
            raw = vars(cls)[m.name]
            if m.kind == "constant":
                body.append(f"    {m.name}: ClassVar[{m.returns}]")
                continue
            if m.kind == "property":
                body.append("    @property")
                body.append(f"    def {m.name}(self) -> {m.returns or 'Any'}:")
                body += _doc_block(_full_doc(raw), "        ") or ["        ..."]
                if m.settable:
                    body.append(f"    @{m.name}.setter")
                    body.append(f"    def {m.name}(self, value: {m.returns or 'Any'}) -> None: ...")
                continue
            if m.kind == "staticmethod":
                body.append("    @staticmethod")
            sig = signature_text(m, True)
            if m.name == "__init__":
                sig = sig if " -> " in sig else sig + " -> None"
            body.append(f"    def {m.name}{sig}:")
            target = raw.__func__ if isinstance(raw, staticmethod) else getattr(cls, m.name)
            body += _doc_block(_full_doc(target), "        ") or ["        ..."]
        for name, raw in vars(cls).items():
            if raw is None and name not in SKIPPED:
                ignore = "  # type: ignore[assignment]" if name == "__hash__" else ""
                body.append(f"    {name}: ClassVar[None]{ignore}")
        out += body or ["    ..."]
        out.append("")
    return "\n".join(out).rstrip("\n") + "\n"


# ---------------------------------------------------------------------------------
# The reference page


def _md_member(owner: str, m: Member) -> list[str]:
    if m.kind == "constant":
        return []
    prefix = f"{owner}." if owner else ""
    if m.kind == "property":
        head = f"### `{prefix}{m.name}` (property{', settable' if m.settable else ''}) -> `{m.returns}`"
    else:
        static = " (static)" if m.kind == "staticmethod" else ""
        head = f"### `{prefix}{m.name}{signature_text(m, True)}`{static}"
    out = [head, ""]
    if m.text:
        out += [m.text, ""]
    described = [p for p in m.params if p.type]
    if described:
        out.append("Parameters:")
        out.append("")
        for p in described:
            default = f", default `{p.default}`" if p.default is not None else ""
            line = f"- `{p.name}` (`{p.type}`{default})"
            if p.text:
                line += ": " + p.text.replace("\n", " ")
            out.append(line)
        out.append("")
    if m.kind != "property" and m.returns and m.name != "__init__":
        out += [f"Returns `{m.returns}`.", ""]
    if m.raises:
        out += ["Raises:", ""]
        out += [f"- `{exc}`: " + when.replace("\n", " ") for exc, when in m.raises]
        out.append("")
    return out


def write_docs(module: types.ModuleType) -> str:
    functions, classes = module_members(module)
    out = [
        "# revazuv API reference",
        "",
        "<!-- Written by py/tools/apiref.py from the module's docstrings (`make docs`); do not",
        "     edit by hand: py/tests/test_api.py fails when this page is not what it writes. -->",
        "",
        (module.__doc__ or "").strip(),
        "",
        "Values come back as plain Python lists, tuples and dicts; `numpy.asarray(...)` turns",
        "any of them into an array.",
        "",
        "## Contents",
        "",
        "- [Module functions](#module-functions)",
    ]
    out += [f"- [{cls.__name__}](#{cls.__name__.lower()})" for cls, _ in classes]
    out += ["", "## Module functions", ""]
    for m in functions:
        out += _md_member("", m)
    for cls, members in classes:
        out += [f"## {cls.__name__}", ""]
        if cls.__doc__:
            out += [cls.__doc__.strip(), ""]
        constants = [m.name for m in members if m.kind == "constant"]
        if constants:
            out += ["Members: " + ", ".join(f"`{cls.__name__}.{c}`" for c in constants) + ".", ""]
        for m in members:
            out += _md_member(cls.__name__, m)
    return "\n".join(out).rstrip("\n") + "\n"


def main(argv: list[str]) -> int:
    from revazuv import _revazuv

    if len(argv) == 3 and argv[1] == "stub":
        pathlib.Path(argv[2]).write_text(write_stub(_revazuv))
    elif len(argv) == 3 and argv[1] == "docs":
        pathlib.Path(argv[2]).write_text(write_docs(_revazuv))
    elif len(argv) == 2 and argv[1] == "check":
        stale = [
            p
            for p, text in ((STUB_PATH, write_stub(_revazuv)), (DOCS_PATH, write_docs(_revazuv)))
            if not p.exists() or p.read_text() != text
        ]
        for p in stale:
            print(f"{p.relative_to(ROOT)} is stale: run make stubs docs", file=sys.stderr)
        return 1 if stale else 0
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
