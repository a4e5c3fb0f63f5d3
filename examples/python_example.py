# %% [markdown]
# # tavo from Python: the example column, with and without kinetic sorption
#
# Run it as a script (`/usr/bin/python3 examples/python_example.py`, after
# `scripts/run-example.sh` or `scripts/test.sh` has made `import tavo` work) or cell by cell in
# an editor that knows `# %%` cells. It writes `examples/breakthrough.png` and
# `examples/sand_column_fit.png`.

# %%
import pathlib

import numpy as np

import tavo

here = pathlib.Path(__file__).resolve().parent if "__file__" in globals() else pathlib.Path(".")
deck = tavo.read_deck(here / "pulse_column.inp")
print(deck.TITLE)
starts, levels = deck.inflow_steps()
print("D =", deck.D, " km2 =", deck.km2, " FM =", deck.FM)
print("inflow: C =", levels, "from TIME =", starts, "h (observations at", deck.THIST, "h)")

# %% [markdown]
# Breakthrough curves at the column outlet (X = L = 30 cm), every 2 hours. In the deck 40 % of
# the sorption sites are instantaneous (FM, FIM) and the rest react at the rates km2, kim2.
# Making every site instantaneous (FM = FIM = 1) gives the same column with equilibrium
# sorption.

# %%
times = np.arange(0.0, 400.0 + 1, 2.0)
kinetic = tavo.concentrations(deck, times, deck.L)
equilibrium_deck = deck.copy(FM=1.0, FIM=1.0)
equilibrium = tavo.concentrations(equilibrium_deck, times, deck.L)

for name, c in (("kinetic", kinetic), ("equilibrium", equilibrium)):
    peak = np.argmax(c.Cm)
    print(f"{name:12s} peak Cm = {c.Cm[peak]:.4f} at TIME = {times[peak]:g} h")

# %% [markdown]
# The same curves drawn by `tavo.plot.breakthrough`, both decks on one set of axes: kinetic
# sorption lets the solute through earlier, with a lower peak and a longer tail.

# %%
fig = tavo.plot.breakthrough(deck, positions=[deck.L], times=times, label="kinetic")
tavo.plot.breakthrough(equilibrium_deck, positions=[deck.L], times=times, label="equilibrium",
                       ax=fig.axes[0], title="Outlet, with and without kinetic sorption")
fig.savefig(here / "breakthrough.png", dpi=120)
print("wrote", here / "breakthrough.png")

# %% [markdown]
# A small sensitivity study: 200 values of the kinetic rate km2 (and kim2 with it), the outlet
# curve for each. With a `dask.distributed` client, `tavo.sweep(..., client=client)` spreads the
# same table over a cluster and gives the same numbers.

# %%
rates = np.geomspace(1e-3, 10.0, 200)
curves = tavo.sweep(deck, {"km2": rates, "kim2": rates}, times, deck.L)
peaks = curves.Cm.max(axis=1)
print(f"peak outlet Cm from {peaks.min():.4f} to {peaks.max():.4f} over km2 = 1e-3 .. 10")

# %% [markdown]
# ## Fitting measured data
#
# `sand_column/sand-column-step-11cm.csv` is a published breakthrough curve (a step input, read
# 11 cm below the inlet of a sand column; see `sand_column/README.md`). Fit the pore-water
# velocity (Q, with THETA = 1) and the dispersion coefficient D of `sand_column.inp`, then plot
# the observations, the fitted curve with its 95 % band and the residuals.

# %%
import pandas as pd

measured = pd.read_csv(here / "sand_column" / "sand-column-step-11cm.csv")
sand = tavo.read_deck(here / "sand_column" / "sand_column.inp")
result = tavo.fit(sand, measured, {"Q": None, "D": (0.01, 1.0)})
print(result.table())
print(f"SSQ {result.ssq:.8f}, RMSE {result.rmse:.6f}, correlation of Q and D "
      f"{result.correlation[0, 1]:.3f}")
fig = tavo.plot.fit(result)
fig.savefig(here / "sand_column_fit.png", dpi=120)
print("wrote", here / "sand_column_fit.png")
