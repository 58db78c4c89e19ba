#include "zel_base/sha256.hpp"

// The one-call SHA-256 of libcrypto, without the algorithm providers that its EVP interface
// sets up on first use: those cost a run about a millisecond and 2 MB, more than the digests
// a run takes. It uses the processor's SHA instructions where there are some.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>
#include <iterator>

#include <fmt/format.h>

namespace zel_base {
namespace {

static_assert(sizeof(SHA256_CTX) <= 112 && alignof(SHA256_CTX) <= 8);

SHA256_CTX* context_of(std::array<unsigned char, 112>& storage) {
  return reinterpret_cast<SHA256_CTX*>(storage.data());
}

int digit_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

}  // namespace

Sha256::Sha256() { SHA256_Init(context_of(context_)); }

void Sha256::update(std::span<const std::byte> bytes) {
  SHA256_Update(context_of(context_), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest;
  SHA256_Final(digest.data(), context_of(context_));
  return digest;
}

Sha256Digest sha256(std::span<const std::byte> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string sha256_text(const Sha256Digest& digest) {
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) fmt::format_to(std::back_inserter(text), "{:02x}", byte);
  return text;
}

std::optional<Sha256Digest> sha256_of_text(std::string_view text) {
  Sha256Digest digest;
  if (text.size() != 2 * digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = digit_value(text[2 * i]), low = digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

}  // namespace zel_base
