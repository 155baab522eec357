"""A short, fully annotated use of the API: `mypy --strict` checks it against the
typing stub (py/tests/test_api.py), and the test also runs it, so the annotations it
relies on are the types the module returns."""

from __future__ import annotations

import sys

import revazuv


def crossing_md(project: revazuv.GeoData, well_id: str, surface: str) -> float | None:
    well = project.well(well_id)
    top = project.surface(surface)
    if well is None or top is None:  # lookups give None for a name not stored
        return None
    hit: revazuv.SurfaceIntersection | None = well.intersection(top, tolerance=1e-3)
    return None if hit is None else hit.md


def grid_summary(surface: revazuv.Surface) -> tuple[int, int, float]:
    stats: revazuv.Stats = surface.stats()
    box: revazuv.BBox = surface.bbox()
    assert box.xmax >= box.xmin
    return surface.ncol, surface.nrow, stats.mean


def node_rows(surface: revazuv.Surface) -> list[list[float]]:
    return surface.to_structured_mesh().values()


def main(root: str) -> None:
    project = revazuv.GeoData(unit="m")
    project.load_well("W1", files=f"{root}/W1")
    top: revazuv.Surface = project.load_surface("Top", f"{root}/top.irap")
    md = crossing_md(project, "W1", "Top")
    assert md is None or isinstance(md, float)
    ncol, nrow, mean = grid_summary(top)
    rows = node_rows(top)
    assert len(rows) == nrow and all(len(r) == ncol for r in rows)
    assert isinstance(mean, float)
    kind: revazuv.FormatKind = revazuv.detect(f"{root}/top.irap")
    assert kind == revazuv.FormatKind.IrapClassicGrid
    names = [s.name for s in project.surfaces()]
    assert names == ["Top"]
    print(ncol, nrow, md)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/data")
