"""Parameter sweeps: every set's numbers are those of tavo.concentrations for that set, in table
order, whether computed here or on a Dask cluster of worker processes."""

import sys

import numpy as np
import pandas as pd
import pytest

import tavo
from conftest import EXAMPLES

TIMES = np.linspace(5, 400, 40)


@pytest.fixture(scope="module")
def deck():
    return tavo.read_deck(EXAMPLES / "pulse_column.inp")


@pytest.fixture(scope="module")
def table():
    random = np.random.default_rng(7)
    sets = 12
    return {"D": random.uniform(0.2, 3, sets), "km2": random.lognormal(-2, 1, sets),
            "THIST(2)": random.uniform(5, 30, sets)}


def one_by_one(deck, table, times, positions):
    results = []
    for i in range(len(next(iter(table.values())))):
        changed = deck.copy(**{name: values[i] for name, values in table.items()})
        results.append(tavo.concentrations(changed, times, positions))
    return results


def assert_stacked(stacked, results):
    assert stacked.Cm.shape == (len(results),) + results[0].Cm.shape
    for i, one in enumerate(results):
        np.testing.assert_array_equal(stacked.Cm[i], one.Cm)
        np.testing.assert_array_equal(stacked.Cim[i], one.Cim)
        np.testing.assert_array_equal(stacked.time[i], one.time)


def test_sets_stack_in_table_order(deck, table):
    grid = (TIMES[:, None], np.array([[10.0, 30.0]]))
    expected = one_by_one(deck, table, *grid)
    assert_stacked(tavo.sweep(deck, table, *grid), expected)
    # A DataFrame is the same table; fewer sets than cores take the other path of the engine.
    assert_stacked(tavo.sweep(deck, pd.DataFrame(table), *grid), expected)
    first = {name: values[:1] for name, values in table.items()}
    assert_stacked(tavo.sweep(deck, first, *grid), expected[:1])


def test_the_same_numbers_on_a_cluster_of_worker_processes(deck, table, monkeypatch):
    distributed = pytest.importorskip("distributed")
    here = tavo.sweep(deck, table, TIMES, 30.0)
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        assert len(client.nthreads()) == 2
        results = [tavo.sweep(deck, table, TIMES, 30.0, client=client, chunk_size=5)]
        # Points sent ahead of the chunks, several times in a row with the same points.
        monkeypatch.setattr(sys.modules["tavo.sweep"], "SCATTER_BYTES", 0)
        results += [tavo.sweep(deck, table, TIMES, 30.0, client=client) for _ in range(3)]
        every = dict(method="accurate", flux=True, errors=True)
        few = {name: values[:3] for name, values in table.items()}
        accurate_there = tavo.sweep(deck, few, TIMES[::8], 30.0, client=client, **every)
    accurate_here = tavo.sweep(deck, few, TIMES[::8], 30.0, **every)
    for name in ("Cm", "Cim", "Cflux", "Cm_error", "Cim_error", "Cflux_error"):
        np.testing.assert_array_equal(accurate_there[name], accurate_here[name])
    for there in results:
        np.testing.assert_array_equal(there.Cm.view(np.uint64), here.Cm.view(np.uint64))
        np.testing.assert_array_equal(there.Cim.view(np.uint64), here.Cim.view(np.uint64))


@pytest.mark.parametrize("table, error", [
    ({"d": [1.0]}, KeyError),                      # not a deck name
    ({"NHIST": [1.0]}, KeyError),                  # counts are not varied
    ({"D": [1.0, 2.0], "ALFA": [1.0]}, ValueError),  # ragged
])
def test_tables_that_are_not_parameter_sets_are_refused(deck, table, error):
    with pytest.raises(error):
        tavo.sweep(deck, table, TIMES, 30.0)


def test_an_empty_table_gives_no_sets(deck):
    assert tavo.sweep(deck, {"D": []}, TIMES, 30.0).Cm.shape == (0, len(TIMES))


def test_accurate_sets_with_every_column(deck, table):
    few = {name: values[:3] for name, values in table.items()}
    stacked = tavo.sweep(deck, few, TIMES[::8], 30.0, method="accurate", flux=True, errors=True)
    for i in range(3):
        one = tavo.concentrations(deck.copy(**{n: v[i] for n, v in few.items()}), TIMES[::8],
                                  30.0, method="accurate", flux=True, errors=True)
        for name in ("Cm", "Cim", "Cflux", "Cm_error", "Cim_error", "Cflux_error"):
            np.testing.assert_array_equal(stacked[name][i], one[name])
