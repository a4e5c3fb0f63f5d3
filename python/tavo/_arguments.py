"""Checks of the arguments the package passes on: a wrong one is named with its value and what
was expected, before any work."""

import numbers

MAX_THREADS = 256  # as the command line's --jobs and --threads


def _shown(value):
    text = repr(value)
    return text if len(text) <= 64 else text[:64] + "..."


def whole_number(name, value, minimum, maximum=None):
    """``value`` as an int, when it is a whole number from ``minimum`` to ``maximum``; otherwise
    ValueError (TypeError for what is not a number) naming the argument and the range."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        if isinstance(value, numbers.Real) and float(value).is_integer():
            value = int(value)
        else:
            raise TypeError(f"{name} must be a whole number, not {_shown(value)}")
    value = int(value)
    if value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, not {_shown(value)}")
    if maximum is not None and value > maximum:
        raise ValueError(f"{name} must be at most {maximum}, not {_shown(value)}")
    return value


def thread_count(threads):
    """The threads argument for the engine: 0 (every core) for None."""
    return 0 if threads is None else whole_number("threads", threads, 1, MAX_THREADS)
