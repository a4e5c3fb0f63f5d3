"""Concentrations as numpy arrays, and whole runs as the command line makes them."""

import os
from dataclasses import dataclass, fields
from typing import NamedTuple, Optional

import numpy as np

from . import _core
from ._arguments import thread_count
from ._deck import as_deck
from ._units import as_units

METHODS = ("classic", "accurate")

# The engine's columns, in the order _core returns them.
_COLUMNS = ("Cm", "Cim", "Cflux", "Cm_error", "Cim_error", "Cflux_error")


@dataclass(frozen=True)
class Concentrations:
    """Concentrations at the requested points, each an array of the broadcast shape.

    ``Cm`` and ``Cim`` are the resident concentrations of the mobile and immobile regions.
    ``Cflux`` (the flux-averaged mobile concentration) is there when asked for with
    ``flux=True``, the error estimates when asked for with ``errors=True``; otherwise they are
    None. ``time`` and ``position`` are the points, broadcast to the same shape.

    For a deck with a decay chain, each concentration array has one more axis in front, the
    member's (``Cm[0]`` is the deck's own solute, ``Cm[1]`` the first ``[[member]]``...), and
    ``member`` holds the members' names in that order; for any other deck ``member`` is None.
    """

    time: np.ndarray
    position: np.ndarray
    Cm: np.ndarray
    Cim: np.ndarray
    Cflux: Optional[np.ndarray] = None
    Cm_error: Optional[np.ndarray] = None
    Cim_error: Optional[np.ndarray] = None
    Cflux_error: Optional[np.ndarray] = None
    member: Optional[tuple] = None

    @property
    def shape(self):
        return self.Cm.shape

    def __getitem__(self, name):
        return getattr(self, name)

    def as_dict(self):
        """The arrays that are there, by name (and ``member`` for a chain)."""
        return {f.name: getattr(self, f.name) for f in fields(self)
                if getattr(self, f.name) is not None}


def _check_method(method):
    if method not in METHODS:
        raise ValueError(f'method must be "classic" or "accurate", not {method!r}')


def broadcast_points(times, positions):
    """Times and positions broadcast against each other: new float arrays of one shape."""
    t = np.asarray(times, dtype=float)
    x = np.asarray(positions, dtype=float)
    return [np.array(a, order="C") for a in np.broadcast_arrays(t, x)]


def from_columns(time, position, columns, flux, errors, member=None):
    """A Concentrations from the engine's columns (the last axis of ``columns``)."""
    def column(k):
        return np.array(columns[..., k], order="C")

    return Concentrations(
        time=time,
        position=position,
        Cm=column(0),
        Cim=column(1),
        Cflux=column(2) if flux else None,
        Cm_error=column(3) if errors else None,
        Cim_error=column(4) if errors else None,
        Cflux_error=column(5) if errors and flux else None,
        member=member,
    )


def concentrations(deck, times, positions, method="classic", flux=False, errors=False,
                   threads=None):
    """Concentrations of ``deck`` at ``times`` and ``positions``, broadcast like numpy.

    A scalar position and an array of times give a breakthrough curve, a scalar time and an
    array of positions a profile, ``times[:, None]`` and ``positions[None, :]`` a grid (times
    along the first axis). Points at time zero or before carry the initial values CM0, CIM0.

    ``method`` is ``"classic"`` (the report's inversion: the command line's numbers, bit for
    bit) or ``"accurate"``. ``flux=True`` adds the flux-averaged concentration Cflux,
    ``errors=True`` the estimated errors. The points are computed on all cores (``threads``
    limits them) without holding the interpreter lock.

    ``deck`` is a tavo.Deck or the path of a deck file. Its values are checked as a run checks
    them: each value out of its range gives a tavo.DeckWarning with the command line's warning
    line (``warnings.simplefilter("error", tavo.DeckWarning)`` makes them errors); positions
    outside the column give one tavo.DeckWarning naming the first. Returns a
    Concentrations; raises tavo.RunError with the command line's diagnostic when the deck cannot
    be computed.

    A deck with a decay chain gives every member's concentrations, the member's axis first:
    ``c.Cm[j]`` has the shape of the points, and ``c.member[j]`` names member j.
    """
    _check_method(method)
    deck = as_deck(deck)
    t, x = broadcast_points(times, positions)
    columns = _core.evaluate(deck._record, t.ravel(), x.ravel(), method, bool(flux), bool(errors),
                             thread_count(threads))
    shape = t.shape + (len(_COLUMNS),)
    member = None
    if columns.ndim == 3:  # a decay chain: one block of points per member
        shape = columns.shape[:1] + shape
        member = deck.members
    return from_columns(t, x, columns.reshape(shape), flux, errors, member)


class RunFiles(NamedTuple):
    """The files of a run: the deck read, the report and the data file written, and the CSV
    table and moments table when asked for (None otherwise)."""

    deck: str
    report: str
    data: str
    csv: Optional[str] = None
    moments: Optional[str] = None


def run(deck, output_dir=None, method="classic", csv=False, strict=False, threads=None,
        units=None):
    """Runs a deck file as the command line does, writing its report and data file.

    ``deck`` is the path of a deck (``runs/col1.inp``) or its stem (``runs/col1``); the report
    and data file go beside it (``runs/col1.out``, ``runs/col1.dat``) or into ``output_dir``,
    byte for byte what ``tavo runs/col1.inp`` writes; ``method="accurate"`` is
    ``--inversion accurate`` and ``csv=True`` is ``--csv`` (``STEM.csv`` and
    ``STEM.moments.csv`` too; ``units``, a tavo.Units or the command line's list, label their
    headers as ``--units`` does). Values out of their ranges give a tavo.DeckWarning each (with
    ``strict=True``, as ``--strict``, they stop the run). Returns the RunFiles; raises
    tavo.RunError with the command line's diagnostic when the run fails, leaving earlier files as
    they were.
    """
    _check_method(method)
    directory = "" if output_dir is None else os.fsdecode(os.fspath(output_dir))
    if directory:
        os.makedirs(directory, exist_ok=True)  # as the command line creates it
    files = _core.run(os.fsdecode(os.fspath(deck)), directory, method, bool(csv), bool(strict),
                      thread_count(threads), as_units(units).text())
    return RunFiles(*(f or None for f in files))


@dataclass(frozen=True)
class Moments:
    """Temporal moments of breakthrough curves, one entry per position.

    ``zeroth`` (the integral of Cm over time), ``mean`` (mean arrival time) and ``variance``
    are those of the resident concentration Cm, the ``flux_`` ones those of the flux-averaged
    Cflux; ``mass`` is Q times ``flux_zeroth``, the mass through the position per unit area.
    ``finite`` is False where the curve does not return to zero (the inflow does not end, a
    fixed outlet concentration is not zero, no flow); the moments are NaN there.
    ``relative_error`` is the agreement of the two evaluations of each moment.

    For a deck with a decay chain, every array but ``position`` has the member's axis first
    (``zeroth[j, i]``: member j at position i) and ``member`` names the members; otherwise
    ``member`` is None.
    """

    position: np.ndarray
    finite: np.ndarray
    zeroth: np.ndarray
    mean: np.ndarray
    variance: np.ndarray
    flux_zeroth: np.ndarray
    flux_mean: np.ndarray
    flux_variance: np.ndarray
    mass: np.ndarray
    relative_error: np.ndarray
    member: Optional[tuple] = None


def moments(deck, positions=None):
    """Temporal moments of the breakthrough curves of ``deck`` at ``positions`` (default: its
    XBTC), from the transformed solution at small p, not from a printed curve; the numbers of
    ``STEM.moments.csv``. Every member's for a deck with a decay chain. Returns a Moments.
    """
    deck = as_deck(deck)
    x = np.atleast_1d(np.asarray(deck.XBTC if positions is None else positions, dtype=float))
    raw = _core.moments(deck._record, np.ascontiguousarray(x))
    members = deck.members
    shape = (len(members), len(x)) if len(members) > 1 else (len(x),)
    return Moments(position=x, finite=np.array(raw["finite"], dtype=bool).reshape(shape),
                   member=members if len(members) > 1 else None,
                   **{k: np.asarray(raw[k]).reshape(shape)
                      for k in ("zeroth", "mean", "variance", "flux_zeroth", "flux_mean",
                                "flux_variance", "mass", "relative_error")})
