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


@pytest.fixture(scope="module")
def chain_fit(tmp_path_factory):
    """Noise-free effluent of every member at the example's values, nitrification's yield to
    nitrate started off by a quarter and fitted back from the observations' file."""
    deck = tavo.read_deck(CHAIN)
    t = np.linspace(20.0, 200.0, 10)
    truth = tavo.concentrations(deck, t, 30.0, method="accurate", flux=True)
    observe = ["flux", "ammonium.Cflux", "member3.flux"]
    rows = ["time,position,concentration,observe"]
    for j, kind in enumerate(observe):
        rows += [f"{a!r},30.0,{c!r},{kind}" for a, c in zip(t, truth.Cflux[j])]
    path = tmp_path_factory.mktemp("chain_fit") / "effluent.csv"
    path.write_text("\n".join(rows) + "\n")
    start = deck.copy(**{"member3.yield": 0.75})
    return deck, truth, tavo.fit(start, str(path), ["member3.yield"], starts=1, profiles=False)


def test_a_chain_fit_keeps_each_observations_member(chain_fit):
    deck, truth, result = chain_fit
    # The truth is a yield of 1: only the nitrate rows tell it, so their member came through.
    assert result.x[0] == pytest.approx(1.0, rel=1e-6)
    table = result.observations_table()
    assert list(table["member"]) == ["1"] * 10 + ["ammonium"] * 10 + ["nitrate"] * 10
    assert set(table["observe"]) == {"flux"}
    np.testing.assert_allclose(table["fitted"], truth.Cflux.ravel(), rtol=1e-7, atol=1e-12)
    assert result.observations.fields()[10:12] == ["ammonium.flux"] * 2
    # Observations made from the fields as a fit's table writes them name the same members.
    data = result.observations
    again = tavo.Observations(data.time, data.position, data.concentration, data.weight,
                              np.array(data.fields()))
    assert list(again.member) == list(data.member) and list(again.observe) == list(data.observe)


def test_a_chain_fit_is_drawn_a_panel_per_observed_member(chain_fit, tmp_path):
    deck, _, result = chain_fit
    fig = tavo.plot.fit(result, band=False, points=40)
    fig.savefig(tmp_path / "chain_fit.png", dpi=80)
    panels = [ax for ax in fig.axes if ax.get_title()]
    assert [ax.get_title() for ax in panels] == ["member 1", "ammonium", "nitrate"]
    for j, ax in enumerate(panels):
        fitted = ax.get_lines()[1]
        own = tavo.concentrations(result.deck, fitted.get_xdata(), 30.0, method="accurate",
                                  flux=True)
        np.testing.assert_array_equal(fitted.get_ydata(), own.Cflux[j])


def test_a_chain_data_file_is_drawn_a_row_of_panels_per_member(tmp_path):
    done = run_program("-o", tmp_path, CHAIN, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    data = tmp_path / "nitrogen_chain.dat"
    fig = tavo.plot.data_file(data, deck=CHAIN)
    fig.savefig(tmp_path / "chain_data.png", dpi=80)
    titles = [ax.get_title() for ax in fig.axes if ax.get_title()]
    assert titles == [f"{m}: {kind}" for m in ("member 1", "ammonium", "nitrate")
                      for kind in ("profiles", "breakthrough curves")]
    values = tavo.plot.read_data_file(data)
    block = len(values) // 3
    # The nitrate's first profile is the third block's first lines, as written.
    nitrate_profiles = [ax for ax in fig.axes if ax.get_title() == "nitrate: profiles"][0]
    first = nitrate_profiles.get_lines()[0].get_ydata()
    np.testing.assert_array_equal(first, values[2 * block:2 * block + len(first), 2])
