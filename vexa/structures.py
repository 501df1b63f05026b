"""Experimental structures as a lattice model sees them: the sequence of one chain and the
C-alpha position of every residue in every model, read with gemmi from PDB or mmCIF."""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Union

import gemmi
import numpy as np
import numpy.typing as npt

Coordinates = npt.NDArray[np.float64]
PathLike = Union[str, "os.PathLike[str]"]

# Consecutive C-alpha atoms of a trans peptide are 3.8 Å apart, of a cis peptide about 2.9 Å;
# farther than this, residues are missing in between.
BREAK_DISTANCE = 4.2


@dataclass(frozen=True)
class ChainBreak:
    """Two consecutive residues whose C-alpha atoms are too far apart (in some model)."""

    before: str  # author residue ids, as the file writes them
    after: str
    distance: float  # Å, the largest over the models

    def __str__(self) -> str:
        return (f"residues {self.before} and {self.after} are {self.distance:.2f} Å apart "
                "(C-alpha)")


@dataclass(frozen=True, eq=False)
class Structure:
    """One chain of a structure: its sequence and the C-alpha atoms of every model.

    `models` has shape (models, residues, 3), in Å. `residue_ids` are the author numbers
    (with insertion codes), one per residue. Modified residues carry their parent's letter.
    """

    name: str
    path: str
    chain: str
    sequence: str
    models: Coordinates = field(repr=False)
    residue_ids: tuple[str, ...] = field(repr=False)
    breaks: tuple[ChainBreak, ...] = ()

    def window(self, first: int, last: int) -> Structure:
        """The residues numbered first to last (author numbers, inclusive): a fragment small
        enough for an exhaustive search."""
        numbers = [_number(r) for r in self.residue_ids]
        keep = [i for i, n in enumerate(numbers) if first <= n <= last]
        if not keep:
            raise ValueError(f"{self.path}: chain {self.chain} has no residue numbered "
                             f"{first}-{last} (it has {self.residue_ids[0]}-"
                             f"{self.residue_ids[-1]})")
        if keep != list(range(keep[0], keep[-1] + 1)):
            raise ValueError(f"{self.path}: residues {first}-{last} of chain {self.chain} are "
                             "not consecutive in the file")
        models = self.models[:, keep[0]:keep[-1] + 1].copy()
        ids = self.residue_ids[keep[0]:keep[-1] + 1]
        return Structure(self.name, self.path, self.chain,
                         self.sequence[keep[0]:keep[-1] + 1], models, ids,
                         chain_breaks(models, ids))

    def require_continuous(self) -> None:
        """A lattice chain has every bond 3.8 Å long, so it cannot bridge a gap."""
        if self.breaks:
            raise ValueError(f"{self.path}: chain {self.chain} is broken: "
                             + "; ".join(str(b) for b in self.breaks))


def _number(residue_id: str) -> int:
    digits = residue_id.rstrip("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
    return int(digits)


def chain_breaks(models: Coordinates, residue_ids: tuple[str, ...],
                 limit: float = BREAK_DISTANCE) -> tuple[ChainBreak, ...]:
    """Consecutive residues whose C-alpha atoms are farther apart than `limit` Å in any model."""
    if models.shape[1] < 2:
        return ()
    bonds = np.linalg.norm(np.diff(models, axis=1), axis=2).max(axis=0)
    return tuple(ChainBreak(residue_ids[i], residue_ids[i + 1], float(bonds[i]))
                 for i in np.flatnonzero(bonds > limit))


def _ca(residue: gemmi.Residue) -> gemmi.Atom | None:
    # Altloc ' ' (none) or 'A': the first conformer, as deposited.
    for atom in residue:
        if atom.name == "CA" and atom.altloc in ("\0", " ", "A"):
            return atom
    return None


def read_structure(path: PathLike, chain: str | None = None, *,
                   name: str | None = None) -> Structure:
    """Read the C-alpha atoms of one protein chain from every model of a PDB or mmCIF file.

    `chain` names the chain (author name); by default the first chain holding amino acids.
    `name` labels the protein; by default the file's PDB id, else the file name.
    Chain breaks are reported in `breaks`, not refused: `Structure.require_continuous()` does.
    A file that cannot be read, or a chain it lacks, is a `ValueError` naming both.
    """
    text = os.fspath(path)
    if not Path(text).is_file():
        raise ValueError(f"{text}: no such file")
    try:
        structure = gemmi.read_structure(text)
    except (RuntimeError, ValueError, OSError) as error:
        raise ValueError(f"{text}: not a PDB or mmCIF structure ({error})") from None
    if len(structure) == 0:
        raise ValueError(f"{text}: no model found")
    if chain is None:
        chain = next((c.name for c in structure[0] if any(
            gemmi.find_tabulated_residue(r.name) is not None
            and gemmi.find_tabulated_residue(r.name).is_amino_acid() for r in c)), None)
        if chain is None:
            raise ValueError(f"{text}: no protein chain found")
    sequence = ""
    residue_ids: list[str] = []
    models: list[list[tuple[float, float, float]]] = []
    for index, model in enumerate(structure):
        found = model.find_chain(chain)
        if found is None:
            names = " ".join(c.name for c in model)
            raise ValueError(f"{text}: model {index + 1} has no chain {chain!r} (chains: "
                             f"{names or 'none'})")
        letters: list[str] = []
        points: list[tuple[float, float, float]] = []
        ids: list[str] = []
        for residue in found.first_conformer():
            info = gemmi.find_tabulated_residue(residue.name)
            if info is None or not info.is_amino_acid():
                continue
            atom = _ca(residue)
            if atom is None:
                raise ValueError(f"{text}: chain {chain}: residue {residue.name} "
                                 f"{residue.seqid} has no C-alpha atom")
            code = info.one_letter_code.upper()  # MSE -> M: modified residues keep the parent's
            letters.append(code if code.isalpha() else "X")
            points.append((atom.pos.x, atom.pos.y, atom.pos.z))
            ids.append(str(residue.seqid.num) + residue.seqid.icode.strip())
        if index == 0:
            sequence = "".join(letters)
            residue_ids = ids
        elif ids != residue_ids or "".join(letters) != sequence:
            raise ValueError(f"{text}: model {index + 1} of chain {chain} has other residues "
                             "than model 1")
        models.append(points)
    if not sequence:
        raise ValueError(f"{text}: chain {chain} has no amino acid")
    coordinates = np.array(models, dtype=np.float64)
    ids_tuple = tuple(residue_ids)
    if name is None:
        name = structure.info["_entry.id"] if "_entry.id" in structure.info else Path(text).stem
    return Structure(name, text, chain, sequence, coordinates,
                     ids_tuple, chain_breaks(coordinates, ids_tuple))
