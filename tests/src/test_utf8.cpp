// The UTF-8 decoder shared by the option words and the contact cost: well-formed text of every
// sequence length (code points from the Unicode code charts), and the stray bytes that must be
// kept one by one rather than dropped or read past the end.
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexa {
namespace {

TEST(Utf8, DecodesAndKeepsStrayBytes) {
  struct Case {
    const char *name;
    std::string text;
    std::u32string code_points;
  };
  const Case cases[] = {
      {"empty", "", U""},
      {"ASCII, NUL included", std::string("A\0z", 3), std::u32string(U"A\0z", 3)},
      {"two bytes: e acute", "\xc3\xa9", U"\u00e9"},
      {"three bytes: euro sign", "\xe2\x82\xac", U"\u20ac"},
      {"four bytes: grinning face", "\xf0\x9f\x98\x80", U"\U0001F600"},
      {"mixed lengths in order", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z",
       U"a\u00e9\u20ac\U0001F600z"},
      {"continuation byte out of place",
       "\x80"
       "A",
       U"\u0080A"},
      {"lead byte cut short at the end", "A\xe2\x82", U"A\u00e2\u0082"},
      {"four-byte lead with one byte left", "\xf0\x9f", U"\u00f0\u009f"},
      {"lone lead byte", "\xc3", U"\u00c3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8(c.text), c.code_points);
  }
}

TEST(Utf8, EncodeIsTheInverseOnWellFormedText) {
  for (const char32_t c : {U'\u0000', U'\u007f', U'\u0080', U'\u07ff', U'\u0800', U'\uffff',
                           U'\U00010000', U'\U0010FFFF'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    const std::string text = encode_utf8(c);
    EXPECT_EQ(decode_utf8(text), std::u32string(1, c));
  }
}

} // namespace
} // namespace vexa
