"""The `vexa` command: a thin shell over `vexa.run_campaign`, `vexa.fit` and
`vexa.potentials`. Exit status 0 on success, 1 when the work failed (a file that cannot be
read, a cell that failed), 2 for bad arguments."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence
from pathlib import Path

import pandas as pd

from vexa import fit, plot
from vexa.campaign import LATTICES, ranking, run_campaign, write_results
from vexa.potentials import potentials
from vexa.structures import Structure, read_structure


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"invalid int value: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _span(text: str) -> tuple[int, int]:
    first, dash, last = text.partition("-")
    try:
        span = (int(first), int(last if dash else first))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected FIRST-LAST, e.g. 1-14, not {text!r}") \
            from None
    if span[0] > span[1]:
        raise argparse.ArgumentTypeError(f"{text!r}: the first residue comes after the last")
    return span


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vexa", description="Judge lattice-protein cost functions on real structures.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    campaign = commands.add_parser(
        "campaign", help="rank potentials on structures x lattices (Dask)",
        description="Spearman's rho between cost and RMSD for every structure, potential, "
        "lattice, method and replicate; prints the ranking of the potentials and writes one "
        "row per cell.")
    campaign.add_argument("structures", nargs="+", metavar="STRUCTURE",
                          help="PDB or mmCIF file, or NAME=FILE to name the protein")
    campaign.add_argument("--chain", help="chain to read (default: the first protein chain)")
    campaign.add_argument("--potential", action="extend", nargs="+", metavar="ACC",
                          help="AAindex3 accession or HP, repeatable (default: MIYS960101 HP)")
    campaign.add_argument("--lattice", action="extend", nargs="+",
                          choices=("all", *LATTICES), help="default: all")
    campaign.add_argument("--method", action="extend", nargs="+",
                          choices=("pivot", "dimerize", "enumerate"), help="default: pivot")
    campaign.add_argument("--sample-size", type=_positive, default=10000, metavar="N",
                          help="walks per cell (default %(default)s)")
    campaign.add_argument("--replicates", type=_positive, default=1, metavar="R",
                          help="runs of each cell (default %(default)s)")
    campaign.add_argument("--out", type=Path, default=Path("campaign.csv"),
                          help="CSV of the rows (default %(default)s; Parquet beside it when "
                          "pyarrow is installed)")
    campaign.add_argument("--plot", type=Path, help="PNG of rho per potential")
    where = campaign.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler (default: a local cluster)")
    where.add_argument("--workers", type=_positive, metavar="N",
                       help="worker processes of the local cluster (default: one per core)")
    campaign.add_argument("--quiet", action="store_true", help="no progress bar")

    fitting = commands.add_parser(
        "fit", help="the lattice walk closest to a fragment, as a PDB file",
        description="Search every walk of the fragment on the lattice for the least RMSD to "
        "the models (minimize_rmsd) and write it, superposed, as C-alpha atoms.")
    fitting.add_argument("structure", metavar="STRUCTURE", help="PDB or mmCIF file")
    fitting.add_argument("--chain", help="chain to read (default: the first protein chain)")
    fitting.add_argument("--residues", type=_span, required=True, metavar="FIRST-LAST",
                         help="author residue numbers, e.g. 1-14")
    fitting.add_argument("--lattice", choices=LATTICES, default="fcc",
                         help="default %(default)s")
    fitting.add_argument("--models", default="all",
                         help="'all' or model numbers from 1, e.g. 1,3 (default all)")
    fitting.add_argument("--out", type=Path, default=Path("fit.pdb"),
                         help="PDB file to write (default %(default)s)")

    commands.add_parser("potentials", help="list the potentials by accession")
    return parser


def _read(argument: str, chain: str | None) -> Structure:
    name, equals, path = argument.partition("=")
    if equals and name and not Path(argument).exists():
        return read_structure(path, chain, name=name)
    return read_structure(argument, chain)


def _campaign(args: argparse.Namespace) -> int:
    accessions: list[str] = args.potential or ["MIYS960101", "HP"]
    words = args.lattice or ["all"]
    lattices = list(LATTICES) if "all" in words else list(dict.fromkeys(words))
    structures = [_read(s, args.chain) for s in args.structures]
    results = run_campaign(structures, {a: a for a in dict.fromkeys(accessions)},
                           lattices=lattices, methods=args.method or ["pivot"],
                           sample_size=args.sample_size, replicates=args.replicates,
                           client=args.scheduler, workers=args.workers,
                           progress=not args.quiet)
    written = write_results(results, args.out)
    table = ranking(results)
    with pd.option_context("display.width", 120, "display.precision", 3):
        print(f"Spearman's rho between cost and RMSD, {len(results)} cells "
              f"({len(structures)} structures x {len(lattices)} lattices x "
              f"{args.replicates} replicates per potential), best first:")
        print(table.to_string())
    print("Rows: " + ", ".join(str(p) for p in written))
    if args.plot is not None:
        plot.plot_ranking(results, args.plot)
        print(f"Plot: {args.plot}")
    failed = results[results["error"] != ""]
    for _, row in failed.iterrows():
        print(f"vexa: cell {row['protein']} {row['cost']} {row['lattice']} {row['method']} "
              f"#{row['replicate']} failed: {row['error']}", file=sys.stderr)
    return 1 if len(failed) else 0


def _fit(args: argparse.Namespace) -> int:
    structure = read_structure(args.structure, args.chain).window(*args.residues)
    if args.models != "all":
        try:
            chosen = [int(m) - 1 for m in args.models.split(",")]
        except ValueError:
            raise ValueError(f"--models: expected 'all' or numbers like 1,3, not "
                             f"{args.models!r}") from None
        bad = [m + 1 for m in chosen if not 0 <= m < len(structure.models)]
        if bad:
            raise ValueError(f"{structure.path}: no model {bad[0]} (it has "
                             f"{len(structure.models)})")
        structure = Structure(structure.name, structure.path, structure.chain,
                              structure.sequence, structure.models[chosen],
                              structure.residue_ids, structure.breaks)
    found = fit.closest_walk(structure, args.lattice)
    fit.write_pdb(found, args.out)
    print(f"{structure.name} chain {structure.chain} residues {structure.residue_ids[0]}-"
          f"{structure.residue_ids[-1]} ({len(structure.sequence)}), {args.lattice}: "
          f"least RMSD {found.rmsd:.3f} Å (model {found.model + 1}); walk written to "
          f"{args.out}")
    return 0


def _potentials() -> int:
    for row in potentials().itertuples():
        print(f"{row.accession:<11} {row.title}")
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        if args.command == "campaign":
            return _campaign(args)
        if args.command == "fit":
            return _fit(args)
        return _potentials()
    except (ValueError, OSError) as error:
        print(f"vexa: error: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
