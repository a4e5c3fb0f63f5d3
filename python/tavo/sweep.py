"""Parameter sweeps: one deck, a table of parameter sets, concentrations for every set.

Without a client the sets are shared out among this machine's cores; with a
``dask.distributed`` client they are cut into chunks that the cluster's workers evaluate. Either
way every set is computed by the same engine, point by point, so the numbers are the same
wherever they ran.
"""

import math

import numpy as np

from . import _core
from ._arguments import thread_count, whole_number
from ._deck import as_deck
from ._evaluate import _COLUMNS, _check_method, broadcast_points, from_columns

# Chunks per worker thread on a cluster: enough for the scheduler to balance uneven workers,
# few enough that each chunk's overhead stays small next to its work.
CHUNKS_PER_THREAD = 2
# Points larger than this are sent to the workers once rather than with every chunk.
SCATTER_BYTES = 1 << 16


def parameter_table(table):
    """The names and a (sets, names) float array of a dict of arrays or a pandas DataFrame."""
    if hasattr(table, "columns") and hasattr(table, "to_numpy"):  # a pandas DataFrame
        names = [str(name) for name in table.columns]
        values = table.to_numpy(dtype=float)
    else:
        names = [str(name) for name in table]
        columns = [np.asarray(table[name], dtype=float) for name in table]
        if any(c.ndim != 1 for c in columns):
            raise ValueError("each parameter of the table is a 1-D sequence of values")
        lengths = {len(c) for c in columns}
        if len(lengths) > 1:
            raise ValueError("every parameter of the table needs as many values as the others")
        sets = lengths.pop() if lengths else 0
        values = np.column_stack(columns) if columns else np.empty((sets, 0))
    return names, np.ascontiguousarray(values, dtype=float).reshape(len(values), len(names))


def _kept_columns(flux, errors):
    """The engine's columns that hold numbers for these options."""
    return [k for k, name in enumerate(_COLUMNS)
            if name in ("Cm", "Cim") or (flux and name == "Cflux")
            or (errors and name in ("Cm_error", "Cim_error"))
            or (flux and errors and name == "Cflux_error")]


def evaluate_chunk(values, deck, names, times, positions, method, flux, errors):
    """The columns that hold numbers for one chunk of parameter sets, computed on one thread (a
    cluster's task); only these travel back."""
    columns = _core.evaluate_sets(deck._record, names, values, times, positions, method, flux,
                                  errors, 1)
    return np.ascontiguousarray(columns[..., _kept_columns(flux, errors)])


def _lost_work_errors():
    """What gathering raises when the cluster lost the work: its workers died, or the
    scheduler went away."""
    import asyncio
    import concurrent.futures

    errors = [asyncio.CancelledError, concurrent.futures.CancelledError]
    try:
        from distributed import KilledWorker
        from distributed.utils import CancelledError

        errors += [KilledWorker, CancelledError]
    except ImportError:
        pass
    return tuple(errors)


def _worker_addresses(client):
    """The addresses of the cluster's workers, or None when the scheduler cannot tell."""
    try:
        return set(client.scheduler_info().get("workers", {}))
    except Exception:  # a scheduler that is gone answers with any kind of error
        return None


def _lost_workers_error(client, before, futures):
    """A tavo.RunError naming the workers a sweep lost, the chunks left undone and what to do."""
    after = _worker_addresses(client)
    if before is None:
        lost = "its workers"
    else:
        gone = sorted(before - (after or set()))
        shown = ", ".join(gone[:4]) + (f" and {len(gone) - 4} more" if len(gone) > 4 else "")
        lost = f"the workers {shown}" if gone else "its workers"
    undone = sum(1 for future in futures if getattr(future, "status", "") != "finished")
    problem = (f"the Dask cluster lost {lost}, with {undone} of {len(futures)} chunks "
               "unfinished; start the workers again (or a new cluster) and repeat the sweep")
    error = _core.RunError("tavo: sweep: " + problem)
    error.file, error.line, error.problem = "sweep", 0, problem
    return error


def sweep(deck, table, times, positions, client=None, method="classic", flux=False, errors=False,
          chunk_size=None, threads=None):
    """Concentrations of ``deck`` for every parameter set of ``table``.

    ``table`` is a dict of equal-length arrays or a pandas DataFrame whose column names are deck
    names (``"D"``, ``"ALFA"``, ``"THIST(2)"``, ...); row ``i`` is parameter set ``i``, every
    other value comes from ``deck``. ``times`` and ``positions`` broadcast as in
    ``tavo.concentrations``. Returns what ``tavo.concentrations`` returns for one set, each
    array stacked along a new first axis in table order.

    Without ``client`` the sets are evaluated in parallel on this machine (on ``threads``
    threads, by default all its cores). With a
    ``dask.distributed.Client`` they are cut into chunks (``chunk_size`` sets each; by default
    about two per worker thread) that the cluster evaluates, each chunk on one worker thread;
    the workers need the tavo package. The numbers are the same either way.

    The deck's values are checked as ``tavo.concentrations`` checks them; one tavo.DeckWarning
    tells how many sets have values out of their ranges and gives the first.
    """
    _check_method(method)
    engine_threads = thread_count(threads)
    if chunk_size is not None:
        chunk_size = whole_number("chunk_size", chunk_size, 1)
    deck = as_deck(deck)
    names, values = parameter_table(table)
    t, x = broadcast_points(times, positions)
    flat_t = np.ascontiguousarray(t.ravel())
    flat_x = np.ascontiguousarray(x.ravel())
    sets = values.shape[0]
    _core.check_sets(deck._record, names, values, method, bool(flux), bool(errors), flat_x)

    if client is None:
        columns = _core.evaluate_sets(deck._record, names, values, flat_t, flat_x, method,
                                      bool(flux), bool(errors), engine_threads)
    elif sets == 0:
        columns = np.empty((0, flat_t.size, len(_COLUMNS)))
    else:
        if chunk_size is None:
            threads = sum(client.nthreads().values()) or 1
            chunk_size = max(1, math.ceil(sets / (CHUNKS_PER_THREAD * threads)))
        chunks = [values[start:start + chunk_size] for start in range(0, sets, chunk_size)]
        shared = [deck, names, flat_t, flat_x]
        if flat_t.nbytes + flat_x.nbytes > SCATTER_BYTES:
            # Keys of their own: a scatter keyed by content would share keys with an earlier
            # sweep whose futures are being released.
            shared = client.scatter(shared, broadcast=True, hash=False)
        workers = _worker_addresses(client)
        futures = client.map(evaluate_chunk, chunks, *[[s] * len(chunks) for s in shared],
                             method=method, flux=bool(flux), errors=bool(errors), pure=False)
        try:
            kept = np.concatenate(client.gather(futures), axis=0)
        except _lost_work_errors() as error:
            raise _lost_workers_error(client, workers, futures) from error
        columns = np.full(kept.shape[:-1] + (len(_COLUMNS),), np.nan)
        columns[..., _kept_columns(flux, errors)] = kept

    columns = columns.reshape((sets,) + t.shape + (len(_COLUMNS),))
    stacked_t = np.broadcast_to(t, (sets,) + t.shape).copy()
    stacked_x = np.broadcast_to(x, (sets,) + x.shape).copy()
    return from_columns(stacked_t, stacked_x, columns, flux, errors)
