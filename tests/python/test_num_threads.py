"""The thread count of the long calls: its default from the affinity mask, its bounds, and
results that do not depend on it."""

import os
import subprocess
import sys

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
