#!/usr/bin/python3
"""High-precision reference values for initial values and production rates given in layers.

The column is cut into layers at every depth where some value changes. In each layer the initial
values CM0, CIM0, SM20, SIM20 and the production rates GM (mobile water), GM1, GM2 (mobile
instantaneous and rate-limited sites), GIM, GIM1, GIM2 (the same in the immobile region) are
constant. The transformed balance of each phase (written here from the balances, not taken from
the program's sources), a production rate g from time zero being g / p:

  mobile:   am p c - am Cm0 - tm GM/p - rho f GM1/p + tm LM c + rho f FM KM LM1 c
            + rho f km2 ((1 - FM) KM c - s2) + ALFA (c - cim) = tm D c'' - Q c'
  sites:    p s2 - Sm0 - GM2/p = km2 ((1 - FM) KM c - s2) - LM2 s2
  immobile: aim p cim - aim Cim0 - tim GIM/p - rho (1-f) GIM1/p + tim LIM cim
            + rho (1-f) FIM KIM LIM1 cim + rho (1-f) kim2 ((1 - FIM) KIM cim - sim2)
            = ALFA (c - cim)
  sites:    p sim2 - Sim0 - GIM2/p = kim2 ((1 - FIM) KIM cim - sim2) - LIM2 sim2

Eliminating the local phases leaves tm D c'' - Q c' - Wm c = -F in each layer, F constant there.
Layer i holds c = F_i / Wm + a_i e^(r1 (x - top_i)) + b_i e^(r2 (x - bottom_i)) (a last layer
reaching infinity only its decaying mode); the value and the slope are continuous between
layers, and the inlet (c = 0, or Q c - tm D c' = 0: no inflow) and outlet (none, c' = 0, or
c = CL / p at L) conditions close the linear system, solved in 40-digit arithmetic at each
Laplace variable of mpmath's Talbot contour. Writes tests/data/layers_reference.csv; run with
Debian's python3 (it needs python3-mpmath):

    /usr/bin/python3 tests/reference/layers_reference.py
"""
import csv
import os

import mpmath as mp

import phase_balance

mp.mp.dps = 40

# The fully loaded check problem of tests/laplace/full_problem.h without its inflow pulse.
BASE = dict(RHOb=1.5, THETA=0.4, Q=0.8, D=2, PHI=0.7, f=0.6, ALFA=0.3, FM=0.5, FIM=0.4, KM=0.9,
            KIM=1.2, km2=0.25, kim2=0.15, LM=0.01, LM1=0.02, LM2=0.03, LIM=0.04, LIM1=0.05,
            LIM2=0.06, L=3, CL=0.5)

PHASES = ("CM0", "CIM0", "SM20", "SIM20")
RATES = ("GM", "GM1", "GM2", "GIM", "GIM1", "GIM2")

# Each case: for each value given in layers, its layers [top, bottom, value] (bottom None: to
# the bottom of the column); the other values are uniform.
CASES = {
    "initial": dict(
        layers={
            "CM0": [(0, 1, 0.1), (1, 2, 1.0), (2, None, 0.3)],
            "CIM0": [(0, 1.5, 0.2), (1.5, None, 0.7)],
            "SM20": [(0, 0.5, 0.3), (0.5, None, 0.0)],
            "SIM20": [(0, 2.5, 0.4), (2.5, None, 0.9)],
        },
        uniform={}),
    "production": dict(
        layers={
            "GM": [(0, 1, 0.05), (1, 2.2, 0.0), (2.2, None, 0.02)],
            "GM1": [(0, 1, 0.01), (1, 2.2, 0.04), (2.2, None, 0.02)],
            "GM2": [(0, 1, 0.02), (1, 2.2, 0.0), (2.2, None, 0.02)],
            "GIM": [(0, 1, 0.03), (1, 2.2, 0.06), (2.2, None, 0.02)],
            "GIM1": [(0, 1, 0.015), (1, 2.2, 0.0), (2.2, None, 0.02)],
            "GIM2": [(0, 1, 0.025), (1, 2.2, 0.01), (2.2, None, 0.02)],
        },
        uniform={"CM0": 0.1, "CIM0": 0.2, "SM20": 0.3, "SIM20": 0.4}),
}


def value_at(case, name, x):
    """The value of `name` at depth x (a boundary belongs to the layer below it)."""
    layers = case["layers"].get(name)
    if layers is None:
        return mp.mpf(case["uniform"].get(name, 0))
    v = layers[0][2]
    for top, _, value in layers:
        if x >= top:
            v = value
    return mp.mpf(v)


def cuts(case, outflow, L):
    """The layers of the column: every depth where a value changes."""
    depths = sorted({mp.mpf(top) for layers in case["layers"].values()
                     for top, _, _ in layers if top > 0})
    tops = [mp.mpf(0)] + depths
    bottoms = depths + [None if outflow == 1 else L]
    return list(zip(tops, bottoms))


def transform(case, flux_inlet, outflow, p):
    g = {k: mp.mpf(v) for k, v in BASE.items()}
    b = phase_balance.eliminated(g, p)
    rho, f, a = b.rho, b.f, b.a
    am, aim, tm, tim, dm, dim, Gim, Wm = b.am, b.aim, b.tm, b.tim, b.dm, b.dim, b.Gim, b.Wm
    r1, r2 = b.r1, b.r2
    Q, D, L = g["Q"], g["D"], g["L"]

    def sources(x):
        v = {n: value_at(case, n, x) for n in PHASES + RATES}
        s2 = (v["SM20"] + v["GM2"] / p) / dm  # the sites' own share, s2 = this + s2_c c
        sim2 = (v["SIM20"] + v["GIM2"] / p) / dim
        Nm = am * v["CM0"] + (tm * v["GM"] + rho * f * v["GM1"]) / p + rho * f * g["km2"] * s2
        Nim = (aim * v["CIM0"] + (tim * v["GIM"] + rho * (1 - f) * v["GIM1"]) / p
               + rho * (1 - f) * g["kim2"] * sim2)
        return Nm + a * Nim / Gim, Nim

    layers = cuts(case, outflow, L)
    n = len(layers)
    # Unknowns a_i, b_i per layer; a semi-infinite column's last layer has no b.
    has_b = [bottom is not None for _, bottom in layers]
    index = []
    k = 0
    for i in range(n):
        index.append((k, k + 1 if has_b[i] else None))
        k += 2 if has_b[i] else 1
    size = k
    cp = [sources(top)[0] / Wm for top, _ in layers]

    def row(i, x, derivative):
        """Coefficients of a_i, b_i in layer i's value (or slope) at x, and its constant."""
        top, bottom = layers[i]
        r = [0] * size
        ia, ib = index[i]
        e1 = mp.exp(r1 * (x - top))
        r[ia] = r1 * e1 if derivative else e1
        if ib is not None:
            e2 = mp.exp(r2 * (x - bottom))
            r[ib] = r2 * e2 if derivative else e2
        return r, (0 if derivative else cp[i])

    M = mp.matrix(size, size)
    rhs = mp.matrix(size, 1)
    eq = 0
    # Inlet.
    v0, c0 = row(0, mp.mpf(0), False)
    d0, _ = row(0, mp.mpf(0), True)
    for j in range(size):
        M[eq, j] = Q * v0[j] - tm * D * d0[j] if flux_inlet else v0[j]
    rhs[eq] = -(Q * c0) if flux_inlet else -c0
    eq += 1
    # Continuity between layers.
    for i in range(n - 1):
        depth = layers[i][1]
        for derivative in (False, True):
            up, cu = row(i, depth, derivative)
            down, cd = row(i + 1, depth, derivative)
            for j in range(size):
                M[eq, j] = up[j] - down[j]
            rhs[eq] = cd - cu
            eq += 1
    # Outlet.
    if outflow != 1:
        derivative = outflow == 2
        vL, cL = row(n - 1, L, derivative)
        for j in range(size):
            M[eq, j] = vL[j]
        rhs[eq] = (-cL if not derivative else 0) + (g["CL"] / p if outflow == 3 else 0)
        eq += 1
    coef = mp.lu_solve(M, rhs)

    def at(x):
        x = mp.mpf(x)
        i = max(j for j in range(n) if x >= layers[j][0])
        v, c = row(i, x, False)
        d, _ = row(i, x, True)
        cm = c + sum(v[j] * coef[j] for j in range(size))
        dc = sum(d[j] * coef[j] for j in range(size))
        _, Nim = sources(x)
        return cm, (Nim + a * cm) / Gim, cm - tm * D * dc / Q
    return at


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "data", "layers_reference.csv")
    positions = (0.0, 0.7, 1.6, 3.0)
    with open(out, "w", newline="\n") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["case", "inflow_type", "outflow_type", "time", "position", "Cm", "Cim",
                    "Cflux"])
        for name, case in CASES.items():
            for flux_inlet in (False, True):
                for outflow in (1, 2, 3):
                    for t in (0.5, 5.0, 40.0):
                        # The contour's variables are those of the time: the solution at each
                        # is solved once for every position and quantity.
                        cache = {}

                        def value(p, x, i):
                            if p not in cache:
                                at = transform(case, flux_inlet, outflow, p)
                                cache[p] = {y: at(y) for y in positions}
                            return cache[p][x][i]
                        for x in positions:
                            vals = [mp.invertlaplace(lambda p: value(p, x, i), mp.mpf(t),
                                                     method="talbot") for i in range(3)]
                            w.writerow([name, 3 if flux_inlet else 1, outflow, t, x] +
                                       [mp.nstr(v, 20) for v in vals])
                            f.flush()


if __name__ == "__main__":
    main()
