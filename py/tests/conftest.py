"""Fixtures shared by the Python tests."""

import os
import pathlib

import pytest

# The shared folder of real files: ../shared/data beside the repository, or the folder
# the environment variable REVAZUV_TEST_DATA names.
SHARED_DATA = pathlib.Path(
    os.environ.get("REVAZUV_TEST_DATA") or pathlib.Path(__file__).resolve().parents[3] / "shared" / "data"
)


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
