/*
 * Checks package validation by editing an application and comparing the message that results. The
 * cases cover binding slices against tile memory with 32- and 64-bit overflow, binding names
 * shared across inputs, outputs and weights, the host page table and where the command word lies,
 * and each host call's batch ends and slices. Most cases come in pairs, one at a bound and one
 * just past it, so an off-by-one in either direction changes a result. The last tests call
 * Binding::byte_len and validate_host_batch_ends directly and check what an application built from
 * a target alone holds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "validation_cases.hpp"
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

TEST(Validation, Bindings) {
  // One binding named weights0 with the given slice, so each case changes just the slice.
  const auto weights = [](RegionSlice slice) {
    return Binding{.name = "weights0", .slices = {slice}};
  };
  expect_cases({
      {"slice reaching the window end",
       [&](Application& a) {
         // Tile 9 gets an image here. Without one, as in a later case, its memory is refused.
         a.tiles.push_back(tile(9, {}));
         // 0xe7ff0 + 0x10 = 0xe8000 ends exactly at the window's end, which is accepted.
         a.weights = {weights({9, 0xe7ff0, 0, 0x10})};
       },
       ""},
      {"slice one byte past the window",
       [&](Application& a) {
         a.tiles.push_back(tile(9, {}));
         // 0x11 bytes end at 0xe8001, one byte past the window.
         a.weights = {weights({9, 0xe7ff0, 0, 0x11})};
       },
       "binding weights0 references invalid tile memory"},
      {"slice below the window",
       [&](Application& a) {
         // Begins at 0x4bff0, below the window.
         a.weights = {weights({0, 0x4bff0, 0, 4})};
       },
       "binding weights0 references invalid tile memory"},
      {"slice on a tile without image",
       [&](Application& a) {
         // No tile(9) is added here, so tile 9 has no memory to reference.
         a.weights = {weights({9, 0x4c000, 0, 4})};
       },
       "binding weights0 references invalid tile memory"},
      {"slice larger than 32 bits",
       [&](Application& a) {
         // 0x100000000 is 2^32, one more than a 32-bit size holds.
         a.weights = {weights({0, 0x4c000, 0, 0x100000000})};
       },
       "binding weights0 slice is too large"},
      {"slice end past 32 bits",
       [&](Application& a) {
         // 0xffffff00 + 0x200 = 0x100000100, past 2^32.
         a.weights = {weights({0, 0xffffff00, 0, 0x200})};
       },
       "binding address overflow"},
      {"file range past 64 bits",
       [&](Application& a) {
         // 0xffffffffffffff00 + 0x100 is exactly 2^64, which wraps to 0 and is refused as
         // overflow.
         a.weights = {weights({9, 0, 0xffffffffffffff00, 0x100})};
       },
       "binding weights0 file range overflows"},
      {"same name as input and output",
       [](Application& a) {
         // Names share one space across inputs, outputs and weights, so x twice is a duplicate.
         a.inputs = {{.name = "x"}};
         a.outputs = {{.name = "x"}};
       },
       "empty or duplicate binding x"},
      {"same name as input and weight",
       [](Application& a) {
         a.inputs = {{.name = "x"}};
         a.weights = {{.name = "x"}};
       },
       "empty or duplicate binding x"},
      {"empty name", [](Application& a) { a.outputs = {Binding{}}; },
       "empty or duplicate binding "},
  });
}

TEST(Validation, HostPagesAndStartup) {
  expect_cases({
      {"repeated page index",
       [](Application& a) {
         // Page index 1 appears twice.
         a.host_exchange.pages = {{1, 16}, {2, 16}, {1, 16}};
       },
       "invalid host page table"},
      {"attach order repeating a page",
       [](Application& a) {
         // The attach order names page 2 twice and is still accepted, unlike a repeat in the page
         // table.
         a.host_exchange.pages = {{1, 16}, {2, 16}};
         a.host_exchange.attach_order = {2, 2};
       },
       ""},
      {"attach order naming no page",
       [](Application& a) {
         a.host_exchange.pages = {{1, 16}};
         // Page 3 is not in the table.
         a.host_exchange.attach_order = {3};
       },
       "invalid host page table"},
      {"no calls, command page missing", [](Application& a) { a.host_exchange.command_page = 7; },
       ""},
      {"command word ends at the page end",
       [](Application& a) {
         // With a call present, the command word must fit its page. At offset 12 it ends exactly
         // at the page end, 16, where the slice cases also end.
         set_calls(a, {upload(0, {})});
         a.host_exchange.command_offset = 12;
       },
       ""},
      {"command word past the page end",
       [](Application& a) {
         set_calls(a, {upload(0, {})});
         // Offset 13 puts the word's last byte one past the page.
         a.host_exchange.command_offset = 13;
       },
       "invalid host startup protocol"},
      {"command offset past 64 bits",
       [](Application& a) {
         set_calls(a, {upload(0, {})});
         // 0xfffffffffffffffe plus the word's length wraps past 2^64, and the offset is refused
         // rather than read as small.
         a.host_exchange.command_offset = 0xfffffffffffffffe;
       },
       "invalid host startup protocol"},
      {"command page missing",
       [](Application& a) {
         set_calls(a, {upload(0, {})});
         // Page 2 is not in the table. With no calls, as in the earlier case, a missing command
         // page is accepted.
         a.host_exchange.command_page = 2;
       },
       "invalid host startup protocol"},
  });
}

TEST(Validation, HostCalls) {
  // A call with one input slice and input ends {1}, so each case changes only that slice.
  const auto with_input = [](HostSlice slice) {
    HostCall call = upload(0, {1});
    call.inputs = {slice};
    return call;
  };
  expect_cases({
      {"no slices and no ends", [](Application& a) { set_calls(a, {upload(0, {})}); }, ""},
      {"ends 1, 3",
       [](Application& a) {
         // Three input slices in batches ending at 1 and 3: the ends rise, stay within 1 to 3, and
         // the last is 3.
         set_calls(a, {upload(3, {1, 3})});
       },
       ""},
      {"no ends", [](Application& a) { set_calls(a, {upload(3, {})}); },
       "host call upload input batches cover 0 of 3 slices"},
      {"ends 2, 2",
       [](Application& a) {
         // A repeated end is refused at the repeat.
         set_calls(a, {upload(3, {2, 2})});
       },
       "host call upload has invalid input batch boundary 2"},
      {"ends 1, 4",
       [](Application& a) {
         // 4 is more than the three slices.
         set_calls(a, {upload(3, {1, 4})});
       },
       "host call upload has invalid input batch boundary 4"},
      {"ends 1, 2",
       [](Application& a) {
         // The ends rise and stay in range, but the last leaves slice 3 uncovered.
         set_calls(a, {upload(3, {1, 2})});
       },
       "host call upload input batches cover 2 of 3 slices"},
      {"output end without outputs",
       [](Application& a) {
         HostCall call = upload(0, {});
         // An output end with no output slices is out of range, as it would be for inputs.
         call.output_batch_ends = {1};
         set_calls(a, {call});
       },
       "host call upload has invalid output batch boundary 1"},
      {"slice ending at the page end",
       [&](Application& a) {
         // Page offset 12 plus 4 bytes ends at 16, the page end.
         set_calls(a, {with_input({1, 12, 0, 4})});
       },
       ""},
      {"slice one byte past the page end",
       [&](Application& a) {
         // 5 bytes end at 17, one past the page.
         set_calls(a, {with_input({1, 12, 0, 5})});
       },
       "host call upload has an invalid slice range"},
      {"slice page offset past 64 bits",
       [&](Application& a) {
         // 0xfffffffffffffffc + 8 wraps past 2^64.
         set_calls(a, {with_input({1, 0xfffffffffffffffc, 0, 8})});
       },
       "host call upload has an invalid slice range"},
      {"slice file range past 64 bits",
       [&](Application& a) {
         // The file offset overflows the same way.
         set_calls(a, {with_input({1, 0, 0xfffffffffffffffc, 8})});
       },
       "host call upload has an invalid slice range"},
      {"slice on a missing page",
       [&](Application& a) {
         // Page 2 does not exist.
         set_calls(a, {with_input({2, 0, 0, 4})});
       },
       "host call upload references missing page"},
      {"output slice checked after inputs",
       [&](Application& a) {
         // The input is valid and the output ends are in range, so the output's missing page 3 is
         // what fails, with the same message as for inputs.
         HostCall call = with_input({1, 0, 0, 4});
         call.outputs = {{3, 0, 0, 4}};
         call.output_batch_ends = {1};
         set_calls(a, {call});
       },
       "host call upload references missing page"},
  });
}

TEST(Validation, BindingByteLength) {
  // A binding with no slices has length 0.
  EXPECT_EQ(Binding{}.byte_len().value(), 0u);
  // The file ranges are 64..80, 0..64 and 32..40, so the length is 80, where they reach, not 88,
  // the sum of sizes.
  Binding binding{.name = "w", .slices = {{0, 0, 64, 16}, {0, 0, 0, 64}, {0, 0, 32, 8}}};
  EXPECT_EQ(binding.byte_len().value(), 80u);
  // 0xffffffffffffffff + 1 overflows 2^64, so byte_len fails instead of returning a length.
  binding.slices.push_back({0, 0, 0xffffffffffffffff, 1});
  EXPECT_EQ(binding.byte_len().error().display(),
            "invalid package: binding w file range overflows");
}

TEST(Validation, BatchEndsOfEitherDirection) {
  const HostCall call{.name = "download"};
  const std::vector<std::uint32_t> ends = {0};
  // The direction word goes into the message, and 0 is no valid end.
  EXPECT_EQ(validate_host_batch_ends(call, "output", ends, 2).error().display(),
            "invalid package: host call download has invalid output batch boundary 0");
  // No ends for no slices is accepted.
  EXPECT_TRUE(validate_host_batch_ends(call, "output", {}, 0).has_value());
  const std::vector<std::uint32_t> cover = {2};
  // The single end 2 covers 2 of 5 slices.
  EXPECT_EQ(validate_host_batch_ends(call, "input", cover, 5).error().display(),
            "invalid package: host call download input batches cover 2 of 5 slices");
}

TEST(Application, EmptyApplication) {
  // Built from a target alone, every collection starts empty and the host exchange equals its
  // default.
  const Application app(zel_target::Target::Zel21);
  EXPECT_EQ(app.target, zel_target::Target::Zel21);
  // The compiler version starts as 0.1.0.
  EXPECT_EQ(app.compiler_version, "0.1.0");
  EXPECT_TRUE(app.tiles.empty() && app.inputs.empty() && app.outputs.empty() &&
              app.weights.empty() && app.entry_points.empty() && app.device_config_writes.empty() &&
              app.profile_tiles.empty() && app.debug_symbols.empty() && app.debug_regions.empty());
  EXPECT_EQ(app.host_exchange, HostExchange{});
  EXPECT_EQ(app.host_exchange.command_offset, 0u);
  EXPECT_TRUE(app.host_exchange.pages.empty() && app.host_exchange.attach_order.empty() &&
              app.host_exchange.calls.empty());
}

}  // namespace
}  // namespace zel_package
