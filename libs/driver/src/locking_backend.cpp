/*
 * Wraps an inner backend so that opening the device node also takes an exclusive lock on it. When
 * number_locks_ is set and the descriptor is a character device, it also locks a lock file named
 * after the device number. A refusal closes the descriptor, records why, and returns -1. held_
 * maps each open node descriptor to its lock file, or -1 when there is none; close and the
 * destructor release those files.
 */
#include "zel_driver/locking_backend.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "lock_holder.hpp"

namespace zel_driver {

LockingBackend::~LockingBackend() {
  for (const auto& [fd, lock_file] : held_) {
    if (lock_file >= 0) ::close(lock_file);
  }
}

int LockingBackend::open(const char* path, int flags) {
  const int fd = inner().open(path, flags);
  // Only opens of node_path_ are locked. Each such open, successful or not, clears the previous
  // refusal and records its own open error.
  if (path != node_path_) return fd;
  node_open_error_ = fd < 0 ? errno : 0;
  refusal_.reset();
  if (fd < 0) return fd;
  int holder = 0;
  if (inner().lock(fd, holder) != 0) return refuse(fd, {.error = errno, .holder = holder});
  const auto lock_file = lock_device_number(fd);
  if (!lock_file) return refuse(fd, lock_file.error());
  held_[fd] = *lock_file;
  return fd;
}

int LockingBackend::close(int fd) {
  if (const auto held = held_.find(fd); held != held_.end()) {
    if (held->second >= 0) ::close(held->second);
    held_.erase(held);
  }
  return inner().close(fd);
}

std::expected<int, LockingBackend::Refusal> LockingBackend::lock_device_number(int fd) const {
  struct stat node;
  // A simulated device's descriptors are not the host's: it has one name only.
  if (!number_locks_ || ::fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode)) return -1;
  const auto path =
      *number_locks_ / fmt::format("zel-{}:{}.lock", major(node.st_rdev), minor(node.st_rdev));
  const int lock_file = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (lock_file < 0) return std::unexpected(Refusal{.error = errno, .lock_file = path});
  if (::flock(lock_file, LOCK_EX | LOCK_NB) == 0) return lock_file;
  Refusal refusal{.error = errno, .lock_file = path};
  // EWOULDBLOCK means another process holds the file, so its process ID is looked up while the
  // descriptor is still open.
  if (refusal.error == EWOULDBLOCK) refusal.holder = lock_holder(lock_file);
  ::close(lock_file);
  return std::unexpected(refusal);
}

int LockingBackend::refuse(int fd, Refusal refusal) {
  refusal_ = std::move(refusal);
  (void)inner().close(fd);
  // Lock contention reaches the caller as EBUSY; any other error passes through unchanged.
  errno = refusal_->error == EWOULDBLOCK ? EBUSY : refusal_->error;
  return -1;
}

}  // namespace zel_driver
