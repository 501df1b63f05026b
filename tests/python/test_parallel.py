"""The module inside process pools: failures cross the process boundary as themselves."""

import concurrent.futures
import multiprocessing

import pytest

import vexa_stats

START_METHODS = [m for m in ("fork", "spawn", "forkserver")
                 if m in multiprocessing.get_all_start_methods()]


def one_walk(method):
    return vexa_stats.sample_solutions(30, sample_size=1, method=method, lattice="cubic")[0]


@pytest.mark.parametrize("method", ["dimerize", "pivot"])
@pytest.mark.parametrize("start", START_METHODS)
def test_pool_workers_draw_distinct_samples(start, method):
    one_walk(method)  # the parent's generator is in use before the pool forks
    context = multiprocessing.get_context(start)
    with context.Pool(4) as pool:
        walks = pool.map(one_walk, [method] * 16, chunksize=1)
    # Cubic walks of 30 points are far too many for two fair draws to coincide.
    assert len({str(walk) for walk in walks}) == 16


def unknown_lattice(word):
    return vexa_stats.sample_solutions(4, lattice=word)


@pytest.mark.parametrize("start", START_METHODS)
def test_panic_exception_crosses_a_process_pool(start):
    context = multiprocessing.get_context(start)
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        future = pool.submit(unknown_lattice, "FCC")
        with pytest.raises(vexa_stats.PanicException) as info:
            future.result(timeout=120)
    assert type(info.value) is vexa_stats.PanicException
    assert info.value.args == ('Lattice "FCC" is not recognized !',)
