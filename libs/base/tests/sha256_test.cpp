/*
 * Checks SHA-256 against known digests, computed in one call and fed through the incremental
 * hasher in pieces. It also checks that a digest's hex text parses back to the same digest and
 * that malformed text is refused.
 */
#include "zel_base/sha256.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zel_base {
namespace {

// Views the string's characters as bytes without copying, the form the hash functions take.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(sha256_text(sha256(bytes_of(c.text))), c.digest);
    Sha256 pieces;
    // Seven-byte pieces never line up with hash blocks: 1000 bytes become 142 pieces and a last
    // one of 6. Empty text feeds nothing, and finish alone must still give the empty digest.
    for (std::size_t at = 0; at < c.text.size(); at += 7) {
      pieces.update(bytes_of(std::string_view(c.text).substr(at, 7)));
    }
    const Sha256Digest digest = pieces.finish();
    EXPECT_EQ(sha256_text(digest), c.digest);
    EXPECT_EQ(sha256_of_text(c.digest), digest);
  }
}

TEST(Sha256, TextThatIsNoDigestIsRefused) {
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // Each text breaks one rule: 63 characters, 65, uppercase hex, a non-hex letter, a leading
  // space, and empty.
  for (const std::string& text :
       {digest.substr(1), digest + "0", std::string("BA") + digest.substr(2),
        std::string("g") + digest.substr(1), std::string(" ") + digest.substr(1), std::string()}) {
    EXPECT_FALSE(sha256_of_text(text)) << text;
  }
}

}  // namespace
}  // namespace zel_base
