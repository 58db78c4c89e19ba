// A report's parse is bounded whatever its text: nesting and values held at once refused past
// their limits, a check failure's words taken as they are parsed, however many.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report_fixture.hpp"
#include "report_parse.hpp"
#include "report_reading.hpp"

namespace zel {
namespace {

using nlohmann::json;
using testing::report;

// Values as the parser meets them: every object, array, number, text, true, false and null.
std::size_t values_in(const json& value) {
  std::size_t count = 1;
  if (value.is_structured()) {
    for (const json& inner : value) count += values_in(inner);
  }
  return count;
}

std::string read_reason(const std::string& text) {
  std::string reason;
  const auto run = parse_report(text, "r.json", reason);
  return run ? "read" : reason;
}

TEST(ReportParse, NestingAndValuesAreBoundedAtTheirLimits) {
  const auto nested = [](int arrays) {
    std::string text = report().dump();
    text.pop_back();
    return fmt::format("{},\"deep\":{}{}}}", text, std::string(arrays, '['),
                       std::string(arrays, ']'));
  };
  const std::string deep = "nested deeper than 16 levels: not a run report";
  EXPECT_EQ(read_reason(nested(15)), "read");
  EXPECT_EQ(read_reason(nested(16)), deep);
  // Unclosed, as a file of nothing else would be: refused before it is built.
  EXPECT_EQ(read_reason(std::string(std::size_t{16} << 20, '[')), deep);

  const auto filled = [](std::size_t values) {
    json text = report();
    const std::size_t base = values_in(text) + 1;  // and the filler's array
    text["filler"] = json::array();
    for (std::size_t i = base; i < values; ++i) text["filler"].push_back(0);
    return text.dump();
  };
  EXPECT_EQ(read_reason(filled(REPORT_VALUE_LIMIT)), "read");
  EXPECT_EQ(read_reason(filled(REPORT_VALUE_LIMIT + 1)),
            "more than 65536 values: not a run report");
}

// Words are taken out one by one, so more of them than the value limit are read, in order;
// a word without its tile is left out, as are words that are not in the check failure's list.
TEST(ReportParse, WordsOfTheCheckFailureAreTakenHoweverMany) {
  json words = json::array();
  for (std::uint64_t i = 0; i < REPORT_VALUE_LIMIT + 2; ++i) {
    words.push_back({{"tile", i}, {"address", fmt::format("0x{:x}", i)}, {"value", "0x1"}});
  }
  words.push_back({{"address", "0x4c000"}});
  const json text = report({{"result", "check-failed"},
                            {"device", {{"identity", "d"}, {"words", {{{"tile", 9}}}}}},
                            {"check_failure", {{"report", "readback"}, {"words", words}}}});
  std::string reason;
  const auto run = parse_report(text.dump(), "r.json", reason);
  ASSERT_TRUE(run) << reason;
  ASSERT_EQ(run->words.size(), REPORT_VALUE_LIMIT + 2);
  EXPECT_EQ(run->words.back().tile, REPORT_VALUE_LIMIT + 1);
  EXPECT_EQ(run->words[10].address, "0xa");
  EXPECT_EQ(run->device, "d");
}

}  // namespace
}  // namespace zel
