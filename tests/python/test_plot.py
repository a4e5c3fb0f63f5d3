"""Plots: one line per position or time and region, axes named as the report names them, and
images written from the shell."""

import subprocess
import sys

import numpy as np
import pytest

import tavo
from conftest import EXAMPLES, run_program

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")


@pytest.fixture(scope="module")
def deck():
    return tavo.read_deck(EXAMPLES / "pulse_column.inp")


def test_breakthrough_draws_each_position_and_region(deck):
    fig = tavo.plot.breakthrough(deck)
    ax = fig.axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("TIME", "Cm, Cim")
    assert ax.get_title() == deck.TITLE
    lines = ax.get_lines()
    assert len(lines) == 2 * 2  # XBTC(1), XBTC(2) times Cm, Cim
    c = tavo.concentrations(deck, np.arange(0, 401.0, 5), 30.0)
    np.testing.assert_array_equal(lines[2].get_ydata(), c.Cm)
    np.testing.assert_array_equal(lines[3].get_ydata(), c.Cim)
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["X = 10", "X = 30", "Cm", "Cim"]


def test_profile_draws_each_time_and_overlays_on_given_axes(deck):
    fig = tavo.plot.profile(deck, regions=("Cm",), label="kinetic")
    ax = fig.axes[0]
    assert ax.get_xlabel() == "X" and len(ax.get_lines()) == 3
    again = tavo.plot.profile(deck.copy(FM=1.0, FIM=1.0), regions=("Cm",), ax=ax,
                              label="equilibrium")
    assert again is fig and len(ax.get_lines()) == 6
    assert ax.get_legend().get_texts()[-1].get_text() == "equilibrium, TIME = 200"


@pytest.mark.parametrize("suffix, magic", [(".png", b"\x89PNG"), (".svg", b"<?xml")])
def test_plot_command_writes_an_image_of_a_data_file(example_deck, suffix, magic):
    assert run_program(example_deck.name, cwd=example_deck.parent).returncode == 0
    image = example_deck.with_name("pulse" + suffix)
    done = subprocess.run([sys.executable, "-m", "tavo", "plot",
                           str(example_deck.with_suffix(".dat")), "-o", str(image)],
                          capture_output=True, check=False)
    assert done.returncode == 0, done.stderr
    assert image.read_bytes().startswith(magic)


def test_data_file_splits_into_the_deck_curves(example_deck):
    run_program(example_deck.name, cwd=example_deck.parent)
    fig = tavo.plot.data_file(example_deck.with_suffix(".dat"))
    profiles, curves = fig.axes[0], fig.axes[1]
    assert (profiles.get_xlabel(), curves.get_xlabel()) == ("X", "TIME")
    assert len(profiles.get_lines()) == 2 * 3 and len(curves.get_lines()) == 2 * 2
    # Without the deck, lines that share a time or a position make the same curves.
    example_deck.unlink()
    alone = tavo.plot.data_file(example_deck.with_suffix(".dat"))
    for ax, by_deck in zip(alone.axes, fig.axes):
        assert [len(l.get_xdata()) for l in ax.get_lines()] == \
               [len(l.get_xdata()) for l in by_deck.get_lines()]


def test_data_file_reads_asterisks_and_three_digit_exponents(tmp_path):
    path = tmp_path / "odd.dat"
    path.write_bytes(b"     1.000000E+00     5.000000E-01        1.000000-120        "
                     b"***************\r\n")
    values = tavo.plot.read_data_file(path)
    assert values[0, :3].tolist() == [1.0, 0.5, 1e-120] and np.isnan(values[0, 3])


def test_notebook_example_runs(tmp_path):
    for name in ("python_example.py", "pulse_column.inp", "sand_column/sand_column.inp",
                 "sand_column/sand-column-step-11cm.csv"):
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_bytes((EXAMPLES / name).read_bytes())
    done = subprocess.run([sys.executable, str(tmp_path / "python_example.py")],
                          capture_output=True, check=False)
    assert done.returncode == 0, done.stderr
    for image in ("breakthrough.png", "sand_column_fit.png"):
        assert (tmp_path / image).read_bytes().startswith(b"\x89PNG")


def test_plot_command_names_a_missing_data_file(tmp_path):
    done = subprocess.run([sys.executable, "-m", "tavo", "plot", str(tmp_path / "none.dat")],
                          capture_output=True, check=False)
    assert done.returncode == 4
    assert done.stderr.decode().strip() == \
        f"tavo: {tmp_path / 'none.dat'}: cannot open: No such file or directory"
