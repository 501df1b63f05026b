// Option words (lattice, method): the word as given with its quoted form for messages, and
// the resolution of a word into the lattice kind or sampling method it names.
#pragma once

#include "py_ref.hpp"

#include "lattice.hpp"
#include "sampling_method.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// An option word as given, and its double-quoted, escaped form for messages. The quoted form is
// built during conversion because deciding what is printable asks the interpreter.
struct OptionWord {
  std::string text;
  std::string quoted;
};

// The quoted form of a UTF-8 word: backslash escapes for " \ \t \r \n \0, \u{hex} for
// non-printable characters and combining marks. Needs the interpreter for non-ASCII text.
std::string quote_word(std::string_view utf8);

// A word given in the code (a default), quoted like one the caller passed.
OptionWord option_word(std::string_view text);

// Converters for the word parameters; each throws PythonError with the Python error set.
OptionWord convert_word(PyObject *object);
std::optional<OptionWord> convert_optional_word(PyObject *object); // None -> absent

// Stops with "Lattice {} is not recognized !" / "Method {} is not recognized !". The messages
// keep their spelling and spacing because callers compare them word for word.
LatticeKind resolve_lattice(const OptionWord &word);
SamplingMethod resolve_method(const OptionWord &word, std::uint64_t thermalization_factor,
                              std::uint64_t autocorrelation_factor);

} // namespace vexa
