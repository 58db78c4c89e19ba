/*
 * Keeps a list of host mappings, each an address and a size. remove takes a mapping out by its
 * exact start address, and offset_of finds where a span lies inside any one of them.
 */
#include "zel_driver/host_mappings.hpp"

#include <algorithm>

namespace zel_driver {

std::optional<HostMappings::Mapping> HostMappings::remove(const void* address) {
  const auto found = std::ranges::find(mappings_, address, &Mapping::address);
  if (found == mappings_.end()) return std::nullopt;
  const Mapping mapping = *found;
  mappings_.erase(found);
  return mapping;
}

std::optional<std::uint64_t> HostMappings::offset_of(const void* address, std::size_t size) const {
  // Compared as numbers: the address may lie in no mapping at all.
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (const Mapping& mapping : mappings_) {
    const auto begin = reinterpret_cast<std::uintptr_t>(mapping.address);
    // The offset is checked against the size before the subtraction, so neither subtraction wraps.
    // For example, at 0x1010 with size 0xf0 in a 0x100-byte mapping at 0x1000 gives offset 0x10
    // and ends exactly at the mapping's end.
    if (at >= begin && at - begin <= mapping.size && size <= mapping.size - (at - begin)) {
      return at - begin;
    }
  }
  return std::nullopt;
}

}  // namespace zel_driver
