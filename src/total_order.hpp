// The tie-break rule for values: IEEE 754 totalOrder, as an integer key.
#pragma once

#include <bit>
#include <cstdint>

namespace vexa {

// Compared as unsigned integers, the keys order doubles as IEEE 754 totalOrder:
// -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
inline std::uint64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  constexpr std::uint64_t sign = std::uint64_t{1} << 63;
  return (bits & sign) != 0 ? ~bits : bits | sign;
}

// The double whose key this is.
inline double from_total_order_key(std::uint64_t key) {
  constexpr std::uint64_t sign = std::uint64_t{1} << 63;
  return std::bit_cast<double>((key & sign) != 0 ? key & ~sign : ~key);
}

} // namespace vexa
