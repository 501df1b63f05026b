// The module's side of CostFunction: classifying the caller's cost object, and the Python
// callable wrapped as the PythonCost variant.
#pragma once

#include "cost.hpp"
#include "py_ref.hpp"

#include <cstdint>
#include <string>

namespace vexa {

// A callable is a PythonCost, a (str, str) tuple a LuaCost (its code runs now), a dict of dicts
// a ContactEnergyCost; anything else stops with "Cannot recognize {str(cost)} !". Lua and
// contact-table failures stop here too, before the caller looks at any option word.
CostFunction build_cost_function(PyObject *cost, std::string sequence, std::uint64_t kmin,
                                 double dmax);

// The callable, borrowed for the call that supplied it, with the call that evaluates it.
PythonCost make_python_cost(PyObject *callable, std::string sequence);

} // namespace vexa
