/*
 * Input stream over a file descriptor. FdInputBuffer fills a 64 KiB get area through read_within,
 * so a silent non-blocking stream ends at the stall limit. It keeps the first read error and from
 * then on reports only end of file. FdInput opens the path without blocking, owns that buffer and
 * turns the kept error into text. A seek moves the descriptor and drops what is buffered.
 */
#include "zel_base/fd_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zel_base {
namespace {

constexpr std::size_t CAPACITY = std::size_t{1} << 16;

}  // namespace

FdInputBuffer::FdInputBuffer(UniqueFd fd, std::chrono::milliseconds stall_limit)
    : fd_(std::move(fd)), stall_limit_(stall_limit), buffer_(std::make_unique<char[]>(CAPACITY)) {
  // An empty get area, so the first character asked for calls underflow.
  setg(buffer_.get(), buffer_.get(), buffer_.get());
}

FdInputBuffer::int_type FdInputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (error_) return traits_type::eof();
  const auto got = read_within(fd_.get(), buffer_.get(), CAPACITY, stall_limit_);
  // The error is kept and the read counts as 0 bytes, so this and every later underflow gives end
  // of file.
  if (!got) error_ = got.error();
  const std::size_t count = got.value_or(0);
  setg(buffer_.get(), buffer_.get(), buffer_.get() + count);
  return count == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

FdInputBuffer::pos_type FdInputBuffer::seekoff(off_type offset, std::ios::seekdir from,
                                               std::ios::openmode which) {
  if (!(which & std::ios::in)) return pos_type(off_type(-1));
  // What is buffered was read from before the descriptor's own position.
  const off_type buffered = egptr() - gptr();
  const int whence = from == std::ios::beg ? SEEK_SET : from == std::ios::end ? SEEK_END : SEEK_CUR;
  // The descriptor is ahead by the unread bytes: with 65536 read and 2 taken, tellg asks for
  // -65534 from the current position and gets 2.
  const off_t at = ::lseek(
      fd_.get(), static_cast<off_t>(whence == SEEK_CUR ? offset - buffered : offset), whence);
  if (at < 0) return pos_type(off_type(-1));
  setg(buffer_.get(), buffer_.get(), buffer_.get());
  return pos_type(off_type(at));
}

FdInputBuffer::pos_type FdInputBuffer::seekpos(pos_type position, std::ios::openmode which) {
  return seekoff(off_type(position), std::ios::beg, which);
}

FdInput::FdInput(UniqueFd fd, std::chrono::milliseconds stall_limit)
    : std::istream(nullptr), buffer_(std::move(fd), stall_limit), stall_limit_(stall_limit) {
  // Base classes are built before members, so the base gets no buffer and buffer_ is attached once
  // it exists.
  rdbuf(&buffer_);
}

std::expected<std::unique_ptr<FdInput>, OsError> FdInput::open(
    const std::string& path, std::chrono::milliseconds stall_limit) {
  // Without waiting: a FIFO with no writer is not waited for at the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(OsError::last());
  return std::unique_ptr<FdInput>(new FdInput(std::move(fd), stall_limit));
}

std::string FdInput::error_text() const {
  const auto& error = buffer_.error();
  if (!error) return {};
  if (error->code() == ETIMEDOUT) return stalled_stream_text(stall_limit_);
  return error->reason();
}

}  // namespace zel_base
