"""Every command the README and the user guide show runs as shown and prints what they say.

In the Markdown files, a ```console block holds commands after "$ " and the output they print
(standard output and standard error together); a ```pycon block holds Python after ">>> " and
its output, as doctest reads it; a ```python block is run without comparing output. "..." in an
output stands for any text (doctest's ELLIPSIS). Each file's blocks run in order in a scratch
copy of the repository's examples, so that a later command sees the files an earlier one wrote;
`cd` moves within it. `tavo` and `python3` are the program and the interpreter under test.
Blocks in ```sh are set-up commands (building, installing) and are not run here.
"""

import doctest
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import textwrap
import warnings

import pytest

from conftest import EXAMPLES, EXECUTABLE, ROOT

DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md")),
             ROOT / "examples" / "sand_column" / "README.md"]
_BLOCK = re.compile(r"^( *)```(console|pycon|python)\n(.*?)^\1```", re.S | re.M)
_OPTIONS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def _console_steps(text):
    """(command, expected output) for each "$ " line of a console block; a command ending in a
    backslash goes on on the next line, after "> "."""
    steps = []
    for line in text.splitlines():
        if line.startswith("$ "):
            steps.append([line[2:], []])
        elif steps and steps[-1][0].endswith("\\") and not steps[-1][1] and line.startswith("> "):
            steps[-1][0] = steps[-1][0][:-1] + line[2:]
        elif steps:
            steps[-1][1].append(line)
    return [(command, "\n".join(output) + "\n" if output else "") for command, output in steps]


class _Session:
    """One document's scratch directory, shell environment and Python namespace."""

    def __init__(self, root, document):
        self.root = root
        self.cwd = root
        self.document = document
        tools = root / ".bin"
        tools.mkdir()
        (tools / "tavo").symlink_to(EXECUTABLE)
        (tools / "python3").symlink_to(sys.executable)
        self.env = dict(os.environ, PATH=f"{tools}{os.pathsep}{os.environ['PATH']}",
                        COLUMNS="100", MPLBACKEND="Agg")
        self.namespace = {"__name__": "docs"}

    def console(self, text):
        for command, expected in _console_steps(text):
            words = shlex.split(command)
            if words[0] == "cd":
                self.cwd = (self.cwd / words[1]).resolve()
                assert self.root in self.cwd.parents or self.cwd == self.root, command
                continue
            done = subprocess.run(["bash", "-c", command], cwd=self.cwd, env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  check=False, timeout=300)
            self._compare(command, expected, done.stdout)

    def pycon(self, text):
        test = doctest.DocTestParser().get_doctest(text, self.namespace, self.document,
                                                   self.document, 0)
        runner = doctest.DocTestRunner(optionflags=_OPTIONS)
        with _inside(self.cwd):
            runner.run(test, out=self._report)
        self.namespace.update(test.globs)
        assert runner.failures == 0, f"{self.document}: a Python example printed other output"

    def python(self, text):
        with _inside(self.cwd):
            exec(compile(text, self.document, "exec"), self.namespace)

    def _report(self, text):
        print(text, file=sys.stderr)

    def _compare(self, command, expected, actual):
        if not doctest.OutputChecker().check_output(expected, actual, _OPTIONS):
            pytest.fail(f"{self.document}: `{command}` printed\n{actual}\nand the document shows"
                        f"\n{expected}")


class _inside:
    """Runs a block with the session's directory as the working directory."""

    def __init__(self, directory):
        self.directory = directory

    def __enter__(self):
        self.previous = pathlib.Path.cwd()
        os.chdir(self.directory)

    def __exit__(self, *exc):
        os.chdir(self.previous)


@pytest.mark.parametrize("document", DOCUMENTS, ids=lambda p: str(p.relative_to(ROOT)))
def test_documented_commands_print_what_the_document_shows(document, tmp_path):
    shutil.copytree(EXAMPLES, tmp_path / "examples",
                    ignore=shutil.ignore_patterns("*.out", "*.dat", "*.csv.tmp", "*.png"))
    session = _Session(tmp_path, str(document.relative_to(ROOT)))
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a documented example gives no warning
        # ... but for the one numpy itself silences: compiled extensions (netCDF4) built
        # against another numpy version.
        warnings.filterwarnings("ignore", message="numpy.ndarray size changed")
        for indent, kind, text in _BLOCK.findall(document.read_text(encoding="utf-8")):
            getattr(session, kind)(textwrap.dedent(text) if indent else text)
