#include "input_digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "zel_base/os_error.hpp"
#include "zel_base/sha256.hpp"
#include "zel_base/unique_fd.hpp"

namespace zel {
[[nodiscard]] std::expected<InputDigest, std::string> input_digest(const std::string& path,
                                                                   std::uint64_t limit) {
  const zel_base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::unexpected(zel_base::OsError::last().display());
  // Reading a pipe or a device here would take from the run what it is meant to read (and
  // opening one without O_NONBLOCK could wait for a writer).
  struct stat status;
  if (::fstat(file.get(), &status) != 0)
    return std::unexpected(zel_base::OsError::last().display());
  if (!S_ISREG(status.st_mode)) return std::unexpected("not a regular file: not read");
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > limit) return std::unexpected(fmt::format("larger than {} bytes: not read", limit));
  zel_base::Sha256 hash;
  InputDigest digest;
  std::array<std::byte, 1 << 16> piece;
  // One byte past the size shows a file that holds more than it says.
  while (digest.size <= size) {
    const ssize_t got = ::read(file.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(zel_base::OsError::last().display());
    if (got == 0) break;
    hash.update(std::span(piece).first(static_cast<std::size_t>(got)));
    digest.size += static_cast<std::uint64_t>(got);
  }
  if (digest.size != size) {
    return std::unexpected("its size changed while it was read, or is not its real size: not read");
  }
  digest.sha256 = zel_base::sha256_text(hash.finish());
  return digest;
}

}  // namespace zel
