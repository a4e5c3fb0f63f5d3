"""Ctrl-C in a long call: KeyboardInterrupt soon after, and no file replaced; and the messages
of wrong arguments, which name the argument, its value and what was expected."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import tavo
from conftest import EXAMPLES

SAND = EXAMPLES / "sand_column"


@pytest.fixture
def deck():
    return tavo.read_deck(EXAMPLES / "pulse_column.inp")


def long_run(tmp_path):
    """A deck whose accurate run takes about a minute, beside the files of an earlier run."""
    deck = tavo.read_deck(EXAMPLES / "pulse_column.inp")
    deck.TPROF = []
    deck.XBTC = [10.0]
    deck.T0, deck.TMAX, deck.DT = 0.0, 2_000_000.0, 1.0
    deck.write(tmp_path / "long.inp")
    for suffix in (".out", ".dat"):
        (tmp_path / ("long" + suffix)).write_bytes(b"earlier " + suffix.encode())
    return tmp_path / "long.inp"


CALLS = {
    # Each would take about a minute on two cores.
    "concentrations": lambda deck, tmp: tavo.concentrations(deck, np.linspace(1, 400, 2_000_000),
                                                            10.0, method="accurate"),
    "sweep": lambda deck, tmp: tavo.sweep(deck, {"D": np.linspace(0.5, 2, 200)},
                                          np.linspace(1, 400, 12_000), 10.0, method="accurate"),
    "moments": lambda deck, tmp: tavo.moments(deck, np.linspace(0, 30, 600_000)),
    "fit": lambda deck, tmp: tavo.fit(SAND / "sand_column.inp",
                                      SAND / "sand-column-step-11cm.csv", "Q,D=0.01:1",
                                      starts=2000),
    "run": lambda deck, tmp: tavo.run(long_run(tmp), method="accurate"),
}


@pytest.mark.parametrize("name", CALLS)
def test_ctrl_c_stops_a_long_call(name, deck, tmp_path):
    call = CALLS[name]
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.5, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call(deck, tmp_path)
    finally:
        timer.cancel()
    assert sent, "the call ended before the signal was sent"
    assert time.monotonic() - sent[0] < 2.0
    if name == "run":
        assert (tmp_path / "long.out").read_bytes() == b"earlier .out"
        assert (tmp_path / "long.dat").read_bytes() == b"earlier .dat"
        assert not [p for p in os.listdir(tmp_path) if p.endswith(".tavo-tmp")]


def test_deck_write_replaces_the_file_only_when_complete(deck, tmp_path):
    target = tmp_path / "deck.inp"
    target.write_bytes(b"earlier deck")
    os.chmod(target, 0o640)
    deck.write(target)
    assert tavo.read_deck(target) == deck
    assert os.stat(target).st_mode & 0o777 == 0o640
    assert not [p for p in os.listdir(tmp_path) if p.endswith(".tavo-tmp")]
    with pytest.raises(tavo.RunError, match="missing/deck.inp"):
        deck.write(tmp_path / "missing" / "deck.inp")


@pytest.mark.parametrize("call, error, message", [
    (lambda d: setattr(d, "D", "abc"), TypeError, "D must be a number, not 'abc'"),
    (lambda d: setattr(d, "XBTC", "abc"), TypeError,
     "XBTC must be a sequence of numbers, not 'abc'"),
    (lambda d: setattr(d, "OUTFLOW_TYPE", "x" * 200), TypeError,
     "OUTFLOW_TYPE must be a whole number, not '" + "x" * 63 + "...$"),
    (lambda d: tavo.fit(d, SAND / "sand-column-step-11cm.csv", "D", seed=-1), ValueError,
     "seed must be at least 0, not -1"),
    (lambda d: tavo.fit(d, SAND / "sand-column-step-11cm.csv", "D", starts=0), ValueError,
     "starts must be at least 1, not 0"),
    (lambda d: tavo.sweep(d, {"D": [1, 2]}, 1.0, 10.0, chunk_size=0), ValueError,
     "chunk_size must be at least 1, not 0"),
    (lambda d: tavo.concentrations(d, 1.0, 1.0, threads=100_000), ValueError,
     "threads must be at most 256, not 100000"),
    (lambda d: tavo.concentrations(d, 1.0, 1.0, threads=2.5), TypeError,
     "threads must be a whole number, not 2.5"),
])
def test_wrong_arguments_are_named(deck, call, error, message):
    with pytest.raises(error, match="^" + message.replace("(", r"\(")):
        call(deck)


class _LostCluster:
    """A client whose two workers died while the chunks were out: gathering raises as
    dask.distributed does then."""

    def __init__(self):
        self.workers = {"tcp://10.0.0.1:4001": {}, "tcp://10.0.0.2:4002": {}}

    def nthreads(self):
        return {address: 1 for address in self.workers}

    def scheduler_info(self):
        return {"workers": dict(self.workers)}

    def map(self, function, chunks, *args, **kwargs):
        return [type("Future", (), {"status": "pending"})() for _ in chunks]

    def gather(self, futures):
        from concurrent.futures import CancelledError

        self.workers.clear()
        raise CancelledError("evaluate_chunk-8f2e")


def test_a_sweep_that_lost_its_workers_says_which_and_what_to_do(deck):
    with pytest.raises(tavo.RunError) as raised:
        tavo.sweep(deck, {"D": [1.0, 2.0, 3.0, 4.0]}, 1.0, 10.0, client=_LostCluster())
    assert str(raised.value) == (
        "tavo: sweep: the Dask cluster lost the workers tcp://10.0.0.1:4001, "
        "tcp://10.0.0.2:4002, with 4 of 4 chunks unfinished; start the workers again (or a new "
        "cluster) and repeat the sweep")
