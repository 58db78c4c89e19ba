/*
 * Checks Application::validate against tables of changes to the minimal application, each paired
 * with the exact error message it must give, or an empty one for a pass. expect_cases builds a
 * fresh minimal application for every case, so no case sees another's change. The first table pins
 * the order of the checks: each change breaks two rules, and the expected message shows which
 * check runs first. The other tables mark the edges of single rules: configuration writes, segment
 * windows and overlaps, profile plans and the debug map, and the idle fixture must pass at several
 * tile counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "validation_cases.hpp"
#include "zel_fixtures/idle_package.hpp"
#include "zel_package/application.hpp"

namespace zel_package {
namespace {

using validation_cases::Case;
using validation_cases::expect_cases;
using validation_cases::minimal;
using validation_cases::segment;
using validation_cases::set_calls;
using validation_cases::tile;
using validation_cases::upload;

TEST(Validation, IdleApplicationsPass) {
  // 1472 is also the simulated device's default tile count; 1 and 2 cover the smallest
  // applications.
  for (std::uint32_t tiles : {1u, 2u, 64u, 1472u}) {
    EXPECT_TRUE(zel_fixtures::idle_application(tiles).validate().has_value()) << tiles;
  }
}

TEST(Validation, FirstFailingCheckDecides) {
  expect_cases({
      {"no tiles", [](Application& a) { a.tiles.clear(); }, "application has no tiles"},
      {"config write before duplicate tile",
       [](Application& a) {
         // Duplicate writes and a duplicate tile 0 together: the write check's message is
         // expected, so it runs before tiles are compared.
         a.device_config_writes = {{0x2000, 1}, {0x2000, 2}};
         a.tiles.push_back(a.tiles[0]);
       },
       "unaligned or duplicate device configuration write"},
      {"overlapping segment before empty binding name",
       [](Application& a) {
         // 0x4c020..0x4c024 lies inside the minimal segment 0x4c010..0x4c110, and a default
         // Binding has an empty name; the overlap is what gets reported.
         a.tiles[0].segments.push_back(segment(0x4c020, 4));
         a.inputs = {Binding{}};
       },
       "overlapping segments on tile 0: 0x4c010..0x4c110 and 0x4c020..0x4c024"},
      {"duplicate tile after its segments",
       [](Application& a) {
         // The second tile 5 holds an invalid segment, yet the duplicate is reported: each tile is
         // checked for being a duplicate before its own segments are.
         a.tiles = {tile(5, {segment(0x4c010, 4)}), tile(5, {segment(0x4c000, 0x9c001)})};
       },
       "duplicate physical tile 5"},
      {"bad segment of the first copy before the duplicate",
       [](Application& a) {
         // Here the first copy is the invalid one and is reported before the second copy is
         // reached, so tiles are checked in the order listed.
         a.tiles = {tile(5, {segment(0x4c000, 0x9c001)}), tile(5, {})};
       },
       "invalid segment on tile 5: address=0x4c000 end=0xe8001 memory_size=638977 data_size=0"},
      {"zero invocations before batch ends",
       [](Application& a) {
         // Three inputs with no batch ends and zero invocations: the invocation count is checked
         // first.
         HostCall call = upload(3, {});
         call.invocations = 0;
         set_calls(a, {call});
       },
       "host call upload has no invocations"},
  });
}

TEST(Validation, ConfigurationWrites) {
  expect_cases({
      {"distinct aligned",
       [](Application& a) {
         // 0x2000 and 0x2004 are distinct, 4 bytes apart, and pass.
         a.device_config_writes = {{0x2000, 1}, {0x2004, 1}};
       },
       ""},
      {"repeated",
       [](Application& a) {
         // The repeat is not adjacent to its first write and is still caught.
         a.device_config_writes = {{0x2000, 1}, {0x2004, 1}, {0x2000, 1}};
       },
       "unaligned or duplicate device configuration write"},
      {"unaligned alone",
       [](Application& a) {
         // 0x2002 is 2-aligned yet refused while 0x2004 passes, so writes must be 4-byte aligned.
         a.device_config_writes = {{0x2002, 1}};
       },
       "unaligned or duplicate device configuration write"},
  });
}

// 0x4c000 plus 0x9c000 ends at 0xe8000, so a segment may fill 0x4c000..0xe8000 exactly; in the
// message after it, memory_size 638977 is 0x9c001 in decimal.
TEST(Validation, Segments) {
  expect_cases({
      {"whole window", [](Application& a) { a.tiles = {tile(7, {segment(0x4c000, 0x9c000, 16)})}; },
       ""},
      {"one byte past the window",
       [](Application& a) { a.tiles = {tile(7, {segment(0x4c000, 0x9c001, 16)})}; },
       "invalid segment on tile 7: address=0x4c000 end=0xe8001 memory_size=638977 data_size=16"},
      {"below the window", [](Application& a) { a.tiles = {tile(1, {segment(0x4bffc, 4)})}; },
       "invalid segment on tile 1: address=0x4bffc end=0x4c000 memory_size=4 data_size=0"},
      {"end past 32 bits",
       [](Application& a) { a.tiles = {tile(1, {segment(0xffffff00, 0x200)})}; },
       "segment address overflow"},
      {"more data than memory",
       [](Application& a) { a.tiles = {tile(2, {segment(0x4c010, 4, 8)})}; },
       "invalid segment on tile 2: address=0x4c010 end=0x4c014 memory_size=4 data_size=8"},
      {"empty segment inside another",
       [](Application& a) {
         // A size-0 segment at 0x50000 sits inside 0x4c010..0x5c010 and is not counted as an
         // overlap.
         a.tiles = {tile(2, {segment(0x4c010, 0x10000), segment(0x50000, 0)})};
       },
       ""},
      {"touching",
       [](Application& a) {
         // 0x4c010 plus 0xff0 ends at 0x4d000, where the next one starts: ranges are half-open, so
         // touching passes.
         a.tiles = {tile(3, {segment(0x4c010, 0xff0), segment(0x4d000, 0x1000)})};
       },
       ""},
      {"overlapping, later first",
       [](Application& a) {
         // 0xff1 ends at 0x4d001, one byte into the next segment; this case and the next give the
         // same message, lower start first, whatever the list order.
         a.tiles = {tile(3, {segment(0x4d000, 0x1000), segment(0x4c010, 0xff1)})};
       },
       "overlapping segments on tile 3: 0x4c010..0x4d001 and 0x4d000..0x4e000"},
      {"overlapping, earlier first",
       [](Application& a) {
         a.tiles = {tile(3, {segment(0x4c010, 0xff1), segment(0x4d000, 0x1000)})};
       },
       "overlapping segments on tile 3: 0x4c010..0x4d001 and 0x4d000..0x4e000"},
      {"same start, shorter listed last",
       [](Application& a) {
         // Equal starts: the shorter range, ending at 0x4c020, is listed last but reported first.
         a.tiles = {tile(3, {segment(0x4c010, 0x20), segment(0x4c010, 0x10)})};
       },
       "overlapping segments on tile 3: 0x4c010..0x4c020 and 0x4c010..0x4c030"},
      {"tile without segments", [](Application& a) { a.tiles = {tile(4, {})}; }, ""},
  });
}

TEST(Validation, ProfilePlansAndDebugMap) {
  // A plan's steps must carry local_index 0, 1, 2 in order, as the case with step(0), step(2)
  // shows.
  const auto step = [](std::uint32_t index) { return ProfileStep{.local_index = index}; };
  expect_cases({
      {"plan without steps",
       [](Application& a) {
         a.profile_tiles = {{0, {}}};
       },
       ""},
      {"steps in order",
       [&](Application& a) {
         a.profile_tiles = {{0, {step(0), step(1)}}};
       },
       ""},
      {"plan for a tile without image",
       [](Application& a) {
         // The minimal application has a tile image only for physical tile 0.
         a.profile_tiles = {{1, {}}};
       },
       "invalid tile profile plan"},
      {"second plan for a tile",
       [](Application& a) {
         a.profile_tiles = {{0, {}}, {0, {}}};
       },
       "invalid tile profile plan"},
      {"step out of place",
       [&](Application& a) {
         a.profile_tiles = {{0, {step(0), step(2)}}};
       },
       "invalid tile profile plan"},
      {"symbol without name",
       [](Application& a) {
         a.debug_symbols = {{"", 0}};
       },
       "invalid package debug map"},
      {"region on any tile",
       [](Application& a) {
         // Tile 0xffffffff is accepted with address 0 and no tile image, unlike tile 9 below.
         a.debug_regions = {{0xffffffff, 0, 4, "r"}};
       },
       ""},
      {"region of size 0",
       [](Application& a) {
         a.debug_regions = {{0, 0x4c010, 0, "r"}};
       },
       "invalid package debug map"},
      {"region without name",
       [](Application& a) {
         a.debug_regions = {{0, 0x4c010, 4, ""}};
       },
       "invalid package debug map"},
      {"region past 32 bits",
       [](Application& a) {
         // 0xfffffffc plus 5 runs past 2^32.
         a.debug_regions = {{0, 0xfffffffc, 5, "r"}};
       },
       "invalid package debug map"},
      {"region on a tile without image",
       [](Application& a) {
         a.debug_regions = {{9, 0, 4, "r"}};
       },
       "invalid package debug map"},
  });
}
}  // namespace
}  // namespace zel_package
