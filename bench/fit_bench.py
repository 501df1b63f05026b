"""Exact lattice fitting: minimize_rmsd on windows of ubiquitin (PDB 1D3Z, CA atoms, from the
Debian package freesasa), time and walks scored beside the number of walks brute force scores.

Each fit runs in a fresh process with the progress line on; the count it ends with is the
number of walks whose RMSD was computed (subtrees that cannot win are cut unvisited). The same
fit then runs on one thread in the C++ bench executable exact_search_bench, which counts the
nodes its search visits (points placed, after the searches that bound the suffixes). Brute
force scores every self-avoiding walk: exact counts where published, otherwise the estimate
mu^(n-1) from the lattice's connective constant (marked ~).

    python bench/fit_bench.py [--pdb FILE] [--budget 60] [--reach] [--build-dir DIR]

Without --reach: a fixed table of (lattice, window, models). With --reach: per lattice, the
longest N-terminal window (one model) fitted exactly within the budget, growing the length
step by step until a fit exceeds the budget (it is then stopped).
"""

import argparse
import os
import re
import subprocess
import sys
import time

from exact_cost_bench import build  # same folder: the bench executable, built once

DEFAULT_PDB = "/usr/share/freesasa/test-data/1d3z.pdb"  # Debian package freesasa

# Self-avoiding walks of n points, index n - 1: the published counts the tests use
# (tests/walks/walk_counts.hpp: OEIS A001394, A001336, A001666, A001412).
PUBLISHED = {
    "tetrahedral": [1, 4, 12, 36, 108, 324, 948, 2796, 8196],
    "fcc": [1, 12, 132, 1404, 14700, 152532, 1573716],
    "bcc": [1, 8, 56, 392, 2648, 17960, 120056, 804824, 5351720],
    "cubic": [1, 6, 30, 150, 726, 3534, 16926, 81390, 387966, 1853886, 8809878, 41934150,
              198842742],
}
# Connective constants (Jensen; Guttmann), for the walk counts beyond the published ones.
MU = {"tetrahedral": 2.878, "fcc": 10.036, "bcc": 6.531, "cubic": 4.684}

FIT = r"""
import sys, time, vexa_stats
models, lattice, first, n = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
path = sys.argv[5]
ca, current = [], None
for line in open(path):
    if line.startswith("MODEL"):
        current = []
    elif line.startswith("ENDMDL"):
        ca.append(current)
    elif line.startswith("ATOM") and line[12:16].strip() == "CA":
        current.append([float(line[30:38]), float(line[38:46]), float(line[46:54])])
gt = [m[first:first + n] for m in ca[:int(models)]]
start = time.perf_counter()
best = vexa_stats.minimize_rmsd(gt, lattice=lattice, pbar=True)
print(time.perf_counter() - start, vexa_stats.rmsd(best, gt[:1]))
"""


def brute_force_walks(lattice, n):
    table = PUBLISHED[lattice]
    if n <= len(table):
        return f"{table[n - 1]:,}"
    return f"~{MU[lattice] ** (n - 1):.1e}"


def fit(pdb, lattice, first, n, models, budget):
    """(seconds, RMSD to model 1, walks scored), or None past the budget."""
    try:
        done = subprocess.run([sys.executable, "-c", FIT, str(models), lattice, str(first), str(n),
                               pdb], capture_output=True, text=True, timeout=budget, check=True)
    except subprocess.TimeoutExpired:
        return None
    seconds, rmsd = (float(v) for v in done.stdout.split())
    counts = re.findall(r"(\d+)it \[", done.stderr)
    return seconds, rmsd, int(counts[-1]) if counts else 0


def nodes(executable, pdb, lattice, first, n, models, budget):
    """Nodes the one-thread search visits, or None past the budget."""
    try:
        out = subprocess.run([executable, "fit", lattice, str(first), str(n), str(models), pdb,
                              "orbits"], capture_output=True, text=True, timeout=budget,
                             check=True).stdout
    except subprocess.TimeoutExpired:
        return None
    return int(dict(item.split("=", 1) for item in out.split() if "=" in item)["nodes"])


def row(lattice, first, n, models, result, visited):
    label = f"{first + 1}-{first + n}"
    shown = "over budget" if visited is None else f"{visited:,}"
    if result is None:
        return (f"| {lattice} | {label} | {n} | {models} | over budget | | | {shown} "
                f"| {brute_force_walks(lattice, n)} |")
    seconds, rmsd, scored = result
    return (f"| {lattice} | {label} | {n} | {models} | {seconds:.2f} | {rmsd:.3f} | {scored:,} "
            f"| {shown} | {brute_force_walks(lattice, n)} |")


HEADER = ("| lattice | residues | n | models | seconds | RMSD (Å) | walks scored | nodes visited "
          "| brute force walks |\n"
          "|---|---|---|---|---|---|---|---|---|")

TABLE = [
    ("cubic", 0, 12, 1), ("cubic", 0, 30, 1), ("cubic", 22, 30, 1), ("cubic", 0, 14, 10),
    ("fcc", 0, 8, 1), ("fcc", 0, 20, 1), ("fcc", 22, 20, 1), ("fcc", 0, 22, 10),
    ("bcc", 0, 10, 1), ("bcc", 0, 24, 1), ("bcc", 22, 24, 1), ("bcc", 0, 14, 10),
    ("tetrahedral", 0, 16, 1), ("tetrahedral", 0, 40, 1), ("tetrahedral", 22, 40, 1),
    ("tetrahedral", 0, 20, 10),
]

# Where the growth starts and its step, per lattice: a few steps below what one symmetric,
# threaded fit reaches in a minute on 2 cores, so the run takes minutes rather than an hour.
REACH_START = {"cubic": (52, 2), "fcc": (40, 2), "bcc": (42, 2), "tetrahedral": (60, 4)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pdb", default=DEFAULT_PDB)
    parser.add_argument("--budget", type=float, default=60.0)
    parser.add_argument("--reach", action="store_true")
    parser.add_argument("--build-dir", default=os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "bench"))
    args = parser.parse_args()
    if not os.path.exists(args.pdb):
        sys.exit(f"{args.pdb} not found: install the Debian package freesasa or pass --pdb")
    executable = build(args.build_dir)

    def measured(lattice, first, n, models):
        result = fit(args.pdb, lattice, first, n, models, args.budget)
        visited = nodes(executable, args.pdb, lattice, first, n, models, args.budget)
        return result, row(lattice, first, n, models, result, visited)

    print(HEADER)
    if not args.reach:
        for lattice, first, n, models in TABLE:
            print(measured(lattice, first, n, models)[1], flush=True)
        return
    for lattice, (n, step) in REACH_START.items():
        longest = None
        while n <= 76:
            result, line = measured(lattice, 0, n, 1)
            print(line, flush=True)
            if result is None:
                break
            longest = n
            n += step
        print(f"longest exact fit within {args.budget:g} s on {lattice}: "
              f"{longest if longest else 'none tried'} residues", flush=True)


if __name__ == "__main__":
    started = time.perf_counter()
    main()
    print(f"total {time.perf_counter() - started:.0f} s")
