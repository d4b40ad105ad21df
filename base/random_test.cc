/*
 * Checks that random bytes have the requested length and vary, then that 200 UUIDs are well formed
 * and distinct.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

TEST(SecureRandom, BytesHaveTheAskedLengthAndDiffer) {
  EXPECT_EQ(secure_random::random_bytes(0), "");
  const std::string first = secure_random::random_bytes(32);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(secure_random::random_bytes(32), first);
}

TEST(SecureRandom, Uuid4CarriesVersionAndVariantBits) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 200; ++i) {
    const std::string id = secure_random::uuid4();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    // Index 19 is the first digit of the fourth group: 8 + 1 + 4 + 1 + 4 + 1 characters precede
    // it.
    variants.insert(id[19]);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // The variant digit keeps its two random bits: more than one of 8, 9, a, b appears.
  EXPECT_GT(variants.size(), 1u);
}
