// Binding a fast call's arguments to parameter names, the binding messages (worded as
// CPython's own), and the "argument '{name}': " prefix on a converter's TypeError.
#include "args.hpp"

#include "py_exception.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vexa {
namespace {

// --- Binding messages ------------------------------------------------------------------------

[[noreturn]] void too_many_positional(const char *function, std::size_t count, std::size_t required,
                                      Py_ssize_t given) {
  const char *verb = given == 1 ? "was" : "were";
  // Equal counts mean no parameter has a default: "f takes 2 positional arguments but 3 were
  // given"; otherwise "f takes from 1 to 3 positional arguments but 4 were given".
  if (required == count) {
    PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", function,
                 count, given, verb);
  } else {
    PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given",
                 function, required, count, given, verb);
  }
  // The message is already set as the Python error; the thrown PythonError carries nothing itself.
  throw PythonError{};
}

[[noreturn]] void missing_required(const char *function, const char *const *names,
                                   const BoundSlots &slots, std::size_t required) {
  std::vector<const char *> missing;
  for (std::size_t i = 0; i < required; ++i) {
    if (slots[i] == nullptr) {
      missing.push_back(names[i]);
    }
  }
  // 'a' / 'a' and 'b' / 'a', 'b', and 'c'
  std::string list;
  // One name gives 'a', two give 'a' and 'b', three give 'a', 'b', and 'c'.
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      list += missing.size() > 2 ? ", " : " ";
      if (i + 1 == missing.size()) {
        list += "and ";
      }
    }
    list += '\'';
    list += missing[i];
    list += '\'';
  }
  PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s", function,
               missing.size(), missing.size() == 1 ? "argument" : "arguments", list.c_str());
  throw PythonError{};
}

} // namespace

BoundSlots bind_arguments(const char *function, const char *const *names, std::size_t count,
                          std::size_t required, PyObject *const *args, Py_ssize_t nargsf,
                          PyObject *kwnames) {
  BoundSlots slots{};
  // Keyword values follow the positional ones in args, hence args[positional + k] below; slots
  // past count stay nullptr.
  const Py_ssize_t positional = PyVectorcall_NARGS(nargsf);
  if (static_cast<std::size_t>(positional) > count) {
    too_many_positional(function, count, required, positional);
  }
  for (Py_ssize_t i = 0; i < positional; ++i) {
    slots[static_cast<std::size_t>(i)] = args[i];
  }
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject *keyword = PyTuple_GET_ITEM(kwnames, k);
    const auto *found = std::find_if(names, names + count, [keyword](const char *name) {
      return PyUnicode_CompareWithASCIIString(keyword, name) == 0;
    });
    if (found == names + count) {
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", function,
                   keyword);
      throw PythonError{};
    }
    PyObject *&slot = slots[static_cast<std::size_t>(found - names)];
    // Catches a keyword naming a parameter already filled positionally or by an earlier keyword.
    if (slot != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", function, *found);
      throw PythonError{};
    }
    slot = args[positional + k];
  }
  // Checked only after keywords, since a keyword can fill a required parameter.
  for (std::size_t i = 0; i < required; ++i) {
    if (slots[i] == nullptr) {
      missing_required(function, names, slots, required);
    }
  }
  return slots;
}

void prefix_type_error(const char *name) {
  // Only TypeError itself is rewritten; subclasses and other errors pass unchanged.
  if (PyErr_Occurred() != PyExc_TypeError) {
    return;
  }
  const PyRef original = take_exception();
  const PyRef message = PyRef::checked(PyObject_Str(original.get()));
  const PyRef text = PyRef::checked(PyUnicode_FromFormat("argument '%s': %U", name, message.get()));
  PyRef replacement = PyRef::checked(PyObject_CallOneArg(PyExc_TypeError, text.get()));
  // GetCause returns a new reference, which SetCause takes over, so the cause moves across without
  // a leak.
  PyException_SetCause(replacement.get(), PyException_GetCause(original.get()));
  restore_exception(std::move(replacement));
}

} // namespace vexa
