// The cost argument classified into a CostFunction: a Python callable, a Lua (name, code)
// pair, a contact-energy dict of dicts, or an object that is none of these.
#include "cost_binding.hpp"

#include "py_ref.hpp"
#include "py_text.hpp"
#include "stop.hpp"

#include <optional>
#include <string>
#include <utility>

namespace vexa {

namespace {

std::optional<char32_t> single_character(PyObject *key) {
  if (!PyUnicode_Check(key) || PyUnicode_GetLength(key) != 1) {
    return std::nullopt;
  }
  return static_cast<char32_t>(PyUnicode_ReadChar(key, 0));
}

// A dict of dicts with one-character keys and float-convertible values, or nullopt with no
// Python error left behind.
std::optional<ContactEnergyTable> read_energy_table(PyObject *object) {
  if (!PyDict_Check(object)) {
    return std::nullopt;
  }
  ContactEnergyTable table;
  Py_ssize_t position = 0;
  PyObject *key = nullptr;
  PyObject *value = nullptr;
  while (PyDict_Next(object, &position, &key, &value)) {
    // Held, since a value's __float__ below runs arbitrary code that may empty the dicts.
    const PyRef row_key = PyRef::borrow(key);
    const PyRef row = PyRef::borrow(value);
    const std::optional<char32_t> letter = single_character(row_key.get());
    if (!letter || !PyDict_Check(row.get())) {
      return std::nullopt;
    }
    auto &energies = table[*letter];
    Py_ssize_t inner = 0;
    while (PyDict_Next(row.get(), &inner, &key, &value)) {
      const PyRef column_key = PyRef::borrow(key);
      const PyRef energy = PyRef::borrow(value);
      const std::optional<char32_t> column = single_character(column_key.get());
      if (!column) {
        return std::nullopt;
      }
      const double e = PyFloat_AsDouble(energy.get()); // float, int, bool, __float__, __index__
      if (e == -1.0 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        return std::nullopt;
      }
      energies[*column] = e;
    }
  }
  return table;
}

} // namespace

CostFunction build_cost_function(PyObject *cost, std::string sequence, std::uint64_t kmin,
                                 double dmax) {
  // The order decides: a callable dict subclass is a Python cost, a tuple never a table.
  if (PyCallable_Check(cost) != 0) {
    return make_python_cost(cost, std::move(sequence));
  }
  if (PyTuple_Check(cost) && PyTuple_GET_SIZE(cost) == 2) {
    PyObject *name = PyTuple_GET_ITEM(cost, 0);
    PyObject *code = PyTuple_GET_ITEM(cost, 1);
    if (PyUnicode_Check(name) && PyUnicode_Check(code)) {
      const std::optional<std::string_view> name_utf8 = utf8_of(name);
      const std::optional<std::string_view> code_utf8 = utf8_of(code);
      if (name_utf8 && code_utf8) {
        return make_lua_cost(*name_utf8, *code_utf8, std::move(sequence));
      }
    }
  }
  if (const std::optional<ContactEnergyTable> table = read_energy_table(cost)) {
    return make_contact_energy_cost(*table, sequence, kmin, dmax);
  }
  throw Stop("Cannot recognize " + text_of(cost) + " !");
}

} // namespace vexa
