// Lower-casing and case folding agree with GLib's, which the program used before and which Linux
// desktops use: over every code point alone, and for the capital sigma in each context.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "base/text.h"

namespace {

// GLib allocated the text, so g_free has to release it.
struct GFree {
  void operator()(char* p) const { g_free(p); }
};

// The temporary owner lives until the end of the return statement, after the text was copied into
// the result.
std::string glib_casefold(const std::string& s) {
  return std::unique_ptr<char, GFree>(g_utf8_casefold(s.data(), static_cast<gssize>(s.size()))).get();
}

// g_utf8_strdown follows the current locale, so the comparison needs one without case rules of its
// own, such as "C".
std::string glib_lower(const std::string& s) {
  return std::unique_ptr<char, GFree>(g_utf8_strdown(s.data(), static_cast<gssize>(s.size()))).get();
}

// Makes failures readable where characters look alike or can't be shown: "aß" prints as "U+0061
// U+00DF ".
std::string code_points(const std::string& s) {
  std::string out;
  char buffer[16];
  for (char32_t c : text::to_u32(s)) {
    std::snprintf(buffer, sizeof buffer, "U+%04X ", static_cast<unsigned>(c));
    out += buffer;
  }
  return out;
}

}  // namespace

TEST(TextCase, EveryCodePointFoldsAndLowersAsGlibDoes) {
  int folding_differences = 0;
  int lowering_differences = 0;
  // Starts at 1 because a zero would end GLib's C strings early.
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    // Surrogates have no valid UTF-8 form to compare.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // A character alone, and between letters, where the ASCII shortcut is not taken.
    for (const std::string& sample : {text::to_utf8(c), "\u00C9" + text::to_utf8(c) + "x"}) {
      const std::string folded = text::casefold(sample);
      // The count goes up for each difference, but only the first 20 are printed, so a broken
      // table doesn't flood the log.
      if (folded != glib_casefold(sample) && ++folding_differences <= 20) {
        ADD_FAILURE() << "casefold " << code_points(sample) << ": " << code_points(folded) << "; GLib "
                      << code_points(glib_casefold(sample));
      }
      const std::string lowered = text::to_lower(sample);
      if (lowered != glib_lower(sample) && ++lowering_differences <= 20) {
        ADD_FAILURE() << "to_lower " << code_points(sample) << ": " << code_points(lowered) << "; GLib "
                      << code_points(glib_lower(sample));
      }
    }
  }
  EXPECT_EQ(folding_differences, 0);
  EXPECT_EQ(lowering_differences, 0);
}

TEST(TextCase, SigmaAndDottedCapitalIAsGlib) {
  // Among them: "ΣΟΣ" needs both sigma forms ("σος"), U+FB03 folds to three letters, and the last
  // sample holds an invalid byte.
  const std::string cases[] = {
      "\u03A3",  "\u03A3\u039F\u03A3",  "\u039F\u03A3 \u039F",  "\u03A31",  "\u03A3\u4E2D",  "\u03A3\u02B0",
      "\u0130",  "\u0130stanbul",       "Stra\u00DFe",          "\u1E9E",    "\uFB03",         "\u13A0\uAB70",
      "\u01C5",  "\u1F88",              "\u2160\u24B6",         "a\xff" "\u00C4",
  };
  for (const std::string& sample : cases) {
    // GLib expects valid UTF-8, so it gets the repaired sample, while the raw one tests that this
    // code replaces the bad byte itself.
    EXPECT_EQ(text::to_lower(sample), glib_lower(text::make_valid_utf8(sample))) << code_points(sample);
    EXPECT_EQ(text::casefold(sample), glib_casefold(text::make_valid_utf8(sample))) << code_points(sample);
  }
}
