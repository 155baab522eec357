"""The README's first example and examples/quickstart.py: the same code, and it runs."""

import os
import re
import shutil
import subprocess
import sys

import pytest

import revazuv

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
QUICKSTART = os.path.join(ROOT, "examples", "quickstart.py")


def readme_example():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("```python\n") + len("```python\n")
    return text[start : text.index("```", start)]


def test_readme_example_is_the_quickstart():
    with open(QUICKSTART, encoding="utf-8") as f:
        script = f.read()
    code = script[script.index('"""', 3) + 3 :].lstrip("\n")
    assert code == readme_example()


def test_quickstart_runs_from_a_copy_of_the_repository(tmp_path):
    pytest.importorskip("pandas")
    shutil.copytree(os.path.join(ROOT, "examples"), tmp_path / "examples")
    env = dict(os.environ)
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(revazuv.__file__)))
    env["PYTHONPATH"] = os.pathsep.join([package_parent, env.get("PYTHONPATH", "")])
    run = subprocess.run(
        [sys.executable, "examples/quickstart.py"], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120
    )
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    # The crossing at the dome's crest, 1500 m below sea level under a 25 m KB.
    md = re.match(r"SurfaceIntersection\(md=([0-9.]+),", lines[0])
    assert md and abs(float(md.group(1)) - 1525.0) < 1e-3, run.stdout
    # The zone table: one row per top of the well's tops file, the reservoir the clean one.
    rows = {line.split()[1]: float(line.split()[2]) for line in lines[2:5]}
    assert list(rows) == ["Upper", "Reservoir", "Lower"], run.stdout
    assert rows["Reservoir"] < 50 < min(rows["Upper"], rows["Lower"])
    # The saved project reopens with both datasets, and nothing else was written.
    assert lines[-1] == 'Well(id="W1") Surface(ncol=21, nrow=21)'
    assert sorted(os.listdir(tmp_path)) == ["examples", "field.oproj"]
