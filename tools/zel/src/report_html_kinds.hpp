#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// How a run ends as the page draws it: a pass, each kind of failure, or a planned run that left
// no report. Failures come first by how much they say about the board, so a mark standing for
// several runs shows the first failure kind among them.
struct RunKind {
  std::string_view name;    // the result as reports give it; the CSS class is "k-" and it
  std::string_view label;   // as the page says it
  std::string_view colour;  // one per kind, apart enough to tell at a glance
};

inline constexpr std::array<RunKind, 6> RUN_KINDS = {{
    {"pass", "passed", "#2e7d32"},
    {"error", "error", "#c62828"},
    {"check-failed", "check failed", "#ef6c00"},
    {"refused", "refused", "#6a1b9a"},
    {"interrupted", "interrupted", "#1565c0"},
    {"missing", "missing", "#9e9e9e"},
}};

inline constexpr std::size_t PASS_KIND = 0;

// The index in RUN_KINDS of a run report's result; a result the page does not know is an error.
std::size_t kind_of_result(std::string_view result);

// The kind of planned runs that left no report, by why: stopped by a signal, or otherwise lost.
std::size_t kind_of_missing(std::string_view why);

// "1 run", "2 runs": `count` and the noun, in the plural unless it is one.
std::string counted(std::uint64_t count, std::string_view noun);

}  // namespace zel
