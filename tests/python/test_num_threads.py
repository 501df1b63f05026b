"""The thread count of the long calls: its default from the affinity mask, its bounds, and
results that do not depend on it."""

import os
import subprocess
import sys

import numpy as np
import pytest

import vexa_stats


@pytest.fixture
def threads():
    """Sets the thread count for one test and restores the previous one after it."""
    before = vexa_stats.get_num_threads()
    yield vexa_stats.set_num_threads
    vexa_stats.set_num_threads(before)


def test_default_is_the_affinity_mask():
    # A child pinned to chosen CPUs before the import; the default follows the mask, not the
    # machine's CPU count.
    cpus = sorted(os.sched_getaffinity(0))
    for chosen in ({cpus[0]}, set(cpus)):
        code = (f"import os; os.sched_setaffinity(0, {chosen!r}); import vexa_stats; "
                "print(vexa_stats.get_num_threads())")
        out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                             text=True).stdout
        assert int(out) == len(chosen)


@pytest.mark.parametrize("n", [1, 2, 7, 1024, True], ids=["1", "2", "7", "max", "bool"])
def test_set_then_get(threads, n):
    threads(n)
    assert vexa_stats.get_num_threads() == int(n)


@pytest.mark.parametrize(
    "n, error, message",
    [
        (0, ValueError, "set_num_threads(): n must be at least 1"),
        (-3, ValueError, "set_num_threads(): n must be at least 1"),
        (-(2**70), ValueError, "set_num_threads(): n must be at least 1"),
        (1025, ValueError, "set_num_threads(): n must be at most 1024"),
        (2**70, ValueError, "set_num_threads(): n must be at most 1024"),
        (2.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("2", TypeError, "'str' object cannot be interpreted as an integer"),
        (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
    ],
    ids=["zero", "negative", "huge negative", "above max", "huge", "float", "str", "None"],
)
def test_bad_counts_leave_the_setting_alone(threads, n, error, message):
    threads(3)
    with pytest.raises(error) as info:
        vexa_stats.set_num_threads(n)
    assert str(info.value) == message
    assert vexa_stats.get_num_threads() == 3


def test_settings_are_attributes_outside_all():
    for name in ("set_num_threads", "get_num_threads"):
        assert name not in vexa_stats.__all__
        assert getattr(vexa_stats, name).__module__ == "vexa_stats"
    assert vexa_stats.set_num_threads.__text_signature__ == "(n, /)"
    assert vexa_stats.get_num_threads.__text_signature__ == "()"


COUNTS = [1, 2, 7]
LETTERS = "ACDE"
# Energies with ties (every pair of equal letters the same), a negative zero and a NaN: the
# costs tie, and NaN costs must rank in the same places whatever the thread count.
TABLE = {a: {b: -1.0 if a == b else (-0.0 if {a, b} == {"A", "C"} else 0.5)
             for b in LETTERS} for a in LETTERS}
NAN_TABLE = {a: dict(row, E=float("nan")) for a, row in TABLE.items()}
# Lengths whose enumeration is long enough to be scored on several threads.
ENUMERATIONS = [("tetrahedral", 10), ("cubic", 7), ("bcc", 6), ("fcc", 5)]


def helix(n):
    """An ideal alpha-helix C-alpha trace: radius 2.3 Å, 100° and 1.5 Å per residue."""
    import math
    return [[2.3 * math.cos(math.radians(100 * i)), 2.3 * math.sin(math.radians(100 * i)),
             1.5 * i] for i in range(n)]


def run_each(threads, function):
    """function() with each thread count; repr keeps -0.0 and NaN apart from 0.0."""
    results = []
    for n in COUNTS:
        threads(n)
        results.append(repr(function()))
    return results


@pytest.mark.parametrize("table", [TABLE, NAN_TABLE], ids=["ties", "nan"])
@pytest.mark.parametrize("lattice, n", ENUMERATIONS, ids=[name for name, _ in ENUMERATIONS])
def test_enumerated_statistics_do_not_depend_on_threads(threads, lattice, n, table):
    seq = (LETTERS * 3)[:n]
    gt = [helix(n), helix(n)[::-1]]
    for function in (vexa_stats.stats, vexa_stats.correlation):
        results = run_each(threads, lambda: function(seq, gt, table, method="enumerate",
                                                     lattice=lattice))
        assert results[1:] == results[:1] * 2


@pytest.mark.parametrize("lattice, n", ENUMERATIONS, ids=[name for name, _ in ENUMERATIONS])
def test_enumerated_walks_do_not_depend_on_threads(threads, lattice, n):
    results = run_each(threads, lambda: vexa_stats.sample_solutions(n, 0, method="enumerate",
                                                                    lattice=lattice))
    assert results[1:] == results[:1] * 2


@pytest.mark.parametrize("cost_kind", ["python", "lua"])
def test_cost_failing_at_a_given_structure(threads, cost_kind):
    # Fails at its 2500th call: the message names that structure's first coordinate, the same
    # one on any thread count.
    if cost_kind == "python":
        calls = []

        def cost(seq, coordinates):
            calls.append(None)
            if len(calls) == 2500:
                raise ValueError(f"structure ends at {coordinates[-1]}")
            return 0.0
    else:
        cost = ("f", "calls = 0\nfunction f(seq, c)\n calls = calls + 1\n"
                " if calls == 2500 then error('structure ends at ' .. c[#c][1]) end\n"
                " return 0 end")
    messages = []
    for n in COUNTS:
        threads(n)
        if cost_kind == "python":
            calls.clear()
        with pytest.raises(vexa_stats.PanicException) as info:
            vexa_stats.stats("ACDEACD", [helix(7)], cost, method="enumerate", lattice="cubic")
        messages.append(str(info.value))
    assert "structure ends at" in messages[0]
    assert messages[1:] == messages[:1] * 2


@pytest.mark.parametrize("method", ["pivot", "dimerize", "enumerate"])
def test_rmsd_fails_before_the_cost(threads, method):
    # A ground truth of the wrong length stops at the first structure, before any cost.
    for n in COUNTS:
        threads(n)
        with pytest.raises(vexa_stats.PanicException) as info:
            vexa_stats.correlation("ACDEACD", [helix(6)], TABLE, method=method,
                                   sample_size=5000, lattice="cubic")
        assert str(info.value) == "assertion `left == right` failed\n  left: 7\n right: 6"


def test_threaded_dimerize_samples_are_walks(threads):
    threads(7)
    walks = np.asarray(vexa_stats.sample_solutions(60, 2000, method="dimerize", lattice="fcc",
                                                   arc_length=1.0))
    assert walks.shape == (2000, 60, 3)
    steps = np.linalg.norm(np.diff(walks, axis=1), axis=2)
    np.testing.assert_allclose(steps, 1.0, rtol=1e-12)
    for walk in walks:
        assert len({tuple(p) for p in walk.round(9)}) == 60
    assert len({walk.tobytes() for walk in walks}) > 1990  # independent draws rarely repeat


def test_rmsd_with_many_models_does_not_depend_on_threads(threads, kabsch):
    # An ensemble of 800 models of 100 residues, one of them the structure moved rigidly: the
    # least RMSD is that model's, the same double on every thread count.
    generator = np.random.default_rng(5)
    structure = generator.normal(scale=5.0, size=(100, 3))
    models = generator.normal(scale=5.0, size=(800, 100, 3))
    models[777] = structure[:, [1, 0, 2]] * [1, 1, -1] + 3.0  # a rotation and a shift
    models[100] = models[101] = structure[::-1]
    results = run_each(threads, lambda: vexa_stats.rmsd(structure, models))
    assert results[1:] == results[:1] * 2
    assert float(results[0]) < 1e-9
    nan_models = models.copy()
    nan_models[::3, 5, 0] = np.nan
    results = run_each(threads, lambda: vexa_stats.rmsd(structure, nan_models))
    assert results[1:] == results[:1] * 2
    expected = min(kabsch(structure, m) for i, m in enumerate(nan_models) if i % 3 != 0)
    assert float(results[0]) == pytest.approx(expected, abs=1e-9)


# Lengths whose minimisation is split over threads.
MINIMISATIONS = [("tetrahedral", 12), ("cubic", 8), ("bcc", 7), ("fcc", 6)]


@pytest.mark.parametrize("lattice, n", MINIMISATIONS, ids=[name for name, _ in MINIMISATIONS])
def test_minimisation_does_not_depend_on_threads(threads, lattice, n):
    seq = "HPPHHPHPPHHPHH"[:n]
    tied = {a: {b: -1.0 if a == b == "H" else 0.0 for b in "HP"} for a in "HP"}
    signed_zero = {a: {b: -0.0 if a == b else 0.0 for b in "HP"} for a in "HP"}
    nan = {a: {b: -1.0 if a == b else float("nan") for b in "HP"} for a in "HP"}
    for table in (tied, signed_zero, nan):
        results = run_each(threads, lambda: vexa_stats.minimize_cost(seq, table, lattice=lattice))
        assert results[1:] == results[:1] * 2
    gt = [helix(n), helix(n)]
    results = run_each(threads, lambda: vexa_stats.minimize_rmsd(gt, lattice=lattice))
    assert results[1:] == results[:1] * 2
