"""Figures: one line per position or time and region on a dense grid, axes that name the quantity
and its declared unit, fits with a confidence band and panels when there are many curves, no
matplotlib warning, and images written from the shell."""

import io
import shutil
import subprocess
import sys

import numpy as np
import pytest

import tavo
from conftest import EXAMPLES, run_program

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")

# A figure that makes matplotlib warn (a collapsed layout, a legend that does not fit) fails.
pytestmark = pytest.mark.filterwarnings("error")


@pytest.fixture(scope="module")
def deck():
    return tavo.read_deck(EXAMPLES / "pulse_column.inp")


def test_breakthrough_draws_each_position_and_region_on_a_dense_grid(deck):
    fig = tavo.plot.breakthrough(deck)
    ax = fig.axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("time", "concentration")
    assert ax.get_title() == deck.TITLE.strip()
    lines = ax.get_lines()
    assert len(lines) == 2 * 2  # XBTC(1), XBTC(2) times Cm, Cim
    # 400 times over the deck's 0..400, not its 81 times every DT = 5: the peak is smooth.
    times = lines[2].get_xdata()
    np.testing.assert_array_equal(times, np.linspace(0.0, 400.0, 400))
    c = tavo.concentrations(deck, times, 30.0)
    np.testing.assert_array_equal(lines[2].get_ydata(), c.Cm)
    np.testing.assert_array_equal(lines[3].get_ydata(), c.Cim)
    assert [t.get_text() for t in ax.get_legend().get_texts()] == [
        "depth 10", "depth 30", "resident, mobile water", "resident, immobile water"]


def test_declared_units_label_every_axis(deck):
    with_units = deck.copy()
    with_units.units = "length=cm,time=h,concentration=mg/L"
    ax = tavo.plot.breakthrough(with_units, regions=("Cm",)).axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == (
        "time (h)", "resident concentration, mobile water (mg/L)")
    assert ax.get_legend().get_texts()[0].get_text() == "depth 10 cm"
    ax = tavo.plot.profile(deck, flux=True, units=tavo.Units(length="m")).axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("depth (m)", "concentration")
    assert ax.get_legend().get_texts()[-1].get_text() == "flux-averaged"


def test_profile_draws_each_time_and_overlays_on_given_axes(deck):
    fig = tavo.plot.profile(deck, regions=("Cm",), label="kinetic")
    ax = fig.axes[0]
    assert ax.get_xlabel() == "depth" and len(ax.get_lines()) == 3
    again = tavo.plot.profile(deck.copy(FM=1.0, FIM=1.0), regions=("Cm",), ax=ax,
                              label="equilibrium")
    assert again is fig and len(ax.get_lines()) == 6
    assert ax.get_legend().get_texts()[-1].get_text() == "equilibrium, time 200"
    # Many curves: colours from a sequential map with a colour bar, no colour repeated, and a
    # legend of the line styles only.
    times = np.arange(10.0, 400.0, 20.0)
    many = tavo.plot.profile(deck, times=times)
    ax, bar = many.axes
    assert bar.get_ylabel() == "time"
    colours = {tuple(line.get_color()) for line in ax.get_lines()}
    assert len(colours) == len(times)
    assert [t.get_text() for t in ax.get_legend().get_texts()] == [
        "resident, mobile water", "resident, immobile water"]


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
    assert (profiles.get_xlabel(), curves.get_xlabel()) == ("depth", "time")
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


def _bands(fig):
    from matplotlib.collections import PolyCollection

    return [c for ax in fig.axes for c in ax.collections if isinstance(c, PolyCollection)]


def test_a_fit_to_profiles_and_breakthrough_curves_gets_a_panel_per_curve(deck):
    """The case that drew a legend of some fifty entries: six breakthrough curves and three
    profiles of one fit. Each gets a panel with its band and residuals; the key is one line."""
    times, depths = np.arange(10.0, 401.0, 30.0), np.arange(0.0, 31.0, 3.0)
    rows = [(t, x) for x in (5.0, 10.0, 15.0, 20.0, 25.0, 30.0) for t in times]
    rows += [(t, x) for t in (50.0, 100.0, 200.0) for x in depths]
    t, x = np.array(rows).T
    noise = np.random.default_rng(7).normal(0.0, 0.002, len(t))
    observed = tavo.concentrations(deck, t, x, method="accurate").Cm + noise
    start = deck.copy(D=0.7)
    start.units = "length=cm,time=h,concentration=relative"
    result = tavo.fit(start, {"time": t, "position": x, "concentration": observed}, ["D"])
    fig = tavo.plot.fit(result)
    fig.savefig(io.BytesIO(), format="png")  # lays the figure out: no warning may come
    titles = [ax.get_title() for ax in fig.axes if ax.get_title()]
    assert titles == [f"depth {d:g} cm" for d in (5, 10, 15, 20, 25, 30)] + \
        ["time 50 h", "time 100 h", "time 200 h"]
    assert len(_bands(fig)) == 9
    assert all(ax.get_legend() is None for ax in fig.axes)
    assert "shaded 95 % confidence band" in fig._suptitle.get_text()
    assert {ax.get_xlabel() for ax in fig.axes} >= {"time (h)", "depth (cm)"}


def test_the_band_is_the_spread_of_the_curve_over_the_estimates_uncertainty(tmp_path):
    """The linearised band against a Monte Carlo reference: curves at parameter sets drawn from
    the estimates' normal distribution spread by the band's standard deviation."""
    sand = tavo.read_deck(EXAMPLES / "sand_column" / "sand_column.inp")
    result = tavo.fit(sand, EXAMPLES / "sand_column" / "sand-column-step-11cm.csv", "Q,D=0.01:1")
    times = np.array([4.0, 4.5, 5.0])
    half_width = tavo.plot._band(result, "mobile", times, 11.0)
    draws = np.random.default_rng(3).multivariate_normal(result.x, result.covariance, 400)
    curves = [tavo.concentrations(result.deck.copy(Q=q, D=d), times, 11.0, method="accurate").Cm
              for q, d in draws]
    np.testing.assert_allclose(half_width / result.t_quantile, np.std(curves, axis=0), rtol=0.12)


def test_a_fit_s_files_draw_with_their_band_and_units(tmp_path):
    for name in ("sand_column.inp", "sand-column-step-11cm.csv"):
        shutil.copy(EXAMPLES / "sand_column" / name, tmp_path)
    done = run_program("fit", "sand_column.inp", "--data", "sand-column-step-11cm.csv", "--free",
                       "Q,D=0.01:1", "--units", "length=cm,time=min,concentration=relative",
                       cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    fig = tavo.plot.fit_file(tmp_path / "sand_column.fit.csv")
    fig.savefig(io.BytesIO(), format="png")
    top, bottom = fig.axes
    assert len(_bands(fig)) == 1
    assert (top.get_ylabel(), bottom.get_xlabel()) == (
        "resident concentration, mobile water (C/C0)", "time (min)")
    assert "Q = 2.45148 cm/min" in top.get_title()
    assert top.get_legend().get_texts()[-1].get_text().startswith("95 % confidence band")


def test_plot_command_names_a_missing_data_file(tmp_path):
    done = subprocess.run([sys.executable, "-m", "tavo", "plot", str(tmp_path / "none.dat")],
                          capture_output=True, check=False)
    assert done.returncode == 4
    assert done.stderr.decode().strip() == \
        f"tavo: {tmp_path / 'none.dat'}: cannot open: No such file or directory"
