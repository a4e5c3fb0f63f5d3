#!/usr/bin/python3
"""High-precision reference values for zero-order production in the full model.

The transformed equations are written here from the balance of each phase (not from the
program's sources): with production, each phase gains its rate from time zero, g / p in the
Laplace domain. The mobile and immobile water, the instantaneous sites (in equilibrium with their
water) and the rate-limited sites of each region:

  mobile:   am p c - am CM0 + tm LM c + rho f FM KM LM1 c + rho f km2 ((1 - FM) KM c - s2)
            + ALFA (c - cim) = tm D c'' - Q c' + (tm GM + rho f GM1) / p
  sites:    p s2 - SM20 = km2 ((1 - FM) KM c - s2) - LM2 s2 + GM2 / p
  immobile: aim p cim - aim CIM0 + tim LIM cim + rho (1-f) FIM KIM LIM1 cim
            + rho (1-f) kim2 ((1 - FIM) KIM cim - sim2) = ALFA (c - cim) + (tim GIM + rho (1-f) GIM1) / p
  sites:    p sim2 - SIM20 = kim2 ((1 - FIM) KIM cim - sim2) - LIM2 sim2 + GIM2 / p

The sites are eliminated, then the immobile water, leaving an ODE in c solved with two
exponential modes (a 2 x 2 system at the boundaries, 40-digit arithmetic), inverted with mpmath's
Talbot contour at each time. No inflow (the inflow steps have references of their own), initial
values and production together. Writes tests/data/production_reference.csv; run with Debian's
python3 (it needs python3-mpmath):

    /usr/bin/python3 tests/reference/production_reference.py
"""
import csv
import os

import mpmath as mp

mp.mp.dps = 40

# The fully loaded check problem of tests/laplace/full_problem.h without its inflow pulse, and a
# production rate in each phase.
BASE = dict(RHOb=1.5, THETA=0.4, Q=0.8, D=2, PHI=0.7, f=0.6, ALFA=0.3, FM=0.5, FIM=0.4, KM=0.9,
            KIM=1.2, km2=0.25, kim2=0.15, LM=0.01, LM1=0.02, LM2=0.03, LIM=0.04, LIM1=0.05,
            LIM2=0.06, CM0=0.1, CIM0=0.2, SM20=0.3, SIM20=0.4, L=3, CL=0.5,
            GM=0.07, GM1=0.011, GM2=0.013, GIM=0.05, GIM1=0.017, GIM2=0.019)


def transform(par, flux_inlet, outflow, p):
    g = {k: mp.mpf(v) for k, v in par.items()}
    rho, f, a = g["RHOb"], g["f"], g["ALFA"]
    tm = g["THETA"] * g["PHI"]
    tim = g["THETA"] * (1 - g["PHI"])
    # Rate-limited sites: s2 = (SM20 + GM2 / p + km2 (1 - FM) KM c) / (p + km2 + LM2).
    dm = p + g["km2"] + g["LM2"]
    dim = p + g["kim2"] + g["LIM2"]
    s2_0 = (g["SM20"] + g["GM2"] / p) / dm
    s2_c = g["km2"] * (1 - g["FM"]) * g["KM"] / dm
    sim2_0 = (g["SIM20"] + g["GIM2"] / p) / dim
    sim2_c = g["kim2"] * (1 - g["FIM"]) * g["KIM"] / dim
    am = tm + rho * f * g["FM"] * g["KM"]
    aim = tim + rho * (1 - f) * g["FIM"] * g["KIM"]
    # Immobile water: Gim cim = Nim + ALFA c.
    Gim = (aim * p + tim * g["LIM"] + rho * (1 - f) * g["FIM"] * g["KIM"] * g["LIM1"]
           + rho * (1 - f) * g["kim2"] * ((1 - g["FIM"]) * g["KIM"] - sim2_c) + a)
    Nim = (aim * g["CIM0"] + rho * (1 - f) * g["kim2"] * sim2_0
           + (tim * g["GIM"] + rho * (1 - f) * g["GIM1"]) / p)
    # Mobile water: tm D c'' - Q c' - Wm c = -Nm.
    Wm = (am * p + tm * g["LM"] + rho * f * g["FM"] * g["KM"] * g["LM1"]
          + rho * f * g["km2"] * ((1 - g["FM"]) * g["KM"] - s2_c) + a - a * a / Gim)
    Nm = (am * g["CM0"] + rho * f * g["km2"] * s2_0 + (tm * g["GM"] + rho * f * g["GM1"]) / p
          + a * Nim / Gim)
    cp = Nm / Wm
    Q, D, L = g["Q"], g["D"], g["L"]
    S = mp.sqrt(Q * Q + 4 * D * tm * Wm)
    r1 = (Q - S) / (2 * tm * D)
    r2 = (Q + S) / (2 * tm * D)

    def inlet(r):  # the inlet condition's row for mode e^(r x): value, or Q c - tm D c'
        return Q - tm * D * r if flux_inlet else mp.mpf(1)

    rhs_in = -Q * cp if flux_inlet else -cp  # no inflow
    if outflow == 1:
        A1, A2 = rhs_in / inlet(r1), mp.mpf(0)
    else:
        if outflow == 2:
            m21, m22, rhs_out = r1 * mp.exp(r1 * L), r2 * mp.exp(r2 * L), mp.mpf(0)
        else:
            m21, m22, rhs_out = mp.exp(r1 * L), mp.exp(r2 * L), g["CL"] / p - cp
        m11, m12 = inlet(r1), inlet(r2)
        det = m11 * m22 - m12 * m21
        A1 = (rhs_in * m22 - m12 * rhs_out) / det
        A2 = (m11 * rhs_out - m21 * rhs_in) / det

    def at(x):
        x = mp.mpf(x)
        c = cp + A1 * mp.exp(r1 * x) + A2 * mp.exp(r2 * x)
        dc = r1 * A1 * mp.exp(r1 * x) + r2 * A2 * mp.exp(r2 * x)
        return c, (Nim + a * c) / Gim, c - tm * D * dc / Q
    return at


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "data", "production_reference.csv")
    with open(out, "w", newline="\n") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["inflow_type", "outflow_type", "time", "position", "Cm", "Cim", "Cflux"])
        for flux_inlet in (False, True):
            for outflow in (1, 2, 3):
                for t in (0.5, 5.0, 40.0):
                    for x in (0.0, 1.0, 3.0):
                        vals = [mp.invertlaplace(
                            lambda p: transform(BASE, flux_inlet, outflow, p)(x)[i], mp.mpf(t),
                            method="talbot") for i in range(3)]
                        w.writerow([3 if flux_inlet else 1, outflow, t, x] +
                                   [mp.nstr(v, 20) for v in vals])
                        f.flush()


if __name__ == "__main__":
    main()
