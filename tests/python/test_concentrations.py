"""Concentrations as numpy arrays: the command line's numbers, bit for bit, shaped like numpy
broadcasting shapes them."""

import numpy as np
import pytest

import tavo
from tavo import _core
from conftest import EXAMPLES, TEST_DECKS, run_program


@pytest.mark.parametrize("stem", TEST_DECKS + ["pulse_column"])
def test_values_are_the_data_file_of_the_command_line(stem, scratch_decks, example_deck):
    path = example_deck if stem == "pulse_column" else scratch_decks[stem]
    assert run_program(path.name, cwd=path.parent).returncode == 0
    deck = tavo.read_deck(path)
    times, positions = deck.output_points()
    c = tavo.concentrations(deck, times, positions)
    # The same doubles as the report's sweeps compute...
    table = _core.table_values(deck._record)
    for k, values in enumerate((times, positions, c.Cm, c.Cim)):
        np.testing.assert_array_equal(values.view(np.uint64), table[:, k].view(np.uint64))
    # ... and, rendered as the data file renders them, the very bytes the program wrote.
    lines = "".join(_core.result_line(*point) for point in zip(times, positions, c.Cm, c.Cim))
    assert lines.encode() == path.with_suffix(".dat").read_bytes()


@pytest.fixture(scope="module")
def deck():
    return tavo.read_deck(EXAMPLES / "pulse_column.inp")


@pytest.mark.parametrize("times, positions, shape", [
    (np.linspace(0, 400, 81), 30.0, (81,)),                       # breakthrough curve
    (100.0, np.arange(31.0), (31,)),                              # profile
    (np.array([50.0, 100.0])[:, None], np.arange(31.0)[None, :], (2, 31)),  # grid
    (100.0, 30.0, ()),                                            # one point
    ([[10.0, 20.0], [30.0, 40.0]], [5.0, 10.0], (2, 2)),          # lists broadcast too
])
def test_points_broadcast_like_numpy(deck, times, positions, shape):
    c = tavo.concentrations(deck, times, positions)
    assert c.Cm.shape == c.Cim.shape == c.time.shape == c.position.shape == shape
    assert c.Cflux is None and c.Cm_error is None
    # Every point is the one-point value at its own time and position.
    for index in np.ndindex(shape):
        one = tavo.concentrations(deck, c.time[index], c.position[index])
        assert (one.Cm, one.Cim) == (c.Cm[index], c.Cim[index])


def test_thread_count_does_not_change_a_bit(deck):
    times = np.linspace(0.5, 400, 300)
    everywhere = tavo.concentrations(deck, times[:, None], [[10.0, 30.0]])
    alone = tavo.concentrations(deck, times[:, None], [[10.0, 30.0]], threads=1)
    np.testing.assert_array_equal(everywhere.Cm, alone.Cm)
    np.testing.assert_array_equal(everywhere.Cim, alone.Cim)


def test_initial_values_up_to_time_zero(deck):
    changed = deck.copy(CM0=0.25, CIM0=0.5)
    c = tavo.concentrations(changed, [-1.0, 0.0], 10.0)
    assert list(c.Cm) == [0.25, 0.25] and list(c.Cim) == [0.5, 0.5]


def test_a_path_serves_as_a_deck(deck):
    by_path = tavo.concentrations(EXAMPLES / "pulse_column.inp", 100.0, 10.0)
    assert by_path.Cm == tavo.concentrations(deck, 100.0, 10.0).Cm


def test_options_the_engine_refuses_are_errors(deck):
    with pytest.raises(ValueError, match="method"):
        tavo.concentrations(deck, 1.0, 1.0, method="fast")
    with pytest.raises(ValueError, match="1-D|broadcast"):
        tavo.concentrations(deck, [1.0, 2.0, 3.0], [1.0, 2.0])


def test_other_python_threads_run_while_points_are_computed(deck):
    # With a long switch interval this thread keeps the interpreter lock between the calls; the
    # counting thread, which hands the lock back at every step, then runs only while a
    # computation has released it.
    import sys
    import threading
    import time

    go = threading.Event()
    done = threading.Event()
    steps = []
    # Few enough points that numpy, which lets the lock go for work on large arrays, keeps it.
    times = np.linspace(1, 400, 200)

    def count():
        go.wait()
        n = 0
        while not done.is_set():
            n += 1
            time.sleep(0)
        steps.append(n)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1.0)
    try:
        counter = threading.Thread(target=count)
        counter.start()
        go.set()
        for _ in range(60):
            tavo.concentrations(deck, times, 30.0, threads=1)
        done.set()
        counter.join()
    finally:
        sys.setswitchinterval(interval)
    assert steps[0] > 200
