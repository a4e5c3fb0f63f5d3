"""Plots of breakthrough curves, profiles and data files with matplotlib.

Each function returns the matplotlib Figure. Without a display, matplotlib's Agg backend is used,
so the functions work in scripts and on servers; ``fig.savefig("name.png")`` writes the image.
Axes carry the deck's names: TIME and X as the report's results table heads its columns, Cm
(solid lines) and Cim (dashed) for the two regions, Cflux (dotted) for the flux-averaged
concentration. There is one colour per breakthrough position or profile time.
"""

import os

import numpy as np

from ._deck import as_deck
from ._evaluate import concentrations
from ._fit import OBSERVED as OBSERVED_ORDER

_REGION_STYLES = {"Cm": "-", "Cim": "--", "Cflux": ":"}


def _pyplot():
    import matplotlib

    if not os.environ.get("DISPLAY") and not os.environ.get("MPLBACKEND"):
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def _axes(ax, figsize=(7.0, 4.5)):
    if ax is not None:
        return ax.figure, ax
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=figsize, layout="constrained")
    return fig, ax


def _regions(regions, flux):
    regions = tuple(regions)
    if flux and "Cflux" not in regions:
        regions += ("Cflux",)
    for region in regions:
        if region not in _REGION_STYLES:
            raise ValueError(f"regions are 'Cm', 'Cim' and 'Cflux', not {region!r}")
    return regions


def _legend(ax, regions):
    """One legend: a line per colour (position or time), then the line style of each region."""
    from matplotlib.lines import Line2D

    handles, labels = ax.get_legend_handles_labels()
    if len(regions) > 1:
        for region in regions:
            handles.append(Line2D([], [], color="0.3", linestyle=_REGION_STYLES[region]))
            labels.append(region)
    ax.legend(handles, labels, loc="best", fontsize="small")


def _label(prefix, text):
    return f"{prefix}, {text}" if prefix else text


def _draw_regions(ax, along, values, i, regions, label):
    """Row i of each region's values in one colour; only the first line carries the label."""
    colour = None
    for region in regions:
        line, = ax.plot(along, values[region][i], linestyle=_REGION_STYLES[region], color=colour,
                        label=label if colour is None else None)
        colour = line.get_color()


def _finish(ax, title, xlabel, regions):
    ax.set_xlabel(xlabel)
    ax.set_ylabel(", ".join(regions))
    if title:
        ax.set_title(title)
    ax.grid(True, alpha=0.3)


def _deck_times(deck):
    curves = deck.breakthrough_curves()
    if not curves:
        raise ValueError("the deck asks for no breakthrough curve (NBTC is not positive): "
                         "give the times")
    return curves[0][1]


def _deck_positions(deck):
    profiles = deck.profiles()
    if not profiles:
        raise ValueError("the deck asks for no profile (NPROF is not positive): give the positions")
    return profiles[0][1]


def breakthrough(deck, positions=None, times=None, *, method="classic", regions=("Cm", "Cim"),
                 flux=False, ax=None, label=None, title=None):
    """Breakthrough curves: concentration against TIME, one line per position per region.

    ``deck`` is a tavo.Deck or a deck path. ``positions`` default to the deck's XBTC, ``times``
    to its T0..TMAX grid (the points of its data file). ``regions`` picks among "Cm", "Cim" and
    "Cflux" (``flux=True`` adds Cflux). ``label`` prefixes the legend entries, so that curves
    of several decks drawn on one ``ax`` can be told apart. Returns the Figure.
    """
    deck = as_deck(deck)
    positions = np.atleast_1d(np.asarray(deck.XBTC if positions is None else positions, float))
    times = np.asarray(_deck_times(deck) if times is None else times, float)
    regions = _regions(regions, flux)
    values = concentrations(deck, times[None, :], positions[:, None], method=method,
                            flux="Cflux" in regions)
    fig, ax = _axes(ax)
    for i, x in enumerate(positions):
        _draw_regions(ax, times, values, i, regions, _label(label, f"X = {x:g}"))
    _legend(ax, regions)
    _finish(ax, deck.TITLE if title is None else title, "TIME", regions)
    return fig


def profile(deck, times=None, positions=None, *, method="classic", regions=("Cm", "Cim"),
            flux=False, ax=None, label=None, title=None):
    """Spatial profiles: concentration against X, one line per time per region.

    ``times`` default to the deck's TPROF, ``positions`` to its X0..XMAX grid. Otherwise as
    ``breakthrough``. Returns the Figure.
    """
    deck = as_deck(deck)
    times = np.atleast_1d(np.asarray(deck.TPROF if times is None else times, float))
    positions = np.asarray(_deck_positions(deck) if positions is None else positions, float)
    regions = _regions(regions, flux)
    values = concentrations(deck, times[:, None], positions[None, :], method=method,
                            flux="Cflux" in regions)
    fig, ax = _axes(ax)
    for i, t in enumerate(times):
        _draw_regions(ax, positions, values, i, regions, _label(label, f"TIME = {t:g}"))
    _legend(ax, regions)
    _finish(ax, deck.TITLE if title is None else title, "X", regions)
    return fig


# ----- Data files ---------------------------------------------------------------------------------


def read_data_file(path):
    """The four columns TIME, X, Cm, Cim of a data file (``STEM.dat``) as a (lines, 4) array.

    A field of asterisks (a value that did not fit, or was not finite) reads as NaN.
    """
    rows = []
    with open(os.fspath(path), "rb") as file:
        for number, line in enumerate(file, start=1):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 4:
                raise ValueError(f"{os.fspath(path)}, line {number}: expected TIME X Cm Cim")
            rows.append([np.nan if f.startswith(b"*") else _data_number(f) for f in fields])
    return np.array(rows, dtype=float).reshape(len(rows), 4)


def _data_number(field):
    # Three-digit exponents drop the letter: "1.000000-120".
    text = field.decode("ascii")
    mantissa_end = max(text.rfind("+"), text.rfind("-"))
    if mantissa_end > 0 and text[mantissa_end - 1] not in "Ee":
        text = text[:mantissa_end] + "E" + text[mantissa_end:]
    return float(text)


def _data_rows(values, deck):
    """The results-table rows of a data file: (is_profile, fixed value, row values) each.

    With the deck, its requests split the lines exactly; without it, consecutive lines that
    share a time form a profile and lines that share a position a breakthrough curve.
    """
    if deck is not None:
        rows, start = [], 0
        for is_profile, fixed, t, _ in deck._rows():
            rows.append((is_profile, fixed, values[start:start + len(t)]))
            start += len(t)
        if start == len(values):
            return rows
    rows, start = [], 0
    while start < len(values):
        end = start + 1
        same_time = end < len(values) and values[end, 0] == values[start, 0]
        column = 0 if same_time else 1
        while end < len(values) and values[end, column] == values[start, column]:
            end += 1
        rows.append((same_time, values[start, column], values[start:end]))
        start = end
    return rows


def data_file(path, deck=None, title=None):
    """Plots a data file (``STEM.dat``): profiles and breakthrough curves side by side.

    ``deck`` (a tavo.Deck or a path) tells how the lines split into profiles and breakthrough
    curves and gives the title; by default ``STEM.inp`` beside the data file is used when it
    exists. Returns the Figure.
    """
    path = os.fspath(path)
    if deck is None:
        beside = os.path.splitext(path)[0] + ".inp"
        deck = beside if os.path.exists(beside) else None
    deck = as_deck(deck) if deck is not None else None
    rows = _data_rows(read_data_file(path), deck)
    kinds = [kind for kind in (True, False) if any(r[0] == kind for r in rows)] or [False]
    plt = _pyplot()
    fig, axes = plt.subplots(1, len(kinds), figsize=(6.5 * len(kinds), 4.5), layout="constrained",
                             squeeze=False)
    regions = ("Cm", "Cim")
    for ax, is_profile in zip(axes[0], kinds):
        for row_is_profile, fixed, values in rows:
            if row_is_profile != is_profile:
                continue
            along = values[:, 1] if is_profile else values[:, 0]
            line, = ax.plot(along, values[:, 2], "-",
                            label=f"TIME = {fixed:g}" if is_profile else f"X = {fixed:g}")
            ax.plot(along, values[:, 3], "--", color=line.get_color())
        _legend(ax, regions)
        _finish(ax, "profiles" if is_profile else "breakthrough curves",
                "X" if is_profile else "TIME", regions)
    if title is None:
        title = deck.TITLE if deck is not None else os.path.basename(path)
    fig.suptitle(title)
    return fig


_OBSERVED_COLUMN = {"mobile": "Cm", "immobile": "Cim", "flux": "Cflux"}


def _fitted_curve(deck, observe, times, positions, flux):
    """A fitted deck's curve of one observed concentration; None when it cannot be computed."""
    from ._core import RunError

    try:
        return concentrations(deck, times, positions, flux=flux)[_OBSERVED_COLUMN[observe]]
    except RunError:
        return None


def _band(result, observe, times, positions):
    """Half-width of the 95 % confidence band of a fitted curve, by linearisation: the curve's
    derivatives by central differences (two curves per free parameter) and the estimates'
    covariance. None where it cannot be had (a parameter not determined, n = p)."""
    covariance = result.covariance
    if result.t_quantile is None or not np.all(np.isfinite(covariance)):
        return None
    flux = observe == "flux"
    gradient = []
    for name, value in zip(result.names, result.x):
        step = 1e-4 * (abs(value) if value != 0 else 1.0)
        up = _fitted_curve(result.deck.copy(**{name: value + step}), observe, times, positions,
                           flux)
        down = _fitted_curve(result.deck.copy(**{name: value - step}), observe, times, positions,
                             flux)
        if up is None or down is None:
            return None
        gradient.append((up - down) / (2 * step))
    gradient = np.array(gradient)
    variance = np.einsum("it,ij,jt->t", gradient, covariance, gradient)
    return result.t_quantile * np.sqrt(np.maximum(variance, 0.0))


def fit(result, band=True, points=200):
    """Plots a fit: observations, the fitted curves, the 95 % confidence band and residuals.

    One colour per observed position (breakthrough data) or time (profile data) and per observed
    concentration. The fitted curves are the fitted deck's concentrations on ``points`` times
    (or positions); the band comes from the estimates' covariance by linearisation (two more
    curves per free parameter; ``band=False`` leaves it out). The residuals (observed - fitted)
    are in a second panel below. Returns the Figure.
    """
    data = result.observations
    breakthrough = len(np.unique(data.position)) <= len(np.unique(data.time))
    plt = _pyplot()
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(7.0, 6.0), sharex=True, layout="constrained",
                                      gridspec_kw={"height_ratios": [3, 1]})
    along_data = data.time if breakthrough else data.position
    fixed_data = data.position if breakthrough else data.time
    for observe in OBSERVED_ORDER:
        for fixed in np.unique(fixed_data[data.observe == observe]):
            rows = (data.observe == observe) & (fixed_data == fixed)
            name = f"{_OBSERVED_COLUMN[observe]}, {'X' if breakthrough else 'TIME'} = {fixed:g}"
            marks = top.plot(along_data[rows], data.concentration[rows], "o", markersize=3.5,
                             label=f"observed {name}")[0]
            colour = marks.get_color()
            low, high = float(np.min(along_data[rows])), float(np.max(along_data[rows]))
            along = np.linspace(max(0.0, low - 0.1 * (high - low)) if breakthrough else low, high,
                                points)
            times, positions = (along, fixed) if breakthrough else (fixed, along)
            curve = None if result.deck is None else _fitted_curve(result.deck, observe, times,
                                                                    positions, observe == "flux")
            if curve is None:  # only the fitted values at the observations
                order = np.argsort(along_data[rows])
                along, curve = along_data[rows][order], result.fitted[rows][order]
            top.plot(along, curve, "-", color=colour, label=f"fitted {name}")
            if band:
                width = _band(result, observe, times, positions)
                if width is not None:
                    top.fill_between(along, curve - width, curve + width, color=colour, alpha=0.25,
                                     linewidth=0, label=f"95 % band {name}")
            bottom.plot(along_data[rows], result.residuals[rows], "o", markersize=3.5,
                        color=colour)
    top.set_ylabel("concentration")
    top.legend(loc="best", fontsize="small")
    top.grid(True, alpha=0.3)
    estimates = ", ".join(f"{n} = {v:.6g}" for n, v in zip(result.names, result.x))
    title = result.deck.TITLE if result.deck is not None else ""
    top.set_title(f"{title}\nfit: {estimates}" if title else estimates)
    bottom.axhline(0.0, color="0.3", linewidth=0.8)
    bottom.set_xlabel("TIME" if breakthrough else "X")
    bottom.set_ylabel("residual")
    bottom.grid(True, alpha=0.3)
    return fig


def fit_file(path, deck=None):
    """Plots the files of a ``tavo fit`` run: ``STEM.fit.csv`` (each observation with its fitted
    value and residual), with the fitted curves of ``STEM.fitted.inp`` beside it (or ``deck``)
    when there. No confidence band: the files do not carry the covariance. Returns the Figure.
    """
    from types import SimpleNamespace

    from ._fit import Observations

    path = os.fspath(path)
    table = np.genfromtxt(path, delimiter=",", names=True, dtype=None, encoding="ascii")
    table = np.atleast_1d(table)
    stem = path[:-len(".fit.csv")] if path.endswith(".fit.csv") else os.path.splitext(path)[0]
    if deck is None and os.path.exists(stem + ".fitted.inp"):
        deck = stem + ".fitted.inp"
    data = Observations(table["time"].astype(float), table["position"].astype(float),
                        table["concentration"].astype(float), table["weight"].astype(float),
                        np.array([str(k) for k in table["observe"]]), path)
    names, values = [], []
    if os.path.exists(stem + ".fit.json"):
        import json

        with open(stem + ".fit.json", encoding="utf-8") as file:
            summary = json.load(file)
        names = list(summary.get("order", summary.get("parameters", {}).keys()))
        values = [summary["parameters"][n]["value"] for n in names]
    result = SimpleNamespace(observations=data, fitted=table["fitted"].astype(float),
                             residuals=table["residual"].astype(float), names=names,
                             x=np.array(values, dtype=float),
                             deck=as_deck(deck) if deck is not None else None)
    return fit(result, band=False)
