// Option words: quoting a word for messages as Rust's Debug format shows a str (the Unicode
// tables it needs for that), converting the word arguments and resolving them.
#include "option_words.hpp"

#include "convert.hpp"
#include "stop.hpp"
#include "utf8.hpp"

#include <cstdio>
#include <cstring>
#include <utility>

namespace vexa {
namespace {

// Other_Grapheme_Extend (Unicode PropList): the marks outside the Mn and Me categories that
// extend a grapheme.
constexpr char32_t OTHER_GRAPHEME_EXTEND[][2] = {
    {0x09BE, 0x09BE},   {0x09D7, 0x09D7},   {0x0B3E, 0x0B3E},   {0x0B57, 0x0B57},
    {0x0BBE, 0x0BBE},   {0x0BD7, 0x0BD7},   {0x0CC2, 0x0CC2},   {0x0CD5, 0x0CD6},
    {0x0D3E, 0x0D3E},   {0x0D57, 0x0D57},   {0x0DCF, 0x0DCF},   {0x0DDF, 0x0DDF},
    {0x1B35, 0x1B35},   {0x200C, 0x200C},   {0x302E, 0x302F},   {0xFF9E, 0xFF9F},
    {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD},
    {0x115AF, 0x115AF}, {0x11930, 0x11930}, {0x1D165, 0x1D165}, {0x1D16E, 0x1D172},
    {0xE0020, 0xE007F},
};

// Grapheme_Extend is Mn, Me and the table above, so the table is checked first and only other code
// points ask Python's unicodedata.category. The module is imported again on each such call.
bool is_grapheme_extend(char32_t c) {
  for (const auto &range : OTHER_GRAPHEME_EXTEND) {
    if (range[0] <= c && c <= range[1]) {
      return true;
    }
  }
  const PyRef unicodedata = PyRef::checked(PyImport_ImportModule("unicodedata"));
  const PyRef category =
      PyRef::checked(PyObject_CallMethod(unicodedata.get(), "category", "C", static_cast<int>(c)));
  const char *name = PyUnicode_AsUTF8(category.get());
  // PyUnicode_AsUTF8 returns null with a Python error set, which PythonError carries out of the
  // call.
  if (name == nullptr) {
    throw PythonError{};
  }
  return std::strcmp(name, "Mn") == 0 || std::strcmp(name, "Me") == 0;
}

// Printable as str.isprintable() decides: not Other (Cc, Cf, Cs, Co, Cn) nor Separator (Zs, Zl,
// Zp) except the ASCII space.
bool needs_unicode_escape(char32_t c) {
  if (c < 0x80) {
    return c < 0x20 || c == 0x7F;
  }
  return !Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(c)) || is_grapheme_extend(c);
}

} // namespace

std::string quote_word(std::string_view utf8) {
  std::string quoted = "\"";
  // The loop has no increment because next_code_point advances at itself; each continue below
  // moves straight on to the next code point.
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t c = next_code_point(utf8, at);
    switch (c) {
    case '"':
      quoted += "\\\"";
      continue;
    case '\\':
      quoted += "\\\\";
      continue;
    case '\t':
      quoted += "\\t";
      continue;
    case '\r':
      quoted += "\\r";
      continue;
    case '\n':
      quoted += "\\n";
      continue;
    case '\0':
      quoted += "\\0";
      continue;
    default:
      break;
    }
    if (needs_unicode_escape(c)) {
      char hex[16];
      const int size = std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
      quoted.append(hex, static_cast<std::size_t>(size));
    } else {
      append_utf8(quoted, c);
    }
  }
  quoted += '"';
  return quoted;
}

OptionWord option_word(std::string_view text) {
  return OptionWord{std::string(text), quote_word(text)};
}

// The word is quoted from the converted UTF-8, so the message shows exactly the text that is
// compared.
OptionWord convert_word(PyObject *object) {
  std::string text = convert_text(object);
  std::string quoted = quote_word(text);
  return {std::move(text), std::move(quoted)};
}

// Any conversion failure propagates from convert_word unchanged.
std::optional<OptionWord> convert_optional_word(PyObject *object) {
  if (object == Py_None) {
    return std::nullopt;
  }
  return convert_word(object);
}

LatticeKind resolve_lattice(const OptionWord &word) {
  if (const std::optional<LatticeKind> kind = lattice_named(word.text)) {
    return *kind;
  }
  throw Stop("Lattice " + word.quoted + " is not recognized !");
}

// The comparisons are exact and case-sensitive; the two factors reach only Pivot.
SamplingMethod resolve_method(const OptionWord &word, std::uint64_t thermalization_factor,
                              std::uint64_t autocorrelation_factor) {
  if (word.text == "pivot") {
    return Pivot{thermalization_factor, autocorrelation_factor};
  }
  if (word.text == "dimerize") {
    return Dimerize{};
  }
  if (word.text == "enumerate") {
    return Enumerate{};
  }
  throw Stop("Method " + word.quoted + " is not recognized !");
}

} // namespace vexa
