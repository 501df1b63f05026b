// Large results as Python objects: a sample of walks becomes millions of lists and floats,
// which the interpreter's allocator and cyclic collector would otherwise dominate.
#pragma once

#include "py_ref.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa {

// Pauses the cyclic collector while one result is built: every list added would otherwise
// count towards a collection that traverses the growing result again and again. No Python code
// runs meanwhile, since the interpreter lock is held throughout, and the collector is enabled
// again if it was, also when building fails.
class CollectorPause {
public:
#if PY_VERSION_HEX >= 0x030A0000
  CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~CollectorPause() {
    if (was_enabled_) {
      PyGC_Enable();
    }
  }
#else
  CollectorPause() = default;
#endif
  CollectorPause(const CollectorPause &) = delete;
  CollectorPause &operator=(const CollectorPause &) = delete;

private:
#if PY_VERSION_HEX >= 0x030A0000
  bool was_enabled_;
#endif
};

// Float objects for many coordinates. Walk coordinates are multiples of one scale, so a large
// sample holds a few hundred distinct values: each value, bit for bit, gets one float object,
// which every point holding it shares (floats are immutable). Past MAX_SHARED values, the
// others get objects of their own.
class SharedFloats {
public:
  static constexpr std::size_t MAX_SHARED = std::size_t{1} << 16;

  // A new reference to a float of exactly this value.
  PyObject *get(double value) {
    const auto key = std::bit_cast<std::uint64_t>(value);
    if (!keys_.empty()) {
      for (std::size_t i = slot_of(key);; i = (i + 1) & (keys_.size() - 1)) {
        if (!values_[i]) {
          break;
        }
        if (keys_[i] == key) {
          PyObject *shared = values_[i].get();
          Py_INCREF(shared);
          return shared;
        }
      }
    }
    PyRef fresh = PyRef::checked(PyFloat_FromDouble(value));
    if (size_ < MAX_SHARED) {
      if (2 * (size_ + 1) > keys_.size()) {
        grow();
      }
      const std::size_t i = free_slot(key);
      keys_[i] = key;
      values_[i] = PyRef::borrow(fresh.get());
      ++size_;
    }
    return fresh.release();
  }

private:
  std::size_t slot_of(std::uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & (keys_.size() - 1);
  }

  // The first empty slot on key's probe sequence; the table is never full.
  std::size_t free_slot(std::uint64_t key) const {
    std::size_t i = slot_of(key);
    while (values_[i]) {
      i = (i + 1) & (keys_.size() - 1);
    }
    return i;
  }

  void grow() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<PyRef> values = std::move(values_);
    const std::size_t capacity = keys.empty() ? 1024 : 2 * keys.size();
    keys_.assign(capacity, 0);
    values_.clear();
    values_.resize(capacity);
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (values[j]) {
        const std::size_t i = free_slot(keys[j]);
        keys_[i] = keys[j];
        values_[i] = std::move(values[j]);
      }
    }
  }

  std::vector<std::uint64_t> keys_; // capacity a power of two
  std::vector<PyRef> values_;       // an empty reference marks a free slot
  std::size_t size_ = 0;
};

} // namespace vexa
