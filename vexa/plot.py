"""Pictures of a campaign: Spearman's rho per potential, and one cell's cost against RMSD."""

from __future__ import annotations

from collections.abc import Mapping

import matplotlib

matplotlib.use("Agg")  # files only: no display needed

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import vexa_stats  # noqa: E402

from vexa.campaign import CostLike, PythonCost, module_cost  # noqa: E402
from vexa.structures import Coordinates, PathLike, Structure  # noqa: E402

MARKERS = {"tetrahedral": "^", "fcc": "o", "bcc": "s", "cubic": "D"}


def plot_ranking(results: pd.DataFrame, path: PathLike) -> None:
    """Spearman's rho of every potential, best first: one point per protein and lattice (the
    mean over replicates, the bar spanning their lowest to highest), so the spread across
    proteins and lattices is visible beside the replicate noise."""
    ran = results[results["error"].fillna("") == ""]
    if ran.empty:
        raise ValueError("no cell of the campaign ran: nothing to plot")
    order = list(ran.groupby("cost")["correlation"].mean().sort_values(ascending=False).index)
    proteins = list(dict.fromkeys(ran["protein"]))
    colours = {p: plt.get_cmap("tab10")(i % 10) for i, p in enumerate(proteins)}
    groups = ran.groupby(["cost", "protein", "lattice"], sort=False)["correlation"]
    summary = groups.agg(["mean", "min", "max"]).reset_index()
    lattices = list(dict.fromkeys(summary["lattice"]))
    slots = [(p, lat) for p in proteins for lat in lattices]
    figure, axis = plt.subplots(figsize=(max(6.0, 1.4 * len(order) + 2), 5.5),
                                constrained_layout=True)
    for cost, protein, lattice, mean, low, high in zip(
            summary["cost"].astype(str), summary["protein"].astype(str),
            summary["lattice"].astype(str), summary["mean"].astype(float),
            summary["min"].astype(float), summary["max"].astype(float)):
        slot = slots.index((protein, lattice))
        x = order.index(cost) + 0.7 * (slot + 0.5) / len(slots) - 0.35
        axis.errorbar(x, mean, yerr=[[mean - low], [high - mean]],
                      fmt=MARKERS.get(lattice, "x"), color=colours[protein], markersize=5,
                      capsize=2, linewidth=1)
    means = ran.groupby("cost")["correlation"].mean()
    axis.scatter(range(len(order)), [means[c] for c in order], marker="_", s=900,
                 color="black", zorder=3, label="mean")
    for protein, colour in colours.items():
        axis.scatter([], [], color=colour, label=protein)
    for lattice in lattices:
        axis.scatter([], [], color="grey", marker=MARKERS.get(lattice, "x"), label=lattice)
    axis.axhline(0.0, color="grey", linewidth=0.8)
    axis.set_xticks(range(len(order)), order, rotation=30, ha="right")
    axis.set_ylabel("Spearman ρ between cost and RMSD")
    axis.set_title("Which potential ranks lattice decoys best (higher is better)")
    axis.legend(fontsize=8, ncol=2, loc="best")
    axis.grid(axis="y", alpha=0.3)
    figure.savefig(str(path), dpi=110)
    plt.close(figure)


def _contact_energy(table: Mapping[str, Mapping[str, float]], sequence: str, kmin: int,
                    dmax: float) -> PythonCost:
    i, j = np.triu_indices(len(sequence), k=kmin)
    pair = np.array([table[sequence[a]][sequence[b]] for a, b in zip(i, j)], dtype=np.float64)

    def energy(seq: str, coords: list[list[float]]) -> float:
        points = np.asarray(coords, dtype=np.float64)
        distance = np.linalg.norm(points[i] - points[j], axis=1)
        return float(pair[distance <= dmax].sum())

    return energy


def plot_cell(structure: Structure, cost: CostLike, path: PathLike, *,
              lattice: str = "tetrahedral", sample_size: int = 2000, kmin: int = 3,
              dmax: float = 7.8, name: str = "cost") -> float:
    """Cost against RMSD (Å) of `sample_size` pivot-sampled walks on one lattice, the walk of
    least cost starred; returns Spearman's rho of those walks. Tables and Python callables only:
    a Lua cost cannot be evaluated walk by walk from Python."""
    resolved = module_cost(name, cost, structure.sequence)
    if isinstance(resolved, tuple):
        raise ValueError(f"cost {name!r}: the scatter needs a resolved or a Python cost, not Lua")
    score = (_contact_energy(resolved, structure.sequence, kmin, dmax)
             if isinstance(resolved, Mapping) else resolved)
    walks = vexa_stats.sample_solutions(len(structure.sequence), sample_size=sample_size,
                                        lattice=lattice)
    models: Coordinates = structure.models
    rmsds = np.array([vexa_stats.rmsd(w, models) for w in walks])
    costs = np.array([score(structure.sequence, w) for w in walks])
    rho = float(pd.Series(costs).corr(pd.Series(rmsds), method="spearman"))
    figure, axis = plt.subplots(figsize=(7, 5.5), constrained_layout=True)
    axis.scatter(rmsds, costs, s=4, alpha=0.35, linewidths=0)
    best = int(np.argmin(costs))
    axis.scatter([rmsds[best]], [costs[best]], s=120, marker="*", color="tab:red", zorder=3,
                 label=f"least {name}: RMSD {rmsds[best]:.1f} Å")
    axis.set_xlabel("RMSD to the closest model (Å)")
    axis.set_ylabel(name)
    axis.set_title(f"{structure.name} chain {structure.chain}, {lattice}: Spearman ρ = "
                   f"{rho:.3f}")
    axis.legend(loc="upper left", fontsize=9)
    axis.grid(alpha=0.3)
    figure.savefig(str(path), dpi=110)
    plt.close(figure)
    return rho
