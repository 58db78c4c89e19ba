/*
 * Maps each RunResult to its report name and exit status through one table, and back from a name
 * or status by scanning that table in order. Result names and statuses can be turned back into
 * results only through this table.
 */
#include "run_result.hpp"

#include <array>

#include <fmt/format.h>

#include "reset_memory/run.hpp"
#include "zel/commands.hpp"

namespace zel {
namespace {

struct Row {
  RunResult result;
  std::string_view name;
  int status;
};

constexpr std::array<Row, 5> ROWS = {{
    {RunResult::Pass, "pass", reset_memory::EXIT_OK},
    {RunResult::Error, "error", reset_memory::EXIT_ERROR},
    {RunResult::CheckFailed, "check-failed", reset_memory::EXIT_CHECK_FAILED},
    {RunResult::Refused, "refused", EXIT_REFUSED},
    {RunResult::Diverged, "diverged", EXIT_DIVERGED},
}};

// Indexing by the enumerator's value needs ROWS listed in the enum's order: Refused, the fourth
// enumerator, must sit at index 3.
const Row& row_of(RunResult result) { return ROWS[static_cast<std::size_t>(result)]; }

}  // namespace

std::string_view result_name(RunResult result) { return row_of(result).name; }

int result_status(RunResult result) { return row_of(result).status; }

std::optional<RunResult> result_named(std::string_view name) {
  for (const Row& row : ROWS) {
    if (row.name == name) return row.result;
  }
  return std::nullopt;
}

// The first row with a matching status wins; a status that no row holds gives nullopt.
std::optional<RunResult> result_of_status(std::int64_t status) {
  for (const Row& row : ROWS) {
    if (row.status == status) return row.result;
  }
  return std::nullopt;
}

std::string result_names_text() {
  std::string text;
  // The separator goes in only once text is non-empty, so the first name has no leading ", ".
  for (const Row& row : ROWS) text += fmt::format("{}{}", text.empty() ? "" : ", ", row.name);
  return text;
}

std::string result_statuses_text() {
  std::string text;
  for (const Row& row : ROWS) text += fmt::format("{}{}", text.empty() ? "" : ", ", row.status);
  return text;
}

}  // namespace zel
