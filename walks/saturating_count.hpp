// A double as a count of things: the one conversion from a computed amount to an unsigned count.
#pragma once

#include <cstdint>
#include <limits>

namespace vexa {

// Truncated toward zero; NaN and negatives give 0, 2^64 and above give 2^64 - 1.
inline std::uint64_t saturating_count(double value) {
  if (!(value > 0.0)) {
    return 0;
  }
  if (value >= 18446744073709551616.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

} // namespace vexa
