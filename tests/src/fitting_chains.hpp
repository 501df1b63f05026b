// Test chains for lattice fitting: windows of a real protein and random off-lattice chains.
#pragma once

#include "walk.hpp"

#include <cmath>
#include <cstddef>
#include <random>

namespace vexa::testing_support {

// Ubiquitin, PDB 1D3Z, CA atoms of residues 1-14 of model 1.
inline const Structure UBIQUITIN_1_14 = {
    {51.653, -89.304, 8.833},  {48.664, -88.733, 6.544},  {48.049, -85.451, 4.732},
    {45.309, -84.192, 2.372},  {45.588, -82.434, -1.009}, {42.584, -80.617, -2.511},
    {42.196, -79.992, -6.258}, {40.689, -77.107, -8.160}, {37.774, -79.402, -9.085},
    {36.910, -80.128, -5.439}, {38.609, -83.519, -5.191}, {40.532, -84.487, -2.015},
    {43.535, -86.867, -2.134}, {45.044, -88.600, 0.920}};
// The same residues in model 3.
inline const Structure UBIQUITIN_1_14_MODEL_3 = {
    {51.617, -88.687, 9.117},  {48.610, -88.190, 6.839},  {48.032, -84.982, 4.877},
    {45.309, -83.696, 2.513},  {45.602, -82.066, -0.932}, {42.670, -80.163, -2.456},
    {42.311, -79.727, -6.233}, {40.896, -76.896, -8.273}, {37.862, -79.096, -9.000},
    {37.087, -79.632, -5.304}, {38.649, -83.087, -4.967}, {40.581, -84.032, -1.794},
    {43.445, -86.564, -1.835}, {44.887, -88.240, 1.269}};
// Residues 23-34 (the helix) of model 1.
inline const Structure UBIQUITIN_23_34 = {
    {58.114, -81.350, -1.506}, {59.531, -82.781, -4.753}, {58.911, -86.234, -3.292},
    {55.334, -85.235, -2.454}, {54.785, -83.986, -6.028}, {56.136, -87.305, -7.282},
    {53.581, -89.149, -5.169}, {50.817, -86.979, -6.696}, {52.134, -87.762, -10.201},
    {51.912, -91.448, -9.458}, {48.301, -91.093, -8.288}, {46.905, -88.441, -10.719}};

inline Structure window(const Structure &chain, std::size_t first, std::size_t n) {
  return Structure(chain.begin() + static_cast<std::ptrdiff_t>(first),
                   chain.begin() + static_cast<std::ptrdiff_t>(first + n));
}

// An off-lattice chain: steps of 3.8 in uniformly random directions.
inline Structure random_chain(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Structure chain(n);
  for (std::size_t i = 1; i < n; ++i) {
    const double x = normal(rng);
    const double y = normal(rng);
    const double z = normal(rng);
    const double length = std::sqrt(x * x + y * y + z * z);
    chain[i] = {chain[i - 1].x + 3.8 * x / length, chain[i - 1].y + 3.8 * y / length,
                chain[i - 1].z + 3.8 * z / length};
  }
  return chain;
}

} // namespace vexa::testing_support
