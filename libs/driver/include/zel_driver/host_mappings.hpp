#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zel_driver {

// The host memory a backend has lent out as anonymous mappings, and where an address lies in
// it: a trace names host memory by its offset within the mapping that holds it, never by its
// address, so that runs in other processes read the same.
class HostMappings {
 public:
  struct Mapping {
    void* address;
    std::size_t size;
  };

  void add(void* address, std::size_t size) { mappings_.push_back({address, size}); }
  // The mapping that begins at `address`, taken out; none when none does.
  std::optional<Mapping> remove(const void* address);
  // The offset of the `size` bytes at `address` within the one mapping that holds them all;
  // none when no mapping does.
  [[nodiscard]] std::optional<std::uint64_t> offset_of(const void* address, std::size_t size) const;
  const std::vector<Mapping>& all() const { return mappings_; }

 private:
  std::vector<Mapping> mappings_;
};

}  // namespace zel_driver
