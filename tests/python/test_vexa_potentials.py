"""vexa.potentials: AAindex3 matrices as cost tables, the HP model, and their checks."""

from __future__ import annotations

from pathlib import Path

import pytest

pytest.importorskip("aaindex", reason="vexa requirements not installed")

from vexa.potentials import (AMINO_ACIDS, _matrix, hp_model, potential,  # noqa: E402
                             potentials)

ROOT = Path(__file__).resolve().parents[2]
# The shared reference copy of Table 3 beside the repository, and the demo's copy inside it.
MJ_COPIES = {"shared": ROOT.parent / "shared" / "data" / "miyazawa_jernigan_1996.tsv",
             "demo": ROOT / "examples" / "data" / "miyazawa_jernigan_1996.tsv"}
ORDER = "rows = ARN, cols = ARN"


def read_mj_copy(path: Path) -> dict[tuple[str, str], float]:
    """The upper triangle and diagonal of a tab-separated copy of Table 3."""
    rows = [line.split("\t") for line in path.read_text().splitlines()
            if line.strip() and not line.startswith("#")]
    letters = rows[0][1:]
    values = {}
    for i, row in enumerate(rows[1:]):
        for j in range(i, len(letters)):
            values[(row[0], letters[j])] = float(row[j + 1])
    return values


@pytest.mark.parametrize("copy", list(MJ_COPIES), ids=list(MJ_COPIES))
def test_miyazawa_jernigan_1996_matches_the_copies_in_all_210_values(copy: str) -> None:
    if not MJ_COPIES[copy].exists():
        pytest.skip(f"{MJ_COPIES[copy]} is not there")
    shared = read_mj_copy(MJ_COPIES[copy])
    assert len(shared) == 210
    table = potential("MIYS960101").table()
    for (a, b), energy in shared.items():
        assert table[a][b] == energy, (a, b)
        assert table[b][a] == energy, (b, a)


@pytest.mark.parametrize("lines, expected", [
    # Lower triangle: the value below the diagonal serves both orders.
    ([ORDER, "-1.0", "-2.0 -3.0", "-4.0 -5.0 -6.0"],
     {("A", "R"): -2.0, ("R", "A"): -2.0, ("N", "A"): -4.0, ("A", "N"): -4.0,
      ("R", "N"): -5.0, ("N", "N"): -6.0}),
    # Full matrix: kept as published, rows first, even where it is not symmetric.
    ([ORDER, "1 2 3", "4 5 6", "7 8 9"],
     {("A", "R"): 2.0, ("R", "A"): 4.0, ("A", "N"): 3.0, ("N", "A"): 7.0, ("N", "N"): 9.0}),
], ids=["lower triangle", "full"])
def test_matrix_layouts(lines: list[str], expected: dict[tuple[str, str], float]) -> None:
    energies, missing = _matrix("TEST", lines)
    assert missing == ()
    assert all(len(row) == 3 for row in energies.values())
    for (a, b), value in expected.items():
        assert energies[a][b] == value, (a, b)


def test_matrix_names_missing_entries_and_refuses_ragged_rows() -> None:
    energies, missing = _matrix("TEST", [ORDER, "-1.0", "NA NA", "-4.0 NA -6.0"])
    assert set(missing) == {("R", "A"), ("A", "R"), ("R", "R"), ("N", "R"), ("R", "N")}
    assert "R" not in energies
    with pytest.raises(ValueError, match="TEST: a matrix neither lower-triangular nor full"):
        _matrix("TEST", [ORDER, "1 2", "3 4 5", "6"])


def test_full_asymmetric_aaindex_matrix_keeps_rows_and_columns() -> None:
    # AAindex3 ZHAC000102 (Zhang & Kim 2000, rows helix, cols strand): first row, second column
    # 1.26; second row, first column 0.56.
    table = potential("ZHAC000102").table()
    assert (table["A"]["R"], table["R"]["A"]) == (1.26, 0.56)
    for accession in FULL:
        energies = potential(accession).energies
        assert any(energies[a][b] != energies[b][a] for a in energies for b in energies)


# The AAindex3 records with 400 values (full matrices) rather than 210 (lower triangles).
FULL = {"ZHAC000102", "ZHAC000103", "ZHAC000105"}


def test_every_lower_triangular_potential_is_symmetric() -> None:
    for accession in set(potentials()["accession"]) - FULL:
        p = potential(accession)
        for a in p.energies:
            for b in p.energies[a]:
                assert p.energies[a][b] == p.energies[b][a], (accession, a, b)


def test_potentials_lists_every_accession_with_title_and_citation() -> None:
    listed = potentials()
    assert len(listed) == 48  # the 47 AAindex3 matrices and HP
    assert listed["accession"].is_unique
    assert {"MIYS960101", "BETM990101", "SKOJ000101", "HP"} <= set(listed["accession"])
    assert (listed["title"].str.len() > 0).all() and (listed["citation"].str.len() > 0).all()
    mj = listed.set_index("accession").loc["MIYS960101"]
    assert "J. Mol. Biol. 256, 623-644 (1996)" in mj["citation"]
    assert "Miyazawa" in mj["citation"]
    # Four matrices have no energies for glycine.
    lacking = listed[listed["missing"] != ""]
    assert dict(zip(lacking["accession"], lacking["missing"])) == {
        "ROBB790102": "G", "PARB960101": "G", "PARB960102": "G", "GODA950101": "G"}


@pytest.mark.parametrize("residues, message", [
    (None, r"ROBB790102 has no energy for residue G \(AAindex3 note: Glu is not available\)"),
    ("GAL", r"ROBB790102 has no energy for residue G"),
], ids=["whole table", "sequence with G"])
def test_missing_entries_are_named(residues: str | None, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        potential("ROBB790102").table(residues)


def test_missing_entries_do_not_matter_to_a_sequence_without_them() -> None:
    table = potential("ROBB790102").table("ACDLK")
    assert table["A"]["L"] == table["L"]["A"] and "G" not in table


@pytest.mark.parametrize("accession", ["MIYS96", "miys960101", ""], ids=["short", "case", "empty"])
def test_unknown_accession_is_a_value_error_naming_it(accession: str) -> None:
    with pytest.raises(ValueError, match=f"unknown potential {accession!r}"):
        potential(accession)


def test_hp_model() -> None:
    table = hp_model().table()
    assert set(table) == set(AMINO_ACIDS)
    hydrophobic = set("ACFILMV")  # positive Kyte-Doolittle hydropathy
    for a in AMINO_ACIDS:
        for b in AMINO_ACIDS:
            assert table[a][b] == (-1.0 if a in hydrophobic and b in hydrophobic else 0.0)
    assert potential("HP").table() == table
