"""The `vexa` command: potentials, fit, and how it answers bad arguments (campaign end to end
is in test_vexa_campaign.py, beside its Dask cluster)."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("gemmi", reason="vexa requirements not installed")

import numpy as np  # noqa: E402
import vexa_stats  # noqa: E402

from vexa.cli import main  # noqa: E402
from vexa.structures import read_structure  # noqa: E402

VEXA = Path(sys.executable).with_name("vexa")
TWO_EQQ = Path("/usr/share/doc/python-mdtraj-doc/examples/data/2EQQ.pdb")
needs_2eqq = pytest.mark.skipif(not TWO_EQQ.exists(),
                                reason="2EQQ comes with the Debian package python-mdtraj-doc")


def test_console_script_lists_the_potentials() -> None:
    result = subprocess.run([str(VEXA), "potentials"], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 48
    assert any(line.startswith("MIYS960101  Quasichemical energy of transfer") for line in lines)
    assert any(line.startswith("HP          HP model") for line in lines)


@pytest.mark.parametrize("argv, message", [
    ([], "the following arguments are required: COMMAND"),
    (["campaign"], "the following arguments are required: STRUCTURE"),
    (["campaign", "x.pdb", "--lattice", "FCC"], "argument --lattice: invalid choice: 'FCC'"),
    (["campaign", "x.pdb", "--sample-size", "0"], "must be at least 1, not 0"),
    (["campaign", "x.pdb", "--replicates", "two"], "invalid int value: 'two'"),
    (["campaign", "x.pdb", "--workers", "2", "--scheduler", "tcp://h:1"],
     "not allowed with argument"),
    (["fit", "x.pdb"], "the following arguments are required: --residues"),
    (["fit", "x.pdb", "--residues", "9-3"], "the first residue comes after the last"),
    (["fit", "x.pdb", "--residues", "a-b"], "expected FIRST-LAST"),
    (["bogus"], "invalid choice: 'bogus'"),
], ids=["no command", "no structure", "lattice word", "sample size", "replicates",
        "workers and scheduler", "no residues", "reversed residues", "residue words",
        "unknown command"])
def test_bad_arguments_exit_2_with_argparses_message(capsys: pytest.CaptureFixture[str],
                                                     argv: list[str], message: str) -> None:
    with pytest.raises(SystemExit) as stop:
        main(argv)
    assert stop.value.code == 2
    assert message in capsys.readouterr().err


@pytest.mark.parametrize("argv, message", [
    (["campaign", "missing.pdb", "--quiet"], "vexa: error: missing.pdb: no such file"),
    (["fit", "missing.cif", "--residues", "1-4"], "vexa: error: missing.cif: no such file"),
    (["campaign", str(TWO_EQQ), "--potential", "NOPE0001"], "unknown potential 'NOPE0001'"),
    (["campaign", str(TWO_EQQ), "--chain", "Z"], "has no chain 'Z'"),
    (["fit", str(TWO_EQQ), "--residues", "40-45"], "has no residue numbered 40-45"),
    (["fit", str(TWO_EQQ), "--residues", "1-4", "--models", "21"], "no model 21 (it has 20)"),
], ids=["campaign file", "fit file", "accession", "chain", "window", "model"])
def test_failures_exit_1_naming_what_failed(capsys: pytest.CaptureFixture[str],
                                            argv: list[str], message: str) -> None:
    if not TWO_EQQ.exists() and str(TWO_EQQ) in argv:
        pytest.skip("2EQQ comes with the Debian package python-mdtraj-doc")
    assert main(argv) == 1
    assert message in capsys.readouterr().err


@needs_2eqq
@pytest.mark.parametrize("models", ["all", "2,5"])
def test_fit_writes_the_closest_walk_as_a_pdb(tmp_path: Path, models: str) -> None:
    out = tmp_path / "fit.pdb"
    result = subprocess.run([str(VEXA), "fit", str(TWO_EQQ), "--residues", "3-8", "--lattice",
                             "cubic", "--models", models, "--out", str(out)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    fragment = read_structure(TWO_EQQ).window(3, 8)
    chosen = fragment.models if models == "all" else fragment.models[[1, 4]]
    least = vexa_stats.rmsd(vexa_stats.minimize_rmsd(chosen, lattice="cubic"), chosen)
    assert f"least RMSD {least:.3f} Å" in result.stdout
    walk = read_structure(out)
    assert walk.sequence == fragment.sequence == "FSGGCV"
    assert walk.residue_ids == fragment.residue_ids
    # A lattice walk, superposed onto its closest model with nothing else changed.
    bonds = np.linalg.norm(np.diff(walk.models[0], axis=0), axis=1)
    np.testing.assert_allclose(bonds, 3.8, atol=2e-3)  # PDB keeps 3 decimals
    assert vexa_stats.rmsd(walk.models[0], chosen) == pytest.approx(least, abs=2e-3)
    deviations = [np.sqrt(np.mean(np.sum((walk.models[0] - m) ** 2, axis=1))) for m in chosen]
    assert min(deviations) == pytest.approx(least, abs=2e-3)
