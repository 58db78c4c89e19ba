/*
 * Turns a configuration-space offset into a readable register name. Fixed named registers are
 * tried first, then the exchange-block control registers at two bases, then the per-tile debug
 * registers; an offset matching none gives nullopt.
 */
#include "zel_driver/register_names.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "zel_driver/autoloader.hpp"
#include "zel_driver/registers.hpp"

namespace zel_driver {
namespace {

constexpr std::array<std::pair<std::uint32_t, std::string_view>, 7> NAMED = {{
    {CCSR, "CCSR"},
    {AUTOLOADER_CONTROL, "AUTOLOADER_CONTROL"},
    {AUTOLOADER_ZONE, "AUTOLOADER_ZONE"},
    {AUTOLOADER_DATA, "AUTOLOADER_DATA"},
    {HSP_SYNC_CONTROL_0, "HSP_SYNC_CONTROL_0"},
    {HSP_SYNC_CONTROL_1, "HSP_SYNC_CONTROL_1"},
    {LOADER_SETUP, "LOADER_SETUP"},
}};

constexpr std::array<std::pair<std::uint32_t, std::string_view>, 8> TILE_DEBUG_NAMED = {{
    {TILE_CONTEXT_STATUS, "TILE_CONTEXT_STATUS"},
    {TILE_RUN_BREAK, "TILE_RUN_BREAK"},
    {TILE_DEBUG_INSTRUCTION, "TILE_DEBUG_INSTRUCTION"},
    {TILE_DEBUG_CONTEXT, "TILE_DEBUG_CONTEXT"},
    {TILE_CONTEXT_RESUME, "TILE_CONTEXT_RESUME"},
    {TILE_DEBUG_DATA, "TILE_DEBUG_DATA"},
    {TILE_DEBUG_STATUS, "TILE_DEBUG_STATUS"},
    {TILE_DEBUG_CONTROL, "TILE_DEBUG_CONTROL"},
}};

// Exchange blocks 0 to 7 from the primary base, 8 to 15 from the secondary.
constexpr std::uint32_t XB_PER_BASE = 8;

// An offset belongs to a block when it lies a whole number of strides above a base and fewer than
// eight strides in. For example, two strides above the secondary base gives block 10.
std::optional<std::uint32_t> exchange_block(std::uint32_t offset) {
  for (const auto& [base, first] :
       {std::pair{XB_CONTROL_PRIMARY_BASE, 0u}, {XB_CONTROL_SECONDARY_BASE, XB_PER_BASE}}) {
    if (offset >= base && (offset - base) % XB_CONTROL_STRIDE == 0 &&
        (offset - base) / XB_CONTROL_STRIDE < XB_PER_BASE) {
      return first + (offset - base) / XB_CONTROL_STRIDE;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> register_name(std::uint32_t offset) {
  for (const auto& [at, name] : NAMED) {
    if (offset == at) return std::string(name);
  }
  if (const auto block = exchange_block(offset)) return fmt::format("XB_CONTROL {}", *block);
  // Tile debug registers are word-aligned and lie at or above TILE_DEBUG_BASE. The tile is the
  // number of whole strides, and the index is the word within that stride. For example,
  // TILE_DEBUG_BASE + 2*TILE_DEBUG_STRIDE + 12 gives tile 2, index 3.
  if (offset < TILE_DEBUG_BASE || offset % 4 != 0) return std::nullopt;
  const std::uint32_t tile = (offset - TILE_DEBUG_BASE) / TILE_DEBUG_STRIDE;
  const std::uint32_t index = (offset - TILE_DEBUG_BASE) % TILE_DEBUG_STRIDE / 4;
  if (tile >= AUTOLOADER_MAX_TILES) return std::nullopt;
  for (const auto& [at, name] : TILE_DEBUG_NAMED) {
    if (index == at) return fmt::format("tile {} {}", tile, name);
  }
  // A word inside a valid tile's range that has no name is shown by its index.
  return fmt::format("tile {} debug register {}", tile, index);
}

}  // namespace zel_driver
