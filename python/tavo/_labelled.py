"""Results as labelled data: concentrations as an xarray.Dataset on a grid of times and depths,
carrying coordinates, units and the deck's values, ready for netCDF."""

import numpy as np

from . import _core
from ._deck import as_deck
from ._evaluate import _COLUMNS, concentrations
from ._units import as_units

# The deck's lists, kept whole as array attributes.
_LISTS = tuple(name for name, kind in _core.deck_fields() if kind == "list")


def _default_times(deck):
    curves = deck.breakthrough_curves()
    return curves[0][1] if curves else np.asarray(deck.TPROF, dtype=float)


def _default_positions(deck):
    profiles = deck.profiles()
    return profiles[0][1] if profiles else np.asarray(deck.XBTC, dtype=float)


def _variable_attributes(units, name):
    """CF-style attributes: a long name and, when known, the unit."""
    quantity = name.removesuffix("_error")
    long_name = units.label(quantity).split(" (")[0]
    if name.endswith("_error"):
        long_name = f"estimated error of the {long_name}"
    unit = units.unit(quantity)
    return {"long_name": long_name, **({"units": unit} if unit else {})}


def dataset(deck, times=None, positions=None, *, method="classic", flux=True, errors=True,
            units=None, threads=None):
    """The concentrations of ``deck`` on a grid of times and depths, as an xarray.Dataset.

    Dimensions ``time`` and ``position``; variables ``Cm``, ``Cim`` and, as asked for,
    ``Cflux`` and the errors ``Cm_error``, ``Cim_error``, ``Cflux_error`` (see
    tavo.concentrations). ``times`` default to the deck's breakthrough times (T0..TMAX by DT, or
    TPROF without curves), ``positions`` to its profile depths (X0..XMAX by DX, or XBTC without
    profiles). Each variable and coordinate has a ``long_name`` and, when the units are declared
    (``units=``, or the deck's), ``units``; the dataset's attributes hold the title, the method,
    the declared units (``units_length``, ...) and every deck value by its deck name (the lists
    THIST, CHIST, TPROF, XBTC as arrays). ``ds.to_netcdf("run.nc")`` writes it. A deck with a
    decay chain adds a first dimension, ``member``, whose coordinate holds the members' names.
    """
    import xarray as xr

    deck = as_deck(deck)
    units = as_units(units) if units is not None else deck.units
    times = np.atleast_1d(np.asarray(_default_times(deck) if times is None else times, float))
    positions = np.atleast_1d(np.asarray(_default_positions(deck) if positions is None
                                         else positions, float))
    values = concentrations(deck, times[:, None], positions[None, :], method=method, flux=flux,
                            errors=errors, threads=threads)
    dims = ("time", "position") if values.member is None else ("member", "time", "position")
    variables = {name: (dims, values[name], _variable_attributes(units, name))
                 for name in _COLUMNS if values[name] is not None}
    attributes = {"title": deck.TITLE.strip(), "method": method,
                  "source": "tavo, one-dimensional solute transport",
                  "INFLOW_TYPE": int(deck.INFLOW_TYPE), "OUTFLOW_TYPE": int(deck.OUTFLOW_TYPE)}
    attributes.update({f"units_{key}": unit for key, unit in units.declared().items()})
    attributes.update({name: deck[name] for name in deck.names() if "(" not in name})
    attributes.update({name: np.asarray(deck[name], dtype=float) for name in _LISTS})
    coordinates = {"time": ("time", times, _variable_attributes(units, "time")),
                   "position": ("position", positions, _variable_attributes(units, "position"))}
    if values.member is not None:
        coordinates["member"] = ("member", list(values.member), {"long_name": "chain member"})
    return xr.Dataset(variables, coords=coordinates, attrs=attributes)
