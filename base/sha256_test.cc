#include "base/sha256.h"

#include <gtest/gtest.h>

#include "base/hex.h"

// The examples of FIPS 180-2 (NIST's "abc", the 448-bit message and one million "a").
TEST(Sha256, NistVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 10));
    EXPECT_EQ(digest::sha256_hex(c.message), c.digest);
    EXPECT_EQ(digest::sha256(c.message), hex::decode(c.digest));
  }
}

// Messages that end just before, at and after the places where the padding needs a second block;
// the digests are those of Python's hashlib.
TEST(Sha256, LengthsAroundTheBlockEnd) {
  const std::pair<size_t, const char*> cases[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  for (const auto& [length, expected] : cases) EXPECT_EQ(digest::sha256_hex(std::string(length, 'a')), expected) << length;
}

// The same bytes fed in pieces of any size, across block ends or not, give the same digest.
TEST(Sha256, SplitUpdatesGiveTheWholeDigest) {
  const struct {
    std::string message;
    const char* digest;
  } messages[] = {
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  const size_t piece_sizes[] = {1, 7, 63, 64, 65, 1000};
  for (const auto& [message, expected] : messages) {
    for (size_t piece : piece_sizes) {
      digest::Sha256 sha;
      for (size_t at = 0; at < message.size(); at += piece) sha.update(std::string_view(message).substr(at, piece));
      EXPECT_EQ(hex::encode(sha.finish()), expected) << message.size() << " bytes in pieces of " << piece;
    }
    // An empty piece between two halves changes nothing.
    digest::Sha256 sha;
    sha.update(std::string_view(message).substr(0, 3));
    sha.update("");
    sha.update(std::string_view(message).substr(3));
    EXPECT_EQ(hex::encode(sha.finish()), expected);
  }
}
