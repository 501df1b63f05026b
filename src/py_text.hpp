// Text of Python objects for messages: a str's UTF-8, and str() or repr() of any object with
// Python's own fallback when that fails.
#pragma once

#include "py_ref.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// The UTF-8 text of a str, cached inside the object; nullopt (error cleared) when it has none,
// e.g. for lone surrogates.
inline std::optional<std::string_view> utf8_of(PyObject *text) {
  Py_ssize_t size = 0;
  const char *data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

// to_text(object) (PyObject_Str or PyObject_Repr) as UTF-8, or "<unprintable T object>", the
// text Python itself shows when that fails. Leaves no Python error set.
inline std::string text_of(PyObject *object, PyObject *(*to_text)(PyObject *) = PyObject_Str) {
  const PyRef text = PyRef::steal(to_text(object));
  if (text) {
    if (const std::optional<std::string_view> utf8 = utf8_of(text.get())) {
      return std::string(*utf8);
    }
  }
  PyErr_Clear();
  return std::string("<unprintable ") + Py_TYPE(object)->tp_name + " object>";
}

} // namespace vexa
