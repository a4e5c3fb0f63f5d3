"""The README's Python example runs as written."""

import re
import shutil

from conftest import EXAMPLES, ROOT


def test_readme_python_example_runs(tmp_path, monkeypatch):
    readme = (ROOT / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", readme, re.S)
    assert blocks, "the README has a Python example"
    (tmp_path / "examples").mkdir()
    shutil.copy(EXAMPLES / "pulse_column.inp", tmp_path / "examples")
    monkeypatch.chdir(tmp_path)
    for block in blocks:
        exec(compile(block, "README.md", "exec"), {"__name__": "readme"})
    assert (tmp_path / "breakthrough.png").exists() and (tmp_path / "changed.dat").exists()
