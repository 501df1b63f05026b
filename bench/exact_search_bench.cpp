// The exact searches on real data, one per process, on one thread: what the symmetry reduction
// and the branch and bound save, counted in nodes (points the walk search places) as well as
// seconds. Prints one line of key=value fields.
//
//   exact_search_bench cost LATTICE N MJ_TSV orbits|every
//       minimize_cost's search with the Miyazawa-Jernigan 1996 table on the first N residues of
//       ubiquitin: over one walk per symmetry orbit (as minimize runs it) or over every walk
//       with the same incremental scorer (the brute force).
//   exact_search_bench fit LATTICE FIRST N MODELS PDB orbits|every
//       minimize_rmsd's branch and bound against residues FIRST+1 .. FIRST+N of the first MODELS
//       models (CA atoms), over canonical walks of the rotations or over every walk. The nodes
//       are those of the main search; the searches that bound the suffixes come before it and
//       their time is in `seconds` (and in `setup_seconds`).
#include "canonical_walks.hpp"
#include "contact_orbits.hpp"
#include "contact_scorer.hpp"
#include "minimize.hpp"
#include "rmsd_screen.hpp"

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace vexa;

// Ubiquitin, PDB 1D3Z (UniProt P0CG48, residues 1-76).
constexpr const char *UBIQUITIN =
    "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG";

// The table file: comment lines, then a header row of letters and one row per letter.
ContactEnergyTable read_table(const std::string &path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::vector<char32_t> columns;
  ContactEnergyTable table;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (columns.empty()) {
      for (std::string letter; fields >> letter;) {
        columns.push_back(static_cast<char32_t>(letter[0]));
      }
      continue;
    }
    double energy = 0.0;
    for (std::size_t i = 0; i < columns.size() && fields >> energy; ++i) {
      table[static_cast<char32_t>(first[0])][columns[i]] = energy;
    }
  }
  return table;
}

// CA coordinates per model.
std::vector<Structure> read_models(const std::string &path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::vector<Structure> models;
  Structure current;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("MODEL", 0) == 0) {
      current.clear();
    } else if (line.rfind("ENDMDL", 0) == 0) {
      models.push_back(current);
    } else if (line.rfind("ATOM", 0) == 0 && line.size() >= 54 && line.substr(12, 4) == " CA ") {
      current.push_back({std::stod(line.substr(30, 8)), std::stod(line.substr(38, 8)),
                         std::stod(line.substr(46, 8))});
    }
  }
  return models;
}

// Counts what the search shows its visitor.
template <typename Inner> struct Counting {
  Inner &inner;
  std::uint64_t nodes = 0;
  std::uint64_t leaves = 0;

  Subtree place(std::size_t m, LatticePoint p) {
    ++nodes;
    if constexpr (std::is_same_v<decltype(inner.place(m, p)), Subtree>) {
      return inner.place(m, p);
    } else {
      inner.place(m, p);
      return Subtree::Enter;
    }
  }
  void unplace(std::size_t m) {
    if constexpr (requires { inner.unplace(m); }) {
      inner.unplace(m);
    }
  }
  void leaf() {
    ++leaves;
    inner.leaf();
  }
  void end_siblings() {
    if constexpr (requires { inner.end_siblings(); }) {
      inner.end_siblings();
    }
  }
};

template <typename Visitor> Counting<Visitor> run_counted(WalkSearch &search, Visitor &visitor) {
  Counting<Visitor> counting{visitor};
  search.run(counting);
  return counting;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int cost_bench(LatticeKind kind, std::uint64_t n, const std::string &tsv, bool orbits) {
  const ContactEnergyCost cost =
      make_contact_energy_cost(read_table(tsv), std::string(UBIQUITIN).substr(0, n), 1, 7.8);
  const Lattice lattice = make_lattice(kind);
  const double scale = coordinate_scale(lattice, 3.8);
  const auto start = std::chrono::steady_clock::now();
  BestWalk best;
  WalkSearch search(lattice, n);
  std::uint64_t nodes = 0;
  std::uint64_t walks = 0;
  const char *mode = "every";
  if (orbits) {
    const ContactOrbits contacts(cost, n, lattice, scale);
    if (contacts.mode() != ContactOrbits::Mode::Uniform) {
      std::fprintf(stderr, "the members' energies may differ: not the case this bench times\n");
      return 2;
    }
    const StepOrbits group(lattice, Symmetries::All);
    CanonicalWalks<ContactScorer> canonical(
        group, ContactScorer(cost, n, lattice, search, scale, best), n);
    struct Weighing {
      CanonicalWalks<ContactScorer> &canonical;
      std::uint64_t &walks;
      Subtree place(std::size_t m, LatticePoint p) { return canonical.place(m, p); }
      void unplace(std::size_t m) { canonical.unplace(m); }
      void leaf() {
        walks += canonical.orbit_size();
        canonical.leaf();
      }
      void end_siblings() { canonical.end_siblings(); }
    } weighing{canonical, walks};
    nodes = run_counted(search, weighing).nodes;
    mode = "orbits";
  } else {
    ContactScorer scorer(cost, n, lattice, search, scale, best);
    const auto counted = run_counted(search, scorer);
    nodes = counted.nodes;
    walks = counted.leaves;
  }
  const double seconds = seconds_since(start);
  std::printf("cost %s n=%llu design=%s seconds=%.3f nodes=%llu walks=%llu energy=%.17g\n",
              std::string(lattice_name(kind)).c_str(), static_cast<unsigned long long>(n), mode,
              seconds, static_cast<unsigned long long>(nodes),
              static_cast<unsigned long long>(walks), best.value);
  return 0;
}

int fit_bench(LatticeKind kind, std::size_t first, std::uint64_t n, std::size_t model_count,
              const std::string &pdb, bool orbits) {
  const std::vector<Structure> all = read_models(pdb);
  GroundTruth models;
  for (std::size_t k = 0; k < model_count && k < all.size(); ++k) {
    if (first + n > all[k].size()) {
      std::fprintf(stderr, "model %zu has %zu residues\n", k + 1, all[k].size());
      return 2;
    }
    models.emplace_back(all[k].begin() + static_cast<std::ptrdiff_t>(first),
                        all[k].begin() + static_cast<std::ptrdiff_t>(first + n));
  }
  const PreparedGroundTruth truth = prepare_ground_truth(models);
  const Lattice lattice = make_lattice(kind);
  const double scale = coordinate_scale(lattice, 3.8);
  const auto start = std::chrono::steady_clock::now();
  BestWalk best;
  WalkSearch search(lattice, n);
  InterruptPoll never;
  const RmsdScreenSetup setup =
      prepare_rmsd_screen(truth, lattice, n, search.radius(), scale, never);
  const double setup_seconds = seconds_since(start);
  std::uint64_t nodes = 0;
  std::uint64_t scored = 0;
  if (orbits) {
    const StepOrbits group(lattice, Symmetries::Rotations);
    CanonicalWalks<RmsdScreen> canonical(
        group, RmsdScreen(truth, setup, n, search, scale, best, nullptr, &group), n,
        LeafCount::Walk);
    const auto counted = run_counted(search, canonical);
    canonical.finish();
    nodes = counted.nodes;
    scored = counted.leaves;
  } else {
    RmsdScreen screen(truth, setup, n, search, scale, best);
    const auto counted = run_counted(search, screen);
    nodes = counted.nodes;
    scored = counted.leaves;
  }
  const double seconds = seconds_since(start);
  std::printf("fit %s residues=%zu-%zu models=%zu design=%s seconds=%.3f setup_seconds=%.3f "
              "nodes=%llu scored=%llu rmsd=%.6f\n",
              std::string(lattice_name(kind)).c_str(), first + 1,
              first + static_cast<std::size_t>(n), models.size(), orbits ? "orbits" : "every",
              seconds, setup_seconds, static_cast<unsigned long long>(nodes),
              static_cast<unsigned long long>(scored), best.value);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto kind = [&](const std::string &word) {
    const auto found = lattice_named(word);
    if (!found) {
      std::fprintf(stderr, "unknown lattice %s\n", word.c_str());
      std::exit(2);
    }
    return *found;
  };
  if (args.size() == 5 && args[0] == "cost") {
    return cost_bench(kind(args[1]), std::strtoull(args[2].c_str(), nullptr, 10), args[3],
                      args[4] == "orbits");
  }
  if (args.size() == 7 && args[0] == "fit") {
    return fit_bench(kind(args[1]), std::strtoull(args[2].c_str(), nullptr, 10),
                     std::strtoull(args[3].c_str(), nullptr, 10),
                     std::strtoull(args[4].c_str(), nullptr, 10), args[5], args[6] == "orbits");
  }
  std::fprintf(stderr,
               "usage: %s cost LATTICE N MJ_TSV orbits|every\n"
               "       %s fit LATTICE FIRST N MODELS PDB orbits|every\n",
               argv[0], argv[0]);
  return 2;
}
