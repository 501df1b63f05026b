"""Published contact potentials by accession: the 47 matrices of AAindex3 (Kawashima S,
Kanehisa M (2000) Nucleic Acids Res 28:374; the copy bundled by the `aaindex` package) and the
HP model, each as the table of contact energies E[a][b] that `vexa_stats` takes as a cost.

Energies stay in their published units: a potential is judged by the order it puts on
structures (a rank correlation), which no positive scale factor or offset changes."""

from __future__ import annotations

from dataclasses import dataclass
from importlib import resources

import pandas as pd

Table = dict[str, dict[str, float]]

HP = "HP"
AMINO_ACIDS = "ACDEFGHIKLMNPQRSTVWY"
# Kyte J, Doolittle RF (1982) J Mol Biol 157:105-132: the residues of positive hydropathy.
HYDROPHOBIC = "ACFILMV"


@dataclass(frozen=True, eq=False)
class Potential:
    """A contact potential: `energies[a][b]` for one-letter residue codes a, b.

    Lower-triangular AAindex3 matrices are filled both ways; full (asymmetric) matrices are
    kept as published, rows first. Pairs the source leaves out are in `missing`."""

    accession: str
    title: str
    citation: str
    energies: Table
    missing: tuple[tuple[str, str], ...] = ()
    note: str = ""

    def table(self, residues: str | None = None) -> Table:
        """The energies as a `vexa_stats` cost. With `residues` (e.g. a sequence), only the
        pairs among those residues must be present; otherwise every pair must."""
        wanted = set(AMINO_ACIDS if residues is None else residues)
        note = f" (AAindex3 note: {self.note.strip('() ')})" if self.note else ""
        unknown = sorted(wanted - set(self.energies))
        if unknown:
            raise ValueError(f"{self.accession} has no energy for residue{'s' * (len(unknown) > 1)} "
                             f"{' '.join(unknown)}{note}")
        absent = [f"{a}-{b}" for a, b in self.missing if a in wanted and b in wanted]
        if absent:
            shown = ", ".join(absent[:6]) + (f" and {len(absent) - 6} more" if len(absent) > 6
                                             else "")
            raise ValueError(f"{self.accession} has no energy for the residue pairs {shown}"
                             f"{note}")
        return {a: dict(row) for a, row in self.energies.items()}


def hp_model() -> Potential:
    """H-H contacts -1, every other pair 0; H = the residues of positive hydropathy."""
    energies = {a: {b: -1.0 if a in HYDROPHOBIC and b in HYDROPHOBIC else 0.0
                    for b in AMINO_ACIDS} for a in AMINO_ACIDS}
    return Potential(HP, "HP model: hydrophobic pairs in contact -1, all other pairs 0",
                     "Lau KF, Dill KA (1989) Macromolecules 22:3986-3997; hydrophobic: "
                     f"{HYDROPHOBIC} (Kyte J, Doolittle RF (1982) J Mol Biol 157:105-132)",
                     energies)


def _records() -> dict[str, dict[str, list[str]]]:
    """The AAindex3 flat file, record by record: field code -> its lines."""
    text = resources.files("aaindex").joinpath("data", "aaindex3").read_text()
    records: dict[str, dict[str, list[str]]] = {}
    fields: dict[str, list[str]] = {}
    code = ""
    for line in text.splitlines():
        if line.startswith("//"):
            accession = " ".join(fields.get("H", [])).strip()
            if accession:
                records[accession] = fields
            fields, code = {}, ""
        elif line[:1].strip():
            code = line[:1]
            fields.setdefault(code, []).append(line[2:].strip())
        elif code:
            fields[code].append(line.strip())
    return records


def _matrix(accession: str, lines: list[str]) -> tuple[Table, tuple[tuple[str, str], ...]]:
    # First line: "rows = ARND..., cols = ARND...", then one line of values per row.
    header, rows = lines[0], lines[1:]
    orders = dict(part.strip().split(" = ") for part in header.split(","))
    row_order, col_order = orders["rows"], orders["cols"]
    values = [row.split() for row in rows]
    lower = [len(v) for v in values] == list(range(1, len(row_order) + 1))
    if not lower and any(len(v) != len(col_order) for v in values):
        raise ValueError(f"AAindex3 {accession}: a matrix neither lower-triangular nor full")
    energies: Table = {}
    missing: list[tuple[str, str]] = []

    def put(a: str, b: str, word: str) -> None:
        if word == "NA":
            missing.append((a, b))
        else:
            energies.setdefault(a, {})[b] = float(word)

    for i, row in enumerate(values):
        for j, word in enumerate(row):
            put(row_order[i], col_order[j], word)
            if lower and i != j:
                put(col_order[j], row_order[i], word)
    return energies, tuple(missing)


def _potential(accession: str, fields: dict[str, list[str]]) -> Potential:
    energies, missing = _matrix(accession, fields["M"])
    authors = " ".join(fields.get("A", []))
    article = " ".join(fields.get("T", []))
    journal = " ".join(fields.get("J", []))
    pmid = " ".join(fields.get("R", [])).replace("PMID:", "").strip()
    citation = f"{authors} {article}. {journal}" + (f" PMID {pmid}" if pmid else "")
    return Potential(accession, " ".join(fields.get("D", [])), citation, energies, missing,
                     " ".join(fields.get("*", [])))


def potential(accession: str) -> Potential:
    """The potential of an AAindex3 accession (e.g. "MIYS960101", Miyazawa & Jernigan 1996,
    Table 3, in RT units), or "HP" for the HP model."""
    if accession == HP:
        return hp_model()
    records = _records()
    if accession not in records:
        raise ValueError(f"unknown potential {accession!r}: neither an AAindex3 accession nor "
                         f"{HP!r} (vexa potentials lists them)")
    return _potential(accession, records[accession])


def potentials() -> pd.DataFrame:
    """Every potential: accession, title, citation, and the residues it has no energy for."""
    found = [hp_model()] + [_potential(a, f) for a, f in _records().items()]
    return pd.DataFrame({
        "accession": [p.accession for p in found],
        "title": [p.title for p in found],
        "citation": [p.citation for p in found],
        "missing": [" ".join(sorted(set(AMINO_ACIDS) - set(p.energies))) for p in found],
    })
