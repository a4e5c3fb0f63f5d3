"""The example notebooks run from top to bottom in a fresh kernel, without an error or a warning,
so that they cannot go stale."""

import shutil

import pytest

from conftest import EXAMPLES

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")

NOTEBOOKS = sorted((EXAMPLES / "notebooks").glob("*.ipynb"))


@pytest.mark.parametrize("notebook", NOTEBOOKS, ids=lambda p: p.name)
def test_notebook_runs_cleanly(notebook, tmp_path, monkeypatch):
    shutil.copytree(EXAMPLES, tmp_path / "examples")
    # The kernel inherits the environment: the package under test, no display, no debugger note.
    monkeypatch.setenv("PYDEVD_DISABLE_FILE_VALIDATION", "1")
    monkeypatch.setenv("MPLBACKEND", "Agg")
    nb = nbformat.read(notebook, as_version=4)
    client = nbclient.NotebookClient(nb, timeout=120, kernel_name="python3",
                                     resources={"metadata": {
                                         "path": str(tmp_path / "examples" / "notebooks")}})
    client.execute()  # raises CellExecutionError, with the cell and its traceback, on an error
    for cell in nb.cells:
        for output in cell.get("outputs", []):
            assert output.get("name") != "stderr", f"{notebook.name}: {output.get('text')}"
    assert any(cell.get("outputs") for cell in nb.cells)
