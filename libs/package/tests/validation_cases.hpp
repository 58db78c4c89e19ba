// The smallest application that passes validation, and a table runner of changes to it with
// the error each must give: shared by the validation tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zel_package/application.hpp"

namespace zel_package::validation_cases {

inline Segment segment(std::uint32_t address, std::uint32_t memory_size,
                       std::size_t data_bytes = 0) {
  return Segment{address, memory_size, std::vector<std::byte>(data_bytes, std::byte{0x5a}), 0};
}

inline TileImage tile(std::uint32_t physical_tile, std::vector<Segment> segments) {
  return TileImage{.physical_tile = physical_tile, .segments = std::move(segments)};
}

// One tile with one segment: the smallest application that passes.
inline Application minimal() {
  Application app(zel_target::Target::Zel21);
  app.tiles = {tile(0, {segment(0x4c010, 0x100, 16)})};
  return app;
}

inline HostCall upload(std::size_t inputs, std::vector<std::uint32_t> ends) {
  return HostCall{
      .name = "upload",
      .inputs = std::vector<HostSlice>(inputs, HostSlice{.page = 1, .size = 4}),
      .input_batch_ends = std::move(ends),
  };
}

// An application whose host exchange has page 1 of 16 bytes and the given calls.
inline void set_calls(Application& app, std::vector<HostCall> calls) {
  app.host_exchange.pages = {{1, 16}};
  app.host_exchange.command_page = 1;
  app.host_exchange.calls = std::move(calls);
}

struct Case {
  std::string name;
  std::function<void(Application&)> change;
  std::string error;  // empty: the application passes
};

inline void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Application app = minimal();
    c.change(app);
    const auto result = app.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().debug(), "Invalid(\"" + c.error + "\")") << c.name;
    }
  }
}

}  // namespace zel_package::validation_cases
