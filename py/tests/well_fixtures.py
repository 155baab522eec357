"""Wells built the way a user builds them: files written into a folder and loaded into
a GeoData, so the tests run against the package as it ships.

- A well folder holds one well-path file per bore with a path (the main bore's file is
  `<id>_.wellpath` next to sidetracks `<id>_<label>.wellpath`; a lone file is the main
  bore), LAS files routed to their bore by name, and a CRS metadata XML.
- Tops and fluid contacts come from a Petrel tops file (`Horizon` picks are tops,
  `Other` picks contacts), routed to the bore named after the well (`"<id> <label>"`).
- A bore is removed by deleting its files and loading the well again.
- `while_borrowed` runs a probe while the project is borrowed by a running call.
"""

import math
import pathlib
import sys
import types


# Stations (md, inclination, azimuth).
VERTICAL = [(0.0, 0.0, 0.0), (1000.0, 0.0, 0.0), (2000.0, 0.0, 0.0)]


def _unit(incl, azim):
    i, a = math.radians(incl), math.radians(azim)
    return (math.sin(i) * math.cos(a), math.sin(i) * math.sin(a), math.cos(i))  # north, east, down


def _angles(t):
    n, e, d = t
    incl = math.degrees(math.acos(max(-1.0, min(1.0, d))))
    azim = math.degrees(math.atan2(e, n)) % 360.0 if math.hypot(n, e) > 1e-12 else 0.0
    return incl, azim


def _densify(stations, step):
    """The stations with extra stations every `step` MD along each arc (slerp of the
    tangents), so the path between file rows follows the minimum-curvature arc."""
    out = [stations[0]]
    for (md1, i1, a1), (md2, i2, a2) in zip(stations, stations[1:]):
        t1, t2 = _unit(i1, a1), _unit(i2, a2)
        beta = math.acos(max(-1.0, min(1.0, sum(p * q for p, q in zip(t1, t2)))))
        pieces = max(1, math.ceil((md2 - md1) / step)) if beta > 1e-12 else 1
        for k in range(1, pieces):
            f = k / pieces
            w1, w2 = math.sin((1 - f) * beta) / math.sin(beta), math.sin(f * beta) / math.sin(beta)
            t = tuple(w1 * p + w2 * q for p, q in zip(t1, t2))
            out.append((md1 + f * (md2 - md1), *_angles(t)))
        out.append((md2, i2, a2))
    return out


def survey_rows(stations, head=(0.0, 0.0), step=10.0):
    """Well-path rows (md, x, y, tvd below the datum, incl, azim) of a survey by minimum
    curvature."""
    dense = _densify(stations, step)
    md0, i0, a0 = dense[0]
    x, y, tvd = head[0], head[1], md0  # vertical above the first station
    rows = [(md0, x, y, tvd, i0, a0)]
    for (md1, i1, a1), (md2, i2, a2) in zip(dense, dense[1:]):
        t1, t2 = _unit(i1, a1), _unit(i2, a2)
        beta = math.acos(max(-1.0, min(1.0, sum(p * q for p, q in zip(t1, t2)))))
        rf = 1.0 if beta < 1e-9 else 2.0 / beta * math.tan(beta / 2.0)
        half = (md2 - md1) / 2.0 * rf
        y += half * (t1[0] + t2[0])
        x += half * (t1[1] + t2[1])
        tvd += half * (t1[2] + t2[2])
        rows.append((md2, x, y, tvd, i2, a2))
    return rows


def write_wellpath(path, stations, head=(0.0, 0.0), kb=0.0):
    lines = [
        f"# WELL HEAD X: {head[0]!r}",
        f"# WELL HEAD Y: {head[1]!r}",
        f"# KB DATUM: {kb!r}",
        "MD X Y Z TVD DX DY DLS INCL VS AZIM",
    ]
    for md, x, y, tvd, incl, azim in survey_rows(stations, head):
        lines.append(f"{md!r} {x!r} {y!r} {kb - tvd!r} {tvd!r} 0 0 0 {incl!r} 0 {azim!r}")
    pathlib.Path(path).write_text("\n".join(lines) + "\n")
    return path


NULL = -999.25


def write_las(path, well, md, curves):
    """curves: {mnemonic: (unit, values)} on the depths `md`; NaN is written as the null."""
    step = md[1] - md[0] if len(md) > 1 and all(b - a == md[1] - md[0] for a, b in zip(md, md[1:])) else 0
    text = [
        "~Version",
        " VERS. 2.0 :",
        " WRAP. NO :",
        "~Well",
        f" STRT.M {md[0]!r} :",
        f" STOP.M {md[-1]!r} :",
        f" STEP.M {step!r} :",
        f" NULL. {NULL} :",
        f" WELL. {well} :",
        "~Curve",
        " DEPT.M :",
    ]
    text += [f" {name}.{unit} :" for name, (unit, _) in curves.items()]
    text.append("~A")
    for k, d in enumerate(md):
        row = [d] + [NULL if math.isnan(values[k]) else values[k] for _, values in curves.values()]
        text.append(" ".join(repr(float(v)) for v in row))
    pathlib.Path(path).write_text("\n".join(text) + "\n")
    return path


def write_well(folder, well_id, paths=None, logs=None, head=(0.0, 0.0), kb=0.0, crs=None):
    """Writes the files of one well into `folder`.

    paths: {label: stations}, "" for the main bore; one path alone is the main bore.
    logs: {label: {mnemonic: (md, values) or (md, values, unit)}}: curves on the same
    depths share a LAS file.
    """
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    paths = paths or {}
    if len(paths) == 1 and "" not in paths:
        raise ValueError("a lone well-path file is the main bore")
    for label, stations in paths.items():
        name = f"{well_id}.wellpath" if len(paths) == 1 else f"{well_id}_{label}.wellpath"
        write_wellpath(folder / name, stations, head, kb)
    for label, curves in (logs or {}).items():
        groups = []  # (md, {mnemonic: (unit, values)})
        for mnemonic, spec in curves.items():
            md, values = list(spec[0]), list(spec[1])
            unit = spec[2] if len(spec) > 2 else ""
            group = next((g for g in groups if g[0] == md and mnemonic not in g[1]), None)
            if group is None:
                group = (md, {})
                groups.append(group)
            group[1][mnemonic] = (unit, values)
        stem = well_id if label == "" else f"{well_id}_{label}"
        for k, (md, group) in enumerate(groups):
            write_las(folder / (f"{stem}.las" if k == 0 else f"{stem}_{k}.las"), well_id, md, group)
    if crs is not None:
        (folder / f"{well_id}_crs.xml").write_text(f'<?xml version="1.0"?>\n<CrsMeta><Label>{crs}</Label></CrsMeta>\n')
    return folder


def load_well(geo, folder, well_id, head=(0.0, 0.0), kb=0.0, **files):
    """Writes the well's files (see write_well) into `folder` and loads them."""
    write_well(folder, well_id, head=head, kb=kb, **files)
    return geo.load_well(well_id, head=head, kb=kb, files=str(folder))


def remove_bore(geo, folder, well_id, label, head=(0.0, 0.0), kb=0.0):
    """Deletes the bore's files from the well folder, then the well, and loads it again
    (a load keeps a well already stored under the id)."""
    folder = pathlib.Path(folder)
    for path in list(folder.iterdir()):
        if path.stem == f"{well_id}_{label}" or path.stem.startswith(f"{well_id}_{label}_"):
            path.unlink()
    geo.delete_well(well_id)
    return geo.load_well(well_id, head=head, kb=kb, files=str(folder))


def write_tops(path, tops=None, contacts=None):
    """A Petrel tops file. tops, contacts: {(well, label): [(name, md)]}, written in order."""
    lines = [
        "# Petrel well tops",
        "VERSION 2",
        "BEGIN HEADER",
        "X",
        "Y",
        "Z",
        "TWT",
        "TVDSS",
        "TVD",
        "MD",
        "Dip",
        "Type",
        "Surface",
        "Well",
        "END HEADER",
    ]
    for kind, picks in (("Horizon", tops or {}), ("Other", contacts or {})):
        for (well, label), rows in picks.items():
            file_well = well if label == "" else f"{well} {label}"
            for name, md in rows:
                lines.append(f'0 0 0 0 0 0 {md!r} 0 {kind} "{name}" "{file_well}"')
    pathlib.Path(path).write_text("\n".join(lines) + "\n")
    return path


def load_tops(geo, path, tops=None, contacts=None, ingest=None):
    """Writes a Petrel tops file and loads it into the project."""
    return geo.load_well_tops(str(write_tops(path, tops, contacts)), ingest=ingest)


# --- borrows ---------------------------------------------------------------------------


class Outcome:
    """What a probe did: its result, or the exception it raised."""

    def __init__(self):
        self.ran = False
        self.result = None
        self.raised = None


class _ReadWhileHeld:
    """A sequence whose reading runs the probe: handed to a call that reads it while
    holding the project's exclusive borrow."""

    def __init__(self, probe, outcome):
        self.probe, self.outcome = probe, outcome

    def __len__(self):
        return 0

    def __getitem__(self, k):
        raise IndexError(k)

    def __iter__(self):
        _run(self.probe, self.outcome)
        return iter(())


def _run(probe, outcome):
    outcome.ran = True
    try:
        outcome.result = probe()
    except BaseException as e:  # the panic exception derives from BaseException
        outcome.raised = e


def while_borrowed(geo, probe, exclusive):
    """Runs `probe()` while `geo` is borrowed by a running call: exclusively while
    set_tags reads its tags, shared while a zone table of every well is framed (by a
    stand-in pandas). Returns the Outcome; the project's tags are left empty."""
    outcome = Outcome()
    if exclusive:
        geo.set_tags(_ReadWhileHeld(probe, outcome))
    else:
        fake = types.ModuleType("pandas")
        fake.Categorical = lambda *args, **kwargs: None
        fake.DataFrame = lambda columns: _run(probe, outcome)
        saved = sys.modules.get("pandas")
        sys.modules["pandas"] = fake
        try:
            geo.wells.zone_table("__none__")
        finally:
            if saved is None:
                del sys.modules["pandas"]
            else:
                sys.modules["pandas"] = saved
    assert outcome.ran, "the probe did not run"
    return outcome


def is_borrow_error(exc):
    """A borrow conflict: the plain RuntimeError that `except Exception` catches,
    never the panic exception."""
    return type(exc) is RuntimeError
