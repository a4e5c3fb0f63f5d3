"""Benchmark of tavo.sweep on a Dask cluster: a 1000-set sweep of a 100-point breakthrough curve
on one worker process and on two, each with one thread, and on this machine without a client.

    /usr/bin/python3 bench/sweep_benchmark.py [--sets 1000] [--repetitions 5]

Prints the best (smallest) and median wall time of each, the ratio one worker / two workers, and
for comparison the same ratio without Dask (one thread / two threads of this process): on a
machine whose cores are busy with other work, neither can reach 2.
Run it with the package on the module search path (scripts/install-python.sh, or PYTHONPATH set
to build/release/python).
"""

import argparse
import pathlib
import statistics
import time

import numpy as np

import tavo

ROOT = pathlib.Path(__file__).resolve().parents[1]


def table(sets):
    random = np.random.default_rng(2026)
    return {"D": random.uniform(0.2, 3.0, sets), "ALFA": random.lognormal(-3, 1, sets),
            "km2": random.lognormal(-2, 1, sets)}


def timed(repetitions, call):
    call()  # warm-up: imports on the workers, first scatter
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sets", type=int, default=1000)
    parser.add_argument("--points", type=int, default=100)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()

    from distributed import Client, LocalCluster

    deck = tavo.read_deck(ROOT / "examples" / "pulse_column.inp")
    parameters = table(args.sets)
    times = np.linspace(4.0, 400.0, args.points)
    reference = tavo.sweep(deck, parameters, times, 30.0)

    results = {}
    for threads in (1, 2):
        results[f"no client, {threads} thread{'s' if threads > 1 else ''}"] = timed(
            args.repetitions, lambda: tavo.sweep(deck, parameters, times, 30.0, threads=threads))
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, processes=True, threads_per_worker=1,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            def call():
                out = tavo.sweep(deck, parameters, times, 30.0, client=client)
                assert np.array_equal(out.Cm, reference.Cm)
                assert np.array_equal(out.Cim, reference.Cim)
            results[f"Dask, {workers} worker{'s' if workers > 1 else ''}"] = timed(
                args.repetitions, call)

    print(f"{args.sets} parameter sets x {args.points}-point breakthrough curve "
          f"({args.sets * args.points} points), {args.repetitions} repetitions")
    for name, (best, median) in results.items():
        print(f"  {name:24s} best {best:7.3f} s   median {median:7.3f} s")
    one, two = results["Dask, 1 worker"], results["Dask, 2 workers"]
    print(f"  one worker / two workers: {one[0] / two[0]:.2f} (best), "
          f"{one[1] / two[1]:.2f} (median)")
    one, two = results["no client, 1 thread"], results["no client, 2 threads"]
    print(f"  one thread / two threads: {one[0] / two[0]:.2f} (best), "
          f"{one[1] / two[1]:.2f} (median)")


if __name__ == "__main__":
    main()
