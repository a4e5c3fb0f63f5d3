"""Figures of breakthrough curves, profiles, data files and fits, made with matplotlib.

Each function returns the matplotlib Figure. Without a display, matplotlib's Agg backend is used,
so the functions work in scripts and on servers; ``fig.savefig("name.png")`` writes the image.
Axes name the quantity and, when the deck's units are declared (``deck.units`` or ``units=``),
its unit: "time (h)", "depth (cm)", "concentration (mg/L)". Line styles tell the concentrations
apart (resident in the mobile water solid, in the immobile water dashed, flux-averaged dotted),
colours the depths or times. Curves are drawn on a dense grid (``points``) so that peaks and
fronts are smooth.
"""

import json
import math
import os

import numpy as np

from ._deck import as_deck
from ._evaluate import concentrations
from ._fit import OBSERVED as OBSERVED_ORDER
from ._units import NO_UNITS, as_units, pretty_unit

_REGION_STYLES = {"Cm": "-", "Cim": "--", "Cflux": ":"}
_REGION_NAMES = {"Cm": "resident, mobile water", "Cim": "resident, immobile water",
                 "Cflux": "flux-averaged"}
# What a fit's observation measures, as the engine's column.
_OBSERVED_COLUMN = {"mobile": "Cm", "immobile": "Cim", "flux": "Cflux"}
# A fit with more curves than this draws each in a panel of its own.
_CURVES_IN_ONE_PANEL = 4
# More curves than this are coloured by a sequential map with a colour bar instead of a legend.
_CURVES_IN_A_LEGEND = 8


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


def _fixed_label(units, quantity, value):
    """"depth 10 cm", "time 50 h": the fixed coordinate of a curve, with its unit when known."""
    words = "depth" if quantity == "position" else "time"
    unit = units.unit(quantity)
    return f"{words} {value:g} {pretty_unit(unit)}" if unit else f"{words} {value:g}"


def _concentration_label(units, regions):
    """The concentration axis: the region's own name when there is one region."""
    return units.label(regions[0] if len(regions) == 1 else "concentration")


def _legend(ax, regions, into=None):
    """One legend: an entry per colour (position or time), then the line style of each region.
    With many entries it goes beside the axes, in columns, so that it never covers the curves.
    With ``into`` (an empty axes beside panels that share their colours) it goes there."""
    from matplotlib.lines import Line2D

    handles, labels = ax.get_legend_handles_labels()
    if len(regions) > 1:
        for region in regions:
            handles.append(Line2D([], [], color="0.3", linestyle=_REGION_STYLES[region]))
            labels.append(_REGION_NAMES[region])
    if not labels:
        return
    if into is not None:
        into.legend(handles, labels, loc="center left", fontsize="small", frameon=False,
                    ncols=math.ceil(len(labels) / 30))
    elif len(labels) <= 8:
        ax.legend(handles, labels, loc="best", fontsize="small")
    else:
        ax.legend(handles, labels, loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small",
                  ncols=math.ceil(len(labels) / 20))


def _prefixed(prefix, text):
    return f"{prefix}, {text}" if prefix else text


def _curve_colours(ax, fixed, quantity, units, label):
    """The colour of each curve, and whether the legend names them. Up to eight curves take the
    usual colour cycle and a legend entry each; more curves take their colour from a sequential
    map by their time or depth, with a colour bar, so that no colour repeats and no legend grows
    beyond the figure."""
    if len(fixed) <= _CURVES_IN_A_LEGEND:
        return [None] * len(fixed), True
    from matplotlib import colormaps
    from matplotlib.cm import ScalarMappable
    from matplotlib.colors import Normalize

    norm = Normalize(float(np.min(fixed)), float(np.max(fixed)))
    colours = colormaps["viridis"]
    bar = ax.figure.colorbar(ScalarMappable(norm=norm, cmap=colours), ax=ax)
    bar.set_label(_prefixed(label, units.label(quantity)))
    return [colours(norm(v)) for v in fixed], False


def _draw_regions(ax, along, values, i, regions, label, colour=None):
    """Row i of each region's values in one colour; only the first line carries the label."""
    for region in regions:
        line, = ax.plot(along, values[region][i], linestyle=_REGION_STYLES[region], color=colour,
                        label=label)
        colour, label = line.get_color(), None


def _finish(ax, title, xlabel, ylabel):
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    if title:
        ax.set_title(title)
    ax.grid(True, alpha=0.3)


def _dense(first, last, points):
    return np.linspace(first, last, max(int(points), 2))


def _deck_times(deck, points):
    curves = deck.breakthrough_curves()
    if not curves:
        raise ValueError("the deck asks for no breakthrough curve (NBTC is not positive): "
                         "give the times")
    times = curves[0][1]
    return _dense(times[0], times[-1], points)


def _deck_positions(deck, points):
    profiles = deck.profiles()
    if not profiles:
        raise ValueError("the deck asks for no profile (NPROF is not positive): give the positions")
    positions = profiles[0][1]
    return _dense(positions[0], positions[-1], points)


def member_label(name):
    """A chain member as a figure names it: "member 2" for a member called by its number,
    otherwise its name."""
    return f"member {name}" if name.isdigit() else name


def _member_index(names, member):
    """The index of ``member`` (a name, or a number counted from 1 as the report counts them)."""
    if isinstance(member, str) and member in names:
        return names.index(member)
    if isinstance(member, (int, np.integer)) and not isinstance(member, bool) \
            and 1 <= member <= len(names):
        return int(member) - 1
    raise ValueError(f"the deck's chain has no member {member!r}: its members are "
                     + ", ".join(repr(n) for n in names) + f" (or 1 to {len(names)})")


def _member_panels(deck, member, ax, title):
    """The figure, for each panel its axes, the member's index (None for a deck without a
    chain) and its title, and the axes that holds the panels' one legend (None: each panel has
    its own). A chain draws a panel per member, its legend beside them, unless ``member`` picks
    one."""
    names = deck.members
    if len(names) == 1 or member is not None:
        j = None if len(names) == 1 and member is None else _member_index(names, member)
        if title is None:
            title = deck.TITLE.strip()
            if j is not None and len(names) > 1:
                title = f"{title}: {member_label(names[j])}" if title else member_label(names[j])
        fig, ax = _axes(ax)
        return fig, [(ax, j if len(names) > 1 else None, title)], None
    if ax is not None:
        raise ValueError("a decay chain is drawn a panel per member: give member= to draw one "
                         "member into ax")
    plt = _pyplot()
    columns = min(len(names), 3)
    rows = math.ceil(len(names) / columns)
    fig = plt.figure(figsize=(4.6 * columns + 1.8, 3.4 * rows), layout="constrained")
    grid = fig.add_gridspec(rows, columns + 1, width_ratios=[1.0] * columns + [0.4])
    panels = []
    for j, name in enumerate(names):
        shared = panels[0][0] if panels else None
        panel = fig.add_subplot(grid[j // columns, j % columns], sharex=shared)
        panels.append((panel, j, member_label(name)))
    legend = fig.add_subplot(grid[:, columns])
    legend.axis("off")
    fig.suptitle(deck.TITLE.strip() if title is None else title)
    return fig, panels, legend


def _member_values(values, j, regions):
    """Each region's array of member j (of every point when j is None)."""
    return {region: values[region] if j is None else values[region][j] for region in regions}


def _draw_curves(deck, values, fixed, quantity, along, along_quantity, regions, member, ax,
                 label, title, units):
    """One line per fixed time or depth per region, in a panel per member as _member_panels
    lays them out."""
    fig, panels, legend = _member_panels(deck, member, ax, title)
    for panel, j, panel_title in panels:
        member_values = _member_values(values, j, regions)
        colours, named = _curve_colours(panel, fixed, quantity, units, label)
        for i, v in enumerate(fixed):
            _draw_regions(panel, along, member_values, i, regions,
                          _prefixed(label, _fixed_label(units, quantity, v)) if named else None,
                          colours[i])
        _finish(panel, panel_title, units.label(along_quantity),
                _concentration_label(units, regions))
    # Panels share their colours and line styles: one legend tells them all.
    _legend(panels[0][0], regions, legend)
    return fig


def breakthrough(deck, positions=None, times=None, *, method="classic", regions=("Cm", "Cim"),
                 flux=False, ax=None, label=None, title=None, units=None, points=400,
                 member=None):
    """Breakthrough curves: concentration against time, one line per position per region.

    ``deck`` is a tavo.Deck or a deck path. ``positions`` default to the deck's XBTC, ``times``
    to ``points`` times evenly over its T0..TMAX (its data file has only every DT). ``regions``
    picks among "Cm", "Cim" and "Cflux" (``flux=True`` adds Cflux). ``label`` prefixes the legend
    entries, so that curves of several decks drawn on one ``ax`` can be told apart. ``units``
    (default: the deck's) label the axes. A deck with a decay chain draws a panel per member,
    or only ``member`` (its name, or its number counted from 1), which may go into ``ax``.
    Returns the Figure.
    """
    deck = as_deck(deck)
    units = as_units(units) if units is not None else deck.units
    positions = np.atleast_1d(np.asarray(deck.XBTC if positions is None else positions, float))
    times = np.asarray(_deck_times(deck, points) if times is None else times, float)
    regions = _regions(regions, flux)
    values = concentrations(deck, times[None, :], positions[:, None], method=method,
                            flux="Cflux" in regions)
    return _draw_curves(deck, values, positions, "position", times, "time", regions, member, ax,
                        label, title, units)


def profile(deck, times=None, positions=None, *, method="classic", regions=("Cm", "Cim"),
            flux=False, ax=None, label=None, title=None, units=None, points=300, member=None):
    """Spatial profiles: concentration against depth, one line per time per region.

    ``times`` default to the deck's TPROF, ``positions`` to ``points`` depths evenly over its
    X0..XMAX. Otherwise as ``breakthrough``. Returns the Figure.
    """
    deck = as_deck(deck)
    units = as_units(units) if units is not None else deck.units
    times = np.atleast_1d(np.asarray(deck.TPROF if times is None else times, float))
    positions = np.asarray(_deck_positions(deck, points) if positions is None else positions,
                           float)
    regions = _regions(regions, flux)
    values = concentrations(deck, times[:, None], positions[None, :], method=method,
                            flux="Cflux" in regions)
    return _draw_curves(deck, values, times, "time", positions, "position", regions, member, ax,
                        label, title, units)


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


def data_file(path, deck=None, title=None, units=None):
    """Plots a data file (``STEM.dat``): profiles and breakthrough curves side by side.

    ``deck`` (a tavo.Deck or a path) tells how the lines split into profiles and breakthrough
    curves and gives the title; by default ``STEM.inp`` or ``STEM.toml`` beside the data file is
    used when it exists. The data file of a deck with a decay chain holds every member's table,
    member after member: each member gets a row of panels, titled by the member. The lines join
    the file's points as they are (for smooth curves of a deck, use ``breakthrough`` and
    ``profile``). ``units`` (default: the deck's) label the axes. Returns the Figure.
    """
    path = os.fspath(path)
    if deck is None:
        for suffix in (".inp", ".toml"):
            beside = os.path.splitext(path)[0] + suffix
            if os.path.exists(beside):
                deck = beside
                break
    deck = as_deck(deck) if deck is not None else None
    if units is None:
        units = deck.units if deck is not None else NO_UNITS
    units = as_units(units)
    values = read_data_file(path)
    names = deck.members if deck is not None else ("1",)
    count = sum(len(t) for _, _, t, _ in deck._rows()) if deck is not None else 0
    if len(names) == 1 or len(values) != count * len(names):
        names = ("1",)  # not a chain's tables: the file as one table
    tables = [_data_rows(values[j * count:(j + 1) * count] if len(names) > 1 else values, deck)
              for j in range(len(names))]
    kinds = [kind for kind in (True, False)
             if any(r[0] == kind for rows in tables for r in rows)] or [False]
    plt = _pyplot()
    fig, axes = plt.subplots(len(names), len(kinds),
                             figsize=(6.5 * len(kinds), 4.5 if len(names) == 1 else
                                      3.4 * len(names) + 0.6),
                             layout="constrained", squeeze=False)
    regions = ("Cm", "Cim")
    for j, rows in enumerate(tables):
        for ax, is_profile in zip(axes[j], kinds):
            quantity = "time" if is_profile else "position"
            curves = [(fixed, v) for kind, fixed, v in rows if kind == is_profile]
            colours, named = _curve_colours(ax, [fixed for fixed, _ in curves], quantity, units,
                                            None)
            for (fixed, v), colour in zip(curves, colours):
                along = v[:, 1] if is_profile else v[:, 0]
                line, = ax.plot(along, v[:, 2], "-", color=colour,
                                label=_fixed_label(units, quantity, fixed) if named else None)
                ax.plot(along, v[:, 3], "--", color=line.get_color())
            _legend(ax, regions)
            panel = "profiles" if is_profile else "breakthrough curves"
            if len(names) > 1:
                panel = f"{member_label(names[j])}: {panel}"
            _finish(ax, panel, units.label("position" if is_profile else "time"),
                    _concentration_label(units, regions))
    if title is None:
        title = deck.TITLE.strip() if deck is not None else os.path.basename(path)
    fig.suptitle(title)
    return fig


# ----- Fits -----------------------------------------------------------------------------------


def _fitted_curve(deck, observe, times, positions, member=0):
    """A fitted deck's curve of one observed concentration of chain member ``member`` (its
    index), by the fit's own (accurate) method; None when it cannot be computed."""
    from ._core import RunError

    try:
        values = concentrations(deck, times, positions, method="accurate",
                                flux=observe == "flux")
    except RunError:
        return None
    curve = values[_OBSERVED_COLUMN[observe]]
    return curve if values.member is None else curve[member]


def _band(result, observe, times, positions, member=0):
    """Half-width of the 95 % confidence band of a fitted curve, by linearisation: the curve's
    derivatives by central differences (two curves per free parameter) and the estimates'
    covariance. None where it cannot be had (a parameter not determined, n = p)."""
    covariance = result.covariance
    if result.t_quantile is None or len(result.names) == 0 or \
            not np.all(np.isfinite(covariance)):
        return None
    gradient = []
    for name, value in zip(result.names, result.x):
        step = 1e-4 * (abs(value) if value != 0 else 1.0)
        up = _fitted_curve(result.deck.copy(**{name: value + step}), observe, times, positions,
                           member)
        down = _fitted_curve(result.deck.copy(**{name: value - step}), observe, times, positions,
                             member)
        if up is None or down is None:
            return None
        gradient.append((up - down) / (2 * step))
    gradient = np.array(gradient)
    variance = np.einsum("it,ij,jt->t", gradient, covariance, gradient)
    return result.t_quantile * np.sqrt(np.maximum(variance, 0.0))


def _observed_members(result):
    """The chain member (index in the fitted deck's members) of each observation; zeros for a
    deck without a chain, or when the fitted deck is not known and no member is named."""
    from ._fit import member_indices

    data = result.observations
    if result.deck is not None:
        return member_indices(data, result.deck)
    named = sorted({m for m in data.member if m})
    return np.array([0 if not m else 1 + named.index(m) for m in data.member], dtype=int)


def _fit_curves(data, members):
    """The observations as curves: (observe, member, is_breakthrough, fixed value, row mask)
    each, member by member.

    Each observation joins the larger of its two possible curves: the breakthrough curve at its
    position (the rows of its observed concentration there, over time) or the profile at its
    time (over depth). A lone point is a breakthrough curve of one point.
    """
    curves = []
    for member in np.unique(members):
        for observe in OBSERVED_ORDER:
            kind = (data.observe == observe) & (members == member)
            if not np.any(kind):
                continue
            t, x = data.time[kind], data.position[kind]
            times_at = {p: len(np.unique(t[x == p])) for p in np.unique(x)}
            positions_at = {q: len(np.unique(x[t == q])) for q in np.unique(t)}
            along_time = np.zeros(len(data.time), dtype=bool)
            along_time[kind] = [times_at[p] >= positions_at[q] for q, p in zip(t, x)]
            for p in np.unique(data.position[kind & along_time]):
                curves.append((observe, int(member), True, p,
                               kind & along_time & (data.position == p)))
            for q in np.unique(data.time[kind & ~along_time]):
                curves.append((observe, int(member), False, q,
                               kind & ~along_time & (data.time == q)))
    return curves


def _draw_fit_curve(ax, result, curve, band, points, colour, name):
    """Observations, fitted curve and band of one curve on ``ax``; returns the colour used and
    the band's largest half-width (None when no band was drawn)."""
    observe, member, is_breakthrough, fixed, rows = curve
    data = result.observations
    along_data = data.time if is_breakthrough else data.position
    marks = ax.plot(along_data[rows], data.concentration[rows], "o", markersize=3.5,
                    color=colour, label=name)[0]
    colour = marks.get_color()
    low, high = float(np.min(along_data[rows])), float(np.max(along_data[rows]))
    start = min(0.0, low) if is_breakthrough else low
    along = np.linspace(start, high + 0.02 * (high - start), points) if high > start \
        else np.array([low])
    times, positions = (along, fixed) if is_breakthrough else (fixed, along)
    line = None if result.deck is None else _fitted_curve(result.deck, observe, times,
                                                          positions, member)
    if line is None:  # only the fitted values at the observations
        order = np.argsort(along_data[rows])
        along, line = along_data[rows][order], result.fitted[rows][order]
        times, positions = (along, fixed) if is_breakthrough else (fixed, along)
    ax.plot(along, line, "-", color=colour, linewidth=1.2)
    if band and result.deck is not None:
        width = _band(result, observe, times, positions, member)
        if width is not None:
            ax.fill_between(along, line - width, line + width, color=colour, alpha=0.25,
                            linewidth=0)
            return colour, float(np.max(width))
    return colour, None


def _residuals(ax, result, is_breakthrough, rows, colour, units):
    data = result.observations
    along = data.time if is_breakthrough else data.position
    ax.axhline(0.0, color="0.3", linewidth=0.8)
    ax.plot(along[rows], result.residuals[rows], "o", markersize=3, color=colour)
    ax.grid(True, alpha=0.3)
    ax.set_ylabel("residual")


def _fit_legend_handles(widths):
    """Legend entries for observed points, fitted curves and, when any was drawn, the band with
    its largest half-width (a band narrower than the line is otherwise not seen)."""
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    handles = [Line2D([], [], color="0.3", marker="o", linestyle="", markersize=4),
               Line2D([], [], color="0.3")]
    labels = ["observed", "fitted"]
    widths = [w for w in widths if w is not None]
    if widths:
        handles.append(Patch(color="0.3", alpha=0.25, linewidth=0))
        labels.append(f"95 % confidence band (half-width up to {max(widths):.2g})")
    return handles, labels


def _curve_name(units, curve, kinds):
    """A curve's legend entry: its depth or time, and its concentration when a panel shows
    more than one kind."""
    observe, _, is_breakthrough, fixed, _ = curve
    name = _fixed_label(units, "position" if is_breakthrough else "time", fixed)
    return f"{name}, {_REGION_NAMES[_OBSERVED_COLUMN[observe]]}" if len(kinds) > 1 else name


def _shared_panel(top, bottom, result, curves, band, points, units):
    """Curves of one kind (breakthrough curves or profiles) in one panel, a colour each, the
    residuals below; returns the bands' widths."""
    kinds = {c[0] for c in curves}
    widths = []
    for curve in curves:
        colour, width = _draw_fit_curve(top, result, curve, band, points, None,
                                        _curve_name(units, curve, kinds))
        widths.append(width)
        _residuals(bottom, result, curve[2], curve[4], colour, units)
    is_breakthrough = curves[0][2] if curves else True
    column = _OBSERVED_COLUMN[curves[0][0]] if len(kinds) == 1 else "concentration"
    top.set_ylabel(units.label(column))
    top.grid(True, alpha=0.3)
    bottom.set_xlabel(units.label("time" if is_breakthrough else "position"))
    return widths


def fit(result, band=True, points=200, units=None, panels=None):
    """Plots a fit: observations, fitted curves with their 95 % confidence band, and residuals.

    The fitted curves are the fitted deck's concentrations (by the fit's accurate method) on
    ``points`` times or depths; the band comes from the estimates' covariance by linearisation
    (two more curves per free parameter; ``band=False`` leaves it out). Up to four curves of one
    kind share one panel, one colour each, with the residuals below; more curves, or profiles
    with breakthrough curves, get a panel each (``panels=True`` or ``False`` forces either). A
    fit of a decay chain that observed several members draws a panel per member, titled by the
    member, with that member's curves in it. A figure without a band says why in its title.
    ``units`` (default: the fitted deck's) label the axes. Returns the Figure.
    """
    deck = getattr(result, "deck", None)
    units = as_units(units) if units is not None else deck.units if deck is not None \
        else NO_UNITS
    members = _observed_members(result)
    curves = _fit_curves(result.observations, members)
    by_member = len(set(members.tolist())) > 1
    if panels is None:
        panels = len(curves) > _CURVES_IN_ONE_PANEL or len({c[2] for c in curves}) > 1
    plt = _pyplot()
    estimates = ", ".join(f"{n} = {v:.6g} {pretty_unit(units.unit(n))}".rstrip()
                          for n, v in zip(result.names, result.x))
    title = deck.TITLE.strip() if deck is not None else ""
    widths = []

    if by_member:
        # A panel per member observed, its curves sharing the panel.
        observed = sorted(set(members.tolist()))
        names = deck.members if deck is not None else \
            ["1"] + sorted({m for m in result.observations.member if m})
        columns = min(3, len(observed))
        rows_of_panels = math.ceil(len(observed) / columns)
        fig = plt.figure(figsize=(4.6 * columns + 0.4, 3.6 * rows_of_panels + 1.0),
                         layout="constrained")
        grid = fig.add_gridspec(rows_of_panels, columns)
        for k, member in enumerate(observed):
            cell = grid[k // columns, k % columns].subgridspec(2, 1, height_ratios=[3, 1],
                                                               hspace=0.0)
            top = fig.add_subplot(cell[0])
            bottom = fig.add_subplot(cell[1], sharex=top)
            own = [c for c in curves if c[1] == member]
            widths += _shared_panel(top, bottom, result, own, band, points, units)
            top.set_title(member_label(names[member]), fontsize="medium")
            top.tick_params(labelbottom=False)
            top.legend(fontsize="small", loc="best")
        key = "points observed, line fitted" + "".join(
            f", shaded {label}" for label in _fit_legend_handles(widths)[1][2:])
        axes_for_title = None
    elif not panels:
        fig, (top, bottom) = plt.subplots(2, 1, figsize=(7.0, 6.0), sharex=True,
                                          layout="constrained",
                                          gridspec_kw={"height_ratios": [3, 1]})
        widths = _shared_panel(top, bottom, result, curves, band, points, units)
        handles, labels = top.get_legend_handles_labels()
        styles, style_labels = _fit_legend_handles(widths)
        top.legend(handles + styles[1:], labels + style_labels[1:], loc="best",
                   fontsize="small")
        axes_for_title = top
    else:
        columns = min(3, len(curves))
        rows_of_panels = math.ceil(len(curves) / columns)
        fig = plt.figure(figsize=(3.6 * columns + 0.4, 3.3 * rows_of_panels + 1.0),
                         layout="constrained")
        grid = fig.add_gridspec(rows_of_panels, columns)
        for k, curve in enumerate(curves):
            observe, _, is_breakthrough, fixed, rows = curve
            cell = grid[k // columns, k % columns].subgridspec(2, 1, height_ratios=[3, 1],
                                                               hspace=0.0)
            top = fig.add_subplot(cell[0])
            bottom = fig.add_subplot(cell[1], sharex=top)
            colour, width = _draw_fit_curve(top, result, curve, band, points, "C0", None)
            widths.append(width)
            _residuals(bottom, result, is_breakthrough, rows, colour, units)
            panel = _fixed_label(units, "position" if is_breakthrough else "time", fixed)
            if observe != "mobile":
                panel += f", {_REGION_NAMES[_OBSERVED_COLUMN[observe]]}"
            top.set_title(panel, fontsize="medium")
            top.set_ylabel(units.label("concentration"))
            top.tick_params(labelbottom=False)
            top.grid(True, alpha=0.3)
            bottom.set_xlabel(units.label("time" if is_breakthrough else "position"))
        # One key for all panels, in the heading: the symbols mean the same in each.
        kinds = sorted({_OBSERVED_COLUMN[c[0]] for c in curves}, key=list(_REGION_NAMES).index)
        key = ", ".join(units.label(k).split(" (")[0] for k in kinds)
        key = f"{key}: points observed, line fitted" + "".join(
            f", shaded {label}" for label in _fit_legend_handles(widths)[1][2:])
        axes_for_title = None

    heading = f"{title}\nfit: {estimates}" if title else f"fit: {estimates}"
    if axes_for_title is None:
        heading += f"\n{key}"
    if band and not any(w is not None for w in widths):
        heading += "\n(no confidence band: the estimates' covariance is not known)"
    if axes_for_title is not None:
        axes_for_title.set_title(heading, fontsize="medium")
    else:
        fig.suptitle(heading, fontsize="medium")
    return fig


def _read_fit_table(path):
    """The columns of ``STEM.fit.csv`` by their bare names (a unit in brackets dropped)."""
    import csv

    with open(path, newline="", encoding="ascii") as file:
        rows = list(csv.reader(file))
    if not rows:
        raise ValueError(f"{path}: empty file")
    names = [cell.split(" [")[0] for cell in rows[0]]
    columns = {name: [row[k] for row in rows[1:]] for k, name in enumerate(names)}
    for needed in ("time", "position", "concentration", "weight", "observe", "fitted",
                   "residual"):
        if needed not in columns:
            raise ValueError(f"{path}: no column {needed!r}")
    return columns


def fit_file(path, deck=None, units=None):
    """Plots the files of a ``tavo fit`` run: ``STEM.fit.csv`` (each observation with its fitted
    value and residual), with the fitted curves of ``STEM.fitted.inp`` beside it (or ``deck``)
    and their 95 % confidence band from the standard errors and correlations of
    ``STEM.fit.json``. The units declared to the fit label the axes unless ``units`` are given.
    Returns the Figure.
    """
    from types import SimpleNamespace

    from ._fit import Observations

    path = os.fspath(path)
    table = _read_fit_table(path)
    stem = path[:-len(".fit.csv")] if path.endswith(".fit.csv") else os.path.splitext(path)[0]
    if deck is None and os.path.exists(stem + ".fitted.inp"):
        deck = stem + ".fitted.inp"

    def numbers(name):
        return np.array(table[name], dtype=float)

    data = Observations(numbers("time"), numbers("position"), numbers("concentration"),
                        numbers("weight"), np.array(table["observe"]), path)
    names, values, covariance, t_quantile, declared = [], [], np.zeros((0, 0)), None, {}
    if os.path.exists(stem + ".fit.json"):
        with open(stem + ".fit.json", encoding="utf-8") as file:
            summary = json.load(file)
        names = list(summary.get("order", summary.get("parameters", {}).keys()))
        parameters = [summary["parameters"][n] for n in names]
        values = [p["value"] for p in parameters]
        errors = np.array([np.nan if p["std_error"] is None else p["std_error"]
                           for p in parameters], dtype=float)
        correlation = np.array([[np.nan if r is None else r for r in row]
                                for row in summary["correlation"]], dtype=float)
        covariance = correlation.reshape(len(names), len(names)) * np.outer(errors, errors)
        t_quantile = summary.get("t_quantile")
        declared = summary.get("units", {})
    fitted_deck = as_deck(deck, units if units is not None else declared) \
        if deck is not None else None
    result = SimpleNamespace(observations=data, fitted=numbers("fitted"),
                             residuals=numbers("residual"), names=names,
                             x=np.array(values, dtype=float), covariance=covariance,
                             t_quantile=t_quantile, deck=fitted_deck)
    return fit(result, units=units if units is not None else declared)
