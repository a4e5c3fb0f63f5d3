#!/usr/bin/python3
"""High-precision reference values for decay chains in the full model.

Each member of the chain has its own sorption and decay; the transport values are shared. A
member's decay in each phase forms the next member in the same phase, times the yield. The
transformed balances of member j (parent j - 1, yield y; s1 = FM KM c and sim1 = FIM KIM cim are
the instantaneous sites, in equilibrium with their water), per unit volume of the column:

  mobile:    tm (p c - CM0) + rho f (p s1 - FM KM CM0) = tm D c'' - Q c' - ALFA (c - cim)
             - tm LM c - rho f LM1 s1 - rho f km2 ((1 - FM) KM c - s2)
             + y (tm LM' c' + rho f LM1' s1')                       (the parent's, primed)
  sites:     p s2 - SM20 = km2 ((1 - FM) KM c - s2) - LM2 s2 + y LM2' s2'
  immobile:  tim (p cim - CIM0) + rho (1-f) (p sim1 - FIM KIM CIM0) = ALFA (c - cim)
             - tim LIM cim - rho (1-f) LIM1 sim1 - rho (1-f) kim2 ((1 - FIM) KIM cim - sim2)
             + y (tim LIM' cim' + rho (1-f) LIM1' sim1')
  sites:     p sim2 - SIM20 = kim2 ((1 - FIM) KIM cim - sim2) - LIM2 sim2 + y LIM2' sim2'

Nothing is eliminated by hand: at each p the local unknowns (cim, s2, sim2 of every member) are
solved as a linear system for given mobile concentrations, which leaves a first-order system
y' = M y + b in y = (c_1..c_N, c_1'..c_N'). Its solution is the constant particular solution
plus the eigenvectors of M (mpmath.eig) times their exponentials; the boundary conditions of
every member are then one linear system. A semi-infinite column keeps the modes with
Re(lambda) < Q / (2 tm D), the branch the principal square root gives. Inverted with mpmath's
Talbot contour at each time, at 50 digits (60 at Peclet 1000, where 40 digits leave errors near
1e-4 in the sharpest fronts; 50 and 60 digits agree there to 1e-13, 60 and 80 to 1e-15). The
inflow of each member is a step at time zero.

Members whose reaction functions coincide (the same sorption and decay: the roots of parent and
daughter are equal at every p) make M defective; that case is computed with the daughter's LM
moved by 1e-30 at 60 digits, which changes the values far below 1e-20.

Writes tests/data/chain_reference.csv; run with Debian's python3 (it needs python3-mpmath):

    /usr/bin/python3 tests/reference/chain_reference.py
"""
import csv
import os

import mpmath as mp

SHARED = dict(RHOb=1.5, THETA=0.4, Q=0.8, PHI=0.7, f=0.6, ALFA=0.3, L=3)

# Three members with their own sorption, decay, initial values, inflow and outlet values.
MEMBERS = [
    dict(KM=0.9, KIM=1.2, FM=0.5, FIM=0.4, km2=0.25, kim2=0.15, LM=0.1, LM1=0.05, LM2=0.08,
         LIM=0.12, LIM1=0.06, LIM2=0.09, CM0=0.1, CIM0=0.2, SM20=0.3, SIM20=0.4, CIN=1.0, CL=0.5,
         yield_=1.0),
    dict(KM=0.4, KIM=0.7, FM=0.3, FIM=0.6, km2=0.5, kim2=0.35, LM=0.07, LM1=0.03, LM2=0.04,
         LIM=0.05, LIM1=0.02, LIM2=0.06, CM0=0.05, CIM0=0.0, SM20=0.1, SIM20=0.0, CIN=0.2, CL=0.0,
         yield_=0.8),
    dict(KM=0.2, KIM=0.3, FM=0.7, FIM=0.5, km2=0.1, kim2=0.2, LM=0.02, LM1=0.01, LM2=0.0,
         LIM=0.03, LIM1=0.0, LIM2=0.015, CM0=0.0, CIM0=0.0, SM20=0.0, SIM20=0.0, CIN=0.0, CL=0.1,
         yield_=1.3),
]

# Two members with the same sorption and decay (equal roots), yield 1.
EQUAL = [dict(MEMBERS[0]), dict(MEMBERS[0], CM0=0.0, CIM0=0.0, SM20=0.0, SIM20=0.0, CIN=0.0,
                                    CL=0.0, yield_=1.0)]

# The same with the daughter's water decay 1e-7 faster: roots near each other without coinciding,
# where the particular solution and the daughter's own mode nearly cancel.
NEAR = [EQUAL[0], dict(EQUAL[1], LM=EQUAL[1]["LM"] + 1e-7)]


# Dispersion coefficient for a Peclet number Q L / (tm D).
def dispersion(peclet):
    tm = SHARED["THETA"] * SHARED["PHI"]
    return SHARED["Q"] * SHARED["L"] / (tm * peclet)


def solve(rows, rhs):
    """Gaussian elimination with partial pivoting (mpmath's LU refuses pivots below its norm
    times epsilon, which the tiny exponentials of sharp fronts produce in a regular system)."""
    a = [list(r) + [v] for r, v in zip(rows, rhs)]
    n = len(a)
    # Columns scaled to a largest entry of 1: the modes' exponentials span many decades.
    for j in range(n):
        size = max(abs(a[i][j]) for i in range(n))
        if size:
            for i in range(n):
                a[i][j] /= size
    scales = [max(abs(r[j]) for r in rows) or 1 for j in range(n)]
    for k in range(n):
        piv = max(range(k, n), key=lambda i: abs(a[i][k]))
        a[k], a[piv] = a[piv], a[k]
        for i in range(k + 1, n):
            factor = a[i][k] / a[k][k]
            for j in range(k, n + 1):
                a[i][j] -= factor * a[k][j]
    x = [mp.mpf(0)] * n
    for k in reversed(range(n)):
        x[k] = (a[k][n] - sum(a[k][j] * x[j] for j in range(k + 1, n))) / a[k][k]
    return [v / size for v, size in zip(x, scales)]


def solution(shared, members, flux_inlet, outflow, p, nudge=0, pulse=None):
    """The transformed mobile and immobile concentrations of every member at x, as a function,
    and the mobile concentration's slope. The inflow is a step at zero, or a pulse of duration
    `pulse`."""
    g = {k: mp.mpf(v) for k, v in shared.items()}
    ms = [{k: mp.mpf(v) for k, v in m.items()} for m in members]
    if nudge:
        ms[1]["LM"] += mp.mpf(nudge)
    n = len(ms)
    rho, f, a, Q, D, L = g["RHOb"], g["f"], g["ALFA"], g["Q"], g["D"], g["L"]
    tm = g["THETA"] * g["PHI"]
    tim = g["THETA"] * (1 - g["PHI"])
    rm, rim = rho * f, rho * (1 - f)

    # Local unknowns z = (cim_j, s2_j, sim2_j) for each j: A z = B c + b0.
    A = mp.zeros(3 * n, 3 * n)
    B = mp.zeros(3 * n, n)
    b0 = mp.zeros(3 * n, 1)
    for j, m in enumerate(ms):
        ci, s2, si2 = 3 * j, 3 * j + 1, 3 * j + 2
        # immobile water and instantaneous sites
        A[ci, ci] = (tim * p + rim * m["FIM"] * m["KIM"] * p + a + tim * m["LIM"]
                     + rim * m["LIM1"] * m["FIM"] * m["KIM"] + rim * m["kim2"] * (1 - m["FIM"]) * m["KIM"])
        A[ci, si2] = -rim * m["kim2"]
        B[ci, j] = a
        b0[ci] = tim * m["CIM0"] + rim * m["FIM"] * m["KIM"] * m["CIM0"]
        # kinetic sites, mobile and immobile
        A[s2, s2] = p + m["km2"] + m["LM2"]
        B[s2, j] = m["km2"] * (1 - m["FM"]) * m["KM"]
        b0[s2] = m["SM20"]
        A[si2, si2] = p + m["kim2"] + m["LIM2"]
        A[si2, ci] = -m["kim2"] * (1 - m["FIM"]) * m["KIM"]
        b0[si2] = m["SIM20"]
        if j > 0:
            y, q = m["yield_"], ms[j - 1]
            pc, ps2, psi2 = 3 * (j - 1), 3 * (j - 1) + 1, 3 * (j - 1) + 2
            A[ci, pc] = -y * (tim * q["LIM"] + rim * q["LIM1"] * q["FIM"] * q["KIM"])
            A[s2, ps2] = -y * q["LM2"]
            A[si2, psi2] = -y * q["LIM2"]
    Ainv = A ** -1
    Zc = Ainv * B  # z = Zc c + z0
    z0 = Ainv * b0

    # Mobile equations: tm D c_j'' - Q c_j' = sum_k E[j,k] c_k + e0[j].
    E = mp.zeros(n, n)
    e0 = mp.zeros(n, 1)
    for j, m in enumerate(ms):
        E[j, j] = (tm * p + rm * m["FM"] * m["KM"] * p + a + tm * m["LM"]
                   + rm * m["LM1"] * m["FM"] * m["KM"] + rm * m["km2"] * (1 - m["FM"]) * m["KM"])
        e0[j] = -(tm * m["CM0"] + rm * m["FM"] * m["KM"] * m["CM0"])
        if j > 0:
            y, q = m["yield_"], ms[j - 1]
            E[j, j - 1] -= y * (tm * q["LM"] + rm * q["LM1"] * q["FM"] * q["KM"])
        for k in range(n):
            E[j, k] -= a * Zc[3 * j, k] + rm * m["km2"] * Zc[3 * j + 1, k]
        e0[j] -= a * z0[3 * j] + rm * m["km2"] * z0[3 * j + 1]

    M = mp.zeros(2 * n, 2 * n)
    b = mp.zeros(2 * n, 1)
    for j in range(n):
        M[j, n + j] = 1
        M[n + j, n + j] = Q / (tm * D)
        for k in range(n):
            M[n + j, k] = E[j, k] / (tm * D)
        b[n + j] = e0[j] / (tm * D)
    yp = -(M ** -1) * b
    lam, V = mp.eig(M)
    half = Q / (2 * tm * D)
    modes = [i for i in range(2 * n) if outflow != 1 or mp.re(lam[i]) < half]
    assert len(modes) == (n if outflow == 1 else 2 * n)

    def origin(i):  # growing modes are written e^(lam (x - L)), so nothing is badly scaled
        return L if mp.re(lam[i]) > half else 0

    def state(x, i):  # the mode's (c, c') column at x
        e = mp.exp(lam[i] * (x - origin(i)))
        return [V[r, i] * e for r in range(2 * n)]

    rows, rhs = [], []
    for j, m in enumerate(ms):
        h = m["CIN"] / p if pulse is None else m["CIN"] * -mp.expm1(-p * pulse) / p
        if flux_inlet:
            rows.append([Q * state(0, i)[j] - tm * D * state(0, i)[n + j] for i in modes])
            rhs.append(Q * h - (Q * yp[j] - tm * D * yp[n + j]))
        else:
            rows.append([state(0, i)[j] for i in modes])
            rhs.append(h - yp[j])
        if outflow == 2:
            rows.append([state(L, i)[n + j] for i in modes])
            rhs.append(-yp[n + j])
        elif outflow == 3:
            rows.append([state(L, i)[j] for i in modes])
            rhs.append(m["CL"] / p - yp[j])
    amp = solve(rows, rhs)

    def at(x):
        x = mp.mpf(x)
        c = [yp[j] + sum(amp[k] * state(x, i)[j] for k, i in enumerate(modes)) for j in range(n)]
        dc = [yp[n + j] + sum(amp[k] * state(x, i)[n + j] for k, i in enumerate(modes))
              for j in range(n)]
        z = Zc * mp.matrix(c) + z0
        return [(c[j], z[3 * j], dc[j]) for j in range(n)]
    return at


def invert(shared, members, flux_inlet, outflow, t, positions, nudge=0):
    """Every member's Cm and Cim at time t and each position."""
    cache = {}

    def values(p):
        key = (mp.nstr(p.real, 50), mp.nstr(p.imag, 50))
        if key not in cache:
            at = solution(shared, members, flux_inlet, outflow, p, nudge)
            cache[key] = [at(x) for x in positions]
        return cache[key]

    out = {}
    for ix, x in enumerate(positions):
        for j in range(len(members)):
            for region in (0, 1):
                out[(x, j, region)] = mp.invertlaplace(
                    lambda p: values(p)[ix][j][region], mp.mpf(t), method="talbot")
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "data", "chain_reference.csv")
    positions = (0.0, 1.0, 3.0)
    with open(path, "w", newline="\n") as out:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(["case", "peclet", "inflow_type", "outflow_type", "time", "position", "member",
                    "Cm", "Cim"])
        # At Peclet 1000 only times after the front has passed the first positions: before a
        # front arrives (a delay several times the time) the contour needs far more digits.
        cases = [("chain", pe, MEMBERS, 0, (0.5, 3.0, 20.0) if pe < 1000 else (3.0, 20.0))
                 for pe in (1, 30, 1000)]
        cases.append(("equal", 30, EQUAL, mp.mpf("1e-30"), (3.0, 20.0)))
        cases.append(("near", 30, NEAR, 0, (3.0,)))
        for name, peclet, members, nudge, times in cases:
            mp.mp.dps = 60 if nudge or peclet >= 1000 or name == "near" else 50
            shared = dict(SHARED, D=dispersion(peclet))
            for flux_inlet in (False, True):
                for outflow in (1, 2, 3):
                    for t in times:
                        v = invert(shared, members, flux_inlet, outflow, t, positions, nudge)
                        for x in positions:
                            for j in range(len(members)):
                                w.writerow([name, peclet, 3 if flux_inlet else 1, outflow, t, x,
                                            j + 1, mp.nstr(v[(x, j, 0)], 20),
                                            mp.nstr(v[(x, j, 1)], 20)])
                        out.flush()


if __name__ == "__main__":
    main()
