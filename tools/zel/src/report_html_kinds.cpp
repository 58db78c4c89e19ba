/*
 * Maps run results, and the reasons given for missing runs, to indexes of RUN_KINDS, and counts
 * nouns; a result not found in RUN_KINDS falls to index 1, "error", and any reason not starting
 * with "interrupted" counts as missing.
 */
#include "report_html_kinds.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zel {

std::size_t kind_of_result(std::string_view result) {
  const auto found = std::ranges::find(RUN_KINDS, result, &RunKind::name);
  return found == RUN_KINDS.end() ? 1 : static_cast<std::size_t>(found - RUN_KINDS.begin());
}

std::size_t kind_of_missing(std::string_view why) {
  return kind_of_result(why.starts_with("interrupted") ? "interrupted" : "missing");
}

std::string counted(std::uint64_t count, std::string_view noun) {
  return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

}  // namespace zel
