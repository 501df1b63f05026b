/*
 * Records the interpreter's main thread ident through Python's threading module and refreshes it
 * in a forked child through a pthread_atfork child handler. signal_poll compares the current
 * thread with that ident: elsewhere it returns an empty poll, and on the main thread it returns
 * one whose hook takes the interpreter lock and throws PythonError when a handler raised.
 */
#include "signal_poll.hpp"

#include "gil.hpp"
#include "py_ref.hpp"

#include <pthread.h>

#include <atomic>

namespace vexa {

namespace {

std::atomic<unsigned long> main_thread{0};

void forked_child_main_thread() { main_thread.store(PyThread_get_thread_ident()); }

void run_signal_handlers(void *) {
  const HeldGil gil;
  if (PyErr_CheckSignals() != 0) {
    throw PythonError{};
  }
}

} // namespace

void note_main_thread() {
  const PyRef threading = PyRef::checked(PyImport_ImportModule("threading"));
  const PyRef thread = PyRef::checked(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  const PyRef ident = PyRef::checked(PyObject_GetAttrString(thread.get(), "ident"));
  const unsigned long value = PyLong_AsUnsignedLong(ident.get());
  // An ident of all ones is also a valid result, so only a set Python error marks failure.
  if (value == static_cast<unsigned long>(-1) && PyErr_Occurred() != nullptr) {
    throw PythonError{};
  }
  main_thread.store(value);
  if (pthread_atfork(nullptr, nullptr, forked_child_main_thread) != 0) {
    PyErr_SetString(PyExc_RuntimeError, "vexa_stats could not register its fork handler");
    throw PythonError{};
  }
}

InterruptPoll signal_poll() {
  if (PyThread_get_thread_ident() != main_thread.load()) {
    return InterruptPoll{};
  }
  return InterruptPoll{run_signal_handlers, nullptr};
}

} // namespace vexa
