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


def deck_with_bad_values(tmp_path):
    lines = (TEST_DATA / "finite_flux.inp").read_bytes().split(b"\r\n")
    assert lines[2].startswith(b"0.4") and lines[4].startswith(b"2 ")
    lines[2] = b"1.4   THETA"
    lines[4] = b"-2   D"
    (tmp_path / "bad.inp").write_bytes(b"\r\n".join(lines))
    return tmp_path / "bad.inp"


def test_values_out_of_range_warn_with_the_command_line_lines(tmp_path, monkeypatch):
    deck_with_bad_values(tmp_path)
    program = run_program("bad.inp", cwd=tmp_path)
    assert program.returncode == 0
    expected = program.stderr.decode().splitlines()
    assert len(expected) == 2 and "line 3: THETA = 1.4" in expected[0]

    monkeypatch.chdir(tmp_path)
    deck = tavo.read_deck("bad.inp")
    with pytest.warns(tavo.DeckWarning) as caught:
        tavo.concentrations(deck, 1.0, 1.0)
    assert [str(w.message) for w in caught] == expected
    with pytest.warns(tavo.DeckWarning) as caught:
        tavo.run("bad.inp")
    assert [str(w.message) for w in caught] == expected

    # As --strict: the findings stop the run, which leaves the earlier report as it was.
    strict = run_program("--strict", "bad.inp", cwd=tmp_path)
    report = (tmp_path / "bad.out").read_bytes()
    with pytest.raises(tavo.RunError) as raised:
        tavo.run("bad.inp", strict=True)
    assert str(raised.value) == strict.stderr.decode().splitlines()[-1]
    assert (tmp_path / "bad.out").read_bytes() == report


def test_a_value_changed_in_python_is_not_pointed_at_in_the_file(tmp_path):
    deck = tavo.read_deck(deck_with_bad_values(tmp_path))
    deck.THETA = 1.5
    deck.D = 2.0
    with pytest.warns(tavo.DeckWarning) as caught:
        tavo.concentrations(deck, 1.0, 1.0)
    assert [str(w.message) for w in caught] == [
        f"tavo: {deck.path}: THETA = 1.5 is not a water content (expected 0 < THETA <= 1)"]


def test_sweep_warns_once_about_sets_out_of_range():
    deck = tavo.read_deck(TEST_DATA / "finite_flux.inp")
    with pytest.warns(tavo.DeckWarning) as caught:
        tavo.sweep(deck, {"D": [1.0, -1.0, 0.5, -3.0]}, 1.0, 1.0)
    assert len(caught) == 1
    message = str(caught[0].message)
    assert message.startswith(f"tavo: {deck.path}: parameter set 1: D = -1 ")
    assert message.endswith("(and 1 more parameter sets with values out of range)")


def test_points_outside_the_column_are_pointed_out_once():
    deck = tavo.read_deck(TEST_DATA / "finite_flux.inp")
    with pytest.warns(tavo.DeckWarning) as caught:
        tavo.concentrations(deck, 1.0, [0.0, deck.L + 1.0, -2.0, deck.L])
    assert [str(w.message) for w in caught] == [
        f"tavo: {deck.path}: X = {deck.L + 1.0:g} is past the outlet at L = {deck.L:g} "
        f"(expected 0 <= X <= L = {deck.L:g}) (and 1 more point outside the column)"]
    with pytest.warns(tavo.DeckWarning) as caught:
        tavo.sweep(deck, {"D": [1.0, 0.5]}, 1.0, [-2.0, 0.5])
    assert [str(w.message) for w in caught] == [
        f"tavo: {deck.path}: X = -2 is before the inlet at x = 0 "
        f"(expected 0 <= X <= L = {deck.L:g})"]
