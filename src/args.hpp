// Argument binding for the module functions: a declarative parameter table per function (name,
// converter, default) binds and converts a fast call's arguments into a typed struct.
#pragma once

#include "option_words.hpp"
#include "py_ref.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vexa {

inline constexpr std::size_t MAX_PARAMETERS = 12;
using BoundSlots = std::array<PyObject *, MAX_PARAMETERS>; // borrowed; nullptr = not given

// Binds a fast call's positional and keyword arguments to the parameter names; throws
// PythonError with the binding TypeError set.
BoundSlots bind_arguments(const char *function, const char *const *names, std::size_t count,
                          std::size_t required, PyObject *const *args, Py_ssize_t nargsf,
                          PyObject *kwnames);

// Runs convert(object) and, when it raises exactly TypeError, replaces that error with
// "argument '{name}': {message}" keeping the original's cause.
template <typename Convert>
auto convert_argument(const char *name, PyObject *object, Convert convert)
    -> decltype(convert(object));
void prefix_type_error(const char *name);

struct NoDefault {};

// One row of a parameter table: the name, where the value goes, how to convert it and the
// value taken when the argument is not given.
template <typename Args, typename T, typename D> struct Param {
  const char *name;
  T Args::*member;
  T (*convert)(PyObject *);
  D fallback;
};

template <typename Args, typename T>
constexpr Param<Args, T, NoDefault> required(const char *name, T Args::*member,
                                             T (*convert)(PyObject *)) {
  return {name, member, convert, {}};
}

template <typename Args, typename T, typename D>
constexpr Param<Args, T, D> defaulted(const char *name, T Args::*member, T (*convert)(PyObject *),
                                      D fallback) {
  return {name, member, convert, fallback};
}

template <typename T, typename D> T take_default(const D &fallback) {
  if constexpr (std::is_same_v<T, OptionWord> || std::is_same_v<T, std::optional<OptionWord>>) {
    if constexpr (std::is_same_v<D, std::nullopt_t>) {
      return T{};
    } else {
      return option_word(fallback);
    }
  } else {
    return T(fallback);
  }
}

// Binds and converts a fast call's arguments through a parameter table, in parameter order;
// the first failure ends the conversion.
template <typename Args, typename... Ds, typename... Ts>
Args bind_and_convert(const char *function, PyObject *const *args, Py_ssize_t nargsf,
                      PyObject *kwnames, const std::tuple<Param<Args, Ts, Ds>...> &table) {
  static_assert(sizeof...(Ts) <= MAX_PARAMETERS);
  constexpr std::size_t count = sizeof...(Ts);
  constexpr std::size_t required_count =
      ((std::is_same_v<Ds, NoDefault> ? std::size_t{1} : std::size_t{0}) + ... + 0);
  const std::array<const char *, count> names = std::apply(
      [](const auto &...param) { return std::array<const char *, count>{param.name...}; }, table);
  const BoundSlots slots =
      bind_arguments(function, names.data(), count, required_count, args, nargsf, kwnames);
  Args converted{};
  std::size_t index = 0;
  const auto fill = [&](const auto &param) {
    using Row = std::remove_cvref_t<decltype(param)>;
    using Value = std::remove_cvref_t<decltype(converted.*(param.member))>;
    PyObject *object = slots[index++];
    if (object != nullptr) {
      converted.*(param.member) = convert_argument(param.name, object, param.convert);
    } else if constexpr (!std::is_same_v<decltype(Row::fallback), NoDefault>) {
      converted.*(param.member) = take_default<Value>(param.fallback);
    }
  };
  std::apply([&](const auto &...param) { (fill(param), ...); }, table);
  return converted;
}

template <typename Convert>
auto convert_argument(const char *name, PyObject *object, Convert convert)
    -> decltype(convert(object)) {
  try {
    return convert(object);
  } catch (const PythonError &) {
    prefix_type_error(name);
    throw;
  }
}

} // namespace vexa
