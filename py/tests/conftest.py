"""Fixtures shared by the Python tests."""

import os
import pathlib

import pytest

# The shared folder of real files, beside the repository (../shared/data).
SHARED_DATA = pathlib.Path(__file__).resolve().parents[3] / "shared" / "data"


@pytest.fixture(scope="session")
def shared_data():
    """The folder of real files from outside (LAS, IRAP, points, polygons).

    When it is absent the test is skipped on a developer's machine and fails under
    CI=true, so a CI run that lost the data does not pass with fewer tests.
    """
    if not SHARED_DATA.is_dir():
        if os.environ.get("CI") == "true":
            pytest.fail(f"shared data required (CI=true) but absent: {SHARED_DATA}")
        pytest.skip(f"shared data absent: {SHARED_DATA}")
    return SHARED_DATA
