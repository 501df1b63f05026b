// The per-structure dispatch over the cost variants.
#include "cost.hpp"

#include <variant>

namespace vexa {

// The active alternative picks the evaluator, and any Stop an evaluator throws passes straight to
// the caller, such as a contact-energy structure whose point count differs from its residues.
double evaluate_cost(const CostFunction &cost, std::span<const Vec3> structure) {
  struct Evaluate {
    std::span<const Vec3> structure;
    // The cost is passed to its own function pointer, which reaches the callable and sequence
    // through it.
    double operator()(const PythonCost &c) const { return c.call(c, structure); }
    double operator()(const LuaCost &c) const { return evaluate_lua_cost(c, structure); }
    double operator()(const ContactEnergyCost &c) const {
      return evaluate_contact_energy(c, structure);
    }
    double operator()(const RmsdCost &c) const {
      return ground_truth_rmsd(c.ground_truth, structure);
    }
  };
  return std::visit(Evaluate{structure}, cost);
}

} // namespace vexa
