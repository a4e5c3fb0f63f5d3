"""Labelled results: concentrations as an xarray.Dataset with coordinates, units and the deck's
values that survives netCDF, and a fit's tables as pandas."""

import numpy as np
import pytest

import tavo

xr = pytest.importorskip("xarray")


def test_dataset_holds_the_grid_the_deck_and_the_units_and_reads_back_from_netcdf(
        example_deck, tmp_path):
    deck = tavo.read_deck(example_deck, units="length=cm,time=h,concentration=mg/L")
    ds = tavo.dataset(deck, method="accurate")
    assert dict(ds.sizes) == {"time": 81, "position": 31}  # T0..TMAX by DT, X0..XMAX by DX
    assert set(ds.data_vars) == {"Cm", "Cim", "Cflux", "Cm_error", "Cim_error", "Cflux_error"}
    # The same numbers as tavo.concentrations at each point of the grid.
    c = tavo.concentrations(deck, 150.0, 12.0, method="accurate", flux=True)
    point = ds.sel(time=150.0, position=12.0)
    assert (float(point.Cm), float(point.Cflux)) == (float(c.Cm), float(c.Cflux))
    assert ds.Cm.attrs == {"long_name": "resident concentration, mobile water", "units": "mg/L"}
    assert ds.Cflux_error.attrs["long_name"] == "estimated error of the flux-averaged concentration"
    assert (ds.time.attrs["units"], ds.position.attrs["long_name"]) == ("h", "depth")
    assert (ds.attrs["D"], ds.attrs["units_time"], ds.attrs["method"]) == (1.0, "h", "accurate")
    np.testing.assert_array_equal(ds.attrs["THIST"], [0.0, 20.0])

    ds.to_netcdf(tmp_path / "run.nc")
    with xr.open_dataset(tmp_path / "run.nc") as back:
        xr.testing.assert_identical(back.load(), ds)


def test_dataset_without_units_names_the_quantities_only(example_deck):
    ds = tavo.dataset(example_deck, times=[50.0, 100.0], positions=10.0, flux=False,
                      errors=False)
    assert set(ds.data_vars) == {"Cm", "Cim"} and dict(ds.sizes) == {"time": 2, "position": 1}
    assert ds.Cim.attrs == {"long_name": "resident concentration, immobile water"}
    assert "units_length" not in ds.attrs


def test_fit_tables_are_pandas_frames_labelled_by_parameter(example_deck):
    deck = tavo.read_deck(example_deck)
    times = np.arange(20.0, 300.0, 20.0)
    observed = tavo.concentrations(deck, times, 10.0, method="accurate").Cm
    result = tavo.fit(deck.copy(D=0.8, ALFA=0.08),
                      {"time": times, "position": 10.0, "concentration": observed},
                      ["D", "ALFA"])
    assert list(result.table().index) == ["D", "ALFA"]
    correlation = result.correlation_table()
    assert correlation.loc["D", "ALFA"] == correlation.loc["ALFA", "D"] == result.correlation[0, 1]
    observations = result.observations_table()
    assert list(observations.columns) == ["time", "position", "observe", "concentration",
                                          "weight", "fitted", "residual"]
    np.testing.assert_allclose(observations.concentration - observations.fitted,
                               observations.residual)
