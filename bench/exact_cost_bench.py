"""minimize_cost with the Miyazawa-Jernigan 1996 contact energies on ubiquitin's first residues:
the search over one walk per symmetry orbit beside brute force (every walk, same scorer).

Rows: the module as Python calls it (all threads), then the C++ bench executable on one thread,
over orbits and over every walk, with the nodes (points placed by the walk search) and walks
each covers; the two designs must agree on the energy of the walk found. Lengths: cubic 14 and
fcc 10 by default (brute force takes minutes there; --no-brute-force skips it).

    python bench/exact_cost_bench.py [--build-dir DIR] [--cases cubic:14,fcc:10] [--no-brute-force]
"""

import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "examples", "data", "miyazawa_jernigan_1996.tsv")
UBIQUITIN = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG"

MODULE = r"""
import sys, time, vexa_stats
lattice, n, seq, path = sys.argv[1], int(sys.argv[2]), sys.argv[3][:int(sys.argv[2])], sys.argv[4]
rows = [line.rstrip("\n").split("\t") for line in open(path)
        if line.strip() and not line.startswith("#")]
table = {row[0]: {b: float(e) for b, e in zip(rows[0][1:], row[1:])} for row in rows[1:]}
start = time.perf_counter()
best = vexa_stats.minimize_cost(seq, table, lattice=lattice)
print(time.perf_counter() - start)
"""


def build(build_dir):
    executable = os.path.join(build_dir, "bench", "exact_search_bench")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DVEXA_BUILD_BENCH=ON",
                    "-DVEXA_BUILD_TESTS=OFF", "-DVEXA_BUILD_MODULE=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "exact_search_bench"],
                   check=True, stdout=subprocess.DEVNULL)
    return executable


def cpp(executable, table, lattice, n, design):
    out = subprocess.run([executable, "cost", lattice, str(n), table, design], check=True,
                         capture_output=True, text=True).stdout
    return dict(item.split("=", 1) for item in out.split() if "=" in item)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--cases", default="cubic:14,fcc:10")
    parser.add_argument("--table", default=TABLE)
    parser.add_argument("--no-brute-force", action="store_true")
    args = parser.parse_args()
    executable = build(args.build_dir)
    print("| lattice | residues | design | seconds | nodes | walks covered | energy |")
    print("|---|---|---|---|---|---|---|")
    for case in args.cases.split(","):
        lattice, n = case.split(":")
        module = subprocess.run([sys.executable, "-c", MODULE, lattice, n, UBIQUITIN, args.table],
                                check=True, capture_output=True, text=True).stdout
        print(f"| {lattice} | {n} | module, all threads | {float(module):.3f} | | | |", flush=True)
        designs = ["orbits"] if args.no_brute_force else ["orbits", "every"]
        energies = set()
        for design in designs:
            r = cpp(executable, args.table, lattice, n, design)
            energies.add(r["energy"])
            label = "one walk per orbit" if design == "orbits" else "brute force"
            print(f"| {lattice} | {n} | {label}, one thread | {float(r['seconds']):.3f} "
                  f"| {int(r['nodes']):,} | {int(r['walks']):,} | {r['energy']} |", flush=True)
        if len(energies) != 1:
            sys.exit(f"the designs disagree on {lattice} {n}: {sorted(energies)}")


if __name__ == "__main__":
    started = time.perf_counter()
    main()
    print(f"total {time.perf_counter() - started:.0f} s")
