#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel_base {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of bytes given piece by piece.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::byte> bytes);
  Sha256Digest finish();

 private:
  // libcrypto's context, kept opaque so that its header stays out of every includer's.
  alignas(8) std::array<unsigned char, 112> context_;
};

[[nodiscard]] Sha256Digest sha256(std::span<const std::byte> bytes);

// Lower-case hexadecimal, 64 digits.
[[nodiscard]] std::string sha256_text(const Sha256Digest& digest);
// The digest of `text`, when it is 64 lower-case hexadecimal digits.
[[nodiscard]] std::optional<Sha256Digest> sha256_of_text(std::string_view text);

}  // namespace zel_base
