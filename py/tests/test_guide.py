"""docs/guide.md: its Python snippets run, in order, from a copy of the repository's
examples, and print what the page says they print."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys

import pytest

import revazuv

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUIDE = os.path.join(ROOT, "docs", "guide.md")


def blocks():
    with open(GUIDE, encoding="utf-8") as f:
        return re.findall(r"^```python\n(.*?)^```", f.read(), re.S | re.M)


def needs_matplotlib(block):
    return "import matplotlib" in block


def run_blocks(tmp_path, chosen):
    shutil.copytree(os.path.join(ROOT, "examples"), tmp_path / "examples")
    script = tmp_path / "guide_snippets.py"
    script.write_text("\n".join(chosen), encoding="utf-8")
    env = dict(os.environ)
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(revazuv.__file__)))
    env["PYTHONPATH"] = os.pathsep.join([package_parent, env.get("PYTHONPATH", "")])
    env["MPLBACKEND"] = "Agg"
    run = subprocess.run(
        [sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300
    )
    assert run.returncode == 0, run.stderr
    return run.stdout


def test_guide_snippets_run_and_print_what_the_page_says(tmp_path):
    pytest.importorskip("numpy")
    chosen = [b for b in blocks() if not needs_matplotlib(b)]
    assert len(chosen) >= 7
    out = run_blocks(tmp_path, chosen)
    lines = out.splitlines()
    # z up: the top lies about 1500 m below sea level; negated back, the depth grid crosses.
    low, high = map(float, lines[0].split())
    assert -1511 < low < high <= -1500
    md, xyz = lines[1].split(" ", 1)
    assert abs(float(md) - 1525.0) < 1e-3 and abs(eval(xyz)[2] + 1500.0) < 1e-3
    assert lines[2:6] == ["25.0 (1000.0, 2000.0)", "1500.0", "(1000.0, 2000.0, -1500.0)", "1525.0"]
    # The well folder: one warning for another well's LAS file and one for the refused
    # LAS file, the path file's header, the tops.
    warned = eval(lines[6])
    assert len(warned) == 2, warned
    assert warned[0].startswith("skipped 'W20.las': not named for well 'W2' "), warned
    assert warned[1].startswith("skipped 'W2_broken.las': "), warned
    assert lines[7:10] == [
        "(1200.0, 2100.0) 30.0 CRS: ED50 / UTM 31N",
        "[('Upper', 1450.0), ('Reservoir', 1525.0)]",
        "[]",
    ]
    # Units, then the taken name keeping the stored well.
    assert lines[10] == "m" and "disagrees with the project unit 'm'" in lines[11]
    assert lines[12:14] == ["(1200.0, 2100.0) 30.0", "(1000.0, 2000.0)"]
    # The three gridding methods on five points: nearest and inverse distance stay in the data's range.
    rows = {line.split()[0]: tuple(map(float, line.split()[1:])) for line in lines[14:17]}
    assert list(rows) == ["nearest", "idw", "min_curvature"]
    for method in ("nearest", "idw"):
        assert -1030 <= rows[method][0] <= rows[method][1] <= -1000
    # numpy: the grid as (nrow, ncol), the log's samples.
    assert lines[17].startswith("(21, 21) -151") and lines[17].endswith(" 151")


@pytest.mark.skipif(importlib.util.find_spec("matplotlib") is None, reason="matplotlib absent")
def test_guide_plotting_recipe_draws(tmp_path):
    pytest.importorskip("numpy")
    run_blocks(tmp_path, blocks())
    png = tmp_path / "map_and_log.png"
    assert png.read_bytes().startswith(b"\x89PNG")
