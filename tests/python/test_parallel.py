"""The module inside process pools: failures cross the process boundary as themselves."""

import concurrent.futures
import multiprocessing

import pytest

import vexa_stats

START_METHODS = [m for m in ("fork", "spawn", "forkserver")
                 if m in multiprocessing.get_all_start_methods()]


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
