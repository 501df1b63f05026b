"""Large results as Python objects: a sample of walks becomes many lists and floats, built
with the cyclic collector paused and with one float object per coordinate value."""

import gc

import numpy as np
import pytest

import vexa_stats


@pytest.mark.parametrize("enabled", [True, False], ids=["enabled", "disabled"])
def test_the_collector_is_left_as_it_was(enabled):
    before = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        walks = vexa_stats.sample_solutions(40, 300, method="dimerize", lattice="cubic")
        assert len(walks) == 300
        assert gc.isenabled() is enabled
        with pytest.raises(vexa_stats.PanicException):
            vexa_stats.sample_solutions(4, method="iterate")
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if before else gc.disable()


def test_points_are_lists_of_their_own():
    walks = vexa_stats.sample_solutions(30, 200, method="dimerize", lattice="fcc")
    points = [p for walk in walks for p in walk]
    assert len({id(p) for p in points}) == len(points)
    expected = [[list(p) for p in walk] for walk in walks]
    walks[0][0].append(1.0)
    walks[0][1][0] = "changed"
    assert walks[1] == expected[1] and walks[0][2:] == expected[0][2:]
    assert all(type(x) is float for p in points[2:] for x in p)


# A rod (the pivot chain before any move) has one coordinate value per point: past the first
# table size and past the number of values that get a shared object.
@pytest.mark.parametrize("n", [3000, 70000])
def test_coordinates_are_the_walks_scaled(n):
    walks = vexa_stats.sample_solutions(n, 2, thermalization_factor=0, autocorrelation_factor=1,
                                        lattice="cubic", arc_length=3.8)
    coordinates = np.array(walks)
    assert coordinates.shape == (2, n, 3)
    assert len(np.unique(coordinates)) >= n
    steps = np.rint(coordinates / 3.8)
    np.testing.assert_array_equal(steps * 3.8, coordinates)  # bit for bit
    moves = np.abs(np.diff(steps, axis=1))
    np.testing.assert_array_equal(moves.sum(axis=2), 1.0)
    for walk in steps:
        assert len({tuple(p) for p in walk}) == n
