"""Shared fixtures: where the program, the test decks and the example are.

CTest sets TAVO_EXECUTABLE, TAVO_TEST_DATA and TAVO_EXAMPLES (and PYTHONPATH to the package in
the build tree); run by hand, the defaults fit `cmake --preset ci` from the repository root.
"""

import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _path(variable, default):
    return pathlib.Path(os.environ.get(variable, ROOT / default))


EXECUTABLE = _path("TAVO_EXECUTABLE", "build/ci/tavo")
TEST_DATA = _path("TAVO_TEST_DATA", "tests/data")
EXAMPLES = _path("TAVO_EXAMPLES", "examples")

# The decks whose reports were reviewed by hand, as the end-to-end tests of the program use them.
TEST_DECKS = sorted(p.stem for p in TEST_DATA.glob("*.inp"))


def run_program(*arguments, cwd):
    """Runs the tavo program quietly (`tavo fit` too); returns the completed process (bytes
    out and err)."""
    arguments = [str(a) for a in arguments]
    command = arguments[:1] if arguments[:1] == ["fit"] else []
    return subprocess.run([str(EXECUTABLE), *command, "--quiet", *arguments[len(command):]],
                          cwd=cwd, capture_output=True, check=False)


@pytest.fixture
def example_deck(tmp_path):
    """A scratch copy of the example deck."""
    return pathlib.Path(shutil.copy(EXAMPLES / "pulse_column.inp", tmp_path))


@pytest.fixture
def scratch_decks(tmp_path):
    """Scratch copies of every test deck, by stem."""
    return {stem: pathlib.Path(shutil.copy(TEST_DATA / f"{stem}.inp", tmp_path))
            for stem in TEST_DECKS}
