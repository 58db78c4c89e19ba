#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "zel_base/forwarding_backend.hpp"

namespace zel_driver {

// A backend whose open of one device node takes an exclusive hold on the device right after
// the open, so that two programs that use it never drive one device at once (whether the
// kernel driver refuses a second attach is not something to count on), and the node is opened
// once. The hold is the node's lock (Backend::lock) and, where the descriptors are the host's
// own, a lock file named by the device's number in `number_locks`, so that two names of one
// device are one device. A device held by another open file makes the open fail with EBUSY,
// as a driver that allows one open at a time would; `refusal()` then says who holds it.
// Closing the node's descriptor lets the hold go. Neither lock reaches the driver.
class LockingBackend final : public zel_base::ForwardingBackend {
 public:
  // Why the last open of the node was refused by a hold, not by the node: the lock's error
  // (EWOULDBLOCK when another open file holds it), the process holding it (0 when that cannot
  // be told), and the lock file when it was the lock file's.
  struct Refusal {
    int error = 0;
    int holder = 0;
    std::optional<std::filesystem::path> lock_file;
  };

  LockingBackend(zel_base::Backend& inner, std::string node_path,
                 std::optional<std::filesystem::path> number_locks = std::nullopt)
      : ForwardingBackend(inner),
        node_path_(std::move(node_path)),
        number_locks_(std::move(number_locks)) {}
  ~LockingBackend() override;
  LockingBackend(const LockingBackend&) = delete;
  LockingBackend& operator=(const LockingBackend&) = delete;

  int open(const char* path, int flags) override;
  int close(int fd) override;

  const std::optional<Refusal>& refusal() const { return refusal_; }
  // The error of the last open of the node that the node itself refused, 0 when none did.
  int node_open_error() const { return node_open_error_; }

 private:
  // The lock file of the device open at `fd`, taken: its descriptor (-1 when the device has
  // no number of the host's), or why it could not be.
  std::expected<int, Refusal> lock_device_number(int fd) const;
  // Ends an open that the hold refused: the node closed again, errno EBUSY for a device
  // held, the lock's own error otherwise.
  int refuse(int fd, Refusal refusal);

  std::string node_path_;
  std::optional<std::filesystem::path> number_locks_;
  std::optional<Refusal> refusal_;
  int node_open_error_ = 0;
  // The node's descriptors held, each with its lock file's descriptor (-1 when none).
  std::map<int, int> held_;
};

}  // namespace zel_driver
