#!/usr/bin/python3
"""High-precision reference values for initial values that vary in depth in the full model.

Each phase starts with an exponential profile beside its uniform value: CM0 + Bm e^(-lm x) in
the mobile water, CIM0 + Bim e^(-lim x) in the immobile water, SM20 + Bs e^(-ls x) and
SIM20 + Bsim e^(-lsim x) on the rate-limited sites. The transformed balance of each phase
(written here, not taken from the program's sources) has the initial value at x as its source:

  mobile:   am p c - am Cm0(x) + tm LM c + rho f FM KM LM1 c + rho f km2 ((1 - FM) KM c - s2)
            + ALFA (c - cim) = tm D c'' - Q c'
  sites:    p s2 - Sm0(x) = km2 ((1 - FM) KM c - s2) - LM2 s2
  immobile: aim p cim - aim Cim0(x) + tim LIM cim + rho (1-f) FIM KIM LIM1 cim
            + rho (1-f) kim2 ((1 - FIM) KIM cim - sim2) = ALFA (c - cim)
  sites:    p sim2 - Sim0(x) = kim2 ((1 - FIM) KIM cim - sim2) - LIM2 sim2

The sites and the immobile water are local in x and are eliminated, leaving
tm D c'' - Q c' - Wm c = -F(x), F a uniform part plus one exponential per phase. Its particular
solution is F0 / Wm + sum Fj e^(-lj x) / (Wm - tm D lj^2 - Q lj); two exponential modes meet the
inlet condition (c = 0, or Q c - tm D c' = 0: no inflow) and the outlet condition (none, c' = 0
or c = CL / p at L), a 2 x 2 system in 40-digit arithmetic, inverted with mpmath's Talbot
contour at each time. Writes tests/data/profile_reference.csv; run with Debian's python3 (it
needs python3-mpmath):

    /usr/bin/python3 tests/reference/profile_reference.py
"""
import csv
import os

import mpmath as mp

import phase_balance

mp.mp.dps = 40

# The fully loaded check problem of tests/laplace/full_problem.h without its inflow pulse, and an
# exponential part in each phase's initial value.
BASE = dict(RHOb=1.5, THETA=0.4, Q=0.8, D=2, PHI=0.7, f=0.6, ALFA=0.3, FM=0.5, FIM=0.4, KM=0.9,
            KIM=1.2, km2=0.25, kim2=0.15, LM=0.01, LM1=0.02, LM2=0.03, LIM=0.04, LIM1=0.05,
            LIM2=0.06, CM0=0.1, CIM0=0.2, SM20=0.3, SIM20=0.4, L=3, CL=0.5,
            Bm=1.0, lm=0.7, Bim=0.6, lim=0.3, Bs=0.5, ls=1.1, Bsim=0.8, lsim=0.2)


def transform(par, flux_inlet, outflow, p):
    g = {k: mp.mpf(v) for k, v in par.items()}
    b = phase_balance.eliminated(g, p)
    rho, f, a = b.rho, b.f, b.a
    # Each source as (mobile amount, immobile amount, decay length rate lambda): the uniform
    # values with lambda 0, then each phase's exponential part. The sites' initial values reach
    # their water through km2 / dm (and kim2 / dim).
    sources = [
        (b.am * g["CM0"] + rho * f * g["km2"] * g["SM20"] / b.dm,
         b.aim * g["CIM0"] + rho * (1 - f) * g["kim2"] * g["SIM20"] / b.dim, mp.mpf(0)),
        (b.am * g["Bm"], mp.mpf(0), g["lm"]),
        (mp.mpf(0), b.aim * g["Bim"], g["lim"]),
        (rho * f * g["km2"] * g["Bs"] / b.dm, mp.mpf(0), g["ls"]),
        (mp.mpf(0), rho * (1 - f) * g["kim2"] * g["Bsim"] / b.dim, g["lsim"]),
    ]
    Q, D = g["Q"], g["D"]
    # Particular solution: sum of K e^(-l x), and the immobile sources Nim e^(-l x).
    particular = [((nm + a * nim / b.Gim) / (b.Wm - b.tm * D * l * l - Q * l), nim, l)
                  for nm, nim, l in sources]

    def part(x):
        c = sum(K * mp.exp(-l * x) for K, _, l in particular)
        dc = sum(-l * K * mp.exp(-l * x) for K, _, l in particular)
        return c, dc

    A1, A2 = phase_balance.two_modes(g, b, flux_inlet, outflow, p, part)

    def at(x):
        x = mp.mpf(x)
        cpx, dcpx = part(x)
        nim = sum(n * mp.exp(-l * x) for _, n, l in particular)
        c = cpx + A1 * mp.exp(b.r1 * x) + A2 * mp.exp(b.r2 * x)
        dc = dcpx + b.r1 * A1 * mp.exp(b.r1 * x) + b.r2 * A2 * mp.exp(b.r2 * x)
        return c, (nim + a * c) / b.Gim, c - b.tm * D * dc / Q
    return at


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "data", "profile_reference.csv")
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
