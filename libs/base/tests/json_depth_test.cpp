#include "zel_base/json_depth.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zel_base {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, NestingAtTheLimitPassesOneDeeperDoesNot) {
  const struct {
    std::string text;
    bool within;
  } cases[] = {
      {"", true},
      {nested(3), true},
      {nested(4), false},
      {R"({"a":[{"b":1}]})", true},
      {R"({"a":[{"b":[1]}]})", false},
      // Closed levels give their depth back.
      {"[[[]],[[]],[[]]]", true},
      // Brackets in strings, escaped quotes included, are text.
      {R"(["[[[[", "\"[[[[", "\\"])", true},
      {R"(["\\", [[[]]]])", false},
      // A stray closing bracket neither buys depth nor takes it.
      {"]]]][[[", true},
      {"]]]][[[[", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_depth_within(c.text, 3), c.within) << c.text;
  }
  EXPECT_TRUE(json_depth_within(nested(JSON_DEPTH_LIMIT)));
  EXPECT_FALSE(json_depth_within(nested(JSON_DEPTH_LIMIT + 1)));
}

}  // namespace
}  // namespace zel_base
