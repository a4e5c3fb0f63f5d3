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

import phase_balance

mp.mp.dps = 40

# The fully loaded check problem of tests/laplace/full_problem.h without its inflow pulse, and a
# production rate in each phase.
BASE = dict(RHOb=1.5, THETA=0.4, Q=0.8, D=2, PHI=0.7, f=0.6, ALFA=0.3, FM=0.5, FIM=0.4, KM=0.9,
            KIM=1.2, km2=0.25, kim2=0.15, LM=0.01, LM1=0.02, LM2=0.03, LIM=0.04, LIM1=0.05,
            LIM2=0.06, CM0=0.1, CIM0=0.2, SM20=0.3, SIM20=0.4, L=3, CL=0.5,
            GM=0.07, GM1=0.011, GM2=0.013, GIM=0.05, GIM1=0.017, GIM2=0.019)


def transform(par, flux_inlet, outflow, p):
    g = {k: mp.mpf(v) for k, v in par.items()}
    b = phase_balance.eliminated(g, p)
    rho, f, a = b.rho, b.f, b.a
    # The sites' own shares: s2 = (SM20 + GM2 / p) / dm + s2_c c, and likewise immobile.
    s2_0 = (g["SM20"] + g["GM2"] / p) / b.dm
    sim2_0 = (g["SIM20"] + g["GIM2"] / p) / b.dim
    Nim = (b.aim * g["CIM0"] + rho * (1 - f) * g["kim2"] * sim2_0
           + (b.tim * g["GIM"] + rho * (1 - f) * g["GIM1"]) / p)
    Nm = (b.am * g["CM0"] + rho * f * g["km2"] * s2_0 + (b.tm * g["GM"] + rho * f * g["GM1"]) / p
          + a * Nim / b.Gim)
    cp = Nm / b.Wm
    Q, D = g["Q"], g["D"]
    A1, A2 = phase_balance.two_modes(g, b, flux_inlet, outflow, p, lambda x: (cp, mp.mpf(0)))

    def at(x):
        x = mp.mpf(x)
        c = cp + A1 * mp.exp(b.r1 * x) + A2 * mp.exp(b.r2 * x)
        dc = b.r1 * A1 * mp.exp(b.r1 * x) + b.r2 * A2 * mp.exp(b.r2 * x)
        return c, (Nim + a * c) / b.Gim, c - b.tm * D * dc / Q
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
