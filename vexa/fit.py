"""The lattice walk closest to a real fragment (exhaustive search), superposed onto it and
written as a PDB file of C-alpha atoms."""

from __future__ import annotations

from dataclasses import dataclass, field

import gemmi
import numpy as np
import vexa_stats

from vexa.structures import Coordinates, PathLike, Structure


@dataclass(frozen=True, eq=False)
class Fit:
    """`walk`: the closest walk, moved onto model `model` (0-based) of the structure; `rmsd`
    in Å, the least over the models, as `vexa_stats.rmsd` gives it."""

    structure: Structure
    lattice: str
    walk: Coordinates = field(repr=False)
    rmsd: float
    model: int


def superpose(mobile: Coordinates, target: Coordinates) -> tuple[Coordinates, float]:
    """Kabsch (1976) Acta Cryst A32:922, proper rotations only: `mobile` moved onto `target`,
    and the RMSD that leaves."""
    a = mobile - mobile.mean(axis=0)
    b = target - target.mean(axis=0)
    u, _, vt = np.linalg.svd(a.T @ b)
    d = 1.0 if np.linalg.det(u @ vt) >= 0 else -1.0
    rotation = u @ np.diag([1.0, 1.0, d]) @ vt
    moved = a @ rotation + target.mean(axis=0)
    return moved, float(np.sqrt(np.mean(np.sum((moved - target) ** 2, axis=1))))


def closest_walk(structure: Structure, lattice: str = "fcc", arc_length: float = 3.8) -> Fit:
    """Search every walk of the chain on `lattice` for the least RMSD to the models
    (`vexa_stats.minimize_rmsd`): feasible for a dozen residues or so."""
    structure.require_continuous()
    walk = np.array(vexa_stats.minimize_rmsd(structure.models, lattice=lattice,
                                             arc_length=arc_length), dtype=np.float64)
    rmsd = vexa_stats.rmsd(walk, structure.models)
    fits = [superpose(walk, model) for model in structure.models]
    best = min(range(len(fits)), key=lambda i: fits[i][1])
    return Fit(structure, lattice, fits[best][0], rmsd, best)


def write_pdb(fit: Fit, path: PathLike) -> None:
    """The walk as C-alpha atoms, with the residue names and numbers of the structure."""
    model = gemmi.Model(1)
    chain = gemmi.Chain(fit.structure.chain)
    for letter, number, point in zip(fit.structure.sequence, fit.structure.residue_ids,
                                     fit.walk):
        residue = gemmi.Residue()
        residue.name = gemmi.expand_one_letter(letter, gemmi.ResidueKind.AA) or "UNK"
        digits = number.rstrip("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
        residue.seqid = gemmi.SeqId(int(digits), number[len(digits):] or " ")
        atom = gemmi.Atom()
        atom.name = "CA"
        atom.element = gemmi.Element("C")
        atom.pos = gemmi.Position(*map(float, point))
        atom.occ = 1.0
        residue.add_atom(atom)
        chain.add_residue(residue)
    model.add_chain(chain)
    out = gemmi.Structure()
    out.name = f"{fit.structure.name} {fit.lattice} walk"
    out.add_model(model)
    out.setup_entities()
    out.write_pdb(str(path))
