#!/usr/bin/python3
"""High-precision reference values for the accurate method on the full model.

The transformed equations are solved here on their own (a 2 x 2 linear system for the two
exponential modes, in 40-digit arithmetic) and inverted with mpmath's Talbot contour. The
solution is the sum of the initial-value part at t and one part per inflow step at t - TSTEP,
each inverted separately. Writes tests/data/full_model_reference.csv; run with Debian's
python3 (it needs python3-mpmath):

    /usr/bin/python3 tests/reference/full_model_reference.py
"""
import csv
import os

import mpmath as mp

mp.mp.dps = 40

# The fully loaded check problem of tests/laplace/full_problem.h: both regions, both kinds of
# sites, decay in all six phases, nonzero initial values, a unit pulse from 0 to 3.
BASE = dict(RHOb=1.5, THETA=0.4, Q=0.8, D=2, PHI=0.7, f=0.6, ALFA=0.3, FM=0.5, FIM=0.4, KM=0.9,
            KIM=1.2, km2=0.25, kim2=0.15, LM=0.01, LM1=0.02, LM2=0.03, LIM=0.04, LIM1=0.05,
            LIM2=0.06, CM0=0.1, CIM0=0.2, SM20=0.3, SIM20=0.4, L=3, CL=0.5)
STEPS = [(0.0, 1.0), (3.0, -1.0)]


def transforms(par, flux_inlet, outflow, p, H, initial):
    """Transformed Cm, Cim and Cflux at x for inflow transform H; `initial` keeps CM0..SIM20, CL."""
    g = {k: mp.mpf(v) for k, v in par.items()}
    if not initial:
        for k in ("CM0", "CIM0", "SM20", "SIM20", "CL"):
            g[k] = mp.mpf(0)
    tm = g["THETA"] * g["PHI"]
    tim = g["THETA"] * (1 - g["PHI"])
    am = tm + g["RHOb"] * g["f"] * g["FM"] * g["KM"]
    aim = tim + g["RHOb"] * (1 - g["f"]) * g["FIM"] * g["KIM"]
    a = g["ALFA"]
    ks_im = g["RHOb"] * (1 - g["f"]) * (1 - g["FIM"]) * g["KIM"]
    ks_m = g["RHOb"] * g["f"] * (1 - g["FM"]) * g["KM"]
    Gim = (a + aim * p + tim * g["LIM"] + g["RHOb"] * (1 - g["f"]) * g["FIM"] * g["KIM"] * g["LIM1"]
           + ks_im * g["kim2"] * (p + g["LIM2"]) / (p + g["kim2"] + g["LIM2"]))
    Nim = aim * g["CIM0"] + g["SIM20"] * g["RHOb"] * (1 - g["f"]) * g["kim2"] / (p + g["kim2"] + g["LIM2"])
    Wm = (am * p + tm * g["LM"] + g["RHOb"] * g["f"] * g["FM"] * g["KM"] * g["LM1"]
          + ks_m * g["km2"] * (p + g["LM2"]) / (p + g["km2"] + g["LM2"]) + a - a * a / Gim)
    Nm = am * g["CM0"] + g["SM20"] * g["RHOb"] * g["f"] * g["km2"] / (p + g["km2"] + g["LM2"])
    cp = (Nm + a * Nim / Gim) / Wm
    Q, D, L = g["Q"], g["D"], g["L"]
    S = mp.sqrt(Q * Q + 4 * D * tm * Wm)
    r1 = (Q - S) / (2 * tm * D)
    r2 = (Q + S) / (2 * tm * D)

    def row_inlet(r):  # value (concentration inlet) or Q c - tm D c' (flux inlet) of mode e^(r x)
        return Q - tm * D * r if flux_inlet else mp.mpf(1)

    rhs_in = (Q * (H - cp)) if flux_inlet else (H - cp)
    if outflow == 1:
        A1, A2 = rhs_in / row_inlet(r1), mp.mpf(0)
    else:
        if outflow == 2:  # c'(L) = 0
            m21, m22, rhs_out = r1 * mp.exp(r1 * L), r2 * mp.exp(r2 * L), mp.mpf(0)
        else:  # c(L) = CL
            m21, m22, rhs_out = mp.exp(r1 * L), mp.exp(r2 * L), g["CL"] / p - cp
        m11, m12 = row_inlet(r1), row_inlet(r2)
        det = m11 * m22 - m12 * m21  # Cramer's rule
        A1 = (rhs_in * m22 - m12 * rhs_out) / det
        A2 = (m11 * rhs_out - m21 * rhs_in) / det

    def at(x):
        x = mp.mpf(x)
        c = cp + A1 * mp.exp(r1 * x) + A2 * mp.exp(r2 * x)
        dc = r1 * A1 * mp.exp(r1 * x) + r2 * A2 * mp.exp(r2 * x)
        cim = (Nim + a * c) / Gim
        return c, cim, (c - tm * D * dc / Q) if Q != 0 else mp.nan
    return at


def value(par, flux_inlet, outflow, t, x, which):
    total = mp.mpf(0)
    parts = [(t, None, True)] + [(t - ts, dc, False) for ts, dc in STEPS if t > ts]
    for since, dc, initial in parts:
        if initial:
            F = lambda p: transforms(par, flux_inlet, outflow, p, 0, True)(x)[which]
        else:
            F = lambda p, dc=dc: transforms(par, flux_inlet, outflow, p, dc / p, False)(x)[which]
        total += mp.invertlaplace(F, since, method="talbot")
    return total


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "data", "full_model_reference.csv")
    with open(out, "w", newline="\n") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["inflow_type", "outflow_type", "time", "position", "Cm", "Cim", "Cflux"])
        for flux_inlet in (False, True):
            for outflow in (1, 2, 3):
                for t in (0.5, 3.001, 5.0, 12.0):
                    for x in (0.0, 1.0, 3.0):
                        vals = [value(BASE, flux_inlet, outflow, mp.mpf(t), x, i) for i in range(3)]
                        w.writerow([3 if flux_inlet else 1, outflow, t, x] +
                                   [mp.nstr(v, 20) for v in vals])
                        f.flush()


if __name__ == "__main__":
    main()
