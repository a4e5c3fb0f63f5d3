"""tavo: one-dimensional solute transport with mobile/immobile water and kinetic sorption.

The same engine as the ``tavo`` program, from Python::

    import tavo
    deck = tavo.read_deck("examples/pulse_column.inp")
    deck.km2 = 0.05                                   # values by their deck names
    c = tavo.concentrations(deck, times, 30.0)        # numpy arrays: c.Cm, c.Cim
    fig = tavo.plot.breakthrough(deck)                # matplotlib figures
    results = tavo.sweep(deck, {"D": [0.5, 1, 2]}, times, 30.0)   # parameter sets
    ds = tavo.dataset(deck)                           # xarray: time x position, with units

``tavo.run("col1.inp")`` writes the report and data file as the command line does. Failures
raise tavo.RunError with the command line's diagnostic; values out of their ranges give a
tavo.DeckWarning with the command line's warning line.
"""

from ._core import DeckWarning, RunError
from ._deck import Deck, DeckPrecisionWarning, read_deck
from ._evaluate import Concentrations, Moments, RunFiles, concentrations, moments, run
from ._fit import FitResult, Observations, fit, fit_batch
from ._labelled import dataset
from ._plan import Plan, PlanExperiment, PlanModel, PlanResults
from ._units import Units
from .sweep import sweep

__all__ = [
    "Concentrations",
    "Deck",
    "DeckPrecisionWarning",
    "DeckWarning",
    "FitResult",
    "Moments",
    "Observations",
    "Plan",
    "PlanExperiment",
    "PlanModel",
    "PlanResults",
    "RunError",
    "RunFiles",
    "Units",
    "concentrations",
    "dataset",
    "fit",
    "fit_batch",
    "moments",
    "plot",
    "read_deck",
    "run",
    "sweep",
]


def __getattr__(name):
    # matplotlib is imported only when a plot is asked for.
    if name == "plot":
        import importlib

        return importlib.import_module(".plot", __name__)
    raise AttributeError(f"module 'tavo' has no attribute {name!r}")
