"""vexa.campaign on a real LocalCluster (2 worker processes, started and closed here): failed
cells, a killed worker, serial against Dask, the CLI end to end, the table and the plot."""

from __future__ import annotations

import importlib.util
import math
import os
import signal
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path

import pytest

pytest.importorskip("distributed", reason="vexa requirements not installed")
pytest.importorskip("gemmi", reason="vexa requirements not installed")

import cloudpickle  # noqa: E402
import dask  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402
from scipy import stats as scipy_stats  # noqa: E402

import vexa  # noqa: E402
from vexa.campaign import COLUMNS, STATS_COLUMNS, campaign_cells, run_cell, run_cells  # noqa: E402
from vexa.structures import Structure, read_structure  # noqa: E402

# Costs defined here travel to the workers by value: the workers cannot import this file.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

TWO_EQQ = Path("/usr/share/doc/python-mdtraj-doc/examples/data/2EQQ.pdb")  # 28 residues
needs_2eqq = pytest.mark.skipif(not TWO_EQQ.exists(),
                                reason="2EQQ comes with the Debian package python-mdtraj-doc")
VEXA = Path(sys.executable).with_name("vexa")


@pytest.fixture(scope="module")
def client() -> Iterator[Client]:
    # One rerun allowed after a worker dies: a cell that kills every worker it meets fails
    # after two deaths instead of four, and a cell killed once still completes.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}), \
            LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                         dashboard_address=None) as cluster, Client(cluster) as connected:
        yield connected


def helix(n: int) -> Structure:
    """A synthetic chain on a 3.8 Å-step helix, two models: enough for every cell kind."""
    t = np.arange(n) * 1.7
    model = np.stack([2.3 * np.cos(t), 2.3 * np.sin(t), 1.5 * np.arange(n)], axis=1)
    scale = 3.8 / np.linalg.norm(model[1] - model[0])
    models = np.stack([model * scale, model * scale + 0.3])
    return Structure("helix", "synthetic", "A", "MKLVAGE"[:n] if n <= 7 else "A" * n, models,
                     tuple(str(i + 1) for i in range(n)))


def radius_of_gyration(seq: str, coords: list[list[float]]) -> float:
    points = np.asarray(coords)
    return float(np.sqrt(((points - points.mean(axis=0)) ** 2).sum(axis=1).mean()))


def failing_cost(seq: str, coords: list[list[float]]) -> float:
    raise ArithmeticError("no energy today")


class KillOnce:
    """Kills the worker process running it the first time any worker calls it."""

    def __init__(self, marker: Path) -> None:
        self.marker = str(marker)

    def __call__(self, seq: str, coords: list[list[float]]) -> float:
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return radius_of_gyration(seq, coords)
        os.kill(os.getpid(), signal.SIGKILL)
        raise AssertionError("unreachable")


def kill_always(seq: str, coords: list[list[float]]) -> float:
    os.kill(os.getpid(), signal.SIGKILL)
    raise AssertionError("unreachable")


LUA_CONTACTS = ("contacts", """
function contacts(seq, coords)
  local n = 0
  for i = 1, #coords - 3 do
    for j = i + 3, #coords do
      local a, b = coords[i], coords[j]
      local dx, dy, dz = a[1] - b[1], a[2] - b[2], a[3] - b[3]
      if dx * dx + dy * dy + dz * dz < 30.0 then n = n - 1 end
    end
  end
  return n
end
""")


def worker_pids(client: Client) -> set[int]:
    return set(client.run(os.getpid).values())


def test_a_bad_cell_is_an_error_row_and_the_others_are_intact(client: Client) -> None:
    costs = {"MJ": "MIYS960101", "failing": failing_cost}
    results = vexa.run_campaign([helix(10)], costs, lattices=("cubic", "FCC"),
                                methods=("pivot", "pivots"), sample_size=50, client=client,
                                progress=False)
    assert list(results.columns) == list(COLUMNS)
    assert len(results) == 2 * 2 * 2
    errors = dict(zip(zip(results["cost"], results["lattice"], results["method"]),
                      results["error"]))
    assert errors[("MJ", "cubic", "pivot")] == ""
    assert errors[("MJ", "FCC", "pivot")] == 'Lattice "FCC" is not recognized !'
    assert errors[("MJ", "cubic", "pivots")] == 'Method "pivots" is not recognized !'
    assert "no energy today" in errors[("failing", "cubic", "pivot")]
    good = results[results["error"] == ""]
    assert len(good) == 1
    assert good[list(STATS_COLUMNS)].notna().all(axis=None)
    assert -1.0 <= good["correlation"].iloc[0] <= 1.0
    assert results[results["error"] != ""][list(STATS_COLUMNS)].isna().all(axis=None)


def test_a_killed_worker_is_replaced_and_the_campaign_completes(client: Client,
                                                                 tmp_path: Path) -> None:
    before = worker_pids(client)
    marker = tmp_path / "killed"
    results = vexa.run_campaign([helix(12)], {"kill once": KillOnce(marker), "MJ": "MIYS960101"},
                                lattices=("cubic", "bcc"), replicates=2, sample_size=100,
                                client=client, progress=False)
    assert marker.exists()  # some worker did die
    assert len(results) == 8
    assert (results["error"] == "").all(), results["error"].tolist()
    assert results["correlation"].between(-1.0, 1.0).all()
    client.wait_for_workers(2)
    assert worker_pids(client) != before


def test_a_cell_that_kills_every_worker_becomes_an_error_row(client: Client) -> None:
    results = vexa.run_campaign([helix(8)], {"killer": kill_always, "HP": "HP"},
                                lattices=("cubic",), sample_size=20, client=client,
                                progress=False)
    assert results["cost"].tolist() == ["killer", "HP"]
    assert "KilledWorker" in results["error"].iloc[0]
    assert results["error"].iloc[1] == ""
    client.wait_for_workers(2)


def test_serial_and_dask_agree_exactly_when_enumerating(client: Client) -> None:
    costs = {"MJ": "MIYS960101", "HP": "HP", "Lua": LUA_CONTACTS, "Rg": radius_of_gyration}
    cells = campaign_cells([helix(6)], costs, lattices=("tetrahedral", "bcc", "cubic"),
                           methods=("enumerate",))
    serial = pd.DataFrame([run_cell(c) for c in cells], columns=list(COLUMNS))
    on_dask = run_cells(cells, client=client, progress=False)
    assert (serial["error"] == "").all()
    compare = [c for c in COLUMNS if c != "seconds"]
    pd.testing.assert_frame_equal(serial[compare], on_dask[compare], check_exact=True)


@needs_2eqq
def test_serial_and_dask_agree_in_distribution_when_sampling(client: Client) -> None:
    replicates = 12
    cells = campaign_cells([TWO_EQQ], {"MJ": "MIYS960101"}, lattices=("cubic",),
                           sample_size=300, replicates=replicates)
    serial = np.array([run_cell(c)["correlation"] for c in cells])
    on_dask = run_cells(cells, client=client, progress=False)["correlation"].to_numpy()
    # Independent chains: no two replicates alike, on one process or across workers.
    assert len(set(serial)) == replicates and len(set(on_dask)) == replicates
    assert scipy_stats.ks_2samp(serial, on_dask).pvalue > 1e-3


def threads_in_use(seq: str, coords: list[list[float]]) -> float:
    import vexa_stats
    return float(vexa_stats.get_num_threads())


def test_a_task_runs_vexa_stats_on_one_thread_and_restores_the_count(client: Client) -> None:
    import vexa_stats
    cells = campaign_cells([helix(5)], {"threads": threads_in_use}, lattices=("cubic",),
                           methods=("enumerate",))
    before = vexa_stats.get_num_threads()
    vexa_stats.set_num_threads(3)
    try:
        serial = run_cell(cells[0])
        assert vexa_stats.get_num_threads() == 3
    finally:
        vexa_stats.set_num_threads(before)
    on_dask = run_cells(cells, client=client, progress=False).iloc[0]
    for row in (serial, on_dask):
        assert (row["cost_min"], row["cost_max"]) == (1.0, 1.0)


def test_bad_inputs_are_refused_before_any_dask_work(tmp_path: Path) -> None:
    nowhere = "tcp://127.0.0.1:9"  # connecting here would fail with a different error
    cases = [
        (([tmp_path / "absent.pdb"], {"HP": "HP"}), {}, r"absent\.pdb: no such file"),
        (([helix(5)], {"MJ": "MIYS96"}), {}, r"unknown potential 'MIYS96'"),
        (([helix(5)], {"lua": ("f",)}), {}, r"cost 'lua': a Lua cost is a \(function name"),
        (([helix(5)], {"n": 42}), {}, r"cost 'n': expected an accession"),
        (([helix(5)], {"HP": "HP"}), {"replicates": 0}, "replicates must be at least 1"),
        (([], {"HP": "HP"}), {}, "no structure given"),
    ]
    for (structures, costs), options, message in cases:
        with pytest.raises(ValueError, match=message):
            vexa.run_campaign(structures, costs, client=nowhere, **options)  # type: ignore


def test_chain_break_is_refused_before_any_dask_work() -> None:
    broken = helix(6)
    models = broken.models.copy()
    models[:, 3:] += 20.0
    gap = Structure("gap", "gap.pdb", "A", broken.sequence, models, broken.residue_ids,
                    vexa.structures.chain_breaks(models, broken.residue_ids))
    with pytest.raises(ValueError, match=r"gap\.pdb: chain A is broken: residues 3 and 4"):
        vexa.run_campaign([gap], {"HP": "HP"}, client="tcp://127.0.0.1:9")


def test_results_write_as_csv_and_parquet(tmp_path: Path) -> None:
    cells = campaign_cells([helix(5)], {"HP": "HP"}, lattices=("cubic", "FCC"),
                           methods=("enumerate",))
    results = pd.DataFrame([run_cell(c) for c in cells], columns=list(COLUMNS))
    written = vexa.write_results(results, tmp_path / "out" / "rows.csv")
    back = pd.read_csv(written[0], keep_default_na=False, na_values=[""])
    assert back["error"].fillna("").tolist() == results["error"].tolist()
    np.testing.assert_array_equal(back["correlation"], results["correlation"])
    if importlib.util.find_spec("pyarrow") is None:
        assert written == [tmp_path / "out" / "rows.csv"]
    else:
        assert written[1] == tmp_path / "out" / "rows.parquet"
        pd.testing.assert_frame_equal(pd.read_parquet(written[1]), results)


def test_ranking_orders_costs_by_mean_rho_and_counts_failures() -> None:
    rows = [("a", 0.2, ""), ("a", 0.4, ""), ("b", 0.5, ""), ("b", math.nan, "boom"),
            ("c", math.nan, "boom")]
    results = pd.DataFrame({"cost": [r[0] for r in rows], "correlation": [r[1] for r in rows],
                            "error": [r[2] for r in rows]})
    table = vexa.ranking(results)
    assert table.index.tolist() == ["b", "a", "c"]
    assert table.loc["a", "mean"] == pytest.approx(0.3)
    assert table["count"].tolist() == [1, 2, 0]
    assert table["failed"].tolist() == [1, 0, 1]


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@needs_2eqq
def test_cli_campaign_end_to_end(client: Client, tmp_path: Path) -> None:
    out, picture = tmp_path / "rows.csv", tmp_path / "ranking.png"
    scheduler = client.scheduler.address  # type: ignore[union-attr]
    result = subprocess.run(
        [str(VEXA), "campaign", f"GBP={TWO_EQQ}", "--potential", "MIYS960101", "HP",
         "--lattice", "cubic", "fcc", "--sample-size", "200", "--replicates", "2", "--out",
         str(out), "--plot", str(picture), "--scheduler", scheduler],
        capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    rows = pd.read_csv(out, keep_default_na=False)
    assert len(rows) == 2 * 2 * 2
    assert set(rows["protein"]) == {"GBP"} and set(rows["lattice"]) == {"cubic", "fcc"}
    assert (rows["error"] == "").all()
    ranked = [line.split()[0] for line in result.stdout.splitlines()
              if line.split() and line.split()[0] in ("MIYS960101", "HP")]
    means = rows.groupby("cost")["correlation"].mean().sort_values(ascending=False)
    assert ranked == means.index.tolist()
    assert picture.read_bytes()[:8] == PNG_SIGNATURE
    assert "8/8 cells" in result.stderr  # the progress line


@needs_2eqq
def test_cli_refuses_a_potential_lacking_a_residue_before_the_run(client: Client, tmp_path: Path) -> None:
    from vexa.cli import main
    scheduler = client.scheduler.address  # type: ignore[union-attr]
    # ROBB790102 lacks glycine, which 2EQQ has: refused before the run.
    assert main(["campaign", str(TWO_EQQ), "--potential", "ROBB790102", "--scheduler",
                 scheduler, "--out", str(tmp_path / "x.csv"), "--quiet"]) == 1
    assert not (tmp_path / "x.csv").exists()


@needs_2eqq
def test_cost_vs_rmsd_scatter_of_one_cell(tmp_path: Path) -> None:
    from vexa.plot import plot_cell
    structure = read_structure(TWO_EQQ)
    oracle = lambda seq, coords: vexa_rmsd(coords, structure)  # noqa: E731
    rho = plot_cell(structure, oracle, tmp_path / "cell.png", lattice="cubic",
                    sample_size=200, name="RMSD itself")
    assert rho == pytest.approx(1.0)  # a cost equal to the RMSD ranks walks perfectly
    assert (tmp_path / "cell.png").read_bytes()[:8] == PNG_SIGNATURE
    mj = plot_cell(structure, "MIYS960101", tmp_path / "mj.png", lattice="cubic",
                   sample_size=200)
    assert -1.0 <= mj <= 1.0
    with pytest.raises(ValueError, match="not Lua"):
        plot_cell(structure, LUA_CONTACTS, tmp_path / "lua.png")


def vexa_rmsd(coords: list[list[float]], structure: Structure) -> float:
    import vexa_stats
    return vexa_stats.rmsd(coords, structure.models)
