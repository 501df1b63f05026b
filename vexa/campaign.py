"""Campaigns: structures x costs x lattices x methods x replicates, one `vexa_stats.stats` call
per cell, run on Dask, gathered into a pandas DataFrame with one row per cell."""

from __future__ import annotations

import contextlib
import importlib.util
import logging
import os
import sys
import time
from collections.abc import Callable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any, TextIO, Union

import numpy as np
import pandas as pd
import vexa_stats
from distributed import Client, LocalCluster, as_completed

from vexa.potentials import Potential, potential
from vexa.structures import Coordinates, PathLike, Structure, read_structure

Table = Mapping[str, Mapping[str, float]]
PythonCost = Callable[[str, list[list[float]]], float]
LuaCost = tuple[str, str]
# An accession ("MIYS960101", "HP"), a Potential, a table E[a][b], a Lua (function name, code)
# pair, or a Python callable (sequence, [[x, y, z], ...]) -> cost.
CostLike = Union[str, Potential, Table, LuaCost, PythonCost]
ModuleCost = Union[Table, LuaCost, PythonCost]

LATTICES = ("tetrahedral", "fcc", "bcc", "cubic")
STATS_COLUMNS = ("correlation", "cost_min", "cost_mean", "cost_max", "rmsd_min", "rmsd_mean",
                 "rmsd_max", "rmsd_of_cheapest", "rmsd_of_dearest")
COLUMNS = ("protein", "chain", "residues", "models", "cost", "lattice", "method", "sample_size",
           "replicate", *STATS_COLUMNS, "seconds", "error")


@dataclass(frozen=True, eq=False)
class Cell:
    """One `vexa_stats.stats` call of a campaign: everything a worker needs, nothing more."""

    protein: str
    chain: str
    sequence: str
    models: Coordinates
    cost_name: str
    cost: ModuleCost
    lattice: str
    method: str
    sample_size: int
    replicate: int
    kmin: int = 3
    dmax: float = 7.8
    arc_length: float = 3.8
    thermalization_factor: int = 100
    autocorrelation_factor: int = 10
    threads: int = 1  # vexa_stats threads: one per task, since Dask runs a task per core

    def row(self) -> dict[str, Any]:
        """The row's labels; the statistics, time and error are filled in by `run_cell`."""
        return {"protein": self.protein, "chain": self.chain, "residues": len(self.sequence),
                "models": len(self.models), "cost": self.cost_name, "lattice": self.lattice,
                "method": self.method, "sample_size": self.sample_size,
                "replicate": self.replicate, **{c: float("nan") for c in STATS_COLUMNS},
                "seconds": float("nan"), "error": ""}


def run_cell(cell: Cell) -> dict[str, Any]:
    """Run one cell where it stands. A failure of the module or of the cost is the row's
    `error`, so nothing a task raises can stop the campaign."""
    row = cell.row()
    threads = vexa_stats.get_num_threads()
    start = time.perf_counter()
    try:
        vexa_stats.set_num_threads(cell.threads)
        correlation, cost, rmsd, extremes = vexa_stats.stats(
            cell.sequence, cell.models, cell.cost, sample_size=cell.sample_size,
            method=cell.method, thermalization_factor=cell.thermalization_factor,
            autocorrelation_factor=cell.autocorrelation_factor, lattice=cell.lattice,
            arc_length=cell.arc_length, kmin=cell.kmin, dmax=cell.dmax)
        row.update(zip(STATS_COLUMNS, (correlation, *cost, *rmsd, *extremes)))
    except vexa_stats.PanicException as error:
        row["error"] = str(error)
    except Exception as error:  # noqa: BLE001  (argument errors the module raises as such)
        row["error"] = f"{type(error).__name__}: {error}"
    finally:
        vexa_stats.set_num_threads(threads)
    row["seconds"] = time.perf_counter() - start
    return row


def module_cost(name: str, given: CostLike, residues: str) -> ModuleCost:
    if isinstance(given, str):
        return potential(given).table(residues)
    if isinstance(given, Potential):
        return given.table(residues)
    if isinstance(given, tuple):
        if len(given) != 2 or not all(isinstance(part, str) for part in given):
            raise ValueError(f"cost {name!r}: a Lua cost is a (function name, code) pair")
        return given
    if isinstance(given, Mapping) or callable(given):
        return given
    raise ValueError(f"cost {name!r}: expected an accession, a table, a Lua (name, code) pair "
                     f"or a callable, not {type(given).__name__}")


def campaign_cells(structures: Sequence[PathLike | Structure], costs: Mapping[str, CostLike],
                   *, lattices: Sequence[str] = LATTICES, methods: Sequence[str] = ("pivot",),
                   sample_size: int = 10000, replicates: int = 1, chain: str | None = None,
                   kmin: int = 3, dmax: float = 7.8, arc_length: float = 3.8,
                   thermalization_factor: int = 100,
                   autocorrelation_factor: int = 10) -> list[Cell]:
    """The grid, in row order (structure, cost, lattice, method, replicate). Paths are read,
    accessions looked up and chains checked here, before any work starts: a bad path, chain or
    accession is a `ValueError` that names it. Lattice and method words are the module's to
    judge, cell by cell."""
    if replicates < 1:
        raise ValueError(f"replicates must be at least 1, not {replicates}")
    if not structures:
        raise ValueError("no structure given")
    if not costs:
        raise ValueError("no cost given")
    read = [s if isinstance(s, Structure) else read_structure(s, chain) for s in structures]
    for structure in read:
        structure.require_continuous()
    residues = "".join(sorted({letter for s in read for letter in s.sequence}))
    module_costs = {name: module_cost(name, given, residues) for name, given in costs.items()}
    return [Cell(s.name, s.chain, s.sequence, s.models, name, cost, lattice, method,
                 sample_size, replicate, kmin, dmax, arc_length, thermalization_factor,
                 autocorrelation_factor)
            for s in read for name, cost in module_costs.items() for lattice in lattices
            for method in methods for replicate in range(1, replicates + 1)]


@contextlib.contextmanager
def _connect(client: Client | str | None, workers: int | None) -> Iterator[Client]:
    """The given client as is; a scheduler address connected for this call; by default a
    LocalCluster of one single-threaded worker process per core, closed after the call."""
    if isinstance(client, Client):
        yield client
        return
    if isinstance(client, str):
        with Client(client) as connected:
            yield connected
        return
    n_workers = workers or os.cpu_count() or 1
    with LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True,
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as local:
        yield local


class _Progress:
    """One line on a terminal stream, redrawn as cells finish."""

    def __init__(self, total: int, stream: TextIO | None) -> None:
        self.total, self.done, self.failed = total, 0, 0
        self.stream = stream
        self.start = time.perf_counter()

    def step(self, failed: bool) -> None:
        self.done += 1
        self.failed += failed
        if self.stream is None:
            return
        width = 30
        filled = width * self.done // max(self.total, 1)
        failed_text = f", {self.failed} failed" if self.failed else ""
        self.stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total}"
                          f" cells{failed_text}, {time.perf_counter() - self.start:.0f} s")
        if self.done == self.total:
            self.stream.write("\n")
        self.stream.flush()


def run_cells(cells: Sequence[Cell], *, client: Client | str | None = None,
              workers: int | None = None, progress: bool = True) -> pd.DataFrame:
    """Run cells on Dask, one task per cell, and gather their rows in the cells' order."""
    rows: list[dict[str, Any] | None] = [None] * len(cells)
    bar = _Progress(len(cells), sys.stderr if progress else None)
    with _connect(client, workers) as dask_client:
        futures = dask_client.map(run_cell, cells, pure=False)
        index = {future.key: i for i, future in enumerate(futures)}
        for future in as_completed(futures):
            i = index[future.key]
            if future.status == "finished":
                row: dict[str, Any] = future.result()
            else:
                # The task itself cannot raise; this is Dask giving up on it (a worker died
                # running it too often).
                row = cells[i].row()
                error = future.exception()
                row["error"] = f"{type(error).__name__}: {error}"
            rows[i] = row
            bar.step(bool(row["error"]))
    return pd.DataFrame([r for r in rows if r is not None], columns=list(COLUMNS))


def run_campaign(structures: Sequence[PathLike | Structure], costs: Mapping[str, CostLike], *,
                 lattices: Sequence[str] = LATTICES, methods: Sequence[str] = ("pivot",),
                 sample_size: int = 10000, replicates: int = 1,
                 client: Client | str | None = None, workers: int | None = None,
                 chain: str | None = None, kmin: int = 3, dmax: float = 7.8,
                 arc_length: float = 3.8, thermalization_factor: int = 100,
                 autocorrelation_factor: int = 10, progress: bool = True) -> pd.DataFrame:
    """Judge every cost on every structure, lattice and method, `replicates` times.

    `structures` are PDB/mmCIF paths (chain `chain`, by default the first protein chain) or
    structures already read; `costs` maps a name to an accession, a table, a Lua pair or a
    callable. `client` is a `distributed.Client` or a scheduler address; by default a
    LocalCluster with `workers` processes (default: one per core) runs for this call only.
    Contacts count residue pairs at least `kmin` apart in the chain and at most `dmax` Å apart
    in space; RMSD is in Å. Returns one row per cell, in grid order; a failed cell has NaN
    statistics and its message in `error`."""
    cells = campaign_cells(structures, costs, lattices=lattices, methods=methods,
                           sample_size=sample_size, replicates=replicates, chain=chain,
                           kmin=kmin, dmax=dmax, arc_length=arc_length,
                           thermalization_factor=thermalization_factor,
                           autocorrelation_factor=autocorrelation_factor)
    return run_cells(cells, client=client, workers=workers, progress=progress)


def ranking(results: pd.DataFrame) -> pd.DataFrame:
    """Costs from best to worst by their mean Spearman ρ over the cells that ran."""
    ran = results[results["error"].fillna("") == ""]
    table = ran.groupby("cost")["correlation"].agg(["mean", "std", "min", "max", "count"])
    failed = results[results["error"].fillna("") != ""].groupby("cost").size()
    table["failed"] = failed.reindex(table.index, fill_value=0)
    missing = sorted(set(results["cost"]) - set(table.index))
    for name in missing:  # every cell of this cost failed
        table.loc[name] = [np.nan, np.nan, np.nan, np.nan, 0, int(failed.get(name, 0))]
    return table.sort_values("mean", ascending=False, na_position="last")


def write_results(results: pd.DataFrame, path: PathLike) -> list[Path]:
    """Write the table as CSV at `path`, and as Parquet beside it when pyarrow is present."""
    csv = Path(path)
    csv.parent.mkdir(parents=True, exist_ok=True)
    results.to_csv(csv, index=False)
    written = [csv]
    if importlib.util.find_spec("pyarrow") is None:
        return written
    parquet = csv.with_suffix(".parquet")
    results.to_parquet(parquet, index=False)
    written.append(parquet)
    return written
