#!/usr/bin/python3
"""High-precision temporal moments of every member of a decay chain in the full model.

The transformed concentrations are those of chain_reference.py (its eigenvector solution of the
coupled system, computed anew at each p), with each member's inflow a pulse of duration TP and
no outlet concentration, so that every curve returns to zero. With F(p) = sum c_n p^n near
p = 0, the zeroth moment is c_0, the mean -c_1 / c_0 and the variance 2 c_2 / c_0 - mean^2; the
derivatives at p = 0 are taken by mpmath's finite differences beside the point (diff with
singular=True, at the working precision times the order, which is what makes its steps tiny
enough to be exact to the digits written), not on a contour. Cflux = Cm - tm D / Q Cm'.

Writes tests/data/chain_moments_reference.csv; run with Debian's python3 (python3-mpmath):

    /usr/bin/python3 tests/reference/chain_moments_reference.py
"""
import csv
import os

import mpmath as mp

from chain_reference import EQUAL, MEMBERS, SHARED, dispersion, solution

TP = 2.0
POSITIONS = (0.5, 3.0)


def moments(shared, members, flux_inlet, outflow, nudge=0):
    """{(x, member): ((zeroth, mean, variance) of Cm, the same of Cflux)}; None for Cm at a
    fixed outlet, where it is zero."""
    cache = {}
    tm = mp.mpf(shared["THETA"]) * mp.mpf(shared["PHI"])

    def values(p):
        key = (mp.nstr(p, 200), mp.mp.prec)  # diff asks for the same p at several precisions
        if key not in cache:
            at = solution(shared, members, flux_inlet, outflow, p, nudge, pulse=TP)
            factor = tm * mp.mpf(shared["D"]) / mp.mpf(shared["Q"])
            cache[key] = {x: [(c, c - factor * dc) for c, _, dc in at(x)] for x in POSITIONS}
        return cache[key]

    out = {}
    for x in POSITIONS:
        for j in range(len(members)):
            row = []
            for kind in (0, 1):
                if kind == 0 and outflow == 3 and x == shared["L"]:
                    row.append(None)  # Cm is the outlet's zero there: no moments
                    continue
                c = [mp.re(mp.diff(lambda p: values(p)[x][j][kind], 0, n, singular=True))
                     / mp.factorial(n) for n in range(3)]
                mean = -c[1] / c[0]
                row.append((c[0], mean, 2 * c[2] / c[0] - mean ** 2))
            out[(x, j)] = row
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "data", "chain_moments_reference.csv")
    clean = [dict(m, CL=0.0) for m in MEMBERS]
    cases = [("chain", pe, clean, 0) for pe in (1, 30, 1000)]
    cases.append(("equal", 30, [dict(m, CL=0.0) for m in EQUAL], mp.mpf("1e-30")))
    with open(path, "w", newline="\n") as out:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["case", "peclet", "inflow_type", "outflow_type", "position", "member",
                    "Cm_zeroth", "Cm_mean", "Cm_variance", "Cflux_zeroth", "Cflux_mean",
                    "Cflux_variance"])
        for name, peclet, members, nudge in cases:
            mp.mp.dps = 40
            shared = dict(SHARED, D=dispersion(peclet))
            for flux_inlet in (False, True):
                for outflow in (1, 2, 3):
                    v = moments(shared, members, flux_inlet, outflow, nudge)
                    for x in POSITIONS:
                        for j in range(len(members)):
                            numbers = [mp.nstr(value, 20) if kind else "" for kind in v[(x, j)]
                                       for value in (kind or (0, 0, 0))]
                            w.writerow([name, peclet, 3 if flux_inlet else 1, outflow, x, j + 1]
                                       + numbers)
                    out.flush()


if __name__ == "__main__":
    main()
