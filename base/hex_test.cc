/*
 * Checks the hexadecimal conversion both ways, over all 256 byte values and on malformed text.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

TEST(Hex, EncodesEveryByteAsTwoLowerCaseDigitsAndReadsThemBack) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string text = hex::encode(every_byte);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  // The last four bytes, 252 to 255, would go wrong if char were shifted as a signed value.
  EXPECT_EQ(text.substr(text.size() - 8), "fcfdfeff");
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(hex::decode(text), every_byte);
  EXPECT_EQ(hex::encode(""), "");
}

TEST(Hex, ReadsEitherCaseAndRefusesWhatIsNotHex) {
  EXPECT_EQ(hex::decode("DEADbeef"), std::string("\xde\xad\xbe\xef"));
  EXPECT_EQ(hex::decode(""), std::string());
  // "abc" fails by its odd length, the others by a character that is no digit, such as the x in
  // "0x00".
  for (const char* bad : {"abc", "0g", "zz", " 0", "0x00"}) EXPECT_EQ(hex::decode(bad), std::nullopt) << bad;
}
