"""Signals during long calls: a Python signal handler's exception stops the call soon, as
itself, with the progress display closed on its final line; nothing is left behind."""

import re
import signal
import time

import pytest

import vexa_stats

LUA = ("f", "function f(seq, c) local s = 0 for i = 1, #c do s = s + c[i][1] * i end return s end")
TABLE = {a: {b: -1.0 for b in "AG"} for a in "AG"}
SEQ = "AG" * 7
GT = [[[3.8 * i, 0.0, 0.0] for i in range(len(SEQ))]]

# Each call would run for minutes or more; the alarm stops it after a fraction of a second.
LONG_CALLS = [
    ("minimize-lua", lambda pbar: vexa_stats.minimize_cost(SEQ, LUA, lattice="cubic", pbar=pbar)),
    ("minimize-table", lambda pbar: vexa_stats.minimize_cost(SEQ * 2, TABLE, lattice="cubic",
                                                             pbar=pbar)),
    # The rod three times over: the faster fit setup proves the rod twice over optimal within
    # about 0.3 s on two threads, no longer than the alarm's delay.
    ("minimize-rmsd", lambda pbar: vexa_stats.minimize_rmsd([p * 3 for p in GT], "cubic",
                                                            pbar=pbar)),
    ("correlation-table-pivot", lambda pbar: vexa_stats.correlation(
        SEQ, GT, TABLE, sample_size=10**9, lattice="cubic", pbar=pbar)),
    ("stats-lua-dimerize", lambda pbar: vexa_stats.stats(
        SEQ, GT, LUA, sample_size=10**9, method="dimerize", pbar=pbar)),
    ("correlation-enumerate", lambda pbar: vexa_stats.correlation(
        SEQ, GT, TABLE, method="enumerate", lattice="fcc", pbar=pbar)),
    ("sample-dimerize", lambda pbar: vexa_stats.sample_solutions(
        12, sample_size=10**8, method="dimerize", pbar=pbar)),
    ("sample-one-long-dimerize", lambda pbar: vexa_stats.sample_solutions(
        20000, sample_size=1, method="dimerize", lattice="cubic", pbar=pbar)),
    ("sample-pivot", lambda pbar: vexa_stats.sample_solutions(40, sample_size=10**8, pbar=pbar)),
]


class Alarm(Exception):
    pass


@pytest.fixture
def alarm():
    """alarm(delay) delivers SIGALRM after delay seconds; its handler raises Alarm."""

    def handler(signum, frame):
        raise Alarm(signum)

    previous = signal.signal(signal.SIGALRM, handler)
    yield lambda delay: signal.setitimer(signal.ITIMER_REAL, delay)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


def interrupted(call, alarm, delay):
    """Runs call with an alarm after delay seconds; returns the seconds it took past the alarm."""
    alarm(delay)
    start = time.perf_counter()
    with pytest.raises(Alarm):
        call()
    return time.perf_counter() - start - delay


FINAL_LINE = re.compile(r"\r?(?:\s*\d+%\|[^\r\n]*\| (\d+)/\d+|(\d+)it) \[[^\r\n]*\](?:\x1b\[K)?\n")


@pytest.mark.parametrize("call", [c[1] for c in LONG_CALLS], ids=[c[0] for c in LONG_CALLS])
def test_signal_handler_exception_stops_the_call(call, alarm, capfd):
    capfd.readouterr()
    # Generous: the calls stop within a fraction of a second (bench/interrupt_bench.py measures
    # it); a call that did not poll would run for minutes.
    assert interrupted(lambda: call(True), alarm, 0.3) < 5.0
    err = capfd.readouterr().err
    # The display was closed: its final line, with the count reached, ends the output.
    last = err[err.rfind("\r") + 1:] if "\r" in err else err
    assert FINAL_LINE.fullmatch("\r" + last) or FINAL_LINE.fullmatch(last), repr(err[-300:])
    assert vexa_stats.rmsd([[0, 0, 0], [1, 0, 0]], [[[0, 0, 0], [1, 0, 0]]]) == 0.0


def test_a_handler_that_returns_lets_the_call_go_on(alarm):
    calls = []
    previous = signal.signal(signal.SIGALRM, lambda signum, frame: calls.append(signum))
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        walks = vexa_stats.sample_solutions(12, sample_size=300000, method="dimerize")
    finally:
        signal.signal(signal.SIGALRM, previous)
    assert len(walks) == 300000
    assert calls == [signal.SIGALRM]
