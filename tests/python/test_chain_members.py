"""A deck with a decay chain from Python: every member's values on a first axis, the command
line's numbers for each, every member's moments, and a panel per member in the figures."""

import csv

import numpy as np
import pytest

import tavo
from conftest import EXAMPLES, run_program

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")

pytestmark = pytest.mark.filterwarnings("error")

CHAIN = EXAMPLES / "nitrogen_chain.toml"


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """The command line's CSV and moments tables of the chain, both methods, by member."""
    directory = tmp_path_factory.mktemp("chain")
    tables = {}
    for method in ("classic", "accurate"):
        out = directory / method
        done = run_program("--csv", "--inversion", method, "-o", out, CHAIN, cwd=directory)
        assert done.returncode == 0, done.stderr
        with open(out / "nitrogen_chain.csv", newline="") as file:
            tables[method] = list(csv.DictReader(file))
        with open(out / "nitrogen_chain.moments.csv", newline="") as file:
            tables[method + " moments"] = list(csv.DictReader(file))
    return tables


@pytest.mark.parametrize("method", ["classic", "accurate"])
def test_each_member_has_the_command_lines_numbers(run, method):
    deck = tavo.read_deck(CHAIN)
    rows = run[method]
    members = np.array([int(r["member"]) for r in rows])
    first = members == 1
    t = np.array([float(r["time"]) for r in rows])[first]
    x = np.array([float(r["position"]) for r in rows])[first]
    c = tavo.concentrations(deck, t, x, method=method, flux=True, errors=True)
    assert c.member == ("1", "ammonium", "nitrate")
    assert c.Cm.shape == c.Cim_error.shape == (3, len(t))
    for j in range(3):
        own = [r for r in rows if int(r["member"]) == j + 1]
        for name in ("Cm", "Cim", "Cm_error", "Cim_error"):
            expected = np.array([float(r[name] or "nan") for r in own])
            np.testing.assert_array_equal(c[name][j], expected, err_msg=f"{name} of {j + 1}")


def test_a_deck_without_members_keeps_its_shapes():
    single = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    assert single.members == ("1",)
    c = tavo.concentrations(single, np.array([[10.0, 20.0]]), 10.0)
    assert c.Cm.shape == (1, 2) and c.member is None
    m = tavo.moments(single)
    assert m.zeroth.shape == (2,) and m.member is None


def test_moments_of_every_member_are_the_tables(run):
    deck = tavo.read_deck(CHAIN)
    m = tavo.moments(deck)
    assert m.member == deck.members and m.zeroth.shape == (3, 2)
    rows = run["classic moments"]
    for k, row in enumerate(rows):
        j, i = int(row["member"]) - 1, k % 2
        assert float(row["position"]) == m.position[i]
        assert float(row["Cflux_mean"]) == m.flux_mean[j, i]
        assert float(row["mass"]) == m.mass[j, i]


def test_figures_draw_a_panel_per_member_or_the_one_asked_for():
    deck = tavo.read_deck(CHAIN)
    fig = tavo.plot.breakthrough(deck, points=50)
    panels = [ax for ax in fig.axes if ax.get_title()]
    assert [ax.get_title() for ax in panels] == ["member 1", "ammonium", "nitrate"]
    c = tavo.concentrations(deck, np.linspace(0.0, 200.0, 50), 30.0)
    for j, ax in enumerate(panels):
        np.testing.assert_array_equal(ax.get_lines()[2].get_ydata(), c.Cm[j])
    one = tavo.plot.profile(deck, member="nitrate", points=30)
    assert len(one.axes) == 1 and one.axes[0].get_title().endswith(": nitrate")
    assert tavo.plot.profile(deck, member=3, points=30).axes[0].get_title().endswith("nitrate")
    with pytest.raises(ValueError, match="no member 'nitrite'"):
        tavo.plot.breakthrough(deck, member="nitrite")
    with pytest.raises(ValueError, match="give member="):
        tavo.plot.breakthrough(deck, ax=one.axes[0])
