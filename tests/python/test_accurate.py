"""The accurate method, flux-averaged concentrations, error estimates and temporal moments from
Python: the numbers of the command line's CSV tables (`--inversion accurate --csv`), bit for
bit."""

import csv
import math

import numpy as np
import pytest

import tavo
from conftest import TEST_DECKS, run_program


def read_table(path):
    """The columns of a CSV table by name; empty fields (values that are not numbers) as NaN."""
    with open(path, newline="") as file:
        rows = list(csv.DictReader(file))
    return {name: np.array([float(r[name]) if r[name] not in ("",) else math.nan for r in rows])
            if name != "sweep" else [r[name] for r in rows] for name in rows[0]}


def same_bits(a, b):
    """Equal bit for bit, a NaN (an empty CSV field) matching any NaN."""
    a, b = np.asarray(a, float), np.asarray(b, float)
    both_nan = np.isnan(a) & np.isnan(b)
    return np.array_equal(np.where(both_nan, 0.0, a).view(np.uint64),
                          np.where(both_nan, 0.0, b).view(np.uint64))


# Every point, alone in Python or along its curve in the run, gives the same bits.
CASES = [(stem, method) for stem in ["pulse_column"] + TEST_DECKS
         for method in ("accurate", "classic")]


@pytest.mark.parametrize("stem, method", CASES)
def test_values_are_the_csv_table_of_the_command_line(stem, method, scratch_decks, example_deck):
    path = example_deck if stem == "pulse_column" else scratch_decks[stem]
    done = run_program("--inversion", method, "--csv", path.name, cwd=path.parent)
    assert done.returncode == 0, done.stderr
    table = read_table(path.with_suffix(".csv"))
    deck = tavo.read_deck(path)
    c = tavo.concentrations(deck, *deck.output_points(), method=method, flux=True, errors=True)
    for name in ("time", "position", "Cm", "Cim", "Cflux", "Cm_error", "Cim_error",
                 "Cflux_error"):
        assert same_bits(c[name], table[name]), name


def test_moments_are_the_moments_table_of_the_command_line(example_deck):
    assert run_program("--csv", example_deck.name, cwd=example_deck.parent).returncode == 0
    table = read_table(example_deck.with_suffix(".moments.csv"))
    m = tavo.moments(example_deck)
    assert m.finite.all()
    for name, column in (("position", "position"), ("zeroth", "Cm_zeroth"), ("mean", "Cm_mean"),
                         ("variance", "Cm_variance"), ("flux_zeroth", "Cflux_zeroth"),
                         ("flux_mean", "Cflux_mean"), ("flux_variance", "Cflux_variance"),
                         ("mass", "mass")):
        assert same_bits(getattr(m, name), table[column]), name


def test_moments_of_curves_that_do_not_return_to_zero_are_not_finite(example_deck):
    deck = tavo.read_deck(example_deck)
    deck.set_inflow([0.0], [1.0])  # a step that never ends
    m = tavo.moments(deck, [5.0, 30.0])
    assert not m.finite.any() and np.isnan(m.mean).all()


def test_run_writes_the_csv_tables_as_the_command_line(example_deck, tmp_path):
    files = tavo.run(example_deck, output_dir=tmp_path / "python", method="accurate", csv=True)
    assert run_program("--inversion", "accurate", "--csv", "--output-dir", tmp_path / "program",
                       example_deck, cwd=tmp_path).returncode == 0
    for produced in (files.report, files.data, files.csv, files.moments):
        name = produced.rsplit("/", 1)[1]
        assert open(produced, "rb").read() == (tmp_path / "program" / name).read_bytes(), name
