"""Python-level concurrency: two Python threads against one, and how soon Ctrl-C stops a call.

1. Throughput of `correlation` with a contact-energy cost, one call after another on one Python
   thread against two Python threads calling at once (the module's own threads set to 1, so the
   only parallelism is the callers'). The two must overlap: the interpreter lock is released
   around the native work. With a Python cost the calls take the lock for every structure and
   are serialised; that ratio is printed too.
2. Interrupt latency: SIGINT sent from a helper thread while a long call runs on the main
   thread; the time from the signal to KeyboardInterrupt arriving in the caller.

Rounds alternate the order of the variants; medians are printed.

    python bench/python_threads_bench.py [--rounds 5] [--quick]
"""

import argparse
import os
import signal
import statistics
import threading
import time

import vexa_stats

SEQ = "AGLKVIEDAGLKVIEDAGLK"  # 20 residues
GT = [[[3.8 * i, 0.0, 0.0] for i in range(len(SEQ))]]
TABLE = {a: {b: -1.0 if a in "LVI" and b in "LVI" else 0.2 for b in set(SEQ)} for a in set(SEQ)}
LUA = ("f", "function f(seq, c) local s = 0 for i = 1, #c do s = s + c[i][1] * i end return s end")


def python_cost(seq, coordinates):
    return sum(x * i for i, (x, _, _) in enumerate(coordinates))


def serial(calls):
    start = time.perf_counter()
    for call in calls:
        call()
    return time.perf_counter() - start


def parallel(calls):
    barrier = threading.Barrier(len(calls) + 1)

    def run(call):
        barrier.wait()
        call()

    threads = [threading.Thread(target=run, args=(call,)) for call in calls]
    for thread in threads:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - start


def throughput_ratio(make_call, rounds):
    """Median wall seconds of two calls in a row and of two calls on two threads."""
    one, two = [], []
    for r in range(rounds):
        calls = [make_call(), make_call()]
        order = [(serial, one), (parallel, two)]
        for run, samples in order if r % 2 == 0 else order[::-1]:
            samples.append(run(calls))
    return statistics.median(one), statistics.median(two)


def interrupt_latency(call, delay, rounds):
    """Median seconds from SIGINT to the KeyboardInterrupt in the caller."""
    latencies = []
    for _ in range(rounds):
        sent = []

        def fire():
            time.sleep(delay)
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)

        helper = threading.Thread(target=fire)
        helper.start()
        try:
            call()
            raise SystemExit("the call ended before the signal: make it longer")
        except KeyboardInterrupt:
            latencies.append(time.perf_counter() - sent[0])
        helper.join()
    return statistics.median(latencies), max(latencies)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="small sizes, 3 rounds")
    args = parser.parse_args()
    rounds = 3 if args.quick else args.rounds
    size = 20000 if args.quick else 100000
    vexa_stats.set_num_threads(1)

    print(f"two Python threads against one ({rounds} rounds, medians, module threads = 1)")
    for name, cost, n in [("contact", TABLE, size), ("lua", LUA, size // 4),
                          ("python", python_cost, size // 20)]:
        one, two = throughput_ratio(
            lambda: lambda: vexa_stats.correlation(SEQ, GT, cost, sample_size=n), rounds)
        print(f"RESULT\tthreads-{name}\t{n}\t2 calls serial {one:.3f} s\t"
              f"2 calls on 2 threads {two:.3f} s\tthroughput ratio {one / two:.2f}x")

    print(f"interrupt latency (SIGINT to KeyboardInterrupt, {rounds} rounds, median and max)")
    long_calls = [
        ("minimize_cost-lua-14-cubic",
         lambda: vexa_stats.minimize_cost("AGAGAGAGAGAGAG", LUA, lattice="cubic")),
        ("correlation-contact-1e9",
         lambda: vexa_stats.correlation(SEQ, GT, TABLE, sample_size=10**9)),
        ("sample_solutions-dimerize-1e8",
         lambda: vexa_stats.sample_solutions(12, sample_size=10**8, method="dimerize")),
    ]
    for threads in sorted({1, len(os.sched_getaffinity(0))}):
        vexa_stats.set_num_threads(threads)
        for name, call in long_calls:
            median, worst = interrupt_latency(call, 0.5, rounds)
            print(f"RESULT\tinterrupt-{name}\tthreads {threads}\tmedian {median * 1e3:.1f} ms\t"
                  f"max {worst * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
