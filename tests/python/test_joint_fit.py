"""Joint fits of several experiments: tavo.fit over a list of experiments with shared and tied
values agrees with the stacked least-squares problem solved independently, by
scipy.optimize.least_squares over tavo's forward model."""

import numpy as np
import pandas as pd
import pytest
from scipy.optimize import least_squares

import tavo
from conftest import EXAMPLES

TIMES = np.arange(10.0, 400.0, 10.0)


def _decks():
    """A sorbing solute (mobile-immobile water, kinetic sites) and a tracer in the same column."""
    solute = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    tracer = solute.copy()
    tracer.RHOb = 0.0
    return tracer, solute


def _with(deck, v, D, KM=None, km2=None):
    """`deck` at the free values: v sets Q = v THETA, KIM follows KM and kim2 follows km2."""
    deck = deck.copy()
    deck.Q, deck.D = v * deck.THETA, D
    if KM is not None:
        deck.KM = deck.KIM = KM
        deck.km2 = deck.kim2 = km2
    return deck


def _flux(deck):
    return tavo.concentrations(deck, TIMES, 30.0, method="accurate", flux=True)["Cflux"]


@pytest.fixture(scope="module")
def data():
    tracer, solute = _decks()
    rng = np.random.default_rng(11)
    frames = []
    for deck in (tracer, solute):
        c = _flux(deck) + rng.normal(0.0, 0.005, TIMES.size)
        frames.append(pd.DataFrame({"time": TIMES, "position": 30.0, "concentration": c,
                                    "observe": "flux"}))
    return frames


def test_joint_fit_equals_the_stacked_problem_solved_by_scipy(data):
    tracer, solute = _decks()
    start_tracer = _with(tracer, 0.4, 1.5)
    start_solute = _with(solute, 0.4, 1.5, 0.3, 0.05)
    result = tavo.fit([{"name": "tracer", "deck": start_tracer, "observations": data[0]},
                       {"name": "solute", "deck": start_solute, "observations": data[1],
                        "free": ["KM", "km2"], "tied": ["KIM = KM", "kim2 = km2"]}],
                      shared=["v", "D"], gradient_tolerance=1e-6, profiles=False)
    assert result.converged
    assert result.names == ["v", "D", "solute.KM", "solute.km2"]
    assert [e["name"] for e in result.experiments] == ["tracer", "solute"]
    fitted = result.experiments[1]["deck"]
    assert fitted.KIM == fitted.KM and fitted.kim2 == fitted.km2

    observed = np.concatenate([d["concentration"].to_numpy() for d in data])

    def residuals(x):
        v, D, KM, km2 = x
        return observed - np.concatenate([_flux(_with(tracer, v, D)),
                                          _flux(_with(solute, v, D, KM, km2))])

    independent = least_squares(residuals, [0.4, 1.5, 0.3, 0.05], method="trf",
                                x_scale=[0.5, 1.0, 0.5, 0.1], jac="3-point", ftol=1e-15,
                                xtol=1e-15, gtol=1e-15, bounds=(0, np.inf))
    n, p = observed.size, 4
    J = independent.jac
    s2 = 2 * independent.cost / (n - p)
    std_error = np.sqrt(np.diag(s2 * np.linalg.inv(J.T @ J)))
    # Both stop at the minimum to their tolerances: a few millionths of a standard error apart.
    np.testing.assert_allclose(result.x, independent.x, rtol=0, atol=1e-6)
    np.testing.assert_allclose(result.std_error, std_error, rtol=1e-4)
    assert result.ssq == pytest.approx(2 * independent.cost, rel=1e-9)
    # Per experiment: each one's share of the SSQ.
    assert sum(e["ssq"] for e in result.experiments) == pytest.approx(result.ssq, rel=1e-12)


def test_bad_joint_input_names_the_experiment(data):
    tracer, solute = _decks()
    with pytest.raises(tavo.RunError, match="a tie between values of different kinds"):
        tavo.fit([(tracer, data[0], ["D"]),
                  {"deck": solute, "observations": data[1], "tied": ["KIM = D"]}])
    with pytest.raises(tavo.RunError, match="experiment 1: GAMMA is not a value of this deck"):
        tavo.fit([(tracer, data[0], []), (solute, data[1], [])], shared=["GAMMA"])
