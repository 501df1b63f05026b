"""Campaigns that judge lattice-protein cost functions with `vexa_stats`: structures read from
PDB/mmCIF, published contact potentials by accession, the grid run on Dask into a DataFrame."""

from vexa.campaign import (Cell, campaign_cells, ranking, run_campaign, run_cell, run_cells,
                           write_results)
from vexa.potentials import Potential, hp_model, potential, potentials
from vexa.structures import ChainBreak, Structure, read_structure

__all__ = ["Cell", "ChainBreak", "Potential", "Structure", "campaign_cells", "hp_model",
           "potential", "potentials", "ranking", "read_structure", "run_campaign", "run_cell",
           "run_cells", "write_results"]
