/*
 * Follows stores to each tile's debug window to learn when its data register holds a tile-memory
 * word. saw() keeps, for each tile found by debug_register, the last value written to the data
 * register, what went from it to M register 1, and the address of the word then loaded.
 * word_read() and what_loads() name a load's offset from that state, so every call must pass
 * through saw() in trace order before the loads after it are named.
 */
#include "tile_word_reads.hpp"

#include <fmt/format.h>

#include "zel_driver/autoloader.hpp"
#include "zel_driver/registers.hpp"
#include "zel_driver/tile_debug.hpp"

namespace zel {
namespace {

using namespace zel_driver;

struct DebugRegister {
  std::uint32_t tile, index;
};

// The tile and register of a debug-window offset; none outside the windows.
std::optional<DebugRegister> debug_register(std::uint32_t offset) {
  // Offsets below the first window, or past the last tile the autoloader allows, belong to no
  // window.
  if (offset < TILE_DEBUG_BASE) return std::nullopt;
  const std::uint32_t tile = (offset - TILE_DEBUG_BASE) / TILE_DEBUG_STRIDE;
  if (tile >= AUTOLOADER_MAX_TILES) return std::nullopt;
  // Within a window of TILE_DEBUG_STRIDE bytes, the byte remainder divided by 4 gives the
  // register's word index.
  return DebugRegister{tile, (offset - TILE_DEBUG_BASE) % TILE_DEBUG_STRIDE / 4};
}

}  // namespace

void TileWordReads::saw(const TracedCall& call) {
  const auto* store = std::get_if<traced::Store>(&call);
  // Only stores with a known offset change the state; loads, ioctls and phases leave it as it is.
  if (store == nullptr || !store->offset) return;
  const auto at = debug_register(*store->offset);
  if (!at) return;
  Tile& tile = tiles_[at->tile];
  if (at->index == TILE_DEBUG_DATA) {
    tile.data = store->value;
    // A fresh data value means the register no longer holds a loaded word.
    tile.word_at.reset();
  } else if (at->index == TILE_DEBUG_INSTRUCTION) {
    const std::uint32_t instruction = store->value;
    if (instruction == tdi_instruction::get_debug_data_m(1)) tile.m1 = tile.data;
    // The word stays in the data register's reach until another instruction replaces it.
    if (instruction == tdi_instruction::TDI_LOAD_WORD) {
      tile.word_at = tile.m1;
    } else if (instruction != *tdi_instruction::put_debug_data_m(0)) {
      tile.word_at.reset();
    }
  }
}

std::optional<std::string> TileWordReads::word_read(std::uint32_t offset) const {
  const auto at = debug_register(offset);
  if (!at || at->index != TILE_DEBUG_DATA) return std::nullopt;
  const auto tile = tiles_.find(at->tile);
  if (tile == tiles_.end() || !tile->second.word_at) return std::nullopt;
  return fmt::format("tile {} address 0x{:x}", at->tile, *tile->second.word_at);
}

std::string TileWordReads::what_loads(std::uint32_t offset) const {
  // A word read names its address; otherwise the register, or the bare offset outside every
  // window.
  if (auto word = word_read(offset)) return std::move(*word);
  const auto at = debug_register(offset);
  if (!at) return fmt::format("offset 0x{:x}", offset);
  return fmt::format("tile {} register {}", at->tile, at->index);
}

}  // namespace zel
