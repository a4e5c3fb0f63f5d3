"""python3 -m tavo plot STEM.dat|STEM.fit.csv [-o FILE.png|FILE.svg]: draws a run's data file or
a fit's observations, fitted curves and residuals."""

import argparse
import io
import os
import sys


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tavo", description=__doc__.split(":")[1])
    commands = parser.add_subparsers(dest="command", required=True)
    plot = commands.add_parser(
        "plot", help="draw the profiles and breakthrough curves of a data file",
        description="Draws the profiles and breakthrough curves of a data file (STEM.dat) into "
                    "STEM.png, or into the file named by --output (.png or .svg). The deck "
                    "STEM.inp beside it, when there, splits the lines into curves and gives the "
                    "title. A fit's files (STEM.fit.csv) give its observations, fitted curves "
                    "with their 95 % confidence band, and residuals.")
    plot.add_argument("data", help="the data file, STEM.dat (or its stem), or one of a fit's files "
                                   "(STEM.fit.csv, .fit.json, .fit.txt)")
    plot.add_argument("-o", "--output", help="image to write, .png or .svg (default STEM.png)")
    plot.add_argument("--deck", help="the deck of the run (default STEM.inp beside the data file)")
    plot.add_argument("--dpi", type=int, default=150, help="resolution of a PNG (default 150)")
    plot.add_argument("--units", metavar="KEY=UNIT,...",
                      help="units of the deck's values for the axes, as tavo --units takes them: "
                           "length=cm,time=h,mass=g,concentration=mg/L (a fit's own units, from "
                           "STEM.fit.json, by default)")
    args = parser.parse_args(argv)

    from . import RunError, Units, _core
    from .plot import data_file, fit_file

    try:
        units = Units.parse(args.units) if args.units is not None else None
    except ValueError as error:
        plot.error(f"--units: {error}")

    # Any of a fit's result files stands for its table of observations and fitted values.
    for suffix in (".fit.json", ".fit.txt"):
        if args.data.endswith(suffix):
            args.data = args.data[:-len(suffix)] + ".fit.csv"
    is_fit = args.data.endswith(".fit.csv")
    data = args.data if args.data.endswith(".dat") or is_fit else args.data + ".dat"
    output = args.output or os.path.splitext(data)[0] + ".png"
    if os.path.splitext(output)[1].lower() not in (".png", ".svg"):
        parser.error("the output must end in .png or .svg")
    try:
        fig = fit_file(data, deck=args.deck, units=units) if is_fit else \
            data_file(data, deck=args.deck, units=units)
        # Drawn in full first, then written as the program writes its files: an earlier
        # figure stays as it was if anything fails.
        image = io.BytesIO()
        fig.savefig(image, dpi=args.dpi, format=os.path.splitext(output)[1][1:].lower())
        _core.write_file(output, image.getvalue())
    except OSError as error:
        print(f"tavo: {error.filename or output}: cannot open: {error.strerror}", file=sys.stderr)
        return 4
    except RunError as error:
        print(error, file=sys.stderr)
        return 4
    except (ValueError, KeyError) as error:
        print(f"tavo: {error}", file=sys.stderr)
        return 4
    print(output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
