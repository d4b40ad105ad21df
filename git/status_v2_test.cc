/*
 * Feeds hand-written NUL-separated Git output to parse_status_v2 and parse_remote_config and
 * checks both what they keep and what they refuse. Each sample is a string literal with the s
 * suffix, because a plain C string would end at its first NUL.
 */
#include "git/status_v2.h"

#include <gtest/gtest.h>

#include "git/remote_config.h"

using namespace std::string_literals;

TEST(StatusV2, RecordsBecomeVersionOneRecords) {
  const std::string output =
      "# branch.oid 1234\0# branch.head main\0# branch.upstream origin/main\0# branch.ab +2 -3\0"
      "1 .M N... 100644 100644 100644 aaa aaa a b.txt\0"
      "2 R. N... 100644 100644 100644 aaa aaa R100 new name\0old name\0"
      "u UU N... 100644 100644 100644 100644 aaa bbb ccc both.txt\0"
      "? dir/x y\0! ignored.o\0"s;
  const std::optional<StatusV2> status = parse_status_v2(output);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->head, "main");
  EXPECT_FALSE(status->initial);
  EXPECT_EQ(status->oid, "1234");
  EXPECT_EQ(status->upstream, "origin/main");
  EXPECT_EQ(status->ahead, 2);
  EXPECT_EQ(status->behind, 3);
  // The dot in ".M" comes out as a blank, the former name follows its rename as a field of its
  // own, and the "!" record leaves nothing behind.
  EXPECT_EQ(status->v1_records, " M a b.txt\0R  new name\0old name\0UU both.txt\0?? dir/x y\0"s);

  const std::optional<StatusV2> unborn = parse_status_v2("# branch.oid (initial)\0# branch.head main\0"s);
  ASSERT_TRUE(unborn);
  EXPECT_TRUE(unborn->initial);
  EXPECT_EQ(unborn->oid, "");
}

TEST(StatusV2, AnswersThatCantBeReadAreRefused) {
  // A literal is broken off after \0 where a digit comes next, since \01 would be read as a single
  // octal escape.
  const std::pair<std::string, std::string> cases[] = {
      {"no branch header", "1 .M N... 100644 100644 100644 aaa aaa a\0"s},
      {"unknown record", "# branch.head main\0z what\0"s},
      {"too few fields", "# branch.head main\0" "1 .M N... 100644 a\0"s},
      {"rename without its former name", "# branch.head main\0" "2 R. N... 1 1 1 a a R100 new\0"s},
      {"rename letters in an ordinary record", "# branch.head main\0" "1 R. N... 1 1 1 a a new\0"s},
      {"empty field inside", "# branch.head main\0\0? a\0"s},
  };
  for (const auto& [name, output] : cases) EXPECT_FALSE(parse_status_v2(output)) << name;
  // Counts Git could not give ("+? -?") leave them unknown rather than zero.
  const auto unknown = parse_status_v2("# branch.head main\0# branch.upstream o/main\0# branch.ab +? -?\0"s);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->ahead);
}

TEST(RemoteConfig, NamesInByteOrderOnceAndTheLastAddress) {
  const auto config = parse_remote_config(
      "remote.zeta.url\nz1\0remote.zeta.url\nz2\0remote.pushdefault\nzeta\0remote.a.b.fetch\nf\0remote.bare\0"
      "remote.Zeta.url\0"s);
  ASSERT_TRUE(config);
  // Byte order puts "Zeta" first, as capitals sort before small letters. The name "a.b" keeps its
  // inner dot and is listed though it has only a fetch line, while pushdefault and bare name no
  // remote.
  EXPECT_EQ(config->names, (std::vector<std::string>{"Zeta", "a.b", "zeta"}));
  EXPECT_EQ(config->urls.at("zeta"), "z2");
  // A key without a newline has no value, which reads as an empty address.
  EXPECT_EQ(config->urls.at("Zeta"), "");
  EXPECT_FALSE(config->urls.count("a.b"));
  for (const std::string& odd : {"remote. x.url\nu\0"s, "remote./abs.url\nu\0"s, "remote.a\tb.url\nu\0"s,
                                "remote..url\nu\0"s}) {
    EXPECT_FALSE(parse_remote_config(odd)) << odd;
  }
}
