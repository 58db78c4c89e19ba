#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "report_reading.hpp"

namespace zel {

// A run report's text parsed with its memory bounded by its size, whatever it holds: a report
// nests four deep and holds a few hundred values, but for the words its check failure names,
// which may run to a million. So nesting deeper than REPORT_DEPTH_LIMIT or more than
// REPORT_VALUE_LIMIT values held at once is refused with a line, never built; the words of
// `check_failure` are taken out as each is parsed (as `words`, in order) rather than kept.
inline constexpr int REPORT_DEPTH_LIMIT = 16;
inline constexpr std::size_t REPORT_VALUE_LIMIT = std::size_t{1} << 16;

struct ParsedReport {
  nlohmann::json json;  // discarded when the text is no JSON
  std::vector<FailedWord> words;
};

// The reason when the text is refused for a bound.
[[nodiscard]] ParsedReport parse_report_text(std::string_view text, std::string& refused);

}  // namespace zel
