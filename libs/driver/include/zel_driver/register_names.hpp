#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zel_driver {

// The name the stack gives the configuration register at `offset`, for people reading a trace:
// "CCSR", "AUTOLOADER_CONTROL", "XB_CONTROL 9" (an exchange block's), "tile 735
// TILE_DEBUG_DATA" (a register of a tile's debug window); none for an offset the stack has no
// name for (the configuration image's own writes).
std::optional<std::string> register_name(std::uint32_t offset);

}  // namespace zel_driver
