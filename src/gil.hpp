// The interpreter lock around native work: ReleasedGil lets other Python threads run while a
// call computes, HeldGil takes the lock back for a moment (a Python cost, a signal check).
//
// Lock order: a thread waits for the interpreter lock only while it holds no other lock of the
// module. The progress registry's lock is taken with or without the interpreter lock held,
// and nothing done under it waits for the interpreter lock, so no two threads can each hold
// one lock while waiting for the other.
#pragma once

#include "py_ref.hpp"

#include <utility>

namespace vexa {

// The calling thread's state while a ReleasedGil of this thread has the lock released.
inline thread_local PyThreadState *released_thread_state = nullptr;

// Releases the interpreter lock for its scope; the scope touches no Python object, except
// under a HeldGil. Must be created with the lock held.
class ReleasedGil {
public:
  ReleasedGil()
      : state_(PyEval_SaveThread()), outer_(std::exchange(released_thread_state, state_)) {}
  ~ReleasedGil() {
    released_thread_state = outer_;
    PyEval_RestoreThread(state_);
  }
  ReleasedGil(const ReleasedGil &) = delete;
  ReleasedGil &operator=(const ReleasedGil &) = delete;

private:
  PyThreadState *state_;
  PyThreadState *outer_;
};

// Holds the interpreter lock for its scope: re-takes it inside a ReleasedGil of this thread,
// does nothing where the lock is held already.
class HeldGil {
public:
  HeldGil() : state_(std::exchange(released_thread_state, nullptr)) {
    if (state_ != nullptr) {
      PyEval_RestoreThread(state_);
    }
  }
  ~HeldGil() {
    if (state_ != nullptr) {
      released_thread_state = PyEval_SaveThread();
    }
  }
  HeldGil(const HeldGil &) = delete;
  HeldGil &operator=(const HeldGil &) = delete;

private:
  PyThreadState *state_;
};

} // namespace vexa
