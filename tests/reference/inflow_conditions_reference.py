#!/usr/bin/python3
"""High-precision reference values for the accurate method on the full model with a pulse, an
exponential input and a linear inflow series, each alone.

The transformed equations are those of full_model_reference.py (40-digit arithmetic, mpmath's
Talbot contour), with no initial values and no histogram: each inflow term is inverted on its own
at the time since its start, with its own transformed inflow (a pulse of mass M: M / Q; a ramp of
slope k: k / p^2; an exponential input: Ca / p + Cb / (p + lambda)). Writes
tests/data/inflow_conditions_reference.csv; run with Debian's python3 (python3-mpmath):

    /usr/bin/python3 tests/reference/inflow_conditions_reference.py
"""
import csv
import os

import mpmath as mp

from full_model_reference import BASE, transforms

mp.mp.dps = 40

# (start, transformed inflow) of each term of each condition.
Q = mp.mpf(BASE["Q"])
PULSE = [(mp.mpf("0.5"), lambda p: mp.mpf("0.6") / Q)]


def exponential_terms(Ca, Cb, lam, start, end):
    Ca, Cb, lam, start, end = (mp.mpf(v) for v in (Ca, Cb, lam, start, end))
    left = Cb * mp.exp(-lam * (end - start))
    return [(start, lambda p: Ca / p + Cb / (p + lam)),
            (end, lambda p: -Ca / p - left / (p + lam))]


def linear_terms(times, values):
    times = [mp.mpf(t) for t in times]
    values = [mp.mpf(v) for v in values]
    terms = [(times[0], lambda p, c=values[0]: c / p)]
    slope = mp.mpf(0)
    for i, t in enumerate(times):
        nxt = (values[i + 1] - values[i]) / (times[i + 1] - t) if i + 1 < len(times) else mp.mpf(0)
        terms.append((t, lambda p, k=nxt - slope: k / (p * p)))
        slope = nxt
    return terms


CONDITIONS = {
    "dirac": PULSE,
    "exponential": exponential_terms("0.2", "0.8", "0.3", "1", "6"),
    "linear": linear_terms(["0", "2", "4"], ["0", "1", "0.5"]),
}


def value(condition, flux_inlet, outflow, t, x, which):
    total = mp.mpf(0)
    for start, H in CONDITIONS[condition]:
        if t > start:
            F = lambda p, H=H: transforms(BASE, flux_inlet, outflow, p, H(p), False)(x)[which]
            total += mp.invertlaplace(F, t - start, method="talbot")
    return total


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "data", "inflow_conditions_reference.csv")
    with open(out, "w", newline="\n") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["condition", "inflow_type", "outflow_type", "time", "position", "Cm", "Cim",
                    "Cflux"])
        for condition in CONDITIONS:
            for flux_inlet in (False, True):
                for outflow in (1, 2, 3):
                    for t in (2.0, 5.0, 12.0):
                        for x in (0.0, 1.0, 3.0):
                            # A pulse at a concentration inlet is there only in its instant.
                            if condition == "dirac" and x == 0.0 and not flux_inlet:
                                continue
                            vals = [value(condition, flux_inlet, outflow, mp.mpf(t), x, i)
                                    for i in range(3)]
                            w.writerow([condition, 3 if flux_inlet else 1, outflow, t, x] +
                                       [mp.nstr(v, 20) for v in vals])
                            f.flush()


if __name__ == "__main__":
    main()
