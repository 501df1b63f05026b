// The pending Python exception taken and restored as one object, the same way on every
// supported interpreter (3.12 replaced the (type, value, traceback) triple).
#pragma once

#include "py_ref.hpp"

namespace vexa {

// Takes the pending exception, normalised, with its traceback attached; empty when none is set.
inline PyRef take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyRef::steal(PyErr_GetRaisedException());
#else
  PyObject *type = nullptr;
  PyObject *value = nullptr;
  PyObject *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  const PyRef owned_type = PyRef::steal(type);
  const PyRef owned_traceback = PyRef::steal(traceback);
  if (value != nullptr && traceback != nullptr) {
    PyException_SetTraceback(value, traceback);
  }
  return PyRef::steal(value);
#endif
}

// Sets `exception` as the pending exception. Restored rather than raised, so an exception being
// handled does not become its __context__.
inline void restore_exception(PyRef exception) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception.release());
#else
  PyObject *value = exception.release();
  PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

} // namespace vexa
