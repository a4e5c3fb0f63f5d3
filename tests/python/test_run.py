"""Whole runs and failures: the command line's files and the command line's diagnostics."""

import shutil

import pytest

import tavo
from conftest import TEST_DATA, run_program


def test_run_writes_the_command_line_files(tmp_path):
    for where in ("python", "program"):
        (tmp_path / where).mkdir()
        shutil.copy(TEST_DATA / "finite_flux.inp", tmp_path / where / "col.inp")
    files = tavo.run(tmp_path / "python" / "col", output_dir=tmp_path / "python" / "results")
    assert files == tavo.RunFiles(str(tmp_path / "python" / "col.inp"),
                                  str(tmp_path / "python" / "results" / "col.out"),
                                  str(tmp_path / "python" / "results" / "col.dat"))
    assert run_program("col.inp", cwd=tmp_path / "program").returncode == 0
    for suffix in (".out", ".dat"):
        assert ((tmp_path / "python" / "results" / "col").with_suffix(suffix).read_bytes()
                == (tmp_path / "program" / "col").with_suffix(suffix).read_bytes())


def bad_decks():
    good = (TEST_DATA / "finite_flux.inp").read_bytes().split(b"\r\n")
    malformed = list(good)
    malformed[3] = b"1.5m   Q"
    outflow = list(good)
    assert outflow[23] == b"2   OUTFLOW_TYPE"
    outflow[23] = b"7   OUTFLOW_TYPE"
    return {"malformed": b"\r\n".join(malformed), "outflow": b"\r\n".join(outflow),
            "short": b"\r\n".join(good[:10])}


@pytest.mark.parametrize("case", ["missing", "malformed", "outflow", "short"])
def test_failures_carry_the_command_line_diagnostic(case, tmp_path):
    if case != "missing":
        (tmp_path / "bad.inp").write_bytes(bad_decks()[case])
    program = run_program("bad.inp", cwd=tmp_path)
    assert program.returncode == 4
    diagnostic = program.stderr.decode().strip()
    assert diagnostic.startswith("tavo: bad.inp")

    def through_python():
        deck = tavo.read_deck("bad.inp")
        tavo.concentrations(deck, 1.0, 1.0)

    with pytest.MonkeyPatch.context() as patch, pytest.raises(tavo.RunError) as raised:
        patch.chdir(tmp_path)
        through_python()
    assert str(raised.value) == diagnostic
    assert raised.value.file == "bad.inp"
    with pytest.raises(tavo.RunError) as raised:
        tavo.run(tmp_path / "bad.inp")
    assert str(raised.value) == diagnostic.replace("bad.inp", str(tmp_path / "bad.inp"), 1)
