/*
 * Checks register_name at each named offset, at the first and last instance of each repeated range
 * and one past it, and at offsets that are unaligned, below a range or past the last tile, which
 * have no name.
 */
#include "zel_driver/register_names.hpp"

#include <gtest/gtest.h>

namespace zel_driver {
namespace {

// The cases place XB_CONTROL 0–7 at 0x5404 and 8–15 at 0x1b804, both with a 0x400 stride. Tile
// registers sit at 0x30000 + tile*64 + index*4 for tiles 0 to 2047.
TEST(RegisterNames, TheStacksOwnNamesWithEveryBoundAndOnePast) {
  const struct {
    std::uint32_t offset;
    std::optional<std::string> name;
  } cases[] = {
      {0x2000, "CCSR"},
      {0x2068, "AUTOLOADER_CONTROL"},
      {0x206c, "AUTOLOADER_ZONE"},
      {0x2070, "AUTOLOADER_DATA"},
      {0x302c, "HSP_SYNC_CONTROL_0"},
      {0x3030, "HSP_SYNC_CONTROL_1"},
      {0x3044, "LOADER_SETUP"},
      {0x5404, "XB_CONTROL 0"},
      {0x5404 + 7 * 0x400, "XB_CONTROL 7"},
      {0x5404 + 8 * 0x400, std::nullopt},
      {0x5408, std::nullopt},
      {0x1b804, "XB_CONTROL 8"},
      {0x1b804 + 7 * 0x400, "XB_CONTROL 15"},
      {0x1b804 + 8 * 0x400, std::nullopt},
      {0x30000, "tile 0 TILE_CONTEXT_STATUS"},
      {0x3001c, "tile 0 TILE_DEBUG_DATA"},
      {0x30000 + 735 * 64 + 8 * 4, "tile 735 TILE_DEBUG_STATUS"},
      {0x30000 + 735 * 64 + 2 * 4, "tile 735 debug register 2"},
      {0x30000 + 2047 * 64 + 9 * 4, "tile 2047 TILE_DEBUG_CONTROL"},
      {0x30000 + 2048 * 64, std::nullopt},
      {0x3001d, std::nullopt},
      {0x2fffc, std::nullopt},
      // The configuration image's own writes have no name of the stack's.
      {0x1000, std::nullopt},
  };
  for (const auto& c : cases) {
    // On failure the offset is printed in hex, matching how the cases are written.
    EXPECT_EQ(register_name(c.offset), c.name) << std::hex << c.offset;
  }
}

}  // namespace
}  // namespace zel_driver
