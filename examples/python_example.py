# %% [markdown]
# # tavo from Python: the example column, with and without kinetic sorption
#
# Run it as a script (`/usr/bin/python3 examples/python_example.py`, after
# `scripts/run-example.sh` or `scripts/test.sh` has made `import tavo` work) or cell by cell in
# an editor that knows `# %%` cells. It writes `examples/breakthrough.png`.

# %%
import pathlib

import numpy as np

import tavo

here = pathlib.Path(__file__).resolve().parent if "__file__" in globals() else pathlib.Path(".")
deck = tavo.read_deck(here / "pulse_column.inp")
print(deck.TITLE)
print("D =", deck.D, " km2 =", deck.km2, " FM =", deck.FM, " inflow steps at", deck.THIST)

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
# Fitting the shipped measured breakthrough data needs `tavo.fit`, which this build does not
# have yet (it raises NotImplementedError).
