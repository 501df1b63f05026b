"""One thread against every thread of this process, side by side in one run.

Workloads: the correlation headline (pivot sampling stays on one thread, the scoring spreads),
dimerize sampling and scoring, the exhaustive enumeration scored by stats, and the exhaustive
minimisations (the Miyazawa-Jernigan 1996 contact energies on the cubic lattice, the RMSD to an
N-terminal window of ubiquitin, PDB 1D3Z, on fcc). Each workload runs with set_num_threads(1)
and with set_num_threads(get_num_threads()) (the CPUs of the affinity mask), interleaved round
by round in alternating order; the medians of wall time and of the process's CPU time (every
thread's) are reported. Short workloads get more rounds, up to a time budget: on a shared
machine a few rounds of a fraction of a second each leave the medians at the mercy of a
neighbour's burst.

Beside the Miyazawa-Jernigan minimisation, its ceiling on this machine: as many processes as
threads running it at once, each on one thread, against one alone. No split of the work over
threads can beat that ratio; where it is below the thread count, the cores slow each other down.

The headline workload is also timed against the batched numpy/scipy analysis of bench.py (which
scores walks sampled in advance and does not sample).

    python bench/threads_bench.py [--rounds 5] [--budget 8] [--quick]

Lines "RESULT\\tworkload\\tclock\\tseconds\\tpeer\\tseconds" carry the times to bench.py.
"""

import argparse
import gc
import os
import statistics
import struct
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the headline's instance and the batched numpy analysis)

import vexa_stats  # noqa: E402


def timed(fn):
    """Wall, process CPU and calling-thread CPU seconds of fn(). On a machine whose cores are
    busy with other work, the calling thread's CPU time shows the share of the work left on it
    when the wall time cannot."""
    wall, cpu, caller = time.perf_counter(), time.process_time(), time.thread_time()
    fn()
    return (time.perf_counter() - wall, time.process_time() - cpu,
            time.thread_time() - caller)


def mj_table():
    """The Miyazawa-Jernigan 1996 contact energies in RT units (examples/data; upper triangle
    and diagonal given, the table is symmetric)."""
    path = bench.ROOT / "examples" / "data" / "miyazawa_jernigan_1996.tsv"
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f
                if line.strip() and not line.startswith("#")]
    letters = rows[0][1:]
    table = {a: {} for a in letters}
    for row in rows[1:]:
        for b, text in zip(letters, row[1:]):
            if text not in ("", "-"):
                table[row[0]][b] = table[b][row[0]] = float(text)
    return table


UBIQUITIN = "/usr/share/freesasa/test-data/1d3z.pdb"  # Debian package freesasa


def ubiquitin_window(n):
    """The C-alpha trace of the first n residues of ubiquitin's first NMR model (PDB 1D3Z), or
    an ideal helix (radius 2.3 Å, 100° and 1.5 Å per residue) without the file."""
    if not os.path.exists(UBIQUITIN):
        return ("helix", [[2.3 * np.cos(np.radians(100 * i)), 2.3 * np.sin(np.radians(100 * i)),
                           1.5 * i] for i in range(n)])
    trace = []
    with open(UBIQUITIN) as f:
        for line in f:
            if line.startswith("ENDMDL"):
                break
            if line.startswith("ATOM") and line[12:16].strip() == "CA":
                trace.append([float(line[30:38]), float(line[38:46]), float(line[46:54])])
    return ("ubiquitin", trace[:n])


MAX_ROUNDS = 31


def more_rounds(done, spent, rounds, budget):
    """Whether to run another round after `done` rounds that took `spent` seconds: at least
    `rounds`, more (up to MAX_ROUNDS) while they took less than `budget`; an odd count, so the
    median is one round's."""
    return done < rounds or (spent < budget and done < MAX_ROUNDS) or done % 2 == 0


def one_vs_all(fn, rounds, everyone, budget):
    """Median (wall, cpu, caller) seconds of fn on 1 thread and on `everyone` threads, and the
    number of rounds (see more_rounds)."""
    samples = {1: [], everyone: []}
    spent = 0.0
    r = 0
    while more_rounds(r, spent, rounds, budget):
        for threads in ((1, everyone) if r % 2 == 0 else (everyone, 1)):
            vexa_stats.set_num_threads(threads)
            samples[threads].append(timed(fn))
            spent += samples[threads][-1][0]
        r += 1
    return {t: tuple(statistics.median(x[i] for x in s) for i in range(3))
            for t, s in samples.items()}, r


def alone_and_together(fn, processes):
    """Wall seconds of fn on one thread in this process alone, and the mean over `processes`
    processes running it at once (this one and forked children, started together)."""
    vexa_stats.set_num_threads(1)
    alone = timed(fn)[0]
    results, go_read, go_write = os.pipe(), *os.pipe()
    children = []
    for _ in range(processes - 1):
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                os.read(go_read, 1)
                os.write(results[1], struct.pack("d", timed(fn)[0]))
                status = 0
            finally:
                os._exit(status)
        children.append(pid)
    # Only the children write results: a child that dies without writing ends the reads below
    # instead of leaving them waiting.
    os.close(results[1])
    os.write(go_write, b"x" * len(children))
    together = [timed(fn)[0]]
    failed = False
    for pid in children:
        reply = os.read(results[0], 8)
        failed = failed or os.waitpid(pid, 0)[1] != 0 or len(reply) != 8
        if not failed:
            together.append(struct.unpack("d", reply)[0])
    for fd in (results[0], go_read, go_write):
        os.close(fd)
    if failed:
        raise RuntimeError("a forked run failed")
    return alone, statistics.mean(together)


def machine_ceiling(fn, rounds, everyone, budget):
    """The speed-up no split of fn's work over `everyone` threads can beat on this machine: a
    core does less when every core is busy (shared caches and memory, clocks, a virtual
    machine's neighbours). `everyone` processes running fn at once against one alone, each on
    one thread; medians over rounds (see more_rounds)."""
    alone, together = [], []
    spent = 0.0
    r = 0
    while more_rounds(r, spent, rounds, budget):
        a, t = alone_and_together(fn, everyone)
        alone.append(a)
        together.append(t)
        spent += a + t
        r += 1
    return statistics.median(alone), statistics.median(together), r


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--budget", type=float, default=8.0,
                        help="seconds of wall time a workload's rounds may take before the "
                        "round count stops growing past --rounds")
    parser.add_argument("--quick", action="store_true", help="smaller workloads, 3 rounds")
    args = parser.parse_args()
    rounds = 3 if args.quick else args.rounds
    budget = 0.0 if args.quick else args.budget
    everyone = vexa_stats.get_num_threads()
    scale = 5 if args.quick else 1

    instance = bench.headline_instance()
    seq, table, models = instance.seq, instance.table, instance.models
    gt = models.tolist()
    samples = 10000 // scale
    n = len(seq)
    workloads = [
        (f"correlation headline (n={n}, 10 models, {samples} pivot samples)",
         lambda: vexa_stats.correlation(seq, gt, table, sample_size=samples,
                                        lattice="tetrahedral")),
        # Building the Python lists needs the interpreter: it stays on the calling thread. The
        # collector's pass over the young lists, which the module leaves to the next
        # allocations, is timed with the call.
        (f"sample_solutions dimerize (n=100, {20000 // scale} samples, cubic)",
         lambda: (vexa_stats.sample_solutions(100, 20000 // scale, method="dimerize",
                                              lattice="cubic"), gc.collect(0))),
        (f"correlation dimerize (n={n}, 10 models, {2 * samples} samples)",
         lambda: vexa_stats.correlation(seq, gt, table, sample_size=2 * samples,
                                        method="dimerize", lattice="tetrahedral")),
    ]

    # Exhaustive work: the enumeration scored by stats, the two minimisations.
    enum_n = 9 if args.quick else 10
    enum_seq = seq[:enum_n]
    enum_gt = [m[:enum_n] for m in gt[:2]]
    mj = mj_table()
    mj_n = 11 if args.quick else 13
    mj_seq = "MKVLAAGIVGLPNVGKS"[:mj_n]
    fit_n = 20 if args.quick else 38
    fit_name, fit_trace = ubiquitin_window(fit_n)
    workloads += [
        (f"stats enumerate (cubic, {enum_n} residues, 2 models)",
         lambda: vexa_stats.stats(enum_seq, enum_gt, table, method="enumerate", lattice="cubic")),
        (f"minimize_cost MJ 1996 (cubic, {mj_n} residues)",
         lambda: vexa_stats.minimize_cost(mj_seq, mj, lattice="cubic")),
        (f"minimize_rmsd {fit_name} (fcc, {fit_n} residues)",
         lambda: vexa_stats.minimize_rmsd([fit_trace], lattice="fcc")),
    ]

    print(f"threads: 1 against {everyone} (the affinity mask of this process); at least {rounds} "
          f"rounds, more up to {budget:g} s per workload; medians; CPU time counts every thread "
          "of the process")
    print(f"{'workload':<66} {'1 wall':>9} {'N wall':>9} {'wall x':>7} {'1 CPU':>9} "
          f"{'N CPU':>9} {'N caller':>9} {'caller x':>8} {'rounds':>7}")
    for name, fn in workloads:
        # The exhaustive searches take seconds: no warm-up run.
        if not name.startswith("minimize"):
            fn()  # warm: first-touch allocations, page faults
        times, ran = one_vs_all(fn, rounds, everyone, budget)
        (w1, c1, _), (wn, cn, tn) = times[1], times[everyone]
        print(f"{name:<66} {w1:>8.3f}s {wn:>8.3f}s {w1 / wn:>6.2f}x {c1:>8.3f}s {cn:>8.3f}s "
              f"{tn:>8.3f}s {c1 / tn:>7.2f}x {ran:>7}")
        print(f"RESULT\t{name}, {everyone} threads\twall\t{wn}\t1 thread\t{w1}")
        print(f"RESULT\t{name}, {everyone} threads\tCPU\t{cn}\t1 thread\t{c1}")
        if name.startswith("minimize_cost") and everyone > 1:
            alone, together, ran = machine_ceiling(fn, rounds, everyone, budget)
            print(f"{'  ceiling: ' + str(everyone) + ' processes at once, 1 thread each':<66} "
                  f"{alone:>8.3f}s {together:>8.3f}s {everyone * alone / together:>6.2f}x "
                  f"{'':>9} {'':>9} {'':>9} {'':>8} {ran:>7}")

    # The headline against the batched numpy/scipy analysis (one BLAS thread under bench/run),
    # wall and CPU time on both sides, interleaved round by round.
    vexa_stats.set_num_threads(1)
    structures = np.ascontiguousarray(np.asarray(
        vexa_stats.sample_solutions(n, samples, lattice="tetrahedral"), dtype=np.float64))
    energies = bench.pair_energies(table, seq, bench.KMIN)
    batched = []
    ours = {1: [], everyone: []}
    spent = 0.0
    r = 0
    while more_rounds(r, spent, rounds, budget):
        batched.append(timed(lambda: bench.numpy_analysis_batched(structures, models,
                                                                  energies)))
        spent += batched[-1][0]
        for threads in ((1, everyone) if r % 2 == 0 else (everyone, 1)):
            vexa_stats.set_num_threads(threads)
            ours[threads].append(timed(lambda: vexa_stats.correlation(
                seq, gt, table, sample_size=samples, lattice="tetrahedral")))
            spent += ours[threads][-1][0]
        r += 1
    print(f"headline against batched numpy/scipy: {r} rounds, medians")
    peer_wall = statistics.median(x[0] for x in batched)
    peer_cpu = statistics.median(x[1] for x in batched)
    for threads in (1, everyone):
        wall = statistics.median(x[0] for x in ours[threads])
        cpu = statistics.median(x[1] for x in ours[threads])
        print(f"headline against batched numpy/scipy, {threads} thread(s): wall {wall:.3f}s vs "
              f"{peer_wall:.3f}s = {peer_wall / wall:.2f}x; CPU {cpu:.3f}s vs {peer_cpu:.3f}s = "
              f"{peer_cpu / cpu:.2f}x")
        print(f"RESULT\theadline against batched numpy/scipy, {threads} thread(s)\twall\t{wall}"
              f"\tnumpy/scipy batched\t{peer_wall}")
    vexa_stats.set_num_threads(everyone)
    return 0


if __name__ == "__main__":
    sys.exit(main())
