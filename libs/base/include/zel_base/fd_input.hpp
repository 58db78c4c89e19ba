#pragma once

#include <chrono>
#include <expected>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

#include "zel_base/os_error.hpp"
#include "zel_base/stream_read.hpp"
#include "zel_base/unique_fd.hpp"

namespace zel_base {

// A stream buffer that reads a descriptor it owns, opened without waiting: a read that gets no
// data for the stall limit ends the stream as an error, so a FIFO whose writer never writes
// cannot hold a reader for ever. A regular file can be sought; a stream cannot.
class FdInputBuffer final : public std::streambuf {
 public:
  FdInputBuffer(UniqueFd fd, std::chrono::milliseconds stall_limit);
  // The error that ended reading (ETIMEDOUT for a stalled stream), if one did.
  const std::optional<OsError>& error() const { return error_; }

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios::seekdir from, std::ios::openmode which) override;
  pos_type seekpos(pos_type position, std::ios::openmode which) override;

 private:
  UniqueFd fd_;
  std::chrono::milliseconds stall_limit_;
  std::optional<OsError> error_;
  std::unique_ptr<char[]> buffer_;
};

// An input stream over the file at a path, opened for reading without waiting for a writer
// (a FIFO without one reads as empty).
class FdInput final : public std::istream {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<FdInput>, OsError> open(
      const std::string& path, std::chrono::milliseconds stall_limit = STREAM_STALL_LIMIT);

  // Why reading ended early, for a line: "the stream gave no data for 10s", an OS error's
  // reason; empty when it did not.
  std::string error_text() const;

 private:
  FdInput(UniqueFd fd, std::chrono::milliseconds stall_limit);

  FdInputBuffer buffer_;
  std::chrono::milliseconds stall_limit_;
};

}  // namespace zel_base
