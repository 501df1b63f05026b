// Converters, one per kind of argument: each takes a borrowed object and returns the C++ value,
// or throws PythonError with the Python error set (a TypeError for an object of the wrong kind).
#pragma once

#include "py_ref.hpp"

#include "rmsd.hpp"
#include "walk.hpp"

#include <cstdint>
#include <string>

namespace vexa {

Structure convert_structure(PyObject *object);
GroundTruth convert_ground_truth(PyObject *object);
std::string convert_text(PyObject *object);
std::uint64_t convert_u64(PyObject *object);
double convert_f64(PyObject *object);
bool convert_bool(PyObject *object);
PyObject *convert_borrowed(PyObject *object); // passed on as it is, borrowed for the call

} // namespace vexa
