/*
 * Pins the text rules on small samples: which characters count as white space, how invalid bytes
 * are counted and replaced, and where number parsing gives up. The comparison of case rules with
 * GLib has its own test.
 */
#include "base/text.h"

#include <gtest/gtest.h>

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(text::trim("\u3000 a b\t\n\u00a0"), "a b");
  EXPECT_EQ(text::trim("\x1f" "x" "\x1c"), "x");
  EXPECT_EQ(text::trim("\u200bx"), "\u200bx");  // zero-width space is not white space
  EXPECT_EQ(text::trim(""), "");
}

TEST(Text, LengthCountsCodePointsAndLowerCaseIsUnicode) {
  EXPECT_EQ(text::length("开发完成"), 4u);
  // An invalid byte counts as one character, just as it becomes one U+FFFD.
  EXPECT_EQ(text::length("a\xff"), 2u);
  EXPECT_EQ(text::to_lower("ÄBC.txt"), "äbc.txt");
  EXPECT_EQ(text::casefold("Straße"), text::casefold("STRASSE"));
}

TEST(Text, InvalidUtf8IsReplacedNotDropped) {
  EXPECT_FALSE(text::is_valid_utf8("a\xc3"));
  // The literal is split because "b" is a hex digit and would join the \xc3 escape.
  EXPECT_EQ(text::make_valid_utf8("a\xc3" "b"), "a\uFFFD" "b");
  // No byte of the sequence decodes by itself either, so each gets its own replacement.
  EXPECT_EQ(text::make_valid_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(text::make_valid_utf8("好"), "好");
}

TEST(Text, SplitWhitespaceSplitsAtRuns) {
  EXPECT_EQ(text::split_whitespace("  origin\n upstream\t"), (std::vector<std::string>{"origin", "upstream"}));
  EXPECT_TRUE(text::split_whitespace(" \n").empty());
}

TEST(Text, DecimalWholeNumbersUpToInt64) {
  // 18446744073709551614 is 2^64 - 2, which would turn into -2 if it wrapped.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"1700000000", 1700000000},
      {"1000000000000000000", 1000000000000000000},  // 19 digits
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // one past int64
      {"18446744073709551614", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"\u0661", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& [digits, expected] : cases) EXPECT_EQ(text::parse_decimal_int64(digits), expected) << digits;
}
