#!/usr/bin/python3
"""A standing check of the accurate method's promise: every value's error estimate is at or
above its true error, and a value that is not finite ends the run with status 4 and a
diagnostic naming the point.

Decks are drawn at the edges of what a deck may hold: concentration scales from 1e-200 to 1e200,
growth (negative decay rates), the far field, Peclet numbers from 1e-3 to 1e7, times from 1e-12
to 1e12, thousands of inflow steps, every inlet and outlet type. Each deck is run through the
program (``tavo --inversion accurate --csv``) and every value of its CSV table is compared with
an independent high-precision value:

- single-region columns with equilibrium sorption and first-order decay or growth, concentration
  inlet, semi-infinite: the closed form (Ogata and Banks, with decay; growth makes its root
  complex), 40 digits in mpmath, superposed over the inflow steps;
- the full model (two regions, kinetic sites, decay or growth in any phase, initial values, both
  inlets, all outlets): 40-digit transforms inverted with mpmath's Talbot contour right of the
  rightmost singularity (edge_reference.py).

Run from the source tree with the package and program of a build:

    PYTHONPATH=build/ci/python /usr/bin/python3 tests/reference/honesty_check.py \\
        --program build/ci/tavo --decks 400 --seed 1

It prints every failure and a summary (decks, points, values tried) and exits 1 on a failure.
"""
import argparse
import csv
import math
import os
import random
import subprocess
import sys
import tempfile
import warnings

import mpmath as mp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edge_reference as er  # noqa: E402

import tavo  # noqa: E402

mp.mp.dps = 40


def log_uniform(rng, lo, hi):
    return 10.0 ** rng.uniform(math.log10(lo), math.log10(hi))


def ogata_banks(R, v, D, mu, x, t):
    """R C_t = D C_xx - v C_x - mu C on x >= 0, C(0, t) = 1, C(x, 0) = 0."""
    if t <= 0:
        return mp.mpf(0)
    R, v, D, mu, x, t = (mp.mpf(a) for a in (R, v, D, mu, x, t))
    u = mp.sqrt(mp.mpc(v * v + 4 * mu * D))
    s = 2 * mp.sqrt(D * R * t)
    return mp.re(mp.exp((v - u) * x / (2 * D)) * mp.erfc((R * x - u * t) / s) / 2 +
                 mp.exp((v + u) * x / (2 * D)) * mp.erfc((R * x + u * t) / s) / 2)


def increments(deck, scale):
    """The inflow steps (start, increment) as the program builds them."""
    starts, levels = deck.inflow_steps()
    out, before = [], 0.0
    for start, level in zip(starts, levels):
        out.append((float(start), float(level) - before))
        before = float(level)
    return out


def closed_form_case(rng, index):
    """A single region, equilibrium sorption, decay or growth, concentration inlet."""
    scale = log_uniform(rng, 1e-200, 1e200)
    tau = log_uniform(rng, 1e-12, 1e12)          # time unit
    lam = log_uniform(rng, 1e-6, 1e6)            # length unit
    peclet = log_uniform(rng, 1e-3, 1e7)         # v x / D at the position asked for
    far = rng.random() < 0.3
    x = lam * (log_uniform(rng, 1e3, 1e10) if far else rng.choice([0.0, log_uniform(rng, 1e-2, 10)]))
    theta = rng.uniform(0.1, 1.0)
    R = rng.choice([1.0, log_uniform(rng, 1.0, 50.0)])
    v = lam / tau
    D = v * (x if x > 0 else lam) / peclet
    mu = 0.0
    if rng.random() < 0.5:
        mu = log_uniform(rng, 1e-4, 1.0) / tau * rng.choice([1.0, -1.0])
    Q = v * theta
    rho = 1.5
    KM = (R - 1.0) * theta / rho
    steps = rng.choice([1, 2, 3, 5, 2000 if rng.random() < 0.5 else 200])
    arrival = R * x / v if x > 0 else tau
    span = arrival * rng.choice([0.5, 1.0, 3.0]) if x > 0 else tau
    times_hist = sorted(rng.uniform(0.0, span) for _ in range(steps))
    times_hist[0] = 0.0
    for i in range(1, len(times_hist)):  # increasing
        if times_hist[i] <= times_hist[i - 1]:
            times_hist[i] = math.nextafter(times_hist[i - 1], math.inf)
    conc = [scale * rng.choice([0.0, 1.0, rng.uniform(0, 2)]) for _ in range(steps)]
    conc[0] = scale
    deck = tavo.Deck(TITLE="honesty %d" % index, RHOb=rho, THETA=theta, Q=Q, D=D, PHI=1, f=1,
                     FM=1, FIM=1, KM=KM, LM=mu, INFLOW_TYPE=1, OUTFLOW_TYPE=1, L=0,
                     THIST=times_hist, CHIST=conc)
    width = math.sqrt(2 * D * R * R * x / v ** 3) if x > 0 else 0.0
    times = []
    for _ in range(4):
        if x > 0 and rng.random() < 0.7:
            times.append(arrival + rng.uniform(-6, 6) * width)
        else:
            times.append(log_uniform(rng, 1e-3, 1e3) * max(arrival, tau))
    times = sorted(t for t in times if t > 0)
    steps_built = increments(deck, scale)

    def reference(t, which):
        if which != 0:
            return mp.mpf(0)  # no immobile region; Cflux is not compared here
        total = mp.mpf(0)
        for start, inc in steps_built:
            if t > max(start, 0.0) and inc != 0:
                total += inc * ogata_banks(R, v, D, mu, x, t - max(start, 0.0))
        return total
    return deck, x, times, reference, (0, 1)


def full_model_case(rng, index):
    """Two regions, kinetic sites, decay or growth in any phase, initial values, any boundary."""
    scale = log_uniform(rng, 1e-200, 1e200)
    tau = log_uniform(rng, 1e-12, 1e12)
    lam = log_uniform(rng, 1e-6, 1e6)
    par = dict(RHOb=rng.uniform(0.5, 2.0), THETA=rng.uniform(0.2, 0.6), PHI=rng.uniform(0.3, 1.0),
               f=rng.uniform(0.0, 1.0), FM=rng.uniform(0, 1), FIM=rng.uniform(0, 1),
               KM=rng.uniform(0, 2), KIM=rng.uniform(0, 2))
    peclet = log_uniform(rng, 1e-3, 30.0)
    length = 1.0
    par["Q"] = rng.uniform(0.2, 1.0) if rng.random() < 0.9 else 0.0
    par["D"] = max(par["Q"], 0.3) * length / par["THETA"] / peclet / par["PHI"]
    rates = {}
    for name in ("ALFA", "km2", "kim2"):
        rates[name] = rng.choice([0.0, log_uniform(rng, 1e-2, 3.0)])
    for name in ("LM", "LM1", "LM2", "LIM", "LIM1", "LIM2"):
        rates[name] = rng.choice([0.0, 0.0, log_uniform(rng, 1e-3, 0.3)])
    if rng.random() < 0.4:
        grow = rng.choice(("LM", "LM1", "LM2", "LIM", "LIM1", "LIM2"))
        rates[grow] = -log_uniform(rng, 1e-3, 0.5)
    outflow = rng.choice([1, 2, 3])
    flux_inlet = rng.random() < 0.5
    initial = {k: rng.choice([0.0, rng.uniform(0, 1)]) for k in ("CM0", "CIM0", "SM20", "SIM20")}
    CL = rng.choice([0.0, rng.uniform(0, 1)]) if outflow == 3 else 0.0
    nhist = rng.choice([1, 2, 3])
    thist = sorted(rng.uniform(0, 3) for _ in range(nhist))
    thist[0] = 0.0
    chist = [rng.uniform(0, 1) for _ in range(nhist)]
    # The same column in units of tau and lam, every concentration times scale.
    values = dict(par)
    values["Q"] = par["Q"] * lam / tau
    values["D"] = par["D"] * lam * lam / tau
    for k, r in rates.items():
        values[k] = r / tau
    for k, c in initial.items():
        values[k] = c * scale
    deck = tavo.Deck(TITLE="honesty %d" % index, INFLOW_TYPE=3 if flux_inlet else 1,
                     OUTFLOW_TYPE=outflow, L=length * lam, CL=CL * scale,
                     THIST=[t * tau for t in thist], CHIST=[c * scale for c in chist], **values)
    x = lam * rng.choice([0.0, rng.uniform(0, length), length])
    times = sorted(tau * t for t in rng.sample([0.05, 0.4, 1.0, 2.5, 3.01, 6.0, 15.0], 3))
    ref_par = {k: deck[k] for k in ("RHOb", "THETA", "Q", "D", "PHI", "f", "ALFA", "FM", "FIM",
                                    "KM", "KIM", "km2", "kim2", "LM", "LM1", "LM2", "LIM", "LIM1",
                                    "LIM2", "CM0", "CIM0", "SM20", "SIM20", "L", "CL")}
    steps_built = increments(deck, scale)
    sigma = er.rightmost_singularity(ref_par)

    def reference(t, which):
        if outflow == 3 and x == deck["L"] and which == 0:
            return mp.mpf(deck["CL"])  # the outlet's condition, exact (the inversion of CL / p
            # loses it to cancellation where the transform grows)
        return er.value(ref_par, flux_inlet, outflow, steps_built, t, x, which, sigma)
    return deck, x, times, reference, (0, 1, 2) if par["Q"] > 0 else (0, 1)


def run_deck(program, directory, deck, x, times, name):
    deck["X0"] = x
    deck["XMAX"] = x
    deck["DX"] = max(abs(x), 1e-300)
    deck["TPROF"] = times
    path = os.path.join(directory, name + ".inp")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        deck.write(path)
    run = subprocess.run([program, "-q", "--inversion", "accurate", "--csv", path],
                         capture_output=True, text=True)
    table = os.path.join(directory, name + ".csv")
    if not os.path.exists(table):
        return run, None
    with open(table) as f:
        rows = list(csv.reader(f))[1:]
    return run, rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.environ.get("TAVO_EXECUTABLE", "tavo"))
    parser.add_argument("--decks", type=int, default=40)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    decks = points = values = failures = refused = 0
    with tempfile.TemporaryDirectory() as directory:
        for index in range(args.decks):
            make = closed_form_case if index % 3 != 2 else full_model_case
            deck, x, times, reference, columns = make(rng, index)
            name = "deck%d" % index
            run, rows = run_deck(args.program, directory, deck, x, times, name)
            decks += 1
            if rows is None:
                # Refused before the table was written: only a status 4 naming a point will do.
                if run.returncode == 4 and "no finite value at time" in run.stderr:
                    refused += 1
                else:
                    failures += 1
                    print("NO TABLE %s: status %d, %s" % (name, run.returncode,
                                                          run.stderr.strip()))
                continue
            first_bad = None
            for row in rows:
                t, xx = float(row[1]), float(row[2])
                points += 1
                for which in columns:
                    cell, estimate = row[3 + which], row[6 + which]
                    if cell == "" or estimate == "":
                        first_bad = first_bad or (t, xx)
                        continue
                    values += 1
                    truth = reference(t, which)
                    error = abs(mp.mpf(float(cell)) - truth)
                    if error < mp.mpf(2) ** -1075:
                        error = mp.mpf(0)  # below every double: an estimate cannot say it
                    if not (mp.mpf(float(estimate)) >= error):
                        failures += 1
                        print("ESTIMATE BELOW ERROR %s t=%r x=%r column %d value %s truth %s "
                              "estimate %s error %s" % (name, t, xx, which, cell,
                                                        mp.nstr(truth, 17), estimate,
                                                        mp.nstr(error, 3)))
            if first_bad is not None:
                refused += 1
                if run.returncode != 4 or "no finite value at time" not in run.stderr:
                    failures += 1
                    print("NOT FINITE WITHOUT STATUS 4 %s at %r: status %d, %s" %
                          (name, first_bad, run.returncode, run.stderr.strip()))
            elif run.returncode != 0:
                failures += 1
                print("STATUS %d %s: %s" % (run.returncode, name, run.stderr.strip()))
    print("decks %d, points %d, values compared %d, decks refused with status 4: %d, "
          "failures %d" % (decks, points, values, refused, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
